// Asks the displays the environment names whether they answer, before Qt
// connects to one. Each is asked from a child process of its own, and both at
// once: a display that takes the connection and never answers (a frozen X
// server, a forwarded display whose tunnel hangs, a compositor that stopped)
// holds up only its child, which is ended at the deadline.
#pragma once

#include <QByteArray>

#include <chrono>

namespace platform {

enum class DisplayAnswer {
    Answered, // took the connection and answered a first request
    Refused,  // not named, nothing there, or the connection refused or dropped
    Silent,   // took the connection and gave no answer by the deadline
};

struct DisplayAnswers {
    DisplayAnswer x11 = DisplayAnswer::Refused;
    DisplayAnswer wayland = DisplayAnswer::Refused;
};

// x11 as in DISPLAY (answered means Qt's X11 platform can connect: the
// server took the connection and its authorisation), wayland as in
// WAYLAND_DISPLAY (a socket name in XDG_RUNTIME_DIR, or a path). Empty
// names are not asked. Returns by the deadline; no child outlives the call.
DisplayAnswers askDisplays(const QByteArray& x11, const QByteArray& wayland,
                           std::chrono::milliseconds timeout);

} // namespace platform
