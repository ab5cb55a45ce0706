#include "platform/WindowShape.h"

#include <QGuiApplication>
#include <QWindow>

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
        // The server counts device pixels.
        const qreal ratio = window.devicePixelRatio();
        std::vector<xcb_rectangle_t> rectangles;
        for (const QRect& rect : region) {
            const QRect device(QPoint(qRound(rect.x() * ratio), qRound(rect.y() * ratio)),
                               QPoint(qRound((rect.right() + 1) * ratio) - 1,
                                      qRound((rect.bottom() + 1) * ratio) - 1));
            rectangles.push_back({int16_t(device.x()), int16_t(device.y()),
                                  uint16_t(device.width()), uint16_t(device.height())});
        }
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, kind, XCB_CLIP_ORDERING_UNSORTED, id, 0, 0,
                             uint32_t(rectangles.size()), rectangles.data());
    }
    xcb_flush(c);
}

} // namespace

void setBoundingShape(QWindow& window, const QRegion& region) {
    setShape(window, XCB_SHAPE_SK_BOUNDING, region);
}

void setInputShape(QWindow& window, const QRegion& region) {
    setShape(window, XCB_SHAPE_SK_INPUT, region);
}

} // namespace platform
