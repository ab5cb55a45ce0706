#include "analytics/SignalHarbor.h"

#include "analytics/CryptoHashing.h"
#include "analytics/DefaultsSuite.h"
#include "analytics/TelemetryManager.h"

#include <QMutex>
#include <QSet>
#include <QUuid>

#include <atomic>

namespace analytics {
namespace {

using Level = LogHandler::LogLevel;

const QString kOwnPrefix = QStringLiteral("SignalHarbor.");
const QString kOwnPrefixLower = QStringLiteral("signalharbor.");

const QSet<QString>& reservedNames() {
    static const QSet<QString> names = [] {
        const QStringList declared{QStringLiteral("type"),
                                   QStringLiteral("clientUser"),
                                   QStringLiteral("appID"),
                                   QStringLiteral("sessionID"),
                                   QStringLiteral("floatValue"),
                                   QStringLiteral("newSessionBegan"),
                                   QStringLiteral("platform"),
                                   QStringLiteral("systemVersion"),
                                   QStringLiteral("majorSystemVersion"),
                                   QStringLiteral("majorMinorSystemVersion"),
                                   QStringLiteral("appVersion"),
                                   QStringLiteral("buildNumber"),
                                   QStringLiteral("isSimulator"),
                                   QStringLiteral("isDebug"),
                                   QStringLiteral("isTestFlight"),
                                   QStringLiteral("isAppStore"),
                                   QStringLiteral("modelName"),
                                   QStringLiteral("architecture"),
                                   QStringLiteral("operatingSystem"),
                                   QStringLiteral("targetEnvironment"),
                                   QStringLiteral("locale"),
                                   QStringLiteral("region"),
                                   QStringLiteral("appLanguage"),
                                   QStringLiteral("preferredLanguage"),
                                   QStringLiteral("telemetryClientVersion")};
        QSet<QString> lowered;
        for (const QString& name : declared)
            lowered.insert(name.toLower());
        return lowered;
    }();
    return names;
}

bool hasReservedPrefix(const QString& text) {
    return text.toLower().startsWith(kOwnPrefixLower);
}

bool isReserved(const QString& text) {
    return reservedNames().contains(text.toLower());
}

// Keys of the client's own namespace stay; every other key gets the prefix.
SignalParameters prefixKeys(const SignalParameters& parameters,
                            const std::optional<QString>& prefix) {
    const QString head = prefix.value_or(QString());
    SignalParameters prefixed;
    for (auto it = parameters.begin(); it != parameters.end(); ++it)
        prefixed.insert(it.key().startsWith(kOwnPrefix) ? it.key() : head + it.key(), it.value());
    return prefixed;
}

// How the reserved-name messages speak of a signal name and of a parameter key.
struct Wording {
    const char* subject;
    const char* prefixNoun;
    const char* nameNoun;
};
constexpr Wording kSignalWording{"signal", "prefix", "name"};
constexpr Wording kParameterWording{"parameter", "key prefix", "key"};

void warnIfReserved(const std::optional<LogHandler>& handler, const QString& text,
                    const Wording& wording) {
    const QString subject = QString::fromLatin1(wording.subject);
    if (hasReservedPrefix(text))
        log(handler, Level::error, [&] {
            return QStringLiteral("Sending ") + subject + QStringLiteral(" with reserved ") +
                   QString::fromLatin1(wording.prefixNoun) +
                   QStringLiteral(" 'SignalHarbor.' will cause unexpected behavior. Please use "
                                  "another prefix instead.");
        });
    else if (isReserved(text))
        log(handler, Level::error, [&] {
            const QString noun = QString::fromLatin1(wording.nameNoun);
            return QStringLiteral("Sending ") + subject + QStringLiteral(" with reserved ") + noun +
                   QStringLiteral(" '") + text +
                   QStringLiteral("' will cause unexpected behavior. Please use another ") + noun +
                   QStringLiteral(" instead.");
        });
}

void warnAboutKeys(const std::optional<LogHandler>& handler, const SignalParameters& parameters) {
    for (auto it = parameters.begin(); it != parameters.end(); ++it)
        warnIfReserved(handler, it.key(), kParameterWording);
}

void reportNotInitialized(const QString& name) {
    LogHandler::standard(Level::info)
        .log(Level::error, QStringLiteral("SignalHarbor is not initialized: the signal '") + name +
                               QStringLiteral("' is dropped"));
}

// The stored manager when a signal may go on. Without a manager the signal is
// dropped with an error; in preview mode or with analytics disabled, silently.
std::shared_ptr<TelemetryManager> managerAccepting(const QString& name) {
    std::shared_ptr<TelemetryManager> manager = TelemetryManager::shared();
    if (!manager) {
        reportNotInitialized(name);
        return nullptr;
    }
    const std::shared_ptr<TelemetryManagerConfiguration> config = manager->configuration();
    if (config->swiftUIPreviewMode() || config->analyticsDisabled())
        return nullptr;
    return manager;
}

QMutex& factoryMutex() {
    static QMutex mutex;
    return mutex;
}

SignalHarbor::SuiteFactory& suiteFactory() {
    static SignalHarbor::SuiteFactory factory;
    return factory;
}

std::atomic<quint64>& factoryGeneration() {
    static std::atomic<quint64> generation{0};
    return generation;
}

} // namespace

void SignalHarbor::initialize(std::shared_ptr<TelemetryManagerConfiguration> config) {
    TelemetryManager::initialize(std::move(config));
}

void SignalHarbor::terminate() {
    TelemetryManager::terminate();
}

void SignalHarbor::signal(const QString& name, const SignalParameters& parameters,
                          std::optional<double> floatValue,
                          const std::optional<QString>& customUserID) {
    const std::shared_ptr<TelemetryManager> manager = managerAccepting(name);
    if (!manager)
        return;
    const std::shared_ptr<TelemetryManagerConfiguration> config = manager->configuration();

    const QString prefixedName = config->defaultSignalPrefix().value_or(QString()) + name;
    const SignalParameters prefixed = prefixKeys(parameters, config->defaultParameterPrefix());

    if (config->reservedParameterWarningsEnabled()) {
        const std::optional<LogHandler> handler = config->logHandler();
        warnIfReserved(handler, prefixedName, kSignalWording);
        warnAboutKeys(handler, prefixed);
    }

    internalSignal(prefixedName, prefixed, floatValue, customUserID);
}

void SignalHarbor::internalSignal(const QString& name, const SignalParameters& parameters,
                                  std::optional<double> floatValue,
                                  const std::optional<QString>& customUserID) {
    const std::shared_ptr<TelemetryManager> manager = managerAccepting(name);
    if (!manager)
        return;
    const std::shared_ptr<TelemetryManagerConfiguration> config = manager->configuration();

    const TelemetryManagerConfiguration::DefaultParameters provider = config->defaultParameters();
    const SignalParameters defaults =
        prefixKeys(provider ? provider() : SignalParameters(), config->defaultParameterPrefix());
    SignalParameters merged = defaults;
    merged.insert(parameters);
    warnAboutKeys(config->logHandler(), defaults);

    manager->signalManager()->processSignal(name, merged, floatValue, customUserID, config);
}

QString SignalHarbor::suiteNameFor(const QString& appID) {
    // Asked for at every tick of the session timer, nearly always for the
    // same identifier: the last answer is kept.
    // Never destroyed: a quit that ends in exit() may still ask.
    struct Last {
        QMutex mutex;
        QString appID, name;
    };
    static Last& last = *new Last;
    QMutexLocker lock(&last.mutex);
    if (last.name.isEmpty() || appID != last.appID) {
        last.name =
            QStringLiteral("com.signalharbor.") + CryptoHashing::sha256(appID, QString()).right(12);
        last.appID = appID;
    }
    return last.name;
}

std::optional<QString> SignalHarbor::customDefaultsSuiteName() {
    const std::shared_ptr<TelemetryManager> manager = TelemetryManager::stored();
    if (!manager)
        return std::nullopt;
    return suiteNameFor(manager->configuration()->telemetryAppID());
}

std::shared_ptr<platform::UserDefaults> SignalHarbor::customDefaults() {
    const std::optional<QString> name = customDefaultsSuiteName();
    if (!name)
        return nullptr;
    SuiteFactory factory;
    {
        QMutexLocker lock(&factoryMutex());
        factory = suiteFactory();
    }
    if (factory)
        return factory(*name);
    return DefaultsSuite::open(*name);
}

void SignalHarbor::setCustomDefaultsFactoryForTesting(SuiteFactory factory) {
    QMutexLocker lock(&factoryMutex());
    suiteFactory() = std::move(factory);
    ++factoryGeneration();
}

quint64 SignalHarbor::customDefaultsGeneration() {
    return factoryGeneration().load();
}

void SignalHarbor::updateDefaultUserID(const std::optional<QString>& user) {
    if (const auto manager = TelemetryManager::shared())
        manager->configuration()->setDefaultUser(user);
}

void SignalHarbor::generateNewSession() {
    if (const auto manager = TelemetryManager::shared())
        manager->configuration()->setSessionID(QUuid::createUuid());
}

void SignalHarbor::requestImmediateSync() {
    TelemetryManager::requestImmediateSync();
}

} // namespace analytics
