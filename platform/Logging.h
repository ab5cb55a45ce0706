// The agent's logging categories, one per subsystem component. Lines reach
// stderr (or the journal, where Qt sends them there).
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcApp)       // com.tallowbrooker.veilstone.app
Q_DECLARE_LOGGING_CATEGORY(lcCrash)     // com.tallowbrooker.veilstone.crash
Q_DECLARE_LOGGING_CATEGORY(lcWebSocket) // com.tallowbrooker.veilstone.WebSocketServer
Q_DECLARE_LOGGING_CATEGORY(lcDetection) // com.tallowbrooker.veilstone.detection
Q_DECLARE_LOGGING_CATEGORY(lcEditors)   // com.tallowbrooker.veilstone.editors
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)  // com.tallowbrooker.veilstone.platform

namespace platform::logging {

// Installs the agent's message format: time, category, level, message.
void installMessagePattern();

} // namespace platform::logging
