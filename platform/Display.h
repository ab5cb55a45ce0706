// Whether the agent runs on a real display. On the display-less platforms
// (offscreen, minimal) nobody sees windows, answers alerts or has a tray.
#pragma once

#include <functional>

namespace platform {

bool hasDisplay();

// Chooses Qt's platform before the application object is made, unless
// QT_QPA_PLATFORM already does. Qt ends the process when the display it is
// given cannot be reached (a stale DISPLAY in a login shell, a service started
// before the desktop); the agent runs on Qt's offscreen platform instead, as
// it does when no display is named at all, and says so once. Of two displays
// named, the one that can be reached is used.
void choosePlatform();

// While it lives, losing the display ends the agent the way a quit request
// does. Qt's X11 platform ends the process with exit(1) the moment its
// connection to the X server breaks (a session that ends before the agent is
// asked to quit); under a watch that exit runs terminate, the agent's
// termination sequence, and the process ends with status 0 instead. Make one
// on the main thread around the main loop.
class DisplayLossWatch {
public:
    explicit DisplayLossWatch(std::function<void()> terminate);
    ~DisplayLossWatch();
    DisplayLossWatch(const DisplayLossWatch&) = delete;
    DisplayLossWatch& operator=(const DisplayLossWatch&) = delete;
};

} // namespace platform
