// How batches of signal records leave the process: a request, its outcome, and
// the transport that carries one to the other. The client's own transport posts
// over HTTP(S) with Qt Network; tests put their own in the configuration.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class QNetworkReply;

namespace analytics {

struct SignalRequest {
    QUrl url;
    QByteArray method;
    QList<std::pair<QByteArray, QByteArray>> headers;
    std::chrono::milliseconds timeout{0};
    QByteArray body;

    // The value of the named header (exact name), or a null array.
    QByteArray header(const QByteArray& name) const;
};

struct SignalResponse {
    // Present when no response arrived (no connection, timeout, cancelled).
    std::optional<QString> error;
    // HTTP status of the response; 0 when the response was not an HTTP response.
    int statusCode = 0;
    QByteArray data;
};

class SignalTransport {
public:
    using Completion = std::function<void(const SignalResponse&)>;

    virtual ~SignalTransport() = default;
    // Starts the request. Called on the client's sender thread; the completion
    // may run on any thread, once, and also when the request is cancelled.
    virtual void send(const SignalRequest& request, Completion completion) = 0;
    // Gives up every open request.
    virtual void cancelAll() {}
};

// The client's HTTP transport. Lives on, and is used from, the thread that made it.
class NetworkSignalTransport final : public SignalTransport {
public:
    NetworkSignalTransport();
    // Cancels what is still open, so every completion has run.
    ~NetworkSignalTransport() override;

    void send(const SignalRequest& request, Completion completion) override;
    void cancelAll() override;

private:
    QNetworkAccessManager manager_;
    QHash<QNetworkReply*, Completion> open_;
};

} // namespace analytics
