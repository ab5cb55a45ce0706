#include "platform/Workspace.h"

namespace platform {

QList<QString> Workspace::runningBundleIdentifiers() const {
    QList<QString> identifiers;
    for (const RunningApplication& application : runningApplications())
        if (application.bundleIdentifier)
            identifiers << *application.bundleIdentifier;
    return identifiers;
}

} // namespace platform
