#include "platform/Display.h"

#include <QGuiApplication>

namespace platform {

bool hasDisplay() {
    const QString name = QGuiApplication::platformName();
    return !name.isEmpty() && name != QLatin1String("offscreen") &&
           name != QLatin1String("minimal");
}

} // namespace platform
