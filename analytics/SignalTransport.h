// How batches of signal records leave the process: a request, its outcome, and
// the transport that carries one to the other. The client's own transport posts
// over HTTP(S) with Qt Network; tests put their own in the configuration.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QHostInfo;
class QNetworkReply;

namespace platform {
class NetworkChanges;
class ReplyTimeLimits;
} // namespace platform

namespace analytics {

struct SignalRequest {
    QUrl url;
    QByteArray method;
    QList<std::pair<QByteArray, QByteArray>> headers;
    // How long the service may stay silent (0: no limit).
    std::chrono::milliseconds timeout{0};
    // How long the whole exchange may take, however the service trickles its
    // answer (0: no limit).
    std::chrono::milliseconds deadline{0};
    QByteArray body;

    // The value of the named header (exact name), or a null array.
    QByteArray header(const QByteArray& name) const;
};

struct SignalResponse {
    // Present when no response arrived (no connection, timeout, cancelled).
    std::optional<QString> error;
    // HTTP status of the response; 0 when the response was not an HTTP response.
    int statusCode = 0;
    // The start of the answer's body, for the debug log: at most
    // kKeptAnswerBytes of it.
    QByteArray data;
};

// How much of an answer's body is kept. The service's answers are not used
// beyond their status; the rest of a longer one is never read.
inline constexpr qsizetype kKeptAnswerBytes = 4096;

class SignalTransport {
public:
    using Completion = std::function<void(const SignalResponse&)>;
    // The transport error that keeps a request from leaving, or none.
    using Check = std::function<void(const std::optional<QString>& error)>;

    virtual ~SignalTransport() = default;
    // Whether a request to url can leave now, told to then once, like a
    // completion (also when given up). A request is made only after it, so
    // nothing is prepared for one that cannot leave. Always yes unless a
    // transport knows better.
    virtual void checkReachable(const QUrl& url, Check then);
    // Starts the request. Called on the client's sender thread; the completion
    // may run on any thread, once, and also when the request is cancelled.
    virtual void send(const SignalRequest& request, Completion completion) = 0;
    // Gives up every open request and check.
    virtual void cancelAll() {}
};

// The client's HTTP transport. Lives on, and is used from, the thread that made it.
//
// Its reachability check looks the service's name up: on a machine without
// network the name does not resolve, and an attempt then costs no more than
// that, not a body encoded and a round through Qt's HTTP, proxy and lookup
// threads. A name found not to resolve is not looked up again for a minute
// unless the network changes meanwhile (an interface, address or route comes
// or goes), as Qt keeps a found name a minute. A name that does not resolve
// counts as reachable when the system has a proxy for the address (asked at
// most every five minutes), since a proxy resolves names itself. A name that
// resolves is kept by Qt's own lookup, so the request's connection does not
// look it up again.
//
// Once an answer's status has arrived, the status is the outcome: a body
// longer than kKeptAnswerBytes is not downloaded further, and a time limit
// that runs out while the body still comes does not undo the status. A limit
// that runs out before the status is a transport error that says which limit
// it was ("The request timed out after 60 s without an answer").
class NetworkSignalTransport final : public SignalTransport {
public:
    NetworkSignalTransport();
    // Cancels what is still open, so every completion has run.
    ~NetworkSignalTransport() override;

    void checkReachable(const QUrl& url, Check then) override;
    void send(const SignalRequest& request, Completion completion) override;
    void cancelAll() override;
    // Forgets the names found not to resolve, as a change of the network does.
    void forgetUnresolvedNames();

private:
    struct Lookup {
        QUrl url;
        Check then;
    };
    struct Open {
        Completion completion;
        QByteArray kept; // the start of the body
        const platform::ReplyTimeLimits* limits = nullptr;
    };
    void resolved(const QHostInfo& info);
    bool proxied(const QUrl& url);
    void keepStartOfBody(QNetworkReply* reply);
    void finish(QNetworkReply* reply);

    QNetworkAccessManager manager_;
    QHash<int, Lookup> lookups_;
    QHash<QNetworkReply*, Open> open_;
    // The system's answer whether a proxy serves an address, and until when
    // it is trusted.
    QString proxyKey_;
    bool proxyAnswer_ = false;
    QDeadlineTimer proxyFresh_;
    // The name last found not to resolve, and until when that holds; watched
    // for changes of the network from the first such name on.
    QString unresolved_;
    QDeadlineTimer unresolvedFresh_;
    std::unique_ptr<platform::NetworkChanges> networkChanges_;
};

} // namespace analytics
