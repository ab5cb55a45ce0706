// An editor's side of the bridge for the end-to-end tests: a WebSocket client
// of the running agent that keeps every text frame it receives.
#pragma once

#include <QByteArray>
#include <QList>
#include <QWebSocket>

#include <chrono>

namespace testsupport {

// The frame the agent sends for event, signed as an editor checks it.
QByteArray expectedFrame(const QByteArray& event);

class BridgeClient {
public:
    BridgeClient();
    // Connects to the agent's port, trying again until it listens.
    bool connectToAgent();
    bool waitForFrame(const QByteArray& frame, std::chrono::milliseconds timeout);
    QList<QByteArray> frames;

private:
    QWebSocket socket_;
};

} // namespace testsupport
