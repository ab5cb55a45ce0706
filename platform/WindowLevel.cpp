#include "platform/WindowLevel.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace platform::windowlevel {
namespace {

// A window by which an application shows that it shares the screen. Every
// condition given must hold; an empty list or zero leaves it out.
struct SharingMark {
    // WM_CLASS class or instance, ignoring case (Electron and GTK differ in
    // which of the two carries the capitals).
    std::array<std::string_view, 2> classes{};
    std::string_view name; // the window's name, exactly
    bool above;            // kept above other windows
    bool fixedSize;
    int minWidth;
    int minHeight;
    int maxHeight;
    qint64 level;
};

// The evidence for each row is what each application's Linux client is
// publicly reported to show (window-manager rules users write for it, bug
// reports, the client's own source where it is open). None of these clients
// was run to confirm a row; rows marked unverified rest on reports alone.
// Each row is narrow enough that the application's ordinary windows (main
// window, dialogs, the meeting and picture-in-picture windows, which are
// resizable or not kept above) do not carry it.
// Columns: classes, name, above, fixed size, minimum width and height, maximum
// height (0: any), level.
const std::array<SharingMark, 5> kSharingMarks = {{
    // Zoom (Qt, X11): while it shares, the floating share control bar is a
    // window named "as_toolbar"; tiling window-manager users float it by that
    // name. Its type and state differ between releases, so only the name counts.
    {{}, "as_toolbar", false, false, 0, 0, 0, kShareToolbar},
    // Zoom: the frame drawn around the shared screen or window is a window
    // named "cpt_frame_xcb_window" (reported in window-manager rules;
    // unverified on the current client).
    {{}, "cpt_frame_xcb_window", false, false, 0, 0, 0, kShareToolbar},
    // Slack (Electron): while sharing in a huddle it frames the shared screen
    // with a transparent, always-on-top, non-resizable window the size of the
    // screen; Electron gives a non-resizable window equal minimum and maximum
    // size hints and WM_CLASS "slack", "Slack" (unverified).
    {{"Slack"}, {}, true, true, 800, 600, 0, kShareFrame},
    // Microsoft Teams (Electron): the red border around a shared screen is a
    // rectangular always-on-top overlay the size of the screen, not resizable
    // (unverified; the Linux client was retired in favour of the web app,
    // whose sharing bar is the browser's).
    {{"Microsoft Teams - Preview", "Microsoft Teams"}, {}, true, true, 1000, 600, 0, kMaximum},
    // Firefox: the sharing indicator is a small always-on-top window of fixed
    // size (its chrome window is not resizable); WM_CLASS class "firefox",
    // or "Firefox" and "firefox-esr" for older and Debian builds. Its picture-in-
    // picture window is kept above too but can be resized.
    {{"firefox", "firefox-esr"}, {}, true, true, 0, 0, 200, kStatus},
}};

bool matches(const SharingMark& mark, const WindowTraits& window) {
    if (!mark.name.empty() &&
        window.name != QLatin1String(mark.name.data(), qsizetype(mark.name.size())))
        return false;
    if (!mark.classes[0].empty()) {
        const auto named = [&](std::string_view name) {
            const QLatin1String wanted(name.data(), qsizetype(name.size()));
            return !name.empty() && (window.windowClass.compare(wanted, Qt::CaseInsensitive) == 0 ||
                                     window.instance.compare(wanted, Qt::CaseInsensitive) == 0);
        };
        if (std::none_of(mark.classes.begin(), mark.classes.end(), named))
            return false;
    }
    if (mark.above && !window.state.above)
        return false;
    if (mark.fixedSize && !window.fixedSize)
        return false;
    if (window.width < mark.minWidth || window.height < mark.minHeight)
        return false;
    return mark.maxHeight == 0 || window.height <= mark.maxHeight;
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
        level = std::max(level, state.sticky ? kStatus : kFloating);
    if (state.below)
        level = std::min(level, kDesktopIcon);
    return level;
}

qint64 levelFor(const WindowTraits& window) {
    for (const SharingMark& mark : kSharingMarks)
        if (matches(mark, window))
            return mark.level;
    return levelFor(window.type, window.state);
}

} // namespace platform::windowlevel
