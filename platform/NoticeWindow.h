// Describes a top-level window as a passing notice to the programs that read
// window properties (window managers, task bars, pagers, compositors): a
// notification that stays out of the task bar and pager, above the other
// windows, on every desktop. Where the window server has no such properties
// (not X11) it does nothing.
#pragma once

class QWindow;

namespace platform {

// Call before the window is first shown: a window manager reads these
// properties when the window maps, and later changes them only on request.
// Creates the native window.
void markAsNotice(QWindow& window);

} // namespace platform
