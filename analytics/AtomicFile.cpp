#include "analytics/AtomicFile.h"

#include "platform/Files.h"
#include "platform/Folders.h"

#include <QFileInfo>

namespace analytics {

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error, bool sync) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!platform::folders::makePrivatePath(folder)) {
        if (error)
            *error = QStringLiteral("cannot create ") + folder;
        return false;
    }
    if (const auto failure =
            platform::files::writeWhole(path, bytes, {.sync = sync, .isPrivate = true})) {
        if (error)
            *error = *failure;
        return false;
    }
    return true;
}

} // namespace analytics
