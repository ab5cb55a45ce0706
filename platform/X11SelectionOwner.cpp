#include "platform/X11SelectionOwner.h"

#include <cstring>

#include <xcb/xfixes.h>

namespace platform::x11 {
namespace {

constexpr char kXFixes[] = "XFIXES";

} // namespace

bool SelectionOwner::watch(Connection& x, xcb_atom_t selection, const QDeadlineTimer& deadline) {
    selection_ = selection;
    notifyEvent_ = 0;
    xcb_connection_t* c = x.get();
    // The version must be agreed on before XFIXES's other requests.
    Batch batch(c);
    const size_t extension =
        batch.add(xcb_query_extension(c, uint16_t(std::strlen(kXFixes)), kXFixes).sequence);
    const size_t version = batch.add(
        xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION).sequence);
    if (!batch.wait(deadline))
        return false;
    const auto* present = batch.reply<xcb_query_extension_reply_t>(extension);
    if (!present || !present->present || !batch.reply<xcb_xfixes_query_version_reply_t>(version))
        return true;
    notifyEvent_ = uint8_t(present->first_event + XCB_XFIXES_SELECTION_NOTIFY);
    xcb_xfixes_select_selection_input(c, x.root(), selection_,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    return true;
}

bool SelectionOwner::isChange(const xcb_generic_event_t& event) const {
    if (!notifyEvent_ || (event.response_type & 0x7F) != notifyEvent_)
        return false;
    return reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(&event)->selection ==
           selection_;
}

std::optional<xcb_window_t> SelectionOwner::read(Connection& x,
                                                 const QDeadlineTimer& deadline) const {
    xcb_connection_t* c = x.get();
    Batch batch(c);
    const size_t request = batch.add(xcb_get_selection_owner(c, selection_).sequence);
    if (!batch.wait(deadline))
        return std::nullopt;
    const auto* reply = batch.reply<xcb_get_selection_owner_reply_t>(request);
    return reply ? reply->owner : XCB_NONE;
}

} // namespace platform::x11
