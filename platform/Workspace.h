// The running applications of this desktop session and their launch and quit
// notifications. Components take a Workspace& so tests can hand them a fake.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace platform {

struct RunningApplication {
    // Reverse-DNS identifier the agent's tables use; absent for programs it
    // does not know.
    std::optional<QString> bundleIdentifier;
    QString localizedName;
    qint64 pid = 0;

    bool operator==(const RunningApplication&) const = default;
};

class Workspace : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The applications running now, oldest first.
    virtual QList<RunningApplication> runningApplications() const = 0;

    // Bundle identifiers of the running applications that have one.
    QList<QString> runningBundleIdentifiers() const;

    // While wanted, the launch of every application with a bundle identifier
    // is told as soon as it is seen, as a capture application's always is
    // (the extension checker wants editors' launches so while a capture
    // runs); otherwise another application's may be told a second or so
    // later. A workspace that tells every launch at once ignores it.
    virtual void setIdentifiedLaunchesWanted(bool /*wanted*/) {}

    // The workspace of this process; a Linux /proc backend unless replaced.
    static Workspace& shared();
    // Replaces the shared workspace (not owned); nullptr restores the default.
    static void setShared(Workspace* workspace);

signals:
    // Delivered on the main thread.
    void applicationLaunched(const platform::RunningApplication& application);
    void applicationTerminated(const platform::RunningApplication& application);
};

} // namespace platform

Q_DECLARE_METATYPE(platform::RunningApplication)
