// The agent's spine: owns every long-lived component, runs the launch and
// termination sequences, and routes the detector's findings to the flag file,
// the editor bridge, the extension checker and the tray menu.
#pragma once

#include "app/LaunchAtLoginManager.h"
#include "app/StatusMenu.h"
#include "bridge/FlagFileManager.h"
#include "bridge/WebSocketServer.h"
#include "detection/RecordingDetector.h"
#include "editors/EditorExtensionChecker.h"
#include "onboarding/EULAWindow.h"
#include "onboarding/OnboardingWindow.h"

#include <QObject>
#include <QString>

#include <memory>

namespace platform {
class Updater;
}

class AppDelegate : public QObject {
    Q_OBJECT
public:
    AppDelegate();
    ~AppDelegate() override;

    // Launch sequence; runs once the main loop has started.
    void applicationDidFinishLaunching();
    // Another start of the agent asked this one to reopen: shows the
    // already-running notice and opens no window.
    bool applicationShouldHandleReopen();
    // Termination sequence; runs once, before the main loop ends.
    void applicationWillTerminate();

    // First-run gate and the "About Veilstone..." row.
    void showEULAIfNeeded();
    void showEULA();
    void showOnboarding();
    void markEULAAccepted();
    void markOnboardingDone();

    StatusMenu& statusMenu() { return statusMenu_; }

private:
    void setupExtensionChecker();
    void setupDetector();
    void updateStatusIcon(bool recording);
    static void writeMarker(const QString& path);

    FlagFileManager flagManager_;
    detection::RecordingDetector detector_;
    EditorExtensionChecker extensionChecker_;
    LaunchAtLoginManager launchAtLoginManager_;
    StatusMenu statusMenu_{launchAtLoginManager_};
    const QString onboardingDonePath_;
    const QString eulaAcceptedPath_;
    // Created on first need, then kept: a closed onboarding window is shown
    // again as it was left.
    std::unique_ptr<OnboardingWindow> onboardingWindow_;
    std::unique_ptr<EULAWindow> eulaWindow_;
    WebSocketServer wsServer_;
    std::unique_ptr<platform::Updater> updaterController_;
    bool terminated_ = false;
};
