// The owner of one selection of an X screen, as the compositing manager and
// the tray manager each own theirs. Set up on a watched connection, it asks
// the X server (XFIXES) to report every change of the owner: a new owner,
// announced or not, the selection given up, the owner's window destroyed and
// the owner's client gone. An announcement alone (the MANAGER message) would
// tell only of a new owner. Without XFIXES no change is reported and the
// owner is read when asked.
#pragma once

#include "platform/X11Connection.h"

#include <optional>

namespace platform::x11 {

class SelectionOwner {
public:
    // Asks the X server on x to report changes of selection's owner; false
    // when it did not answer by the deadline. Call it on each new connection.
    bool watch(Connection& x, xcb_atom_t selection, const QDeadlineTimer& deadline);
    // Whether the X server reports changes of the owner.
    bool reportsChanges() const { return notifyEvent_ != 0; }
    // Whether event reports a change of the owner.
    bool isChange(const xcb_generic_event_t& event) const;
    // The owner (XCB_NONE for none); none when the server did not answer by the deadline.
    std::optional<xcb_window_t> read(Connection& x, const QDeadlineTimer& deadline) const;

private:
    xcb_atom_t selection_ = XCB_NONE;
    uint8_t notifyEvent_ = 0; // the XFIXES selection-notify event code; 0 without XFIXES
};

} // namespace platform::x11
