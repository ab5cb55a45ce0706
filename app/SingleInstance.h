// One agent per user. The first agent holds a lock file and listens on a
// per-user local socket; a later start finds the lock taken, asks the running
// agent to handle a reopen, and exits.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // $XDG_RUNTIME_DIR/veilstone, or /tmp/veilstone-<uid> without one.
    static QString runtimeFolder();

    // Takes the lock without Qt's event machinery, so it can run first thing.
    // False when another agent holds it; that agent has then been sent a reopen.
    static bool claimOrNotifyRunning();

    // Starts listening for reopen requests; call after the application exists.
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // Called on the main thread for every reopen request.
    std::function<void()> onReopen;

private:
    void acceptConnections();

    QLocalServer* server_ = nullptr;
};
