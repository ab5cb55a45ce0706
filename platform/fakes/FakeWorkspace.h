// A workspace whose applications a test sets and whose notifications it sends.
#pragma once

#include "platform/Workspace.h"

namespace platform {

class FakeWorkspace final : public Workspace {
public:
    QList<RunningApplication> applications;

    QList<RunningApplication> runningApplications() const override { return applications; }

    // Adds the application and sends its launch notification.
    RunningApplication launch(const std::optional<QString>& bundleIdentifier,
                              const QString& name = QString());
    // Removes every application with this identifier and sends one quit notification each.
    void terminate(const QString& bundleIdentifier);

private:
    qint64 nextPid_ = 1000;
};

} // namespace platform
