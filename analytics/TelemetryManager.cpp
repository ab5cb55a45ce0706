#include "analytics/TelemetryManager.h"

#include "analytics/Clock.h"
#include "analytics/CryptoHashing.h"
#include "analytics/SignalHarbor.h"

#include <QCoreApplication>
#include <QReadWriteLock>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

namespace analytics {
namespace {

constexpr std::chrono::milliseconds kSessionStartDelay{500};
constexpr std::chrono::milliseconds kImmediateSyncDelay{50};
constexpr qint64 kImmediateSyncSpacingMs = 10'000;
constexpr qint64 kBackgroundSessionTimeoutSeconds = 300;

struct Storage {
    QReadWriteLock lock;
    std::shared_ptr<TelemetryManager> manager;
};

Storage& storage() {
    static Storage single;
    return single;
}

// Replaces the stored manager; the one replaced is released outside the lock,
// since its release writes the cache file and joins its thread.
void store(std::shared_ptr<TelemetryManager> manager) {
    std::shared_ptr<TelemetryManager> previous;
    {
        QWriteLocker lock(&storage().lock);
        previous = std::exchange(storage().manager, std::move(manager));
    }
}

// When the application object goes away the stored manager goes with it, so
// its thread ends and its records reach the cache file while Qt is whole.
void releaseAtApplicationExit() {
    static const QCoreApplication* hookedApplication = nullptr;
    static QMutex mutex;
    QMutexLocker lock(&mutex);
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && app != hookedApplication) {
        hookedApplication = app;
        qAddPostRoutine([] { store(nullptr); });
    }
}

void startNewSessionOfSharedManager() {
    if (const auto manager = TelemetryManager::shared())
        manager->configuration()->setSessionID(QUuid::createUuid());
}

} // namespace

TelemetryManager::TelemetryManager(std::shared_ptr<TelemetryManagerConfiguration> configuration,
                                   std::shared_ptr<SignalManageable> signalManager)
    : configuration_(std::move(configuration))
    , lastTimeImmediateSyncRequested_(clock::distantPast())
    , lastDateAppEnteredBackground_(clock::distantPast()) {
    signalManager_ =
        signalManager ? std::move(signalManager) : std::make_shared<SignalManager>(configuration_);
    // The session starts on the main thread, for whichever manager is stored by then.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        if (QThread::currentThread() == app->thread())
            QTimer::singleShot(kSessionStartDelay, app, &startNewSessionOfSharedManager);
        else
            QMetaObject::invokeMethod(
                app,
                [app] {
                    QTimer::singleShot(kSessionStartDelay, app, &startNewSessionOfSharedManager);
                },
                Qt::QueuedConnection);
    }
}

std::shared_ptr<TelemetryManager> TelemetryManager::stored() {
    QReadLocker lock(&storage().lock);
    return storage().manager;
}

std::shared_ptr<TelemetryManager> TelemetryManager::shared() {
    if (auto manager = stored())
        return manager;
    if (!previewEnvironment())
        return nullptr;
    auto unconfigured = std::make_shared<TelemetryManager>(
        std::make_shared<TelemetryManagerConfiguration>(QString()));
    {
        QWriteLocker lock(&storage().lock);
        if (!storage().manager)
            storage().manager = std::move(unconfigured);
    }
    releaseAtApplicationExit();
    return stored();
}

bool TelemetryManager::isInitialized() {
    return stored() != nullptr;
}

void TelemetryManager::initialize(std::shared_ptr<TelemetryManagerConfiguration> configuration) {
    auto manager = std::make_shared<TelemetryManager>(std::move(configuration));
    store(std::move(manager));
    releaseAtApplicationExit();
}

void TelemetryManager::terminate() {
    store(nullptr);
}

void TelemetryManager::setSharedForTesting(std::shared_ptr<TelemetryManager> manager) {
    store(std::move(manager));
}

std::shared_ptr<TelemetryManagerConfiguration> TelemetryManager::configuration() const {
    return configuration_;
}

QDateTime TelemetryManager::lastTimeImmediateSyncRequested() const {
    QMutexLocker lock(&mutex_);
    return lastTimeImmediateSyncRequested_;
}

void TelemetryManager::setLastTimeImmediateSyncRequested(const QDateTime& moment) {
    QMutexLocker lock(&mutex_);
    lastTimeImmediateSyncRequested_ = moment;
}

QDateTime TelemetryManager::lastDateAppEnteredBackground() const {
    QMutexLocker lock(&mutex_);
    return lastDateAppEnteredBackground_;
}

void TelemetryManager::setLastDateAppEnteredBackground(const QDateTime& moment) {
    QMutexLocker lock(&mutex_);
    lastDateAppEnteredBackground_ = moment;
}

void TelemetryManager::send(const QString& name, const SignalParameters& parameters) {
    SignalHarbor::signal(name, parameters);
}

void TelemetryManager::send(const QString& name, const std::optional<QString>& customUserID,
                            std::optional<double> floatValue, const SignalParameters& parameters) {
    SignalHarbor::signal(name, parameters, floatValue, customUserID);
}

void TelemetryManager::updateDefaultUser(const std::optional<QString>& user) {
    SignalHarbor::updateDefaultUserID(user);
}

void TelemetryManager::generateNewSession() {
    SignalHarbor::generateNewSession();
}

void TelemetryManager::requestImmediateSync() {
    const std::shared_ptr<TelemetryManager> manager = shared();
    if (!manager)
        return;
    const QDateTime now = clock::now();
    {
        // Test and stamp in one step, so two callers cannot both pass.
        QMutexLocker lock(&manager->mutex_);
        if (manager->lastTimeImmediateSyncRequested_.msecsTo(now) <= kImmediateSyncSpacingMs)
            return;
        manager->lastTimeImmediateSyncRequested_ = now;
    }
    const std::weak_ptr<TelemetryManager> weak = manager;
    QThreadPool::globalInstance()->start([weak] {
        QThread::msleep(quint64(kImmediateSyncDelay.count()));
        if (const auto held = weak.lock())
            held->signalManager()->attemptToSendNextBatchOfCachedSignals();
    });
}

void TelemetryManager::didEnterBackground() {
    setLastDateAppEnteredBackground(clock::now());
}

void TelemetryManager::willEnterForeground() {
    if (lastDateAppEnteredBackground().secsTo(clock::now()) > kBackgroundSessionTimeoutSeconds)
        startNewSessionOfSharedManager();
}

QString TelemetryManager::hashedDefaultUser() const {
    return CryptoHashing::sha256(signalManager_->defaultUserIdentifier(), configuration_->salt());
}

} // namespace analytics
