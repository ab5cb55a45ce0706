#include "platform/Display.h"

#include "platform/Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QThread>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>
#include <xcb/xcb.h>

namespace platform {
namespace {

// Set while a watch lives; used from the exit handler on the main thread.
std::function<void()> onDisplayLost;

bool displayConnectionBroke() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 && x11->connection() && xcb_connection_has_error(x11->connection());
}

// Runs at every exit(); acts only on the exit Qt makes for a lost display.
void atExit() {
    if (!onDisplayLost || !qGuiApp || QThread::currentThread() != qGuiApp->thread() ||
        !displayConnectionBroke())
        return;
    const std::function<void()> terminate = std::exchange(onDisplayLost, nullptr);
    qCWarning(lcPlatform) << "The display went away; ending as asked to quit";
    terminate();
    std::fflush(nullptr);
    // What exit() would run next (the remaining exit handlers, static
    // destructors) may touch the broken connection: end here.
    ::_exit(0);
}

// The platform Qt was asked to start first and the displays named, kept by
// choosePlatform() for checkChosenPlatform().
struct Chosen {
    QString platform;
    QByteArray x11, wayland;
};
Chosen chosen;

QString named(const char* variable, const QByteArray& value) {
    return QLatin1String(variable) + u'=' + QString::fromLocal8Bit(value);
}

QString runningOn(const QString& platform, const QByteArray& x11, const QByteArray& wayland) {
    if (platform == QLatin1String("offscreen"))
        return QStringLiteral("running offscreen");
    if (platform == QLatin1String("xcb"))
        return QStringLiteral("running on ") + named("DISPLAY", x11);
    if (platform == QLatin1String("wayland"))
        return QStringLiteral("running on ") + named("WAYLAND_DISPLAY", wayland);
    return QStringLiteral("running on Qt's \"%1\" platform").arg(platform);
}

// Whether a platform plugin of that name is where Qt looks for one.
bool platformPluginInstalled(const QString& key) {
    QStringList folders;
    if (const QString own = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH"); !own.isEmpty())
        folders << own;
    for (const QString& path : QCoreApplication::libraryPaths())
        folders << path + QStringLiteral("/platforms");
    for (const QString& folder : folders) {
        for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files)) {
            const QJsonObject metaData = QPluginLoader(file.absoluteFilePath()).metaData();
            const QJsonArray keys = metaData.value(QLatin1String("MetaData"))
                                        .toObject()
                                        .value(QLatin1String("Keys"))
                                        .toArray();
            for (const QJsonValue& name : keys) {
                if (name.toString().compare(key, Qt::CaseInsensitive) == 0)
                    return true;
            }
        }
    }
    return false;
}

} // namespace

PlatformChoice platformFor(const DisplaySurvey& survey) {
    struct Display {
        const char* platform;
        const char* variable;
        QByteArray name;
        DisplayAnswer answer;
        bool installed;
    };
    const Display x11{"xcb", "DISPLAY", survey.x11, survey.answers.x11, survey.xcbInstalled};
    const Display wayland{"wayland", "WAYLAND_DISPLAY", survey.wayland, survey.answers.wayland,
                          survey.waylandInstalled};
    const Display* const first = survey.waylandSession ? &wayland : &x11;
    const std::array<const Display*, 2> preferred{first, first == &x11 ? &wayland : &x11};

    PlatformChoice choice;
    QStringList reasons;              // why no display is used
    const Display* missing = nullptr; // the preferred display whose plugin is missing
    const Display* used = nullptr;
    for (const Display* display : preferred) {
        if (display->name.isEmpty())
            continue;
        const QString name = named(display->variable, display->name);
        if (display->answer == DisplayAnswer::Silent)
            reasons << name + QStringLiteral(" does not answer");
        else if (display->answer == DisplayAnswer::Refused)
            reasons << name;
        else if (!display->installed && !missing && !used)
            missing = display;
        else if (display->installed) {
            choice.platforms += QByteArray(display->platform) + ';';
            if (!used)
                used = display;
        }
    }
    choice.platforms += "offscreen";
    const QString where = used ? runningOn(QLatin1String(used->platform), x11.name, wayland.name)
                               : QStringLiteral("running offscreen");
    if (missing) {
        choice.notice = QStringLiteral("Qt's platform plugin \"%1\" for %2 is not installed; %3")
                            .arg(QLatin1String(missing->platform),
                                 named(missing->variable, missing->name), where);
    } else if (!used && !reasons.isEmpty()) {
        choice.notice = QStringLiteral("No display can be reached (") +
                        reasons.join(QStringLiteral(", ")) + QStringLiteral("); running offscreen");
    } else if (used) {
        // A display that took the connection and never answered is worth a
        // word even where another serves: the agent leaves it alone.
        for (const Display* display : preferred) {
            if (display != used && display->answer == DisplayAnswer::Silent)
                choice.notice = named(display->variable, display->name) +
                                QStringLiteral(" does not answer; ") + where;
        }
    }
    return choice;
}

void choosePlatform() {
    const QByteArray x11 = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    chosen = Chosen{{}, x11, wayland};
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        // The user's choice stands; offscreen is only its last resort.
        QByteArray platforms = qgetenv("QT_QPA_PLATFORM");
        const QList<QByteArray> names = platforms.split(';');
        if (!names.contains("offscreen"))
            qputenv("QT_QPA_PLATFORM", platforms + ";offscreen");
        chosen.platform = QString::fromLocal8Bit(names.value(0)).section(u':', 0, 0).toLower();
        return;
    }
    if (x11.isEmpty() && wayland.isEmpty()) {
        // Without a display (a server, a container, a CI job) detection, the
        // flag file and the bridge still work on Qt's offscreen platform.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return;
    }
    DisplaySurvey survey;
    survey.x11 = x11;
    survey.wayland = wayland;
    survey.answers = askDisplays(x11, wayland, kDisplayAnswerTimeout);
    if (survey.answers.x11 == DisplayAnswer::Answered)
        survey.xcbInstalled = platformPluginInstalled(QStringLiteral("xcb"));
    if (survey.answers.wayland == DisplayAnswer::Answered)
        survey.waylandInstalled = platformPluginInstalled(QStringLiteral("wayland"));
    survey.waylandSession = qgetenv("XDG_SESSION_TYPE") == "wayland";
    // Whatever else would connect to a display that does not answer (the
    // window list, D-Bus starting a session bus through X11, the programs
    // the agent opens) would wait on it for good: it is dropped for the run.
    if (survey.answers.x11 == DisplayAnswer::Silent)
        qunsetenv("DISPLAY");
    if (survey.answers.wayland == DisplayAnswer::Silent)
        qunsetenv("WAYLAND_DISPLAY");

    const PlatformChoice choice = platformFor(survey);
    qputenv("QT_QPA_PLATFORM", choice.platforms);
    chosen.platform = QString::fromLatin1(choice.platforms.split(';').first());
    if (!choice.notice.isEmpty())
        qCWarning(lcPlatform).noquote() << choice.notice;
}

void checkChosenPlatform() {
    const QString platform = QGuiApplication::platformName();
    if (chosen.platform.isEmpty() || platform == chosen.platform)
        return;
    qCWarning(lcPlatform).noquote()
        << QStringLiteral("Qt's platform plugin \"%1\" could not be started; %2")
               .arg(chosen.platform, runningOn(platform, chosen.x11, chosen.wayland));
}

bool hasDisplay() {
    const QString name = QGuiApplication::platformName();
    return !name.isEmpty() && name != QLatin1String("offscreen") &&
           name != QLatin1String("minimal");
}

DisplayLossWatch::DisplayLossWatch(std::function<void()> terminate) {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(atExit); });
    onDisplayLost = std::move(terminate);
}

DisplayLossWatch::~DisplayLossWatch() {
    onDisplayLost = nullptr;
}

} // namespace platform
