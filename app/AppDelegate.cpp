#include "app/AppDelegate.h"

#include "platform/Folders.h"
#include "platform/Updater.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>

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
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
    updaterController_ = std::make_unique<platform::Updater>();
    updaterController_->start();

    statusMenu_.setUpdater(updaterController_.get());
    statusMenu_.setupEditMenu();
    statusMenu_.setupStatusBar();

    launchAtLoginManager_.enableIfPreferred();
    statusMenu_.refreshLaunchAtLoginMenuItems();

    setupExtensionChecker();
    setupDetector();
    wsServer_.start();

    showEULAIfNeeded();
}

void AppDelegate::setupExtensionChecker() {
}

void AppDelegate::setupDetector() {
}

void AppDelegate::updateStatusIcon(bool recording) {
    statusMenu_.updateStatusIcon(recording);
}

void AppDelegate::showEULAIfNeeded() {
}

void AppDelegate::showEULA() {
}

void AppDelegate::showOnboarding() {
}

void AppDelegate::writeMarker(const QString& path) {
    // Failures are not reported: the gate shows the same window next launch.
    QDir().mkpath(platform::folders::markerFolder());
    QFile marker(path);
    if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate))
        marker.close();
}

void AppDelegate::markEULAAccepted() {
    writeMarker(eulaAcceptedPath_);
}

void AppDelegate::markOnboardingDone() {
    writeMarker(onboardingDonePath_);
}

bool AppDelegate::applicationShouldHandleReopen() {
    return false;
}

void AppDelegate::applicationWillTerminate() {
    if (terminated_)
        return;
    terminated_ = true;
    detector_.stop();
    flagManager_.removeFlag();
    wsServer_.stop();
}
