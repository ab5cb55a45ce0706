// Window levels: the stacking layers a window list reports, and how an X11
// window's type and state map onto them.
//
// Levels use the scale the detector's window rules are written in, where a
// higher level stacks above a lower one: normal 0, floating 3, modal panel 8,
// utility 19, dock 20, main menu 24, status 25, pop-up menu 101, overlay 102,
// help 200, dragging 500, screen saver 1000, maximum 2^31 - 17.
//
// The one mapping from _NET_WM_WINDOW_TYPE and _NET_WM_STATE (levelFor):
//
//   window type                         level
//   ----------------------------------  ---------------------------------
//   desktop                             desktop (below everything)
//   normal, or no type                  normal (0)
//   dialog                              normal (0)
//   toolbar, menu (torn off), splash    floating (3)
//   utility                             utility (19)
//   dock (panels, task bars)            dock (20)
//   dropdown menu, popup menu, combo    pop-up menu (101)
//   notification                        pop-up menu (101)
//   tooltip                             help (200)
//   drag and drop                       dragging (500)
//
//   state, applied in this order        effect
//   ----------------------------------  ---------------------------------
//   modal                               at least modal panel (8)
//   above (kept on top)                 at least floating (3)
//   below (kept under others)           at most desktop icon (just above
//                                         the desktop)
//
// Being on every desktop (sticky) leaves the level as it is, whether the
// window manager keeps _NET_WM_STATE_STICKY or shows it through
// _NET_WM_DESKTOP 0xFFFFFFFF (openbox): picture-in-picture windows, alerts
// and pop-ups are kept above on every desktop as a sharing bar is. Other
// states (fullscreen, maximised, hidden, ...) leave the level as it is too;
// hidden decides only whether the window is on screen.
//
// Before that mapping, the sharing marks: the windows by which an application
// shows that it shares the screen, told apart by owner, WM_CLASS, name, role,
// size hints and the states asked for (never by a title that is translated),
// take the level the detector's rule for that application asks for (the rows
// and their evidence are in WindowLevel.cpp). Such a window exists only while
// its share lasts.
//
//   window                                               level
//   ---------------------------------------------------  -----------------
//   named "as_toolbar" or "cpt_frame_xcb_window"         share toolbar (96)
//     (Zoom's share control bar and share frame)
//   class Slack, fixed at the size of a monitor or more  1001
//     (Slack's frame around a shared screen)
//   role "WebRTCGlobalIndicator"                         status (25)
//     (Firefox's sharing indicator, whatever its build)
//   a Chromium-family browser's bar: fixed at a size at  status (25)
//     least four times as wide as high, kept above and
//     on every desktop ("… is sharing your screen")
//
// Microsoft Teams' red frame around a shared screen has no row: the classic
// Linux client drew it with a separate program (rect-overlay), whose windows
// are not Teams', and Teams is detected by its own running process anyway.
#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>
#include <utility>

namespace platform::windowlevel {

inline constexpr qint64 kDesktop = -2147483627;
inline constexpr qint64 kDesktopIcon = kDesktop + 20;
inline constexpr qint64 kNormal = 0;
inline constexpr qint64 kFloating = 3;
inline constexpr qint64 kModalPanel = 8;
inline constexpr qint64 kUtility = 19;
inline constexpr qint64 kDock = 20;
inline constexpr qint64 kMainMenu = 24;
inline constexpr qint64 kStatus = 25;
inline constexpr qint64 kShareToolbar = 96;
inline constexpr qint64 kPopUpMenu = 101;
inline constexpr qint64 kOverlay = 102;
inline constexpr qint64 kHelp = 200;
inline constexpr qint64 kDragging = 500;
inline constexpr qint64 kScreenSaver = 1000;
inline constexpr qint64 kShareFrame = 1001;
inline constexpr qint64 kMaximum = 2147483631;

// The _NET_WM_WINDOW_TYPE values.
enum class WindowType {
    Normal,
    Desktop,
    Dock,
    Toolbar,
    Menu,
    Utility,
    Splash,
    Dialog,
    DropdownMenu,
    PopupMenu,
    Tooltip,
    Notification,
    Combo,
    DragAndDrop,
};

// The _NET_WM_STATE values that bear on the level.
struct WindowState {
    bool modal = false;
    bool above = false;
    bool sticky = false; // _NET_WM_STATE_STICKY, or on all desktops
    bool below = false;
};

qint64 levelFor(WindowType type, WindowState state);

// Everything a window's level is read from.
struct WindowTraits {
    WindowType type = WindowType::Normal;
    // As the window manager keeps it, or as the window asked for it.
    WindowState state;
    // The window manager keeps no window above (_NET_WM_STATE_ABOVE is not
    // among the states it supports), so whether one asked to be is not known.
    bool aboveUnknown = false;
    QString owner;       // the owner name of the window list
    QString instance;    // WM_CLASS instance name
    QString windowClass; // WM_CLASS class name
    QString name;        // _NET_WM_NAME, else WM_NAME
    QString role;        // WM_WINDOW_ROLE
    // WM_NORMAL_HINTS give equal minimum and maximum sizes: that size, if so.
    std::optional<std::pair<quint32, quint32>> fixedSize;
    // ... at least as large as one of the monitors of the window's screen.
    bool fillsScreen = false;
};

// The level of the sharing mark the window carries, if it carries one.
std::optional<qint64> sharingMarkLevel(const WindowTraits& window);

// The level of a sharing mark the window carries, else that of its type and state.
qint64 levelFor(const WindowTraits& window);

} // namespace platform::windowlevel
