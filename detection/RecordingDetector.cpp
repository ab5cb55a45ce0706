#include "detection/RecordingDetector.h"

#include "platform/MainBundle.h"

#include <QSet>

namespace detection {
namespace {

constexpr int kPollIntervalMs = 3000;
// Long enough to gather a burst of window-list changes (a window mapped, then
// listed and restacked by the window manager) into one pass.
constexpr int kWindowChangeDelayMs = 50;

RecordingDetector::WindowTable makeWindowApps() {
    return {
        {QStringLiteral("zoom.us"), {96, 200}},
        {QStringLiteral("Google Chrome"), {25, 200}},
        {QStringLiteral("CleanShot X"), {103, 200}},
        {QStringLiteral("TeleBoss"), {101, 200}},
        {QStringLiteral("Discord"), {25, 30}},
        {QStringLiteral("Slack"), {1001, 200}},
        {QStringLiteral("Microsoft Teams"), {2147483631, 1000}}, // the maximum window level
        {QStringLiteral("Arc"), {25, 200}},
        {QStringLiteral("Safari"), {25, 200}},
        {QStringLiteral("Firefox"), {25, 200}},
        {QStringLiteral("Brave Browser"), {25, 200}},
        {QStringLiteral("Microsoft Edge"), {25, 200}},
        {QStringLiteral("Yandex"), {25, 200}},
        {QStringLiteral("Opera"), {25, 200}},
    };
}

// The rows of two tables with no key in common.
template <typename Table> Table joined(const Table& first, const Table& second) {
    Table all = first;
    all.insert(second);
    return all;
}

// Identifiers not detected in a development build (the developers' own recorder).
const QSet<QString>& devWhitelist() {
    static const QSet<QString> identifiers{QStringLiteral("com.timpler.screenstudio")};
    return identifiers;
}

} // namespace

const RecordingDetector::AppTable& RecordingDetector::directApps() {
    static const AppTable table{
        {QStringLiteral("com.apple.screencaptureui"), QStringLiteral("Screenshot")},
        {QStringLiteral("com.apple.QuickTimePlayerX"), QStringLiteral("QuickTime Player")},
        {QStringLiteral("com.obsproject.obs-studio"), QStringLiteral("OBS Studio")},
        {QStringLiteral("com.loom.desktop"), QStringLiteral("Loom")},
        {QStringLiteral("com.timpler.screenstudio"), QStringLiteral("Screen Studio")},
        {QStringLiteral("com.gokoding.ScreenSage"), QStringLiteral("Screen Sage")},
        {QStringLiteral("com.gokoding.ScreenSage-Pro"), QStringLiteral("Screen Sage Pro")},
        {QStringLiteral("com.wulkano.kap"), QStringLiteral("Kap")},
        {QStringLiteral("so.cap.desktop"), QStringLiteral("Cap")},
        {QStringLiteral("com.monosnap.monosnap"), QStringLiteral("Monosnap")},
        {QStringLiteral("com.screenpal.screenpal"), QStringLiteral("ScreenPal")},
        {QStringLiteral("com.linebreak.CloudAppMacOSX"), QStringLiteral("Zight")},
        {QStringLiteral("com.movavi.screen-recorder"), QStringLiteral("Movavi")},
        {QStringLiteral("com.globaldelight.Capto"), QStringLiteral("Capto")},
        {QStringLiteral("com.wondershare.democreator"), QStringLiteral("DemoCreator")},
        {QStringLiteral("app.tuple.app"), QStringLiteral("Tuple")},
        {QStringLiteral("com.pop.pop"), QStringLiteral("Pop")},
        {QStringLiteral("co.coscreen.CoScreen"), QStringLiteral("CoScreen")},
        {QStringLiteral("com.streamlabs.slobs"), QStringLiteral("Streamlabs")},
        {QStringLiteral("com.ecamm.EcammLive"), QStringLiteral("Ecamm Live")},
        {QStringLiteral("com.telestream.Wirecast"), QStringLiteral("Wirecast")},
        {QStringLiteral("tv.boinx.mimoLive"), QStringLiteral("mimoLive")},
        {QStringLiteral("com.gifox.gifox2"), QStringLiteral("Gifox")},
        {QStringLiteral("com.cockos.LICEcap"), QStringLiteral("LICEcap")},
        {QStringLiteral("com.giphy.GIPHYCapture"), QStringLiteral("GIPHY Capture")},
        {QStringLiteral("com.apple.ScreenSharing"), QStringLiteral("Screen Sharing")},
        {QStringLiteral("com.teamviewer.TeamViewer"), QStringLiteral("TeamViewer")},
        {QStringLiteral("com.philandro.anydesk"), QStringLiteral("AnyDesk")},
        {QStringLiteral("town.gather.Gather"), QStringLiteral("Gather.town")},
        {QStringLiteral("com.vk.im"), QStringLiteral("VK Teams")},
        {QStringLiteral("com.microsoft.teams"), QStringLiteral("Microsoft Teams (Classic)")},
        {QStringLiteral("com.cisco.webexmeetingsapp"), QStringLiteral("Webex")},
        {QStringLiteral("Cisco-Systems.Spark"), QStringLiteral("Webex Meetings")},
        {QStringLiteral("com.logmein.GoToMeeting"), QStringLiteral("GoTo Meeting")},
        {QStringLiteral("ru.yandex.telemost"), QStringLiteral("Яндекс Телемост")},
    };
    return table;
}

const RecordingDetector::AppTable& RecordingDetector::directAppPrefixes() {
    static const AppTable table{
        {QStringLiteral("com.techsmith.camtasia"), QStringLiteral("Camtasia")},
        {QStringLiteral("com.TechSmith.Snagit"), QStringLiteral("Snagit")},
        {QStringLiteral("net.telestream.screenflow"), QStringLiteral("ScreenFlow")},
    };
    return table;
}

const RecordingDetector::AppTable& RecordingDetector::linuxDirectApps() {
    static const AppTable table{
        // GNOME's screenshot and screencast tool.
        {QStringLiteral("org.gnome.Screenshot"), QStringLiteral("GNOME Screenshot")},
        // KDE's screenshot and screen recording tool.
        {QStringLiteral("org.kde.spectacle"), QStringLiteral("Spectacle")},
        // Xfce's screenshot tool.
        {QStringLiteral("org.xfce.screenshooter"), QStringLiteral("Xfce Screenshooter")},
        // Screen recorder.
        {QStringLiteral("com.maartenbaert.simplescreenrecorder"),
         QStringLiteral("SimpleScreenRecorder")},
        // Screen recorder.
        {QStringLiteral("com.github.vkohaupt.vokoscreenNG"), QStringLiteral("vokoscreenNG")},
        // Animated GIF and video screen recorder.
        {QStringLiteral("com.uploadedlobster.peek"), QStringLiteral("Peek")},
        // Screen recorder for GNOME.
        {QStringLiteral("io.github.seadve.Kooha"), QStringLiteral("Kooha")},
        // Screen recorder and replay buffer, and its window.
        {QStringLiteral("com.dec05eba.gpu_screen_recorder"), QStringLiteral("GPU Screen Recorder")},
        // Command-line screen recorder for wlroots compositors.
        {QStringLiteral("com.github.ammen99.wf-recorder"), QStringLiteral("wf-recorder")},
        // Screen recorder.
        {QStringLiteral("sa.sy.bluerecorder"), QStringLiteral("Blue Recorder")},
        // Screen recorder written as a Python script.
        {QStringLiteral("net.launchpad.kazam"), QStringLiteral("Kazam")},
        // Screen recorder written as a Python script.
        {QStringLiteral("com.github.dvershinin.green-recorder"), QStringLiteral("Green Recorder")},
        // Screen recorder and its script front ends.
        {QStringLiteral("net.sourceforge.recordmydesktop"), QStringLiteral("recordMyDesktop")},
        // Command-line screen recorder to GIF and video.
        {QStringLiteral("org.gnome.Byzanz"), QStringLiteral("Byzanz")},
        // Remote desktop, in its window or serving an incoming session.
        {QStringLiteral("com.rustdesk.RustDesk"), QStringLiteral("RustDesk")},
        // KDE's desktop sharing, opened by the user.
        {QStringLiteral("org.kde.krfb"), QStringLiteral("Krfb")},
        // VNC server of the user's session.
        {QStringLiteral("com.github.libvnc.x11vnc"), QStringLiteral("x11vnc")},
        // Remote-desktop client.
        {QStringLiteral("org.remmina.Remmina"), QStringLiteral("Remmina")},
        // KDE's remote-desktop client.
        {QStringLiteral("org.kde.krdc"), QStringLiteral("KRDC")},
        // GNOME's remote-desktop client.
        {QStringLiteral("org.gnome.Connections"), QStringLiteral("Connections")},
        // Meeting client for Microsoft Teams.
        {QStringLiteral("com.github.IsmaelMartinez.teams_for_linux"),
         QStringLiteral("Teams for Linux")},
        // Meeting and chat client.
        {QStringLiteral("com.skype.Client"), QStringLiteral("Skype")},
        // Meeting client.
        {QStringLiteral("org.jitsi.jitsi-meet"), QStringLiteral("Jitsi Meet")},
    };
    return table;
}

const RecordingDetector::WindowTable& RecordingDetector::linuxWindowApps() {
    static const WindowTable table{
        // Browsers showing a sharing bar, as the other Chromium-family browsers.
        {QStringLiteral("Chromium"), {25, 200}},
        {QStringLiteral("Vivaldi"), {25, 200}},
    };
    return table;
}

const RecordingDetector::AppTable& RecordingDetector::allDirectApps() {
    static const AppTable table = joined(directApps(), linuxDirectApps());
    return table;
}

RecordingDetector::AppTable
RecordingDetector::filteredDirectAppsForCurrentBuild(const AppTable& table, bool isDev) {
    if (!isDev)
        return table;
    AppTable filtered = table;
    for (const QString& identifier : devWhitelist())
        filtered.remove(identifier);
    return filtered;
}

bool RecordingDetector::isDevBuildPath(const QString& bundlePath) {
    const QString name = bundlePath.mid(bundlePath.lastIndexOf(QLatin1Char('/')) + 1);
    return name.contains(QLatin1String("Dev")) || name.contains(QLatin1String("Beta"));
}

QStringList RecordingDetector::uniqueAppNames(const QStringList& names) {
    QStringList unique;
    QSet<QString> seen;
    for (const QString& name : names) {
        if (!seen.contains(name)) {
            seen.insert(name);
            unique << name;
        }
    }
    return unique;
}

RecordingDetector::RecordingDetector(platform::Workspace& workspace,
                                     platform::WindowList& windowList, BundlePathSource bundlePath)
    : windowApps(makeWindowApps())
    , windowRules_(joined(windowApps, linuxWindowApps()))
    , workspace_(workspace)
    , windowList_(windowList)
    , bundlePath_(std::move(bundlePath)) {
    if (!bundlePath_)
        bundlePath_ = [] { return platform::MainBundle::current().bundlePath; };
    pollTimer_.setInterval(kPollIntervalMs);
    // Whole seconds, as the session's one-second tick: an idle agent wakes
    // once for both.
    pollTimer_.setTimerType(Qt::VeryCoarseTimer);
    QObject::connect(&pollTimer_, &QTimer::timeout, &pollTimer_, [this] { checkAll(); });
    windowChangeTimer_.setSingleShot(true);
    windowChangeTimer_.setInterval(kWindowChangeDelayMs);
    QObject::connect(&windowChangeTimer_, &QTimer::timeout, &windowChangeTimer_,
                     [this] { checkAll(); });
}

RecordingDetector::~RecordingDetector() {
    stop();
}

bool RecordingDetector::isDevBuild() const {
    return isDevBuildPath(bundlePath_());
}

RecordingDetector::AppTable RecordingDetector::directAppsForCurrentBuild() const {
    return filteredDirectAppsForCurrentBuild(allDirectApps(), isDevBuild());
}

void RecordingDetector::start() {
    displayedApps_.clear();
    QObject::disconnect(launchedConnection_);
    QObject::disconnect(terminatedConnection_);
    // The timer is the context: the handlers go with the detector.
    const auto handler = [this](const platform::RunningApplication& application) {
        applicationLaunchedOrTerminated(application);
    };
    launchedConnection_ = QObject::connect(&workspace_, &platform::Workspace::applicationLaunched,
                                           &pollTimer_, handler);
    terminatedConnection_ = QObject::connect(
        &workspace_, &platform::Workspace::applicationTerminated, &pollTimer_, handler);
    // A change already waiting for its pass keeps its time: a stream of
    // changes still gets a pass every 50 ms.
    QObject::disconnect(windowsChangedConnection_);
    windowsChangedConnection_ =
        QObject::connect(&windowList_, &platform::WindowList::changed, &windowChangeTimer_, [this] {
            if (!windowChangeTimer_.isActive())
                windowChangeTimer_.start();
        });
    pollTimer_.start();
    checkAll();
}

void RecordingDetector::stop() {
    QObject::disconnect(launchedConnection_);
    QObject::disconnect(terminatedConnection_);
    QObject::disconnect(windowsChangedConnection_);
    pollTimer_.stop();
    windowChangeTimer_.stop();
    displayedApps_.clear();
}

void RecordingDetector::applicationLaunchedOrTerminated(
    const platform::RunningApplication& application) {
    if (!application.bundleIdentifier)
        return;
    if (directAppsForCurrentBuild().contains(*application.bundleIdentifier))
        checkAll();
}

QStringList RecordingDetector::findRunningDirectApps(const AppTable& table) const {
    QSet<QString> running;
    for (const platform::RunningApplication& application : workspace_.runningApplications())
        if (application.bundleIdentifier)
            running.insert(*application.bundleIdentifier);
    QStringList names;
    if (running.isEmpty())
        return names;
    for (auto row = table.cbegin(); row != table.cend(); ++row)
        if (running.contains(row.key()))
            names << row.value();
    return names;
}

QStringList RecordingDetector::findRunningPrefixApps(const AppTable& table) const {
    QSet<QString> found;
    for (const platform::RunningApplication& application : workspace_.runningApplications()) {
        if (!application.bundleIdentifier)
            continue;
        for (auto row = table.cbegin(); row != table.cend(); ++row) {
            if (application.bundleIdentifier->startsWith(row.key())) {
                found.insert(row.value());
                break;
            }
        }
    }
    return found.values();
}

QStringList RecordingDetector::findRecordingWindowApps(const WindowTable& rules) const {
    const QList<platform::WindowInfo> windows = windowList_.windows();
    QStringList names;
    if (windows.isEmpty())
        return names;
    for (auto row = rules.cbegin(); row != rules.cend(); ++row) {
        const WindowRecordingRule& rule = row.value();
        for (const platform::WindowInfo& window : windows) {
            if (window.ownerName != row.key())
                continue;
            const qint64 layer = window.layer.value_or(0);
            const double width = window.width.value_or(0.0);
            const bool onScreen = window.isOnScreen.value_or(false);
            // A sharing window lasts as long as its share: on another
            // desktop, minimised or collapsed, the screen is still shared.
            const bool shown =
                window.isSharingWindow || (width >= double(rule.minWidth) && onScreen);
            if (layer == rule.layer && shown) {
                names << row.key();
                break;
            }
        }
    }
    return names;
}

void RecordingDetector::checkAll() {
    publish(findRunningDirectApps(directAppsForCurrentBuild()) +
            findRunningPrefixApps(directAppPrefixes()) + findRecordingWindowApps(windowRules_));
}

void RecordingDetector::publish(const QStringList& found) {
    const QSet<QString> old(displayedApps_.cbegin(), displayedApps_.cend());
    detectedApps_ = uniqueAppNames(found);
    displayedApps_ = uniqueAppNames(detectedApps_);
    const bool recording = !found.isEmpty();

    if (recording != isCurrentlyRecording_) {
        isCurrentlyRecording_ = recording;
        if (const auto callback = onRecordingStateChanged)
            callback(recording);
    }
    if (QSet<QString>(displayedApps_.cbegin(), displayedApps_.cend()) != old) {
        const QStringList apps = displayedApps_;
        if (const auto callback = onDetectedAppsChanged)
            callback(apps);
    }
    if (const auto callback = onPassCompleted)
        callback();
}

} // namespace detection
