// Whole-file writes that never leave a half-written file behind.
#pragma once

#include <QByteArray>
#include <QString>

namespace analytics {

// Writes bytes to path through a temporary file renamed into place, creating
// the folder first. On failure returns false and describes it in error.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);

} // namespace analytics
