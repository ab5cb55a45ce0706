#include "platform/WindowShape.h"

#include <QGuiApplication>
#include <QWindow>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <xcb/shape.h>
#include <xcb/xcb.h>

namespace platform {
namespace {

xcb_connection_t* x11Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

void setShape(QWindow& window, xcb_shape_kind_t kind, const QRegion& region) {
    xcb_connection_t* c = x11Connection();
    if (!c)
        return;
    const auto id = static_cast<xcb_window_t>(window.winId());
    if (region.isEmpty()) {
        xcb_shape_mask(c, XCB_SHAPE_SO_SET, kind, id, 0, 0, XCB_NONE);
    } else {
        std::vector<xcb_rectangle_t> rectangles;
        for (const QRect& rect : region)
            rectangles.push_back({int16_t(rect.x()), int16_t(rect.y()), uint16_t(rect.width()),
                                  uint16_t(rect.height())});
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, kind, XCB_CLIP_ORDERING_UNSORTED, id, 0, 0,
                             uint32_t(rectangles.size()), rectangles.data());
    }
    xcb_flush(c);
}

} // namespace

void setBoundingShape(QWindow& window, const QRegion& devicePixels) {
    setShape(window, XCB_SHAPE_SK_BOUNDING, devicePixels);
}

void setInputShape(QWindow& window, const QRegion& devicePixels) {
    setShape(window, XCB_SHAPE_SK_INPUT, devicePixels);
}

void setFrameExtents(QWindow& window, const QMargins& devicePixels) {
    xcb_connection_t* c = x11Connection();
    if (!c)
        return;
    static constexpr char kName[] = "_GTK_FRAME_EXTENTS";
    // Qt reads its connection on a thread of its own: the reply is waited for.
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(kName)), kName),
                              nullptr),
        &std::free);
    if (!atom)
        return;
    const auto id = static_cast<xcb_window_t>(window.winId());
    if (devicePixels.isNull()) {
        xcb_delete_property(c, id, atom->atom);
    } else {
        // Left, right, top, bottom.
        const std::array<uint32_t, 4> extents = {uint32_t(std::max(0, devicePixels.left())),
                                                 uint32_t(std::max(0, devicePixels.right())),
                                                 uint32_t(std::max(0, devicePixels.top())),
                                                 uint32_t(std::max(0, devicePixels.bottom()))};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom->atom, XCB_ATOM_CARDINAL, 32,
                            uint32_t(extents.size()), extents.data());
    }
    xcb_flush(c);
}

} // namespace platform
