#include "tests/analytics/AnalyticsTestSupport.h"

#include "analytics/ApplicationActivity.h"
#include "analytics/Clock.h"
#include "analytics/DefaultsSuite.h"
#include "analytics/SignalHarbor.h"
#include "analytics/TelemetryManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <cmath>

namespace analyticstest {

LogHandler CapturedLog::handler() {
    auto mutex = mutex_;
    auto entries = entries_;
    return LogHandler(Level::debug, [mutex, entries](Level level, const QString& message) {
        QMutexLocker lock(mutex.get());
        entries->append({level, message});
    });
}

QList<CapturedLog::Entry> CapturedLog::entries() const {
    QMutexLocker lock(mutex_.get());
    return *entries_;
}

QStringList CapturedLog::messages(Level level) const {
    QStringList texts;
    for (const Entry& entry : entries())
        if (entry.level == level)
            texts.append(entry.message);
    return texts;
}

bool CapturedLog::contains(Level level, const QString& message) const {
    return messages(level).contains(message);
}

void CapturedLog::clear() {
    QMutexLocker lock(mutex_.get());
    entries_->clear();
}

namespace {

QMutex captureMutex;
QList<QtLogCapture::Message>* captured = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    QMutexLocker lock(&captureMutex);
    if (captured && QByteArray(context.category) == "SignalHarbor.LogHandler")
        captured->append({type, text});
}

} // namespace

QtLogCapture::QtLogCapture() {
    {
        QMutexLocker lock(&captureMutex);
        captured = new QList<Message>();
    }
    previous_ = qInstallMessageHandler(captureMessage);
}

QtLogCapture::~QtLogCapture() {
    qInstallMessageHandler(previous_);
    QMutexLocker lock(&captureMutex);
    delete captured;
    captured = nullptr;
}

QList<QtLogCapture::Message> QtLogCapture::messages() const {
    QMutexLocker lock(&captureMutex);
    return *captured;
}

void FakeTransport::send(const analytics::SignalRequest& request, Completion completion) {
    std::optional<analytics::SignalResponse> answer;
    {
        QMutexLocker lock(&mutex_);
        requests_.append(request);
        if (holding_) {
            held_.push_back(std::move(completion));
            return;
        }
        answer = analytics::SignalResponse{};
        answer->statusCode = 200;
        if (!scripted_.empty()) {
            answer = scripted_.front();
            scripted_.pop_front();
        }
    }
    completion(*answer);
}

void FakeTransport::cancelAll() {
    ++cancels_;
    std::deque<Completion> open;
    {
        QMutexLocker lock(&mutex_);
        open.swap(held_);
    }
    analytics::SignalResponse cancelled;
    cancelled.error = QStringLiteral("Operation canceled");
    for (const Completion& completion : open)
        completion(cancelled);
}

void FakeTransport::script(const analytics::SignalResponse& response) {
    QMutexLocker lock(&mutex_);
    scripted_.push_back(response);
}

void FakeTransport::setHolding(bool hold) {
    QMutexLocker lock(&mutex_);
    holding_ = hold;
}

void FakeTransport::answerHeld(const analytics::SignalResponse& response) {
    Completion completion;
    {
        QMutexLocker lock(&mutex_);
        if (held_.empty())
            return;
        completion = std::move(held_.front());
        held_.pop_front();
    }
    completion(response);
}

QList<analytics::SignalRequest> FakeTransport::requests() const {
    QMutexLocker lock(&mutex_);
    return requests_;
}

int FakeTransport::requestCount() const {
    QMutexLocker lock(&mutex_);
    return int(requests_.size());
}

int FakeTransport::heldCount() const {
    QMutexLocker lock(&mutex_);
    return int(held_.size());
}

void FakeSignalManager::processSignal(const QString& name,
                                      const analytics::SignalParameters& parameters,
                                      std::optional<double> floatValue,
                                      const std::optional<QString>& customUserID,
                                      std::shared_ptr<analytics::TelemetryManagerConfiguration>) {
    QMutexLocker lock(&mutex_);
    calls_.append({name, parameters, floatValue, customUserID});
}

QList<FakeSignalManager::Call> FakeSignalManager::calls() const {
    QMutexLocker lock(&mutex_);
    return calls_;
}

std::shared_ptr<analytics::TelemetryManagerConfiguration>
quietConfiguration(CapturedLog* log, const std::optional<QUrl>& baseURL) {
    auto config =
        std::make_shared<analytics::TelemetryManagerConfiguration>(kAppID, std::nullopt, baseURL);
    config->setSessionStatsEnabled(false);
    config->setSendNewSessionBeganSignal(false);
    if (log)
        config->setLogHandler(log->handler());
    return config;
}

std::shared_ptr<FakeSignalManager>
storeFakeManager(std::shared_ptr<analytics::TelemetryManagerConfiguration> config) {
    auto fake = std::make_shared<FakeSignalManager>();
    analytics::TelemetryManager::setSharedForTesting(
        std::make_shared<analytics::TelemetryManager>(std::move(config), fake));
    return fake;
}

analytics::SignalPostBody makeRecord(const QString& type, int index) {
    analytics::SignalPostBody record;
    record.receivedAt =
        QDateTime(QDate(2026, 12, 8), QTime(1, 30, 38), QTimeZone::utc()).addMSecs(index * 1001);
    record.appID = kAppID;
    record.clientUser = QString(64, QLatin1Char('a'));
    record.sessionID = QStringLiteral("0B5C0E39-6E3F-4B8E-9D3C-0D8A3C2F1E77");
    record.type = type;
    record.payload = {{QStringLiteral("index"), QString::number(index)}};
    record.isTestMode = QStringLiteral("false");
    return record;
}

QList<analytics::SignalPostBody> makeRecords(int count, const QString& prefix) {
    QList<analytics::SignalPostBody> records;
    for (int i = 0; i < count; ++i)
        records.append(makeRecord(prefix + QString::number(i), i));
    return records;
}

QJsonArray parseArray(const QByteArray& bytes) {
    return QJsonDocument::fromJson(bytes).array();
}

QStringList typesInBody(const QByteArray& body) {
    QStringList types;
    for (const QJsonValue& value : parseArray(body))
        types.append(value.toObject().value(QStringLiteral("type")).toString());
    return types;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

void writeCacheFile(const QString& path, const QList<analytics::SignalPostBody>& records) {
    QJsonArray array;
    for (const analytics::SignalPostBody& record : records)
        array.append(record.toCacheJson());
    QDir().mkpath(QFileInfo(path).absolutePath());
    writeFile(path, QJsonDocument(array).toJson());
}

QStringList typesInCacheFile(const QString& path) {
    QStringList types;
    for (const QJsonValue& value : parseArray(readFile(path)))
        types.append(value.toObject().value(QStringLiteral("type")).toString());
    return types;
}

ManualClock::ManualClock(const QDateTime& start)
    : now_(std::make_shared<QDateTime>(start)) {
    analytics::clock::setSourceForTesting([now = now_] { return *now; });
}

double ManualClock::seconds() const {
    return double(now_->toMSecsSinceEpoch()) / 1000;
}

void ManualClock::advance(double seconds) {
    *now_ = now_->addMSecs(qint64(std::llround(seconds * 1000)));
}

void setApplicationActive(bool active) {
    analytics::ApplicationActivity::shared()->applicationStateChanged(
        active ? Qt::ApplicationActive : Qt::ApplicationInactive);
}

AnalyticsTest::AnalyticsTest() {
    qunsetenv("XCODE_RUNNING_FOR_PREVIEWS");
    qunsetenv(analytics::kServiceURLEnvironmentVariable);
}

AnalyticsTest::~AnalyticsTest() {
    analytics::TelemetryManager::terminate();
    analytics::SignalHarbor::setCustomDefaultsFactoryForTesting({});
    analytics::SessionStatistics::setShared(nullptr);
    analytics::SessionStatistics::setFactory({});
    analytics::clock::setSourceForTesting({});
    analytics::DefaultsSuite::waitForWrites();
    qunsetenv("XCODE_RUNNING_FOR_PREVIEWS");
    qunsetenv(analytics::kServiceURLEnvironmentVariable);
}

} // namespace analyticstest
