#include "platform/Logging.h"

Q_LOGGING_CATEGORY(lcApp, "com.tallowbrooker.veilstone.app")
Q_LOGGING_CATEGORY(lcCrash, "com.tallowbrooker.veilstone.crash")
Q_LOGGING_CATEGORY(lcWebSocket, "com.tallowbrooker.veilstone.WebSocketServer")
Q_LOGGING_CATEGORY(lcDetection, "com.tallowbrooker.veilstone.detection")
Q_LOGGING_CATEGORY(lcEditors, "com.tallowbrooker.veilstone.editors")
Q_LOGGING_CATEGORY(lcPlatform, "com.tallowbrooker.veilstone.platform")

namespace platform::logging {

void installMessagePattern() {
    if (qEnvironmentVariableIsSet("QT_MESSAGE_PATTERN"))
        return;
    qSetMessagePattern(
        QStringLiteral("%{time yyyy-MM-ddThh:mm:ss.zzz} %{category} "
                       "%{if-debug}debug%{endif}%{if-info}info%{endif}%{if-warning}warning%{endif}"
                       "%{if-critical}error%{endif}%{if-fatal}fatal%{endif}: %{message}"));
}

} // namespace platform::logging
