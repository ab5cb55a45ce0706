// Stand-ins for the analytics client's surroundings: a transport that records
// requests and answers as told, a log that keeps its messages, a signal manager
// that records what reaches it, session statistics with set values, and a
// fixture that gives every test a private home, the system clock and no stored
// manager.
#pragma once

#include "analytics/LogHandler.h"
#include "analytics/SessionStatistics.h"
#include "analytics/SignalManager.h"
#include "analytics/SignalPostBody.h"
#include "analytics/SignalTransport.h"
#include "analytics/TelemetryManagerConfiguration.h"
#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QMutex>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>

namespace analyticstest {

using analytics::LogHandler;
using Level = analytics::LogHandler::LogLevel;

// Collects the messages of a debug-level handler, from any thread.
class CapturedLog {
public:
    struct Entry {
        Level level;
        QString message;
    };
    LogHandler handler();
    QList<Entry> entries() const;
    QStringList messages(Level level) const;
    bool contains(Level level, const QString& message) const;
    void clear();

private:
    std::shared_ptr<QMutex> mutex_ = std::make_shared<QMutex>();
    std::shared_ptr<QList<Entry>> entries_ = std::make_shared<QList<Entry>>();
};

// Collects the Qt log messages of the client's category while it exists.
class QtLogCapture {
public:
    QtLogCapture();
    ~QtLogCapture();
    QtLogCapture(const QtLogCapture&) = delete;
    QtLogCapture& operator=(const QtLogCapture&) = delete;
    struct Message {
        QtMsgType type;
        QString text;
    };
    QList<Message> messages() const;

private:
    QtMessageHandler previous_;
};

// Records requests. Answers each at once with the next scripted response
// (status 200 when none is scripted), or keeps it open when holding.
class FakeTransport final : public analytics::SignalTransport {
public:
    void send(const analytics::SignalRequest& request, Completion completion) override;
    void cancelAll() override;

    void script(const analytics::SignalResponse& response);
    void setHolding(bool hold);
    // Completes the oldest held request.
    void answerHeld(const analytics::SignalResponse& response);

    QList<analytics::SignalRequest> requests() const;
    int requestCount() const;
    int heldCount() const;
    int cancelCount() const { return cancels_; }

private:
    mutable QMutex mutex_;
    QList<analytics::SignalRequest> requests_;
    std::deque<analytics::SignalResponse> scripted_;
    std::deque<Completion> held_;
    bool holding_ = false;
    std::atomic_int cancels_{0};
};

// Records what the manager hands to its signal manager.
class FakeSignalManager final : public analytics::SignalManageable {
public:
    struct Call {
        QString name;
        analytics::SignalParameters parameters;
        std::optional<double> floatValue;
        std::optional<QString> customUserID;
    };
    void processSignal(const QString& name, const analytics::SignalParameters& parameters,
                       std::optional<double> floatValue, const std::optional<QString>& customUserID,
                       std::shared_ptr<analytics::TelemetryManagerConfiguration>) override;
    void attemptToSendNextBatchOfCachedSignals() override { ++attempts; }
    QString defaultUserIdentifier() const override { return userIdentifier; }

    QList<Call> calls() const;
    std::atomic_int attempts{0};
    QString userIdentifier = QStringLiteral("fake-user");

private:
    mutable QMutex mutex_;
    QList<Call> calls_;
};

class FakeSessionStatistics final : public analytics::SessionStatistics {
public:
    void startNewSession() override { ++sessionsStarted; }
    qint64 averageSessionSeconds() const override { return average; }
    std::optional<qint64> previousSessionSeconds() const override { return previous; }
    qint64 recentSessionsCount() const override { return recent; }

    int sessionsStarted = 0;
    qint64 average = -1;
    std::optional<qint64> previous;
    qint64 recent = 0;
};

// The client's clock, moved by hand: installed on construction (the fixture
// restores the system clock).
class ManualClock {
public:
    explicit ManualClock(const QDateTime& start);
    QDateTime now() const { return *now_; }
    // Seconds since 1970, with the milliseconds.
    double seconds() const;
    void advance(double seconds);

private:
    std::shared_ptr<QDateTime> now_;
};

// Plays a change of the application's activity (active or not).
void setApplicationActive(bool active);

inline const QString kAppID = QStringLiteral("3F0B7C2A-91D4-4E6B-A8C5-D27E0F19B4A6");

// A configuration that starts no statistics session and sends no session
// signal when its identifier changes (a manager made by an earlier test may
// still change it), logging into log when given.
std::shared_ptr<analytics::TelemetryManagerConfiguration>
quietConfiguration(CapturedLog* log = nullptr, const std::optional<QUrl>& baseURL = std::nullopt);
// Stores a manager for config whose signal manager is a fake, and returns the fake.
std::shared_ptr<FakeSignalManager>
storeFakeManager(std::shared_ptr<analytics::TelemetryManagerConfiguration> config);

// A record with the given type and a distinguishing payload value.
analytics::SignalPostBody makeRecord(const QString& type, int index = 0);
QList<analytics::SignalPostBody> makeRecords(int count,
                                             const QString& prefix = QStringLiteral("s"));
// The types of the records in a request body.
QStringList typesInBody(const QByteArray& body);
QJsonArray parseArray(const QByteArray& bytes);
QByteArray readFile(const QString& path);
// The cache file form of records, and the record types in such a file.
void writeCacheFile(const QString& path, const QList<analytics::SignalPostBody>& records);
QStringList typesInCacheFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);

class AnalyticsTest : public ::testing::Test {
protected:
    AnalyticsTest();
    ~AnalyticsTest() override;

    testsupport::TempHome home;
};

} // namespace analyticstest
