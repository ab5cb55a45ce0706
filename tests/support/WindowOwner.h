// A window of a stand-in application: the window-owner program
// (window_owner/WindowOwner.cpp) run as a copy named after the application's
// executable, so the window list names that application as the window's owner.
#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <xcb/xcb.h>

namespace testsupport {

class WindowOwner {
public:
    explicit WindowOwner(const QString& executableName);
    ~WindowOwner();
    WindowOwner(const WindowOwner&) = delete;
    WindowOwner& operator=(const WindowOwner&) = delete;

    // Opens the window on display, shaped by the program's key=value
    // arguments; its id, or 0 when the program failed.
    xcb_window_t start(const QByteArray& display, const QStringList& arguments);
    // Closes the window and ends the program.
    void stop();
    // The window's id, 0 before it opened.
    xcb_window_t window() const { return window_; }

private:
    QTemporaryDir dir_;
    QString executable_;
    QProcess process_;
    xcb_window_t window_ = 0;
};

} // namespace testsupport
