// Redirects the process's standard output into a temporary file while it
// lives, for code that prints rather than logs.
#pragma once

#include <QByteArray>
#include <QTemporaryFile>

class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Ends the capture and returns what was printed.
    QByteArray text();

private:
    void restore();

    QTemporaryFile file_;
    int saved_ = -1;
};
