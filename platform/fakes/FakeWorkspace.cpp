#include "platform/fakes/FakeWorkspace.h"

namespace platform {

RunningApplication FakeWorkspace::launch(const std::optional<QString>& bundleIdentifier,
                                         const QString& name) {
    RunningApplication application{
        bundleIdentifier, name.isEmpty() ? bundleIdentifier.value_or(QString()) : name, nextPid_++};
    applications << application;
    emit applicationLaunched(application);
    return application;
}

void FakeWorkspace::terminate(const QString& bundleIdentifier) {
    for (qsizetype i = applications.size() - 1; i >= 0; --i) {
        if (applications[i].bundleIdentifier == bundleIdentifier) {
            const RunningApplication gone = applications.takeAt(i);
            emit applicationTerminated(gone);
        }
    }
}

} // namespace platform
