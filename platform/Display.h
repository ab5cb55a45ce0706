// Whether the agent runs on a real display, which of Qt's platforms it runs
// on, and what it does when its display goes away. On the display-less
// platforms (offscreen, minimal) nobody sees windows, answers alerts or has a
// tray.
#pragma once

#include "platform/DisplayProbe.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>

namespace platform {

bool hasDisplay();

// How long a display named in the environment is given to answer at start.
inline constexpr std::chrono::milliseconds kDisplayAnswerTimeout{2000};

// What the choice of Qt's platform goes by.
struct DisplaySurvey {
    QByteArray x11;     // DISPLAY, empty when unset
    QByteArray wayland; // WAYLAND_DISPLAY, empty when unset
    DisplayAnswers answers;
    // Whether Qt's platform plugins "xcb" and "wayland" are installed.
    bool xcbInstalled = true;
    bool waylandInstalled = true;
    // XDG_SESSION_TYPE=wayland: of two displays that answer, Wayland's is
    // used, as Qt itself would; otherwise X11's.
    bool waylandSession = false;
};

struct PlatformChoice {
    // For QT_QPA_PLATFORM: Qt tries each in turn and takes the first it can
    // start; offscreen is always last, so no display ends the agent.
    QByteArray platforms;
    // The one line that says why a display named is not used; empty when
    // there is nothing to say.
    QString notice;
};

// The displays that answered and whose plugins are installed, the preferred
// first, then offscreen.
PlatformChoice platformFor(const DisplaySurvey& survey);

// Chooses Qt's platform before the application object is made: asks the
// displays named (each given kDisplayAnswerTimeout, both at once), looks for
// their plugins, sets QT_QPA_PLATFORM and logs the notice. Qt ends the
// process when it can start no platform it is given, and waits for good on a
// display that takes its connection but never answers (a frozen X server, a
// hung tunnel); it is given only displays that answered. A display that does
// not answer is taken out of the environment for the run, so nothing else
// waits on it either. Where QT_QPA_PLATFORM is set already, nothing is asked
// and offscreen is only added as its last resort.
void choosePlatform();

// After the application object exists: when Qt could not start the platform
// chosen first and fell back on another, says so once.
void checkChosenPlatform();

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
