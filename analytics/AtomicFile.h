// Whole-file writes that never leave a half-written file behind.
#pragma once

#include <QByteArray>
#include <QString>

namespace analytics {

// Writes bytes to path with the agent's whole-file writer (platform/Files.h),
// creating the folder first; sync false leaves the bytes to the system's
// write-back. The analytics files are the user's alone: the file is made 0600
// and a folder created for it 0700. On failure returns false and describes it
// in error.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr,
                         bool sync = true);

} // namespace analytics
