#include "platform/NoticeWindow.h"

#include <QGuiApplication>
#include <QWindow>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <xcb/xcb.h>

namespace platform {
namespace {

enum Atom {
    WmWindowType,
    TypeNotification,
    WmState,
    StateSkipTaskbar,
    StateSkipPager,
    StateAbove,
    StateSticky,
    WmDesktop,
    AtomCount
};

constexpr std::array<const char*, AtomCount> kAtomNames = {
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_STATE",
    "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_STATE_SKIP_PAGER",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_STATE_STICKY",
    "_NET_WM_DESKTOP",
};

constexpr uint32_t kAllDesktops = 0xFFFFFFFF;

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// Qt reads its connection on a thread of its own: its replies are waited
// for, never polled.
std::optional<std::array<xcb_atom_t, AtomCount>> internAtoms(xcb_connection_t* c) {
    std::array<xcb_intern_atom_cookie_t, AtomCount> cookies;
    for (size_t i = 0; i < AtomCount; ++i)
        cookies[i] = xcb_intern_atom(c, 0, uint16_t(std::strlen(kAtomNames[i])), kAtomNames[i]);
    std::array<xcb_atom_t, AtomCount> atoms{};
    bool complete = true;
    for (size_t i = 0; i < AtomCount; ++i) {
        const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
        complete = complete && reply;
        atoms[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    if (!complete)
        return std::nullopt;
    return atoms;
}

std::vector<xcb_atom_t> atomList(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, 64), nullptr));
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_ATOM)
        return {};
    const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    return std::vector<xcb_atom_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

void setAtomList(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                 const std::vector<xcb_atom_t>& atoms) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, XCB_ATOM_ATOM, 32,
                        uint32_t(atoms.size()), atoms.data());
}

} // namespace

void markAsNotice(QWindow& window) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return; // not on X11: the compositor decides
    const auto atoms = internAtoms(c);
    if (!atoms)
        return;
    const auto& a = *atoms;
    const auto id = static_cast<xcb_window_t>(window.winId());

    // The notice type first; the types Qt gave the window stay behind it for
    // window managers that do not know notices.
    std::vector<xcb_atom_t> types = atomList(c, id, a[WmWindowType]);
    std::erase(types, a[TypeNotification]);
    types.insert(types.begin(), a[TypeNotification]);
    setAtomList(c, id, a[WmWindowType], types);

    // Qt adds its own states to these when it maps the window.
    std::vector<xcb_atom_t> states = atomList(c, id, a[WmState]);
    for (const xcb_atom_t state :
         {a[StateSkipTaskbar], a[StateSkipPager], a[StateAbove], a[StateSticky]})
        if (std::find(states.begin(), states.end(), state) == states.end())
            states.push_back(state);
    setAtomList(c, id, a[WmState], states);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, a[WmDesktop], XCB_ATOM_CARDINAL, 32, 1,
                        &kAllDesktops);
    xcb_flush(c);
}

} // namespace platform
