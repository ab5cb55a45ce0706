// The first-run gate with the real agent on a private X server, clicked
// through as a user would (XTEST input at the buttons' places): accepting and
// reading every page, declining, leaving the agreement through the window
// manager, closing onboarding part-way, and starting again; and all of it by
// keyboard alone under a real window manager.
#include "tests/support/AgentProcess.h"
#include "tests/support/PrivateXServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowManager.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

#include <sys/resource.h>
#include <xcb/xtest.h>

using namespace std::chrono_literals;
using testsupport::AgentProcess;
using testsupport::PrivateXServer;
using testsupport::waitUntil;

namespace {

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// The transparent margin around a first-run window's content.
constexpr int kMargin = 28;
const QByteArray kAgreementTitle = "License Agreement";
const QByteArray kOnboardingTitle = "Welcome to Veilstone";
constexpr uint32_t kTab = 0xff09, kReturn = 0xff0d, kEscape = 0xff1b, kSpace = 0x20;
const QRectF kDecline(28, 24, 140, 38), kAccept(180, 24, 332, 38);

class FirstRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x.start())
            GTEST_SKIP() << "no Xvfb to run a private X server";
    }

    // The agent with the test's home, or another, on a desktop of that scale;
    // prepare, when given, sets it up further before it starts.
    std::unique_ptr<AgentProcess>
    startAgent(const QString& homePath = {}, int scale = 1,
               const std::function<void(AgentProcess&)>& prepare = {}) {
        auto agent = std::make_unique<AgentProcess>(homePath.isEmpty() ? home.path() : homePath);
        agent->environment().insert(QStringLiteral("DISPLAY"), QString::fromLatin1(x.display()));
        agent->environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        if (scale != 1)
            agent->environment().insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
        if (prepare)
            prepare(*agent);
        EXPECT_TRUE(agent->start());
        return agent;
    }

    bool marker(const char* name) const {
        return QFile::exists(home.filePath(QStringLiteral(".veilstone/") + QLatin1String(name)));
    }

    // The shown top-level window with that title, or none; under a window
    // manager, top-level windows lie in its frames.
    xcb_window_t shownWindow(const QByteArray& title, xcb_window_t parent = XCB_NONE) {
        xcb_connection_t* c = x.connection();
        const Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, parent ? parent : x.root()), nullptr),
            &std::free);
        if (!tree)
            return XCB_NONE;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            const Reply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]),
                                                nullptr),
                &std::free);
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
                continue;
            const Reply<xcb_get_property_reply_t> name(
                xcb_get_property_reply(c,
                                       xcb_get_property(c, 0, children[i], XCB_ATOM_WM_NAME,
                                                        XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                                       nullptr),
                &std::free);
            if (name && QByteArray(static_cast<const char*>(xcb_get_property_value(name.get())),
                                   xcb_get_property_value_length(name.get())) == title)
                return children[i];
            if (!parent && name && xcb_get_property_value_length(name.get()) == 0)
                if (const xcb_window_t framed = shownWindow(title, children[i]))
                    return framed;
        }
        return XCB_NONE;
    }

    xcb_window_t waitForWindow(const QByteArray& title) {
        xcb_window_t window = XCB_NONE;
        waitUntil([&] { return (window = shownWindow(title)) != XCB_NONE; }, 30s);
        return window;
    }

    // A point of a window's content, given from its bottom-left corner as the
    // layouts give frames, on the screen.
    QPoint onScreen(xcb_window_t window, QPointF fromBottomLeft) {
        xcb_connection_t* c = x.connection();
        const Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &std::free);
        const Reply<xcb_translate_coordinates_reply_t> origin(
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, x.root(), 0, 0),
                                            nullptr),
            &std::free);
        if (!geometry || !origin)
            return {};
        const int contentHeight = geometry->height - 2 * kMargin;
        return QPoint(origin->dst_x + kMargin + qRound(fromBottomLeft.x()),
                      origin->dst_y + kMargin + contentHeight - qRound(fromBottomLeft.y()));
    }

    void moveMouse(QPoint point) {
        xcb_test_fake_input(x.connection(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x.root(),
                            int16_t(point.x()), int16_t(point.y()), 0);
        x.sync();
    }

    // Clicks at a point of a window's content, given from its bottom-left
    // corner, with the left mouse button or another.
    void click(xcb_window_t window, QPointF fromBottomLeft, uint8_t button = 1) {
        xcb_connection_t* c = x.connection();
        const QPoint point = onScreen(window, fromBottomLeft);
        ASSERT_FALSE(point.isNull());
        moveMouse(point);
        testsupport::spin(50ms);
        xcb_test_fake_input(c, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        x.sync();
        testsupport::spin(30ms);
        xcb_test_fake_input(c, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        x.sync();
    }

    // openbox, which hands out the keyboard focus as on a desktop.
    bool startWindowManager() {
        return windowManager.start(testsupport::WindowManager::Kind::openbox, x, x.display());
    }

    bool hasFocus(xcb_window_t window) {
        xcb_connection_t* c = x.connection();
        const Reply<xcb_get_input_focus_reply_t> focus(
            xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr), &std::free);
        return focus && focus->focus == window;
    }

    // Whether the keyboard's orange ring surrounds the control at frame: the
    // ring's line just above the frame, at half its width.
    bool ringed(xcb_window_t window, QRectF frame) {
        const int reach = 3; // the ring's gap and half its line
        const QPoint point = onScreen(window, QPointF(frame.center().x(), frame.bottom() + reach));
        const QColor seen = x.grab(QRect(point, QSize(1, 1))).pixelColor(0, 0);
        return std::abs(seen.red() - 0xFF) < 24 && std::abs(seen.green() - 0x9F) < 24 &&
               std::abs(seen.blue() - 0x43) < 24;
    }

    // The centre of a frame (x, y, width, height).
    static QPointF centre(qreal fx, qreal fy, qreal width, qreal height) {
        return QPointF(fx + width / 2, fy + height / 2);
    }
    static QPointF primaryButton(int page) {
        const qreal width = page == 0 ? 155 : page == 5 ? 168 : 110;
        return centre(620 - width - 28, 24, width, 56);
    }

    // Clicks the onboarding's primary button until the next page is built
    // (clicks during a page's slide are ignored).
    bool nextPage(AgentProcess& agent, xcb_window_t onboarding, int from) {
        const QString next = QStringLiteral("Onboarding page %1 shown").arg(from + 1);
        for (int attempt = 0; attempt < 5; ++attempt) {
            click(onboarding, primaryButton(from));
            if (agent.waitForOutput(next, 3s)) {
                testsupport::spin(400ms); // the slide ends
                return true;
            }
        }
        return false;
    }

    // Accepts the agreement of a first start; the onboarding window on its
    // first page, or XCB_NONE.
    xcb_window_t acceptAgreement(AgentProcess& agent) {
        const xcb_window_t agreement = waitForWindow(kAgreementTitle);
        EXPECT_NE(agreement, XCB_NONE) << agent.output().toStdString();
        if (agreement == XCB_NONE)
            return XCB_NONE;
        EXPECT_FALSE(marker("eula_accepted"));
        testsupport::spin(600ms); // the entrance ends

        click(agreement, centre(180, 24, 332, 38)); // "I Accept"
        EXPECT_TRUE(waitUntil([&] { return marker("eula_accepted"); }, 10s));
        const xcb_window_t onboarding = waitForWindow(kOnboardingTitle);
        EXPECT_NE(onboarding, XCB_NONE) << agent.output().toStdString();
        EXPECT_TRUE(waitUntil([&] { return shownWindow(kAgreementTitle) == XCB_NONE; }, 10s));
        EXPECT_TRUE(agent.waitForOutput(QStringLiteral("Onboarding page 0 shown"), 10s));
        testsupport::spin(600ms);
        return onboarding;
    }

    QTemporaryDir home;
    PrivateXServer x;
    testsupport::WindowManager windowManager;
};

TEST_F(FirstRunTest, AcceptAndEveryPageWriteBothMarkersWhileDetectionRuns) {
    auto agent = startAgent();
    const xcb_window_t onboarding = acceptAgreement(*agent);
    ASSERT_NE(onboarding, XCB_NONE);

    for (int page = 0; page < 5; ++page)
        ASSERT_TRUE(nextPage(*agent, onboarding, page)) << page << agent->output().toStdString();
    EXPECT_FALSE(marker("onboarding_done"));
    click(onboarding, primaryButton(5)); // "Close onboarding"
    EXPECT_TRUE(waitUntil([&] { return marker("onboarding_done"); }, 10s));
    EXPECT_TRUE(waitUntil([&] { return shownWindow(kOnboardingTitle) == XCB_NONE; }, 10s));

    // Detection ran all along and still does.
    testsupport::FakeApplication obs(QStringLiteral("obs"));
    ASSERT_TRUE(obs.start());
    EXPECT_TRUE(waitUntil(
        [&] { return QFile::exists(home.filePath(QStringLiteral(".veilstone/recording"))); }, 5s));
    ASSERT_TRUE(agent->stop(SIGTERM));
    EXPECT_EQ(agent->exitCode(), 0);

    // The next start shows no first-run window. The gate is the launch's last
    // step, after the bridge's start (which another agent on this machine may
    // keep from listening).
    agent.reset();
    obs.stop();
    agent = startAgent();
    ASSERT_TRUE(agent->waitForOutput(QStringLiteral("WebSocket server"), 30s))
        << agent->output().toStdString();
    testsupport::spin(1500ms);
    EXPECT_EQ(shownWindow(kAgreementTitle), XCB_NONE);
    EXPECT_EQ(shownWindow(kOnboardingTitle), XCB_NONE);
    EXPECT_FALSE(agent->output().contains(QStringLiteral("Onboarding page")));
    ASSERT_TRUE(agent->stop(SIGTERM));
}

// Keyboard alone, under a window manager that hands out the focus as on a
// desktop. Return from the agreement's text does nothing; Tab rings "Decline",
// then "I Accept", and Return accepts. Onboarding has the keyboard on its
// primary button: Return leads on, Tab visits the page's buttons in reading
// order, Escape closes it unfinished.
TEST_F(FirstRunTest, KeyboardAloneAcceptsAndLeadsThroughOnboarding) {
    if (!startWindowManager())
        GTEST_SKIP() << "no openbox to manage the windows";

    auto agent = startAgent();
    const xcb_window_t agreement = waitForWindow(kAgreementTitle);
    ASSERT_NE(agreement, XCB_NONE) << agent->output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return hasFocus(agreement); }, 10s));
    testsupport::spin(600ms); // the entrance ends

    x.typeKey(kReturn);
    testsupport::spin(300ms);
    EXPECT_FALSE(marker("eula_accepted"));
    EXPECT_NE(shownWindow(kAgreementTitle), XCB_NONE);
    x.typeKey(kTab);
    EXPECT_TRUE(waitUntil([&] { return ringed(agreement, kDecline); }, 2s));
    x.typeKey(kTab);
    EXPECT_TRUE(waitUntil([&] { return ringed(agreement, kAccept); }, 2s));
    EXPECT_FALSE(ringed(agreement, kDecline));
    x.typeKey(kReturn);
    EXPECT_TRUE(waitUntil([&] { return marker("eula_accepted"); }, 10s));

    const xcb_window_t onboarding = waitForWindow(kOnboardingTitle);
    ASSERT_NE(onboarding, XCB_NONE) << agent->output().toStdString();
    ASSERT_TRUE(agent->waitForOutput(QStringLiteral("Onboarding page 0 shown"), 10s));
    ASSERT_TRUE(waitUntil([&] { return hasFocus(onboarding); }, 10s));
    testsupport::spin(600ms);
    x.typeKey(kReturn);
    ASSERT_TRUE(agent->waitForOutput(QStringLiteral("Onboarding page 1 shown"), 5s))
        << agent->output().toStdString();
    testsupport::spin(400ms); // the slide ends
    const auto primary = [](int page) {
        const qreal width = page == 0 ? 155 : page == 5 ? 168 : 110;
        return QRectF(620 - width - 28, 24, width, 56);
    };
    EXPECT_TRUE(waitUntil([&] { return ringed(onboarding, primary(1)); }, 2s));
    // The close cross (its ring round the cross), "Back", "Next".
    for (const QRectF& button : {QRectF(575, 495, 30, 30), QRectF(28, 36, 80, 32), primary(1)}) {
        x.typeKey(kTab);
        EXPECT_TRUE(waitUntil([&] { return ringed(onboarding, button); }, 2s))
            << button.x() << "," << button.y();
    }

    x.typeKey(kEscape);
    EXPECT_TRUE(waitUntil([&] { return shownWindow(kOnboardingTitle) == XCB_NONE; }, 10s));
    EXPECT_TRUE(agent->isRunning());
    ASSERT_TRUE(agent->stop(SIGTERM));
    EXPECT_FALSE(marker("onboarding_done"));
}

// Declining (the button, Escape) and the window manager's close of the
// agreement quit the agent, write no marker and leave nothing that starts it
// at login: the login item the launch wrote before the agreement showed goes,
// and one the user had stays as it was.
TEST_F(FirstRunTest, DecliningOrClosingTheAgreementQuitsAndLeavesNoLoginItem) {
    const QString entry = home.filePath(QStringLiteral(".config/autostart/veilstone.desktop"));
    const QString preferences = home.filePath(QStringLiteral(".config/Veilstone/Veilstone.conf"));
    const auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const auto closeFromWindowManager = [&](xcb_window_t window) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = x.atom("WM_PROTOCOLS");
        message.data.data32[0] = x.atom("WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(x.connection(), 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&message));
        x.sync();
    };
    const auto decline = [&](xcb_window_t window) { click(window, centre(28, 24, 140, 38)); };
    const auto escape = [&](xcb_window_t window) {
        EXPECT_TRUE(waitUntil([&] { return hasFocus(window); }, 10s));
        x.typeKey(kEscape);
    };
    const QByteArray agent = QFile::encodeName(testsupport::agentExecutable());
    const QByteArray own =
        "[Desktop Entry]\nType=Application\nName=Veilstone\nExec=" + agent + "\n# the user's own\n";
    const QByteArray switchedOff =
        "[Desktop Entry]\nType=Application\nName=Veilstone\nExec=" + agent +
        "\nX-GNOME-Autostart-enabled=false\n";
    const QString kept = home.filePath(QStringLiteral("dotfiles/veilstone.desktop"));
    const struct {
        const char* name;
        std::function<void(xcb_window_t)> leave;
        QByteArray before;  // the user's entry; empty for none
        bool linked;        // the user's entry is a link into their dotfiles
        bool launchRewrote; // the launch wrote its own entry before the agreement showed
    } cases[] = {
        {"Decline", decline, {}, false, true},
        {"Escape", escape, {}, false, true},
        {"closed by the window manager", closeFromWindowManager, {}, false, true},
        {"Decline, the user's own entry", decline, own, false, false},
        {"Decline, the user's entry switched off", decline, switchedOff, false, true},
        {"Decline, the user's entry a link switched off", decline, switchedOff, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(entry);
        QFile::remove(preferences);
        if (!c.before.isEmpty()) {
            const QString written = c.linked ? kept : entry;
            ASSERT_TRUE(QDir().mkpath(QFileInfo(written).path()));
            QFile file(written);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(c.before);
            file.close();
            if (c.linked) {
                ASSERT_TRUE(QDir().mkpath(QFileInfo(entry).path()));
                ASSERT_TRUE(QFile::link(kept, entry));
            }
        }

        auto agent = startAgent();
        const xcb_window_t agreement = waitForWindow(kAgreementTitle);
        ASSERT_NE(agreement, XCB_NONE) << agent->output().toStdString();
        // The launch keeps its order: the login item is in place before the
        // agreement shows.
        EXPECT_EQ(read(entry).contains("X-GNOME-Autostart-enabled=true"), c.launchRewrote);
        EXPECT_EQ(QFileInfo(entry).isSymLink(), c.linked && !c.launchRewrote);
        testsupport::spin(600ms);
        c.leave(agreement);
        ASSERT_TRUE(agent->waitForExit(20s)) << agent->output().toStdString();
        EXPECT_EQ(agent->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(agent->exitCode(), 0);
        EXPECT_FALSE(marker("eula_accepted"));
        EXPECT_FALSE(marker("onboarding_done"));
        EXPECT_FALSE(marker("crash_sentinel")) << "a clean exit";

        if (c.before.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(entry)) << read(entry).toStdString();
        } else {
            EXPECT_EQ(read(entry), c.before);
            EXPECT_EQ(QFileInfo(entry).isSymLink(), c.linked);
            if (c.linked) {
                EXPECT_EQ(QFileInfo(entry).symLinkTarget(), kept);
            }
        }
        EXPECT_FALSE(read(preferences).contains("launchAtLoginEnabled"))
            << read(preferences).toStdString();
    }
}

TEST_F(FirstRunTest, AStopSignalWhileTheAgreementShowsIsNoDecline) {
    // A logout or shutdown ends the agent while the agreement waits for an
    // answer: the user chose nothing, so the agent comes back at the next
    // login and asks again.
    const QString entry = home.filePath(QStringLiteral(".config/autostart/veilstone.desktop"));
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        QFile::remove(entry);
        auto agent = startAgent();
        ASSERT_NE(waitForWindow(kAgreementTitle), XCB_NONE) << agent->output().toStdString();
        ASSERT_TRUE(QFileInfo::exists(entry));
        ASSERT_TRUE(agent->stop(signal)) << agent->output().toStdString();
        EXPECT_EQ(agent->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(agent->exitCode(), 0);
        EXPECT_FALSE(marker("eula_accepted"));
        EXPECT_FALSE(marker("crash_sentinel")) << "a clean exit";
        EXPECT_TRUE(QFileInfo::exists(entry)) << agent->output().toStdString();
    }
    auto again = startAgent();
    EXPECT_NE(waitForWindow(kAgreementTitle), XCB_NONE) << again->output().toStdString();
}

TEST_F(FirstRunTest, ClosingOnboardingPartWayShowsItAgainFromTheStartNextTime) {
    auto agent = startAgent();
    const xcb_window_t agreement = waitForWindow(kAgreementTitle);
    ASSERT_NE(agreement, XCB_NONE) << agent->output().toStdString();
    testsupport::spin(600ms);
    click(agreement, centre(180, 24, 332, 38));
    const xcb_window_t onboarding = waitForWindow(kOnboardingTitle);
    ASSERT_NE(onboarding, XCB_NONE) << agent->output().toStdString();
    ASSERT_TRUE(agent->waitForOutput(QStringLiteral("Onboarding page 0 shown"), 10s));
    testsupport::spin(600ms);
    ASSERT_TRUE(nextPage(*agent, onboarding, 0));
    ASSERT_TRUE(nextPage(*agent, onboarding, 1));

    click(onboarding, centre(568, 488, 44, 44)); // the close cross
    EXPECT_TRUE(waitUntil([&] { return shownWindow(kOnboardingTitle) == XCB_NONE; }, 10s));
    EXPECT_TRUE(agent->isRunning());
    ASSERT_TRUE(agent->stop(SIGTERM));
    EXPECT_TRUE(marker("eula_accepted"));
    EXPECT_FALSE(marker("onboarding_done"));

    agent.reset();
    agent = startAgent();
    EXPECT_NE(waitForWindow(kOnboardingTitle), XCB_NONE) << agent->output().toStdString();
    EXPECT_TRUE(agent->waitForOutput(QStringLiteral("Onboarding page 0 shown"), 10s));
    EXPECT_EQ(shownWindow(kAgreementTitle), XCB_NONE);
    ASSERT_TRUE(agent->stop(SIGTERM));
}

// Pictures of the first-run windows under openbox, without a compositing
// manager and with one that casts shadows (picom, with the shadow rules of
// its sample configuration), for the documentation, when
// VEILSTONE_SCREENSHOT_DIR names a folder.
TEST_F(FirstRunTest, Screenshots) {
    const QString folder = qEnvironmentVariable("VEILSTONE_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VEILSTONE_SCREENSHOT_DIR is not set";
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(startWindowManager());
    const auto save = [&](const QRect& area, const QString& name) {
        EXPECT_TRUE(x.grab(area).save(QDir(folder).filePath(name))) << name.toStdString();
    };
    // The window's content with pad pixels around it.
    const auto around = [&](xcb_window_t window, QSizeF content, int pad) {
        return QRect(onScreen(window, QPointF(0, content.height())), content.toSize())
            .adjusted(-pad, -pad, pad, pad);
    };
    const QSizeF agreementSize(540, 480), onboardingSize(620, 540);

    // A desktop scaled by 2: onboarding, taller than the screen, keeps its
    // top edge on it, cut out pixel by pixel.
    {
        QTemporaryDir scaledHome;
        auto agent = startAgent(scaledHome.path(), 2);
        const xcb_window_t agreement = waitForWindow(kAgreementTitle);
        ASSERT_NE(agreement, XCB_NONE) << agent->output().toStdString();
        ASSERT_TRUE(waitUntil([&] { return hasFocus(agreement); }, 10s));
        testsupport::spin(600ms);
        for (const uint32_t key : {kTab, kTab, kReturn})
            x.typeKey(key);
        ASSERT_NE(waitForWindow(kOnboardingTitle), XCB_NONE) << agent->output().toStdString();
        testsupport::spin(1s);
        save(QRect(0, 0, 1280, 360), QStringLiteral("onboarding-scale-2-top.png"));
        ASSERT_TRUE(agent->stop(SIGTERM));
    }

    auto agent = startAgent();
    const xcb_window_t agreement = waitForWindow(kAgreementTitle);
    ASSERT_NE(agreement, XCB_NONE) << agent->output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return hasFocus(agreement); }, 10s));
    testsupport::spin(600ms);
    x.typeKey(kTab);
    x.typeKey(kTab);
    ASSERT_TRUE(waitUntil([&] { return ringed(agreement, kAccept); }, 2s));
    save(around(agreement, agreementSize, 24), QStringLiteral("eula-window-keyboard.png"));

    ASSERT_TRUE(x.startShadowingCompositor());
    click(agreement, QPointF(300, 440)); // the mouse: the ring goes
    testsupport::spin(1500ms);
    save(around(agreement, agreementSize, 40), QStringLiteral("eula-window-picom.png"));

    // The agreement's own menu, in the interface font.
    const QPointF inText(120, 200);
    click(agreement, inText, 3);
    testsupport::spin(800ms);
    save(QRect(onScreen(agreement, inText) - QPoint(20, 20), QSize(220, 120)),
         QStringLiteral("eula-context-menu.png"));
    x.typeKey(kEscape);
    ASSERT_TRUE(waitUntil([&] { return hasFocus(agreement); }, 10s));
    testsupport::spin(300ms);

    // Onboarding's install page: a row tried with Space from the keyboard
    // says why it failed in a tooltip.
    for (const uint32_t key : {kTab, kTab, kReturn})
        x.typeKey(key);
    const xcb_window_t onboarding = waitForWindow(kOnboardingTitle);
    ASSERT_NE(onboarding, XCB_NONE) << agent->output().toStdString();
    ASSERT_TRUE(agent->waitForOutput(QStringLiteral("Onboarding page 0 shown"), 10s));
    ASSERT_TRUE(waitUntil([&] { return hasFocus(onboarding); }, 10s));
    testsupport::spin(600ms);
    for (int page = 1; page <= 2; ++page) {
        x.typeKey(kReturn);
        ASSERT_TRUE(agent->waitForOutput(QStringLiteral("Onboarding page %1 shown").arg(page), 5s));
        testsupport::spin(400ms);
    }
    x.typeKey(kTab);
    x.typeKey(kTab);
    x.typeKey(kSpace);
    ASSERT_TRUE(agent->waitForOutput(QStringLiteral("VS Code"), 5s));
    moveMouse(onScreen(onboarding, QPointF(528, 322))); // the first row's button
    testsupport::spin(2s);
    // Room on the right for the tooltip.
    save(around(onboarding, onboardingSize, 40).adjusted(0, 0, 200, 0),
         QStringLiteral("onboarding-install-keyboard.png"));
    ASSERT_TRUE(agent->stop(SIGTERM));
}

// The programs the agent starts get the open-files limit it started with, not
// the one it raised for itself: here the desktop's URL opener, which the
// browser page's "Subscribe to updates" runs.
TEST_F(FirstRunTest, TheUrlOpenerGetsTheOpenFilesLimitTheAgentStartedWith) {
    constexpr rlim_t kStartingLimit = 256;
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max <= kStartingLimit || own.rlim_max == RLIM_INFINITY)
        GTEST_SKIP() << "the hard open-files limit cannot tell the two apart";
    QTemporaryDir bin;
    const QString record = bin.filePath(QStringLiteral("limits"));
    QFile opener(bin.filePath(QStringLiteral("xdg-open")));
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    opener.write("#!/bin/sh\ncat /proc/$$/limits > '" + record.toUtf8() + ".part'\nmv '" +
                 record.toUtf8() + ".part' '" + record.toUtf8() + "'\n");
    opener.close();
    opener.setPermissions(opener.permissions() | QFile::ExeOwner);

    auto agent = startAgent({}, 1, [&](AgentProcess& process) {
        process.setOpenFileLimit(kStartingLimit, own.rlim_max);
        process.environment().insert(QStringLiteral("PATH"),
                                     bin.path() + u':' + qEnvironmentVariable("PATH"));
    });
    const xcb_window_t onboarding = acceptAgreement(*agent);
    ASSERT_NE(onboarding, XCB_NONE);
    for (int page = 0; page < 3; ++page)
        ASSERT_TRUE(nextPage(*agent, onboarding, page)) << page << agent->output().toStdString();
    // "Subscribe to updates", in its card on the page above the navigation bar.
    click(onboarding, centre(32 + 28, 84 + 86 + 14, 500, 44));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(record); }, 10s))
        << agent->output().toStdString();

    const auto openFiles = [](const QString& limitsFile) {
        QFile file(limitsFile);
        if (!file.open(QIODevice::ReadOnly))
            return std::pair<qint64, qint64>{-1, -1};
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral(R"(Max open files\s+(\d+)\s+(\d+))"))
                .match(QString::fromLatin1(file.readAll()));
        return std::pair<qint64, qint64>{match.captured(1).toLongLong(),
                                         match.captured(2).toLongLong()};
    };
    const auto agentLimits = openFiles(QStringLiteral("/proc/%1/limits").arg(agent->pid()));
    EXPECT_EQ(agentLimits.first, qint64(own.rlim_max)) << "the agent raised its own";
    const auto childLimits = openFiles(record);
    EXPECT_EQ(childLimits.first, qint64(kStartingLimit));
    EXPECT_EQ(childLimits.second, qint64(own.rlim_max));
    ASSERT_TRUE(agent->stop(SIGTERM));
}

} // namespace
