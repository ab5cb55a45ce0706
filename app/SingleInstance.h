// One agent per user. The first agent holds a lock file and listens on a
// per-user local socket; a later start finds the lock taken, asks the running
// agent to handle a reopen, and exits. Each connection to the socket carries
// one short request, read with a bound.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;
class QLocalSocket;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // Where the lock and the socket live, created 0700: $XDG_RUNTIME_DIR/veilstone,
    // or $XDG_STATE_HOME/veilstone when XDG_RUNTIME_DIR is unset or not a
    // writable folder of this user. A folder another user owns, or a link, is
    // never used: empty when no candidate is private.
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
    void readRequest(QLocalSocket* socket);

    QLocalServer* server_ = nullptr;
    QString socketPath_;
};
