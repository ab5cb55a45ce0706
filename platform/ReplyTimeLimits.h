// The time limits of one network exchange: how long the server may stay
// silent, and how long the whole exchange may take, however the server
// trickles its answer. A limit that runs out aborts the reply, which then
// finishes with QNetworkReply::OperationCanceledError; the watch tells which
// limit it was and says so in words.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

class QNetworkReply;

namespace platform {

class ReplyTimeLimits final : public QObject {
public:
    enum class Expired { none, silence, whole };

    // Watches reply from now on; the watch is the reply's child and goes with
    // it. A zero limit is no limit.
    static ReplyTimeLimits* watch(QNetworkReply* reply, std::chrono::milliseconds silence,
                                  std::chrono::milliseconds whole);

    Expired expired() const { return expired_; }
    // "timed out after 60 s without an answer" (silence) or "timed out after
    // 120 s before its answer was complete" (whole); empty when none expired.
    QString description() const;

private:
    ReplyTimeLimits(QNetworkReply* reply, std::chrono::milliseconds silence,
                    std::chrono::milliseconds whole);
    void expire(Expired which);

    QNetworkReply* reply_;
    std::chrono::milliseconds silenceLimit_;
    std::chrono::milliseconds wholeLimit_;
    QTimer silence_;
    QTimer whole_;
    Expired expired_ = Expired::none;
};

} // namespace platform
