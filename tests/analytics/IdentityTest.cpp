#include "tests/analytics/AnalyticsTestSupport.h"

#include "analytics/CryptoHashing.h"
#include "analytics/SignalHarbor.h"
#include "analytics/TelemetryManager.h"
#include "platform/fakes/FakeUserDefaults.h"

#include <QRegularExpression>

using namespace analyticstest;
using analytics::CryptoHashing;
using analytics::SignalHarbor;
using analytics::TelemetryManager;

namespace {

class AnalyticsIdentity : public AnalyticsTest {
protected:
    AnalyticsIdentity() {
        SignalHarbor::setCustomDefaultsFactoryForTesting([this](const QString& name) {
            suiteNames.append(name);
            return suite;
        });
    }

    std::shared_ptr<platform::FakeUserDefaults> suite =
        std::make_shared<platform::FakeUserDefaults>();
    QStringList suiteNames;
};

// Expected digests computed with an independent SHA-256 implementation.
const QString kStoredUser = QStringLiteral("6A0F3E52-7B1C-4D2E-9F8A-1C2B3D4E5F60");
const QString kStoredUserHash =
    QStringLiteral("df65b47f0fa55cc5bc523e0c4353150b51a1caffb081ef2687167c705e4d6840");
const QString kStoredUserPepperHash =
    QStringLiteral("acd04a295d902044fafc6a4bca21b8f53b2da1d879ff9ff1cb1f51b223051485");

} // namespace

TEST(AnalyticsCryptoHashing, DigestsTextFollowedBySaltAsLowerCaseHex) {
    const struct {
        QString text;
        QString salt;
        QString digest;
    } cases[] = {
        {"", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"ab", "c", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {QStringLiteral("grüße"), "salz",
         "d8f4c2fab8053a7823d2af6608f6f9902c27a106b4caa66ed54acf5d99b8af4c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CryptoHashing::sha256(c.text, c.salt), c.digest) << c.text.toStdString();
    EXPECT_EQ(CryptoHashing::commonCryptoSha256("abc"), cases[1].digest);
}

TEST_F(AnalyticsIdentity, SuiteIsNamedAfterTheUnsaltedAppIdentifierHashAndNeedsAManager) {
    EXPECT_EQ(SignalHarbor::customDefaults(), nullptr);
    EXPECT_EQ(SignalHarbor::customDefaultsSuiteName(), std::nullopt);

    auto salted = std::make_shared<analytics::TelemetryManagerConfiguration>(
        kAppID, QStringLiteral("pepper"));
    storeFakeManager(salted);
    EXPECT_EQ(SignalHarbor::customDefaultsSuiteName(), "com.signalharbor.1c8cc2dc14e7");
    EXPECT_EQ(SignalHarbor::customDefaults(), suite);
    EXPECT_EQ(suiteNames, QStringList{"com.signalharbor.1c8cc2dc14e7"});
}

TEST_F(AnalyticsIdentity, DefaultUserIsConfiguredElseStoredElseGeneratedAndStored) {
    SignalHarbor::initialize(quietConfiguration());
    const auto manager = TelemetryManager::shared();
    const auto signalManager = manager->signalManager();

    const QString generated = signalManager->defaultUserIdentifier();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                    .match(generated)
                    .hasMatch())
        << generated.toStdString();
    EXPECT_EQ(suite->values.value("defaultUserIdentifier"), generated);
    EXPECT_EQ(signalManager->defaultUserIdentifier(), generated);

    suite->values["defaultUserIdentifier"] = kStoredUser;
    EXPECT_EQ(signalManager->defaultUserIdentifier(), kStoredUser);
    EXPECT_EQ(manager->hashedDefaultUser(), kStoredUserHash);

    SignalHarbor::updateDefaultUserID(QStringLiteral("configured"));
    EXPECT_EQ(signalManager->defaultUserIdentifier(), "configured");
    SignalHarbor::updateDefaultUserID(std::nullopt);
    EXPECT_EQ(signalManager->defaultUserIdentifier(), kStoredUser);
}

TEST_F(AnalyticsIdentity, RecordsCarryTheSaltedHashOfTheStoredOrCustomUser) {
    auto transport = std::make_shared<FakeTransport>();
    auto config = std::make_shared<analytics::TelemetryManagerConfiguration>(
        kAppID, QStringLiteral("pepper"));
    config->setSessionStatsEnabled(false);
    config->setSendNewSessionBeganSignal(false);
    config->setUrlSession(transport);
    suite->values["defaultUserIdentifier"] = kStoredUser;
    SignalHarbor::initialize(config);
    auto* signalManager =
        static_cast<analytics::SignalManager*>(TelemetryManager::shared()->signalManager().get());

    SignalHarbor::signal(QStringLiteral("a"));
    SignalHarbor::signal(QStringLiteral("b"), {}, std::nullopt,
                         QStringLiteral("alice@example.com"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return signalManager->pendingSignalCount() == 2; }));
    signalManager->attemptToSendNextBatchOfCachedSignals();
    ASSERT_TRUE(testsupport::waitUntil([&] { return transport->requestCount() == 1; }));

    const QJsonArray records = parseArray(transport->requests().first().body);
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].toObject().value("clientUser").toString(), kStoredUserPepperHash);
    EXPECT_EQ(records[1].toObject().value("clientUser").toString(),
              "a4e5a8a1e1713029af7a49d4a332a41e9d24dd6a8a96536a5938f8e0eb673546");
}

TEST_F(AnalyticsIdentity, WithoutASuiteEveryCallMakesANewIdentifier) {
    SignalHarbor::setCustomDefaultsFactoryForTesting([](const QString&) { return nullptr; });
    SignalHarbor::initialize(quietConfiguration());
    const auto signalManager = TelemetryManager::shared()->signalManager();
    EXPECT_NE(signalManager->defaultUserIdentifier(), signalManager->defaultUserIdentifier());
}
