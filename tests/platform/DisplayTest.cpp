// Which of Qt's platforms the agent starts on, from what the displays named
// did when asked: real X and Wayland servers, sockets that never answer, and
// names where nothing listens.
#include "platform/Display.h"

#include "tests/support/HeadlessWeston.h"
#include "tests/support/PrivateXServer.h"
#include "tests/support/SilentDisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include <ostream>

namespace platform {

void PrintTo(DisplayAnswer answer, std::ostream* out) {
    *out << (answer == DisplayAnswer::Answered ? "answered"
             : answer == DisplayAnswer::Silent ? "silent"
                                               : "refused");
}

namespace {

using namespace std::chrono_literals;
using testsupport::SilentDisplay;
using Answer = DisplayAnswer;

// This process's children, as the kernel lists them.
QSet<QByteArray> children() {
    QSet<QByteArray> all;
    for (const QString& task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile list(QStringLiteral("/proc/self/task/%1/children").arg(task));
        if (list.open(QIODevice::ReadOnly)) {
            for (const QByteArray& pid : list.readAll().simplified().split(' '))
                all.insert(pid);
        }
    }
    all.remove(QByteArray());
    return all;
}

TEST(Display, EachDisplayNamedIsAskedWithinTheDeadlineAndNoChildOutlivesTheQuestion) {
    testsupport::PrivateXServer x;
    ASSERT_TRUE(x.start()) << "Xvfb is installed by scripts/deps";
    testsupport::HeadlessWeston weston;
    ASSERT_TRUE(weston.start()) << "weston is installed by scripts/deps";
    SilentDisplay x11Socket(SilentDisplay::Kind::X11Socket);
    SilentDisplay x11Abstract(SilentDisplay::Kind::X11Abstract);
    SilentDisplay x11Tcp(SilentDisplay::Kind::X11Tcp);
    SilentDisplay wayland(SilentDisplay::Kind::Wayland);
    for (const SilentDisplay* silent : {&x11Socket, &x11Abstract, &x11Tcp, &wayland})
        ASSERT_TRUE(silent->isListening()) << silent->display().constData();
    const QByteArray nobodyX11 = testsupport::unusedX11Display();
    const QByteArray nobodyWayland = wayland.display() + "-none";

    struct Row {
        QByteArray x11, wayland;
        Answer x11Answer, waylandAnswer;
    };
    const Row rows[] = {
        {x.display(), weston.display(), Answer::Answered, Answer::Answered},
        {nobodyX11, nobodyWayland, Answer::Refused, Answer::Refused},
        {x11Socket.display(), wayland.display(), Answer::Silent, Answer::Silent},
        {x11Abstract.display(), weston.display(), Answer::Silent, Answer::Answered},
        {x11Tcp.display(), {}, Answer::Silent, Answer::Refused},
        {x.display(), wayland.display(), Answer::Answered, Answer::Silent},
    };
    const QSet<QByteArray> before = children();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.x11.toStdString() + " " + row.wayland.toStdString());
        QElapsedTimer clock;
        clock.start();
        const DisplayAnswers answers = askDisplays(row.x11, row.wayland, 700ms);
        EXPECT_LT(clock.elapsed(), 700 + 1000) << "both are asked at once, within the deadline";
        EXPECT_EQ(answers.x11, row.x11Answer);
        EXPECT_EQ(answers.wayland, row.waylandAnswer);
        EXPECT_EQ(children(), before);
    }
}

TEST(Display, QtIsGivenTheDisplaysThatAnsweredAndSaysOnceWhyOneIsNotUsed) {
    struct Row {
        const char* what;
        DisplaySurvey survey;
        QByteArray platforms;
        QString notice;
    };
    const auto survey = [](QByteArray x11, Answer x11Answer, QByteArray wayland,
                           Answer waylandAnswer) {
        DisplaySurvey result;
        result.x11 = std::move(x11);
        result.wayland = std::move(wayland);
        result.answers = {x11Answer, waylandAnswer};
        return result;
    };
    const auto withoutWaylandPlugin = [](DisplaySurvey s, bool waylandSession) {
        s.waylandInstalled = false;
        s.waylandSession = waylandSession;
        return s;
    };
    const auto onWaylandSession = [](DisplaySurvey s) {
        s.waylandSession = true;
        return s;
    };
    const Row rows[] = {
        {"no display", survey({}, Answer::Refused, {}, Answer::Refused), "offscreen", {}},
        {"X11", survey(":0", Answer::Answered, {}, Answer::Refused), "xcb;offscreen", {}},
        {"Wayland",
         survey({}, Answer::Refused, "wayland-0", Answer::Answered),
         "wayland;offscreen",
         {}},
        {"both, an X11 session",
         survey(":0", Answer::Answered, "wayland-0", Answer::Answered),
         "xcb;wayland;offscreen",
         {}},
        {"both, a Wayland session",
         onWaylandSession(survey(":0", Answer::Answered, "wayland-0", Answer::Answered)),
         "wayland;xcb;offscreen",
         {}},
        {"a stale DISPLAY", survey(":190", Answer::Refused, {}, Answer::Refused), "offscreen",
         "No display can be reached (DISPLAY=:190); running offscreen"},
        {"a frozen X server", survey(":177", Answer::Silent, {}, Answer::Refused), "offscreen",
         "No display can be reached (DISPLAY=:177 does not answer); running offscreen"},
        {"neither", survey(":190", Answer::Refused, "wayland-0", Answer::Silent), "offscreen",
         "No display can be reached (DISPLAY=:190, WAYLAND_DISPLAY=wayland-0 does not answer); "
         "running offscreen"},
        {"a stale DISPLAY beside Wayland",
         survey(":190", Answer::Refused, "wayland-0", Answer::Answered),
         "wayland;offscreen",
         {}},
        {"a frozen X server beside Wayland",
         survey(":177", Answer::Silent, "wayland-0", Answer::Answered), "wayland;offscreen",
         "DISPLAY=:177 does not answer; running on WAYLAND_DISPLAY=wayland-0"},
        {"a frozen compositor beside X11",
         survey(":0", Answer::Answered, "wayland-0", Answer::Silent), "xcb;offscreen",
         "WAYLAND_DISPLAY=wayland-0 does not answer; running on DISPLAY=:0"},
        {"Wayland without its plugin",
         withoutWaylandPlugin(survey({}, Answer::Refused, "wayland-0", Answer::Answered), true),
         "offscreen",
         "Qt's platform plugin \"wayland\" for WAYLAND_DISPLAY=wayland-0 is not installed; "
         "running offscreen"},
        {"a Wayland session without the plugin, and X11",
         withoutWaylandPlugin(survey(":0", Answer::Answered, "wayland-0", Answer::Answered), true),
         "xcb;offscreen",
         "Qt's platform plugin \"wayland\" for WAYLAND_DISPLAY=wayland-0 is not installed; "
         "running on DISPLAY=:0"},
        {"an X11 session without the Wayland plugin",
         withoutWaylandPlugin(survey(":0", Answer::Answered, "wayland-0", Answer::Answered), false),
         "xcb;offscreen",
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const PlatformChoice choice = platformFor(row.survey);
        EXPECT_EQ(choice.platforms, row.platforms);
        EXPECT_EQ(choice.notice.toStdString(), row.notice.toStdString());
    }
}

} // namespace
} // namespace platform
