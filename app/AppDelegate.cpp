#include "app/AppDelegate.h"

#include "analytics/SignalHarbor.h"
#include "app/AlreadyRunningPanel.h"
#include "app/AppResources.h"
#include "app/CrashGuard.h"
#include "editors/ExtensionNudgePanel.h"
#include "onboarding/BundleResources.h"
#include "onboarding/ExtensionInstallation.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Logging.h"
#include "platform/Updater.h"
#include "platform/Workspace.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace {
constexpr char kAppID[] = "3F0B7C2A-91D4-4E6B-A8C5-D27E0F19B4A6";
} // namespace

AppDelegate::AppDelegate()
    : onboardingDonePath_(platform::folders::markerFolder() + QStringLiteral("/onboarding_done"))
    , eulaAcceptedPath_(platform::folders::markerFolder() + QStringLiteral("/eula_accepted")) {
    QPointer<AppDelegate> self(this);
    statusMenu_.displayedApps = [self] {
        return self ? self->detector_.displayedApps() : QStringList();
    };
    statusMenu_.onShowOnboarding = [self] {
        if (self)
            self->showOnboarding();
    };
    // Editors that reach another program on the bridge's port do not reach
    // this agent: the menu says so for as long as it lasts.
    wsServer_.onPortHeldChanged = [self](const std::optional<WebSocketServer::PortHeld>& held) {
        if (self)
            self->statusMenu_.setBridgePortHeld(held.has_value(), held && held->otherUser);
    };
    // The first-run windows find their pictures in the agent's resource bundle.
    onboarding::setResourceBundleLocator([] { return AppResources::bundle().path(); });
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
    crashguard::showCrashNoticeIfNeeded();

    // The only signal the agent sends; the client adds its session statistics.
    analytics::SignalHarbor::initialize(
        std::make_shared<analytics::TelemetryManagerConfiguration>(QString::fromLatin1(kAppID)));
    analytics::SignalHarbor::signal(QStringLiteral("appLaunched"), {}, std::nullopt, std::nullopt);

    updaterController_ = std::make_unique<platform::Updater>();
    updaterController_->start();

    statusMenu_.setUpdater(updaterController_.get());
    statusMenu_.setupEditMenu();
    statusMenu_.setupStatusBar();

    launchAtLoginManager_.enableIfPreferred();
    statusMenu_.refreshLaunchAtLoginMenuItems();

    setupExtensionChecker();
    // Editors can connect before the first detection pass, which takes
    // longest with many processes; they get its result as a broadcast.
    wsServer_.start();
    setupDetector();

    showEULAIfNeeded();
}

void AppDelegate::setupExtensionChecker() {
    QPointer<AppDelegate> self(this);
    extensionChecker_.onEditorOpenedWithoutExtension = [self](const QString& name,
                                                              const QUrl& installURL) {
        if (!self)
            return;
        // Each report gets its own panel; the recording state is not asked again.
        QTimer::singleShot(500, self.data(), [self, name, installURL] {
            if (self)
                ExtensionNudgePanel::show(name, installURL, self->statusMenu_.statusItem());
        });
    };
    connect(&platform::Workspace::shared(), &platform::Workspace::applicationLaunched,
            &extensionChecker_, &EditorExtensionChecker::appDidLaunch);
}

void AppDelegate::setupDetector() {
    // The detector calls these from inside a pass; the work is queued so the
    // pass finishes first. Each step checks the delegate is still there.
    QPointer<AppDelegate> self(this);
    detector_.onRecordingStateChanged = [self](bool recording) {
        QTimer::singleShot(0, self.data(), [self, recording] {
            if (self)
                self->flagManager_.setIsRecording(recording);
            if (self)
                self->wsServer_.broadcast(recording ? QStringLiteral("recording:start")
                                                    : QStringLiteral("recording:stop"));
            // A nudge comes only while a capture runs: only then are editors'
            // launches wanted at once.
            if (self)
                platform::Workspace::shared().setIdentifiedLaunchesWanted(recording);
            if (self)
                self->extensionChecker_.setRecordingActive(recording);
            if (self)
                self->updateStatusIcon(!self->detector_.detectedApps().isEmpty());
        });
    };
    detector_.onDetectedAppsChanged = [self](const QStringList&) {
        QTimer::singleShot(0, self.data(), [self] {
            if (self)
                self->updateStatusIcon(!self->detector_.detectedApps().isEmpty());
        });
    };
    // While recording, a flag file that went missing (removed, or refused by
    // a full disk) is written again after each pass.
    detector_.onPassCompleted = [self] {
        if (self && self->flagManager_.isRecording())
            QTimer::singleShot(0, self.data(), [self] {
                if (self)
                    self->flagManager_.keepFlag();
            });
    };
    detector_.start();
    // The first pass calls back only when something records. A flag file a
    // crash left behind is brought in line with it here, queued like the
    // roads: when nothing records, it goes.
    QTimer::singleShot(0, this, [self] {
        if (self && self->detector_.detectedApps().isEmpty())
            self->flagManager_.removeFlag();
    });
}

void AppDelegate::updateStatusIcon(bool recording) {
    statusMenu_.updateStatusIcon(recording);
}

void AppDelegate::showEULAIfNeeded() {
    // The markers are read here only, once per launch.
    if (!QFileInfo::exists(eulaAcceptedPath_))
        showEULA();
    else if (!QFileInfo::exists(onboardingDonePath_))
        showOnboarding();
}

void AppDelegate::showEULA() {
    if (!eulaWindow_)
        eulaWindow_ = std::make_unique<EULAWindow>();
    if (onboardingWindow_) {
        onboardingWindow_->close();
        onboardingWindow_.reset();
    }
    for (QWidget* window : QApplication::topLevelWidgets())
        if (qobject_cast<OnboardingWindow*>(window))
            window->close();
    QPointer<AppDelegate> self(this);
    eulaWindow_->onAccept = [self] {
        if (self)
            self->markEULAAccepted();
        if (self)
            self->showOnboarding();
    };
    // Declined, the agent quits unused and must not come back at login: the
    // login item the launch wrote goes (one the user had stays).
    eulaWindow_->onDecline = [self] {
        if (self)
            self->launchAtLoginManager_.undoLaunchStep();
        QCoreApplication::quit();
    };
    eulaWindow_->makeKeyAndOrderFront();
}

void AppDelegate::showOnboarding() {
    if (!onboardingWindow_)
        onboardingWindow_ = std::make_unique<OnboardingWindow>();
    QPointer<AppDelegate> self(this);
    onboardingWindow_->onComplete = [self] {
        if (self)
            self->markOnboardingDone();
    };
    onboardingWindow_->makeKeyAndOrderFront();
}

void AppDelegate::writeMarker(const QString& path) {
    // Not reported to the user: the gate shows the same window next launch.
    QDir().mkpath(platform::folders::markerFolder());
    if (const auto error = platform::files::writeWhole(path, QByteArray()))
        qCWarning(lcApp).noquote() << "Cannot write the marker" << path << *error;
}

void AppDelegate::markEULAAccepted() {
    writeMarker(eulaAcceptedPath_);
}

void AppDelegate::markOnboardingDone() {
    writeMarker(onboardingDonePath_);
}

bool AppDelegate::applicationShouldHandleReopen() {
    AlreadyRunningPanel::show(statusMenu_.statusItem());
    return false;
}

void AppDelegate::applicationWillTerminate() {
    if (terminated_)
        return;
    terminated_ = true;
    crashguard::removeCrashSentinel();
    detector_.stop();
    disconnect(&platform::Workspace::shared(), nullptr, &extensionChecker_, nullptr);
    flagManager_.removeFlag();
    wsServer_.stop();
    // An editor's tool still installing would outlive the agent, with its
    // package copy.
    onboarding::endRunningInstallations();
}
