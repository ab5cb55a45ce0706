// Process entry: the single-instance hand-off, the application object, the
// delegate and the main loop.
#include "app/AppDelegate.h"
#include "app/CrashGuard.h"
#include "app/SingleInstance.h"
#include "app/UnixSignalWatcher.h"
#include "platform/Descriptors.h"
#include "platform/Display.h"
#include "platform/Folders.h"
#include "platform/Logging.h"

#include "BuildInfo.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv) {
    // Before anything writes the crash sentinel: a stop signal from here on
    // takes the termination sequence, however early it comes.
    UnixSignalWatcher::catchSignals();
    platform::logging::installMessagePattern();
    // The agent's private files live in these; whatever creates them first
    // creates them 0700.
    platform::folders::makeBaseFolders();
    // Editors' connections share the open-files limit with everything else
    // the agent opens; the bridge keeps a reserve of it for the rest.
    platform::descriptors::raiseSoftLimit();

    // A second start is not a second agent: the running one shows its notice.
    if (!SingleInstance::claimOrNotifyRunning())
        return 0;

    crashguard::startCrashReporting();
    crashguard::installEntrySteps();

    // Without a display that answers, detection, the flag file and the
    // bridge still work on Qt's offscreen platform.
    platform::choosePlatform();

    QApplication app(argc, argv);
    platform::checkChosenPlatform();
    QApplication::setApplicationName(QStringLiteral("Veilstone"));
    QApplication::setOrganizationDomain(QStringLiteral("tallowbrooker.com"));
    // The installed desktop entry's name: Wayland compositors take it as the
    // windows' application id and show the entry's icon for them.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(buildinfo::kApplicationId));
    QApplication::setQuitOnLastWindowClosed(false);

    AppDelegate delegate;
    SingleInstance instance;
    instance.onReopen = [&delegate] { delegate.applicationShouldHandleReopen(); };
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate,
                     &AppDelegate::applicationWillTerminate);
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
    // Made last, so a signal caught earlier is delivered inside the main loop,
    // where quitting runs the termination sequence.
    UnixSignalWatcher signalWatcher([](int) { QCoreApplication::quit(); });
    // A display that goes away ends the agent through the same sequence.
    platform::DisplayLossWatch displayLossWatch(
        [&app] { QMetaObject::invokeMethod(&app, "aboutToQuit", Qt::DirectConnection); });

    return QApplication::exec();
}
