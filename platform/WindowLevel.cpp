#include "platform/WindowLevel.h"

#include <algorithm>

namespace platform::windowlevel {
namespace {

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

} // namespace platform::windowlevel
