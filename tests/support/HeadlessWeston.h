// A Wayland compositor of the test's own: weston on its headless backend,
// its socket in a private folder.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>

namespace testsupport {

class HeadlessWeston {
public:
    ~HeadlessWeston();

    // False when weston is missing or does not start.
    bool start();
    void stop();

    // The socket's path, for WAYLAND_DISPLAY.
    QByteArray display() const { return display_; }

private:
    QTemporaryDir runtime_;
    QProcess weston_;
    QByteArray display_;
};

} // namespace testsupport
