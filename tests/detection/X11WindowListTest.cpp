// The X11 window list: the level mapping, and a listing from a private X server.
#include "platform/X11WindowList.h"
#include "platform/WindowLevel.h"

#include "tests/support/QtPrinting.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstring>
#include <xcb/xcb.h>

#include <unistd.h>

namespace platform {
namespace {

using namespace std::chrono_literals;
using namespace windowlevel;

TEST(WindowLevel, TypeAndStateMapToTheNearestLevel) {
    const struct {
        WindowType type;
        WindowState state;
        qint64 level;
    } cases[] = {
        {WindowType::Normal, {}, kNormal},
        {WindowType::Dialog, {}, kNormal},
        {WindowType::Dialog, {.modal = true}, kModalPanel},
        {WindowType::Normal, {.above = true}, kFloating},
        {WindowType::Normal, {.above = true, .sticky = true}, kStatus},
        {WindowType::Normal, {.sticky = true}, kNormal},
        {WindowType::Utility, {}, kUtility},
        {WindowType::Utility, {.above = true}, kUtility},
        {WindowType::Toolbar, {}, kFloating},
        {WindowType::Splash, {}, kFloating},
        {WindowType::Dock, {}, kDock},
        {WindowType::PopupMenu, {}, kPopUpMenu},
        {WindowType::DropdownMenu, {}, kPopUpMenu},
        {WindowType::Notification, {.above = true, .sticky = true}, kPopUpMenu},
        {WindowType::Tooltip, {}, kHelp},
        {WindowType::DragAndDrop, {}, kDragging},
        {WindowType::Desktop, {}, kDesktop},
        {WindowType::Desktop, {.below = true}, kDesktop},
        {WindowType::Normal, {.above = true, .below = true}, kDesktopIcon},
    };
    for (const auto& c : cases)
        EXPECT_EQ(levelFor(c.type, c.state), c.level)
            << int(c.type) << " modal " << c.state.modal << " above " << c.state.above << " sticky "
            << c.state.sticky << " below " << c.state.below;
}

TEST(X11WindowList, WithoutAnXServerTheListIsEmpty) {
    X11WindowList::Options options;
    options.display = ":none"; // not a display that can exist
    EXPECT_TRUE(X11WindowList(options).windows().isEmpty());
}

// An X server of the test's own, and a client that plays the window manager.
class PrivateXServer {
public:
    // Starts the server on a free display, or on the given one.
    bool start(const QByteArray& display = {}) {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return false;
        if (display.isEmpty()) {
            // -displayfd 1: the server picks a free display and prints its number.
            server_.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                 QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (!server_.waitForStarted(5000) ||
                !testsupport::waitUntil([&] { return server_.canReadLine(); }, 10s))
                return false;
            display_ = ":" + server_.readLine().trimmed();
        } else {
            display_ = display;
            server_.start(xvfb, {QString::fromLatin1(display), QStringLiteral("-nolisten"),
                                 QStringLiteral("tcp")});
            if (!server_.waitForStarted(5000))
                return false;
        }
        const bool connected = testsupport::waitUntil(
            [&] {
                if (connection_)
                    xcb_disconnect(connection_);
                connection_ = xcb_connect(display_.constData(), nullptr);
                return !xcb_connection_has_error(connection_);
            },
            10s);
        if (!connected)
            return false;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        return true;
    }

    void stop() {
        if (connection_)
            xcb_disconnect(connection_);
        connection_ = nullptr;
        server_.terminate();
        server_.waitForFinished(5000);
    }

    ~PrivateXServer() { stop(); }

    QByteArray display() const { return display_; }

    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, uint16_t(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    xcb_window_t window(uint16_t width, bool mapped) {
        const xcb_window_t window = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, width, 40, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (mapped)
            xcb_map_window(connection_, window);
        return window;
    }

    void setAtoms(xcb_window_t window, const char* property, std::vector<const char*> values) {
        std::vector<xcb_atom_t> atoms;
        for (const char* value : values)
            atoms.push_back(atom(value));
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom(property),
                            XCB_ATOM_ATOM, 32, uint32_t(atoms.size()), atoms.data());
    }

    void setClientList(const std::vector<xcb_window_t>& bottomToTop) {
        for (const char* property : {"_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING"})
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, atom(property),
                                XCB_ATOM_WINDOW, 32, uint32_t(bottomToTop.size()),
                                bottomToTop.data());
        sync();
    }

private:
    void sync() {
        std::free(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    QProcess server_;
    QByteArray display_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
};

TEST(X11WindowList, ListsTheClientListFrontToBackAndSurvivesTheServer) {
    PrivateXServer x;
    if (!x.start())
        GTEST_SKIP() << "no Xvfb to run a private X server";

    const xcb_window_t bar = x.window(320, true);
    x.setAtoms(bar, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_NORMAL"});
    x.setAtoms(bar, "_NET_WM_STATE", {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY"});
    const xcb_window_t dialog = x.window(500, true);
    x.setAtoms(dialog, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DIALOG"});
    x.setAtoms(dialog, "_NET_WM_STATE", {"_NET_WM_STATE_MODAL", "_NET_WM_STATE_HIDDEN"});
    const xcb_window_t unmapped = x.window(80, false);
    x.setClientList({unmapped, dialog, bar});

    X11WindowList::Options options;
    options.display = x.display();
    options.retryInterval = 0ms;
    X11WindowList list(options);

    // The windows belong to this test's process, which is named by its executable.
    const QString owner = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QList<WindowInfo> expected = {
        {owner, kStatus, 320.0, true},
        {owner, kModalPanel, 500.0, false}, // hidden
        {owner, kNormal, 80.0, false},      // not mapped
    };
    EXPECT_EQ(list.windows(), expected);

    x.stop();
    EXPECT_TRUE(list.windows().isEmpty());
    EXPECT_TRUE(list.windows().isEmpty());

    // A server on the same display later is found again.
    ASSERT_TRUE(x.start(options.display));
    x.setClientList({x.window(640, true)});
    EXPECT_EQ(list.windows(), QList<WindowInfo>({{owner, kNormal, 640.0, true}}));
}

} // namespace
} // namespace platform
