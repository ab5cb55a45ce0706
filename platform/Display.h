// Whether the agent runs on a real display. On the display-less platforms
// (offscreen, minimal) nobody sees windows, answers alerts or has a tray.
#pragma once

namespace platform {

bool hasDisplay();

} // namespace platform
