#include "detection/x11/WindowLevel.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

namespace platform::windowlevel {
namespace {

// The owner names of the Chromium-family browsers, as the window list names
// the owners of their windows.
constexpr std::array<std::string_view, 7> kChromiumFamily = {
    "Google Chrome", "Chromium", "Microsoft Edge", "Vivaldi", "Brave Browser", "Opera", "Yandex",
};

// The shape a sharing window has.
enum class Shape {
    Any,
    // Fixed at the size of one of its screen's monitors or more.
    FillsScreen,
    // A bar: fixed at a size at least four times as wide as high, kept above
    // (as far as the window manager tells) and on every desktop.
    Bar,
};

// A window by which an application shows that it shares the screen. Every
// condition given must hold; an empty text or list leaves it out.
struct SharingMark {
    std::span<const std::string_view> owners; // the owner names it may have
    // WM_CLASS class or instance, ignoring case (Electron and GTK differ in
    // which of the two carries the capitals).
    std::string_view windowClass;
    std::string_view name; // the window's name, exactly
    std::string_view role; // WM_WINDOW_ROLE, exactly
    Shape shape;
    qint64 level;
};

// The evidence for each row is what each application's Linux client is
// publicly reported to show (window-manager rules users write for it, bug
// reports, the client's own source where it is open). None of these clients
// was run to confirm a row; rows marked unverified rest on reports alone.
// Each row is narrow enough that the application's ordinary windows (main
// window, dialogs, alerts, pop-ups, the meeting and picture-in-picture
// windows) do not carry it.
// Columns: owners, class, name, role, shape, level.
const std::array<SharingMark, 5> kSharingMarks = {{
    // Zoom (Qt, X11): while it shares, the floating share control bar is a
    // window named "as_toolbar"; tiling window-manager users float it by that
    // name. Its type, state and size differ between releases and as the bar
    // collapses, so only the name counts.
    {{}, {}, "as_toolbar", {}, Shape::Any, kShareToolbar},
    // Zoom: the frame drawn around the shared screen or window is a window
    // named "cpt_frame_xcb_window" (reported in window-manager rules;
    // unverified on the current client).
    {{}, {}, "cpt_frame_xcb_window", {}, Shape::Any, kShareToolbar},
    // Slack (Electron): while sharing in a huddle it covers the shared screen
    // with a transparent window on which the others can draw. Its one public
    // xprop shows WM_CLASS "slack", "Slack", equal minimum and maximum size
    // hints of the whole screen (3840 by 2160, placed at 0, 0) and an empty
    // _NET_WM_STATE: the window manager need not keep it above. Slack's main
    // window can be resized; its splash and pop-ups are fixed but smaller.
    {{}, "Slack", {}, {}, Shape::FillsScreen, kShareFrame},
    // Firefox: Gecko names a window's WM_WINDOW_ROLE after its window type
    // (the part after the colon), and the sharing indicator's type is
    // "Browser:WebRTCGlobalIndicator". The role holds for every build, whose
    // WM_CLASS class differs (firefox, firefox-esr, firefox_firefox for the
    // snap, firefox-dev, ...), and sets it apart from Firefox's alerts, pop-ups
    // and picture-in-picture window, which are kept above at fixed sizes too
    // and count by no other mark.
    {{}, {}, {}, "WebRTCGlobalIndicator", Shape::Any, kStatus},
    // Chromium-family browsers: the "… is sharing your screen" bar is a
    // widget that cannot be resized (equal minimum and maximum size hints),
    // one button row high, which the browser asks to keep above (in
    // _NET_WM_STATE before mapping it) and on all desktops (the sticky state,
    // and a _NET_WM_DESKTOP 0xFFFFFFFF request). Its title is translated, and
    // its class follows the browser's build and profile, so neither counts.
    // Picture-in-picture windows, kept above on all desktops too, can be
    // resized; the browser window and dialogs are not kept on all desktops.
    {kChromiumFamily, {}, {}, {}, Shape::Bar, kStatus},
}};

bool equals(const QString& text, std::string_view wanted,
            Qt::CaseSensitivity cs = Qt::CaseSensitive) {
    return text.compare(QLatin1String(wanted.data(), qsizetype(wanted.size())), cs) == 0;
}

bool isBar(const WindowTraits& window) {
    if (!window.fixedSize)
        return false;
    const auto [width, height] = *window.fixedSize;
    return quint64(height) * 4 <= width && (window.state.above || window.aboveUnknown) &&
           window.state.sticky;
}

bool hasShape(Shape shape, const WindowTraits& window) {
    switch (shape) {
    case Shape::Any:
        return true;
    case Shape::FillsScreen:
        return window.fillsScreen;
    case Shape::Bar:
        return isBar(window);
    }
    return false;
}

bool matches(const SharingMark& mark, const WindowTraits& window) {
    if (!mark.owners.empty() &&
        std::none_of(mark.owners.begin(), mark.owners.end(),
                     [&](std::string_view owner) { return equals(window.owner, owner); }))
        return false;
    if (!mark.name.empty() && !equals(window.name, mark.name))
        return false;
    if (!mark.role.empty() && !equals(window.role, mark.role))
        return false;
    if (!mark.windowClass.empty() &&
        !equals(window.windowClass, mark.windowClass, Qt::CaseInsensitive) &&
        !equals(window.instance, mark.windowClass, Qt::CaseInsensitive))
        return false;
    return hasShape(mark.shape, window);
}

qint64 levelForType(WindowType type) {
    switch (type) {
    case WindowType::Desktop:
        return kDesktop;
    case WindowType::Normal:
    case WindowType::Dialog:
        return kNormal;
    case WindowType::Toolbar:
    case WindowType::Menu:
    case WindowType::Splash:
        return kFloating;
    case WindowType::Utility:
        return kUtility;
    case WindowType::Dock:
        return kDock;
    case WindowType::DropdownMenu:
    case WindowType::PopupMenu:
    case WindowType::Combo:
    case WindowType::Notification:
        return kPopUpMenu;
    case WindowType::Tooltip:
        return kHelp;
    case WindowType::DragAndDrop:
        return kDragging;
    }
    return kNormal;
}

} // namespace

qint64 levelFor(WindowType type, WindowState state) {
    qint64 level = levelForType(type);
    if (state.modal)
        level = std::max(level, kModalPanel);
    if (state.above)
        level = std::max(level, kFloating);
    if (state.below)
        level = std::min(level, kDesktopIcon);
    return level;
}

std::optional<qint64> sharingMarkLevel(const WindowTraits& window) {
    for (const SharingMark& mark : kSharingMarks)
        if (matches(mark, window))
            return mark.level;
    return std::nullopt;
}

qint64 levelFor(const WindowTraits& window) {
    if (const std::optional<qint64> level = sharingMarkLevel(window))
        return *level;
    return levelFor(window.type, window.state);
}

} // namespace platform::windowlevel
