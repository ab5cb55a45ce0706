// The text-to-text map every signal carries as its parameters and payload.
#pragma once

#include <QMap>
#include <QString>

namespace analytics {

using SignalParameters = QMap<QString, QString>;

} // namespace analytics
