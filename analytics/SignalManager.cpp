#include "analytics/SignalManager.h"

#include "analytics/Clock.h"
#include "analytics/CryptoHashing.h"
#include "analytics/DefaultSignalPayload.h"
#include "analytics/SenderThread.h"
#include "analytics/SignalCache.h"
#include "analytics/SignalHarbor.h"
#include "analytics/SignalTransport.h"
#include "analytics/TelemetryManagerConfiguration.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QStringDecoder>
#include <QTimer>
#include <QUuid>

#include <atomic>
#include <cmath>
#include <deque>
#include <vector>

namespace analytics {
namespace {

using Level = LogHandler::LogLevel;

constexpr std::chrono::milliseconds kSendInterval{10'000};
// How long the service may stay silent, and how long a whole request may take.
constexpr std::chrono::milliseconds kRequestTimeout{60'000};
constexpr std::chrono::milliseconds kRequestDeadline{120'000};
// How long a quit waits for the answers to batches in flight, so that records
// the service took are not kept to be sent again. A slow service answers a
// few seconds after its request; the quit is held this long only then.
constexpr std::chrono::milliseconds kQuitWait{4'000};
// How long stopping waits for the sender thread to end.
constexpr std::chrono::milliseconds kThreadStopWait{3'000};
const QString kDefaultUserIdentifierKey = QStringLiteral("defaultUserIdentifier");

struct PendingSignal {
    QString name;
    SignalParameters parameters;
    std::optional<double> floatValue;
    std::optional<QString> customUserID;
    std::shared_ptr<TelemetryManagerConfiguration> configuration;
};

// Destroying a running thread would end the process: a sender thread that did
// not end in time is left to the process's exit, with what it holds.
struct DeleteUnlessRunning {
    void operator()(SenderThread* thread) const {
        if (!thread->isRunning())
            delete thread;
    }
};

bool onMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

} // namespace

struct SignalManager::State : std::enable_shared_from_this<State> {
    std::shared_ptr<TelemetryManagerConfiguration> configuration;
    std::unique_ptr<SignalCache> signalCache;
    QMutex pendingMutex;
    std::deque<PendingSignal> pending;
    std::unique_ptr<SenderThread, DeleteUnlessRunning> thread{new SenderThread};
    // Made and released on the sender thread. Shared with the thread's stop
    // step, which does not reach the state itself.
    std::shared_ptr<std::shared_ptr<NetworkSignalTransport>> ownTransport =
        std::make_shared<std::shared_ptr<NetworkSignalTransport>>();
    QMetaObject::Connection quitConnection;
    // Set when the application quits or the manager stops: no new batch leaves.
    std::atomic_bool quitting{false};
    std::atomic_bool stopped{false};

    std::optional<LogHandler> logHandler() const { return configuration->logHandler(); }

    void start();
    void attempt();
    void send(const SignalCache::Batch& batch);
    void post(const SignalCache::Batch& batch, const QUrl& url);
    void complete(quint64 batchId, const SignalResponse& response);
    std::shared_ptr<SignalTransport> transport() const;
    void drainPending();
    SignalPostBody buildRecord(const PendingSignal& signal, const QString& defaultUser,
                               SignalParameters payload) const;
    QString defaultUserIdentifier() const;
    void waitForBatchesInFlight();
    void appWillTerminate();
    void shutdown();
};

namespace {

// Live managers, so that the application's destruction can stop their threads
// while Qt is still whole.
QMutex& registryMutex() {
    static QMutex mutex;
    return mutex;
}

std::vector<std::weak_ptr<SignalManager::State>>& registry() {
    static std::vector<std::weak_ptr<SignalManager::State>> states;
    return states;
}

void shutDownAllManagers() {
    std::vector<std::weak_ptr<SignalManager::State>> states;
    {
        QMutexLocker lock(&registryMutex());
        states = registry();
    }
    for (const auto& weak : states)
        if (const auto state = weak.lock())
            state->shutdown();
}

void registerManager(const std::shared_ptr<SignalManager::State>& state) {
    static const QCoreApplication* hookedApplication = nullptr;
    QMutexLocker lock(&registryMutex());
    auto& states = registry();
    std::erase_if(states, [](const auto& weak) { return weak.expired(); });
    states.push_back(state);
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && app != hookedApplication) {
        hookedApplication = app;
        qAddPostRoutine(&shutDownAllManagers);
    }
}

} // namespace

// ---- TelemetryError

std::optional<TelemetryError> TelemetryError::statusCodeError(int statusCode) {
    if (statusCode >= 200 && statusCode <= 299)
        return std::nullopt;
    switch (statusCode) {
    case 401:
        return TelemetryError{Kind::unauthorised, statusCode};
    case 403:
        return TelemetryError{Kind::forbidden, statusCode};
    case 413:
        return TelemetryError{Kind::payloadTooLarge, statusCode};
    default:
        return TelemetryError{Kind::invalidStatusCode, statusCode};
    }
}

QString TelemetryError::localizedDescription() const {
    switch (kind) {
    case Kind::invalidStatusCode:
        return QStringLiteral("Invalid status code %1").arg(statusCode);
    case Kind::unauthorised:
        return QStringLiteral("Unauthorized (401)");
    case Kind::forbidden:
        return QStringLiteral("Forbidden (403)");
    case Kind::payloadTooLarge:
        return QStringLiteral("Payload is too large (413)");
    case Kind::invalidEndpointUrl:
        return QStringLiteral("Invalid endpoint URL");
    }
    return QString();
}

QString TelemetryError::rendering() const {
    switch (kind) {
    case Kind::invalidStatusCode:
        return QStringLiteral("invalidStatusCode(statusCode: %1)").arg(statusCode);
    case Kind::unauthorised:
        return QStringLiteral("unauthorised");
    case Kind::forbidden:
        return QStringLiteral("forbidden");
    case Kind::payloadTooLarge:
        return QStringLiteral("payloadTooLarge");
    case Kind::invalidEndpointUrl:
        return QStringLiteral("invalidEndpointUrl");
    }
    return QString();
}

// ---- State

void SignalManager::State::start() {
    const std::weak_ptr<State> weak = weak_from_this();
    thread->onStart = [weak](QObject* context) {
        auto* timer = new QTimer(context);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, context, [weak] {
            if (const auto state = weak.lock())
                state->attempt();
        });
        timer->start(kSendInterval);
    };
    // Releasing the transport gives up its open requests; their batches go
    // back into the cache for the final backup.
    thread->onStop = [slot = ownTransport] { slot->reset(); };
    thread->setObjectName(QStringLiteral("SignalHarbor.SignalTimer"));
    thread->startAndWait();
}

void SignalManager::State::attempt() {
    if (quitting)
        return;
    log(logHandler(), Level::debug,
        [&] { return QStringLiteral("Current signal cache count: %1").arg(signalCache->count()); });
    SignalCache::Batch batch = signalCache->pop();
    if (batch.records.isEmpty())
        return;
    log(logHandler(), Level::info, [&] {
        return QStringLiteral("Sending %1 signals leaving a cache of %2 signals")
            .arg(batch.records.size())
            .arg(signalCache->count());
    });
    const quint64 id = batch.id;
    const std::weak_ptr<State> weak = weak_from_this();
    if (!thread->post([weak, batch = std::move(batch)] {
            if (const auto state = weak.lock())
                state->send(batch);
        }))
        signalCache->finish(id, false);
}

std::shared_ptr<SignalTransport> SignalManager::State::transport() const {
    if (std::shared_ptr<SignalTransport> configured = configuration->urlSession())
        return configured;
    return *ownTransport;
}

void SignalManager::State::send(const SignalCache::Batch& batch) {
    const std::optional<QString> namespace_ = configuration->namespace_();
    const std::optional<QUrl> url = getServiceUrl(configuration->apiBaseURL(), namespace_);
    if (!url) {
        log(logHandler(), Level::error, [&] {
            return QStringLiteral("Unable to construct signal API URL for namespace ") +
                   namespace_.value_or(QStringLiteral("nil"));
        });
        SignalResponse failure;
        failure.error = TelemetryError{TelemetryError::Kind::invalidEndpointUrl}.rendering();
        complete(batch.id, failure);
        return;
    }
    // Made by the first request: on the sender thread, and only once Qt
    // delivers its events there.
    if (!configuration->urlSession() && !*ownTransport)
        *ownTransport = std::make_shared<NetworkSignalTransport>();
    const std::shared_ptr<SignalTransport> carrier = transport();
    if (!carrier) {
        signalCache->finish(batch.id, false);
        return;
    }
    // Encoded only once the request can leave: without network, a try costs
    // no more than finding that out.
    const std::weak_ptr<State> weak = weak_from_this();
    carrier->checkReachable(*url, [weak, batch, url = *url](const std::optional<QString>& error) {
        const auto state = weak.lock();
        if (!state)
            return;
        if (error) {
            SignalResponse failure;
            failure.error = *error;
            state->complete(batch.id, failure);
            return;
        }
        state->post(batch, url);
    });
}

void SignalManager::State::post(const SignalCache::Batch& batch, const QUrl& url) {
    const std::shared_ptr<SignalTransport> carrier = transport();
    if (!carrier) {
        signalCache->finish(batch.id, false);
        return;
    }
    SignalRequest request;
    request.url = url;
    request.method = QByteArrayLiteral("POST");
    request.headers = {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}};
    request.timeout = kRequestTimeout;
    request.deadline = kRequestDeadline;
    request.body = encodeRequestBody(batch.records);
    log(logHandler(), Level::debug, [&] { return QString::fromUtf8(request.body); });

    const quint64 id = batch.id;
    const std::weak_ptr<State> weak = weak_from_this();
    carrier->send(request, [weak, id](const SignalResponse& response) {
        if (const auto state = weak.lock())
            state->complete(id, response);
    });
}

void SignalManager::State::complete(quint64 batchId, const SignalResponse& response) {
    const std::optional<LogHandler> handler = logHandler();
    if (response.error) {
        log(handler, Level::error, [&] { return *response.error; });
        signalCache->finish(batchId, false);
        return;
    }
    if (const std::optional<TelemetryError> error =
            TelemetryError::statusCodeError(response.statusCode)) {
        log(handler, Level::error, [&] { return error->rendering(); });
        signalCache->finish(batchId, false);
    } else {
        signalCache->finish(batchId, true);
    }
    log(handler, Level::debug, [&] {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder(response.data);
        return decoder.hasError() ? QString() : text;
    });
}

QString SignalManager::State::defaultUserIdentifier() const {
    if (const std::optional<QString> configured = configuration->defaultUser())
        return *configured;
    const std::shared_ptr<platform::UserDefaults> suite = SignalHarbor::customDefaults();
    if (suite) {
        const QVariant stored = suite->object(kDefaultUserIdentifierKey);
        if (stored.typeId() == QMetaType::QString && !stored.toString().isEmpty())
            return stored.toString();
    }
    const QString generated = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (suite)
        suite->setValue(kDefaultUserIdentifierKey, generated);
    return generated;
}

SignalPostBody SignalManager::State::buildRecord(const PendingSignal& signal,
                                                 const QString& defaultUser,
                                                 SignalParameters payload) const {
    SignalParameters enriched;
    for (const auto& enricher : signal.configuration->metadataEnrichers())
        if (enricher)
            enriched.insert(
                enricher->enrichedParameters(signal.name, signal.customUserID, signal.floatValue));
    payload.insert(enriched);
    payload.insert(signal.parameters);

    SignalPostBody record;
    record.receivedAt = clock::now();
    record.appID = signal.configuration->telemetryAppID();
    record.clientUser = CryptoHashing::sha256(signal.customUserID.value_or(defaultUser),
                                              signal.configuration->salt());
    record.sessionID = signal.configuration->sessionIDText();
    record.type = signal.name;
    // JSON has no form for NaN or infinity; such a value would spoil the whole batch.
    if (signal.floatValue && std::isfinite(*signal.floatValue))
        record.floatValue = signal.floatValue;
    else if (signal.floatValue)
        log(logHandler(), Level::error, [&] {
            return QStringLiteral("Signal '%1' has a float value that is not a finite number; "
                                  "it is sent without it")
                .arg(signal.name);
        });
    record.payload = std::move(payload);
    record.isTestMode =
        signal.configuration->testMode() ? QStringLiteral("true") : QStringLiteral("false");
    return record;
}

void SignalManager::State::drainPending() {
    std::deque<PendingSignal> queued;
    {
        QMutexLocker lock(&pendingMutex);
        queued.swap(pending);
    }
    for (const PendingSignal& signal : queued) {
        const SignalPostBody record =
            buildRecord(signal, defaultUserIdentifier(), DefaultSignalPayload::parameters());
        log(logHandler(), Level::debug,
            [&] { return QStringLiteral("Process signal: ") + record.description(); });
        signalCache->push(record);
    }
}

void SignalManager::State::waitForBatchesInFlight() {
    // Only the sender thread hears the answers, and it does only while Qt
    // delivers its events, which needs the application object.
    if (!QCoreApplication::instance() || signalCache->pendingCount() == signalCache->count())
        return;
    if (!signalCache->waitForBatchesInFlight(QDeadlineTimer(kQuitWait)))
        log(logHandler(), Level::info, [&] {
            return QStringLiteral("No answer for %1 signals in flight within %2 s: they are kept "
                                  "to be sent again")
                .arg(signalCache->pendingCount() - signalCache->count())
                .arg(double(kQuitWait.count()) / 1000);
        });
}

void SignalManager::State::appWillTerminate() {
    log(logHandler(), Level::debug, [] { return QStringLiteral("appWillTerminate()"); });
    quitting = true;
    // Signals sent just before quitting have not reached the main loop yet.
    drainPending();
    // What the service takes meanwhile is done; only the rest is kept.
    waitForBatchesInFlight();
    // On the sender thread, so no answer lands between the backup and the cancel:
    // the batches still in flight are in the file, and their late outcome is ignored.
    const bool ran = thread->runBlocking([this] {
        signalCache->backupCache();
        if (const std::shared_ptr<SignalTransport> carrier = transport())
            carrier->cancelAll();
    });
    if (!ran)
        signalCache->backupCache();
}

void SignalManager::State::shutdown() {
    if (!stopped.exchange(true)) {
        QObject::disconnect(quitConnection);
        quitting = true;
        waitForBatchesInFlight();
        if (!thread->stop(QDeadlineTimer(kThreadStopWait)))
            log(logHandler(), Level::error,
                [] { return QStringLiteral("The signal sender thread did not end in time"); });
    }
    if (onMainThread())
        drainPending();
    if (signalCache->pendingCount() > 0)
        signalCache->backupCache();
}

// ---- SignalManager

SignalManager::SignalManager(std::shared_ptr<TelemetryManagerConfiguration> configuration)
    : state_(std::make_shared<State>()) {
    state_->configuration = std::move(configuration);
    // In preview mode the cache stays silent.
    std::optional<LogHandler> cacheLog;
    if (!state_->configuration->swiftUIPreviewMode())
        cacheLog = state_->configuration->logHandler();
    state_->signalCache =
        std::make_unique<SignalCache>(std::move(cacheLog), SignalCache::fileURL());

    if (QCoreApplication* app = QCoreApplication::instance()) {
        const std::weak_ptr<State> weak = state_;
        state_->quitConnection = QObject::connect(app, &QCoreApplication::aboutToQuit, app, [weak] {
            if (const auto state = weak.lock())
                state->appWillTerminate();
        });
    }
    registerManager(state_);
    state_->start();
    state_->attempt();
}

SignalManager::~SignalManager() {
    state_->shutdown();
}

void SignalManager::processSignal(const QString& name, const SignalParameters& parameters,
                                  std::optional<double> floatValue,
                                  const std::optional<QString>& customUserID,
                                  std::shared_ptr<TelemetryManagerConfiguration> configuration) {
    {
        QMutexLocker lock(&state_->pendingMutex);
        state_->pending.push_back(
            PendingSignal{name, parameters, floatValue, customUserID, std::move(configuration)});
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        state_->drainPending();
        return;
    }
    const std::weak_ptr<State> weak = state_;
    QMetaObject::invokeMethod(
        app,
        [weak] {
            if (const auto state = weak.lock())
                state->drainPending();
        },
        Qt::QueuedConnection);
}

void SignalManager::attemptToSendNextBatchOfCachedSignals() {
    state_->attempt();
}

QString SignalManager::defaultUserIdentifier() const {
    return state_->defaultUserIdentifier();
}

void SignalManager::appWillTerminate() {
    state_->appWillTerminate();
}

int SignalManager::cachedSignalCount() const {
    return state_->signalCache->count();
}

int SignalManager::pendingSignalCount() const {
    return state_->signalCache->pendingCount();
}

std::optional<QUrl> SignalManager::getServiceUrl(const QUrl& baseURL,
                                                 const std::optional<QString>& namespace_) {
    if (!baseURL.isValid() || baseURL.isRelative())
        return std::nullopt;
    QString text = baseURL.toString(QUrl::FullyEncoded);
    if (!text.endsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    if (namespace_ && !namespace_->isEmpty())
        text += QStringLiteral("v2/namespace/") +
                QString::fromLatin1(QUrl::toPercentEncoding(*namespace_)) + QLatin1Char('/');
    else
        text += QStringLiteral("v2/");
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

} // namespace analytics
