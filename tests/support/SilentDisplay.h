// A display that takes connections and never answers, as a frozen X server
// or a hung forwarding tunnel does: a listening socket that nobody accepts
// from, where X11 or Wayland clients look for their server.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

class SilentDisplay {
public:
    enum class Kind {
        X11Socket,   // /tmp/.X11-unix/X<n>, DISPLAY=:<n>
        X11Abstract, // the abstract socket of the same name, DISPLAY=:<n>
        X11Tcp,      // 127.0.0.1:6000+<n>, DISPLAY=127.0.0.1:<n>
        Wayland,     // a socket in a private folder, WAYLAND_DISPLAY=<its path>
    };

    explicit SilentDisplay(Kind kind);
    ~SilentDisplay();
    SilentDisplay(const SilentDisplay&) = delete;
    SilentDisplay& operator=(const SilentDisplay&) = delete;

    bool isListening() const { return fd_ >= 0; }
    // Its name for DISPLAY or WAYLAND_DISPLAY.
    QByteArray display() const { return display_; }

private:
    int fd_ = -1;
    QByteArray display_;
    QByteArray socketFile_; // removed with it
    QTemporaryDir folder_;
};

// An X display number nothing listens on, in any of the places an X client looks.
QByteArray unusedX11Display();

} // namespace testsupport
