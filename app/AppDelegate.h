// The agent's spine: owns every long-lived component, runs the launch and
// termination sequences, and routes the detector's findings to the flag file,
// the editor bridge, the extension checker and the tray menu.
#pragma once

#include <QObject>

class AppDelegate : public QObject {
    Q_OBJECT
public:
    AppDelegate();
    ~AppDelegate() override;

    // Launch sequence; runs once the main loop has started.
    void applicationDidFinishLaunching();
    // Another start of the agent asked this one to reopen.
    bool applicationShouldHandleReopen();
    // Termination sequence; runs once, before the main loop ends.
    void applicationWillTerminate();

private:
    bool terminated_ = false;
};
