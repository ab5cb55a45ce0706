#include "tests/analytics/AnalyticsTestSupport.h"

#include "analytics/Clock.h"
#include "analytics/PurchaseSignals.h"
#include "analytics/SignalHarbor.h"
#include "analytics/TelemetryManager.h"
#include "platform/fakes/FakeStoreTransactionUpdates.h"
#include "platform/fakes/FakeUserDefaults.h"

#include <QScopeGuard>
#include <QTimeZone>

#include <limits>

using namespace analyticstest;
using analytics::SignalParameters;
using analytics::StoredTrial;
using analytics::TrialConversionTracker;
using platform::StoreTransaction;
using platform::StoreTransactionUpdate;

namespace {

const QDateTime kNow(QDate(2026, 6, 1), QTime(8, 0), QTimeZone::utc());
constexpr quint64 kOriginalID = 2'000'000'123'456'789;

StoreTransaction oneTimePurchaseInEuros() {
    StoreTransaction t;
    t.productType = StoreTransaction::ProductType::consumable;
    t.price = 4.99;
    t.currencyCode = QStringLiteral("EUR");
    t.storefrontCountryCode = QStringLiteral("DEU");
    t.productID = QStringLiteral("coins.100");
    t.originalID = 17;
    return t;
}

StoreTransaction subscriptionInDollars() {
    StoreTransaction t;
    t.productType = StoreTransaction::ProductType::autoRenewable;
    t.price = 9.99;
    t.currencyCode = QStringLiteral("USD");
    t.storefrontCountryCode = QStringLiteral("USA");
    t.productID = QStringLiteral("pro.monthly");
    t.originalID = kOriginalID;
    t.subscriptionGroupID = QStringLiteral("pro");
    t.expirationDate = kNow.addDays(30);
    return t;
}

StoreTransaction freeTrialStart() {
    StoreTransaction t = subscriptionInDollars();
    t.offerType = StoreTransaction::OfferType::introductory;
    t.offerPaymentMode = StoreTransaction::PaymentMode::freeTrial;
    t.price = 0;
    t.expirationDate = kNow.addDays(7);
    return t;
}

SignalParameters purchaseKeys(const char* type, const char* country, const char* product,
                              std::optional<QString> currency) {
    SignalParameters keys{{"SignalHarbor.Purchase.type", type},
                          {"SignalHarbor.Purchase.countryCode", country},
                          {"SignalHarbor.Purchase.productID", product}};
    if (currency)
        keys.insert("SignalHarbor.Purchase.currencyCode", *currency);
    return keys;
}

class PurchaseSignals : public AnalyticsTest {
protected:
    PurchaseSignals() {
        analytics::clock::setSourceForTesting([] { return kNow; });
        analytics::SignalHarbor::setCustomDefaultsFactoryForTesting(
            [suite = suite](const QString&) { return suite; });
        fake = storeFakeManager(quietConfiguration());
    }

    void report(const StoreTransaction& transaction, const SignalParameters& parameters = {},
                const std::optional<QString>& customUserID = std::nullopt) {
        analytics::reportPurchase(transaction, parameters, customUserID,
                                  [this]() -> TrialConversionTracker& { return tracker(); });
    }
    TrialConversionTracker& tracker() {
        if (!tracker_)
            tracker_ = std::make_unique<TrialConversionTracker>(updates);
        return *tracker_;
    }
    void deliver(const StoreTransaction& transaction, bool verified = true) {
        updates->deliver(StoreTransactionUpdate{transaction, verified});
    }
    std::optional<StoredTrial> storedTrial() const {
        if (!suite->values.contains("lastTrial"))
            return std::nullopt;
        return StoredTrial::decode(suite->values.value("lastTrial").toByteArray());
    }

    std::shared_ptr<platform::FakeUserDefaults> suite =
        std::make_shared<platform::FakeUserDefaults>();
    std::shared_ptr<platform::FakeStoreTransactionUpdates> updates =
        std::make_shared<platform::FakeStoreTransactionUpdates>();
    std::shared_ptr<FakeSignalManager> fake;
    std::unique_ptr<TrialConversionTracker> tracker_;
};

} // namespace

TEST_F(PurchaseSignals, CompletedPurchasesCarryTheirPriceInDollars) {
    StoreTransaction unknownCurrency = oneTimePurchaseInEuros();
    unknownCurrency.currencyCode = QStringLiteral("XYZ");
    StoreTransaction noCurrency = oneTimePurchaseInEuros();
    noCurrency.currencyCode.reset();
    StoreTransaction paidIntroductoryOffer = freeTrialStart();
    paidIntroductoryOffer.offerPaymentMode = StoreTransaction::PaymentMode::payUpFront;
    paidIntroductoryOffer.price = 1.99;
    StoreTransaction yen = oneTimePurchaseInEuros();
    yen.currencyCode = QStringLiteral("JPY");
    yen.price = 800;

    const struct {
        const char* label;
        StoreTransaction transaction;
        SignalParameters keys;
        double usd;
    } cases[] = {
        {"euros", oneTimePurchaseInEuros(),
         purchaseKeys("one-time-purchase", "DEU", "coins.100", "EUR"), 4.99 / 0.9533},
        {"dollars", subscriptionInDollars(),
         purchaseKeys("subscription", "USA", "pro.monthly", "USD"), 9.99},
        {"yen", yen, purchaseKeys("one-time-purchase", "DEU", "coins.100", "JPY"), 800 / 152.3479},
        {"unknown currency", unknownCurrency,
         purchaseKeys("one-time-purchase", "DEU", "coins.100", "XYZ"), 0.0},
        {"no currency", noCurrency,
         purchaseKeys("one-time-purchase", "DEU", "coins.100", std::nullopt), 0.0},
        {"paid introductory offer", paidIntroductoryOffer,
         purchaseKeys("subscription", "USA", "pro.monthly", "USD"), 1.99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const qsizetype before = fake->calls().size();
        report(c.transaction, {{"SignalHarbor.Purchase.countryCode", "caller"}, {"shop", "web"}},
               QStringLiteral("buyer"));
        const auto calls = fake->calls();
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_EQ(calls.last().name, "SignalHarbor.Purchase.completed");
        SignalParameters expected = c.keys;
        expected.insert("SignalHarbor.Purchase.countryCode", "caller");
        expected.insert("shop", "web");
        EXPECT_EQ(calls.last().parameters, expected);
        ASSERT_TRUE(calls.last().floatValue.has_value());
        EXPECT_DOUBLE_EQ(*calls.last().floatValue, c.usd);
        EXPECT_EQ(calls.last().customUserID, "buyer");
    }
    EXPECT_FALSE(tracker_) << "only a free trial makes the trial tracker";
    EXPECT_FALSE(suite->values.contains("lastTrial"));
}

TEST_F(PurchaseSignals, FreeTrialIsStoredAndItsConversionReportedOnce) {
    report(freeTrialStart(), {{"plan", "monthly"}}, QStringLiteral("buyer"));
    ASSERT_EQ(fake->calls().size(), 1);
    EXPECT_EQ(fake->calls()[0].name, "SignalHarbor.Purchase.freeTrialStarted");
    SignalParameters expected = purchaseKeys("subscription", "USA", "pro.monthly", "USD");
    expected.insert("plan", "monthly");
    EXPECT_EQ(fake->calls()[0].parameters, expected);
    EXPECT_EQ(fake->calls()[0].floatValue, std::nullopt);
    EXPECT_EQ(fake->calls()[0].customUserID, "buyer");
    EXPECT_EQ(storedTrial(), (StoredTrial{"pro.monthly", kOriginalID}));
    EXPECT_EQ(updates->openObservations(), 1);

    StoreTransaction paid = subscriptionInDollars();
    paid.currencyCode = QStringLiteral("GBP");
    paid.storefrontCountryCode = QStringLiteral("GBR");
    paid.price = 7.99;
    StoreTransaction otherProduct = paid;
    otherProduct.productID = QStringLiteral("pro.yearly");
    StoreTransaction otherPurchase = paid;
    otherPurchase.originalID = kOriginalID + 1;
    StoreTransaction stillTrial = freeTrialStart();

    deliver(paid, /*verified=*/false);
    deliver(otherProduct);
    deliver(otherPurchase);
    deliver(stillTrial);
    EXPECT_EQ(fake->calls().size(), 1);
    EXPECT_TRUE(storedTrial().has_value());

    deliver(paid);
    ASSERT_EQ(fake->calls().size(), 2);
    const auto converted = fake->calls()[1];
    EXPECT_EQ(converted.name, "SignalHarbor.Purchase.convertedFromTrial");
    EXPECT_EQ(converted.parameters, purchaseKeys("subscription", "GBR", "pro.monthly", "GBP"));
    ASSERT_TRUE(converted.floatValue.has_value());
    EXPECT_DOUBLE_EQ(*converted.floatValue, 7.99 / 0.7948);
    EXPECT_EQ(converted.customUserID, std::nullopt);
    EXPECT_FALSE(suite->values.contains("lastTrial"));
    EXPECT_EQ(updates->openObservations(), 0);

    deliver(paid);
    EXPECT_EQ(fake->calls().size(), 2);
}

TEST_F(PurchaseSignals, RevokedExpiredOrUpgradedTrialsEndTheWatchSilently) {
    StoreTransaction revoked = subscriptionInDollars();
    revoked.revocationDate = kNow.addSecs(-60);
    StoreTransaction expired = subscriptionInDollars();
    expired.expirationDate = kNow.addSecs(-1);
    StoreTransaction upgraded = subscriptionInDollars();
    upgraded.isUpgraded = true;
    const struct {
        const char* label;
        StoreTransaction update;
    } cases[] = {{"revoked", revoked}, {"expired", expired}, {"upgraded", upgraded}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        tracker_.reset();
        report(freeTrialStart());
        ASSERT_TRUE(storedTrial().has_value());
        deliver(c.update);
        EXPECT_FALSE(suite->values.contains("lastTrial"));
        EXPECT_EQ(updates->openObservations(), 0);
        EXPECT_FALSE(tracker().isObserving());
    }
    for (const auto& call : fake->calls())
        EXPECT_EQ(call.name, "SignalHarbor.Purchase.freeTrialStarted");
}

TEST_F(PurchaseSignals, StoredTrialIsWatchedByTheNextTracker) {
    suite->values["lastTrial"] = StoredTrial{"pro.monthly", kOriginalID}.encode();
    EXPECT_TRUE(tracker().isObserving());

    // Without a configured client an update is passed over.
    analytics::TelemetryManager::terminate();
    deliver(subscriptionInDollars());
    EXPECT_TRUE(tracker().isObserving());

    fake = storeFakeManager(quietConfiguration());
    deliver(subscriptionInDollars());
    ASSERT_EQ(fake->calls().size(), 1);
    EXPECT_EQ(fake->calls()[0].name, "SignalHarbor.Purchase.convertedFromTrial");
    EXPECT_FALSE(tracker().isObserving());

    // A record that does not decode watches nothing.
    tracker_.reset();
    suite->values["lastTrial"] = QByteArray(R"({"productID": "pro.monthly"})");
    EXPECT_FALSE(tracker().isObserving());
}

TEST_F(PurchaseSignals, OriginalIdentifiersKeepAllSixtyFourBits) {
    constexpr quint64 kBeyondSigned = (quint64(1) << 63) + 5;
    for (const quint64 id :
         {quint64(0), (quint64(1) << 53) + 1, kBeyondSigned, std::numeric_limits<quint64>::max()}) {
        const QByteArray encoded = StoredTrial{"pro.monthly", id}.encode();
        EXPECT_TRUE(encoded.contains(QByteArray::number(id))) << encoded.toStdString();
        EXPECT_EQ(StoredTrial::decode(encoded), (StoredTrial{"pro.monthly", id})) << id;
    }
    const struct {
        const char* record;
        std::optional<quint64> id;
    } stored[] = {
        {R"({"originalTransactionID": 12, "productID": "p"})", 12},
        {R"({"productID":"p","originalTransactionID":1.2e3})", 1200},
        {R"({"productID":"p","originalTransactionID" : 18446744073709551615 })",
         std::numeric_limits<quint64>::max()},
        {R"({"productID":"originalTransactionID","originalTransactionID":7})", 7},
        {R"({"productID":"p","originalTransactionID":18446744073709551616})", std::nullopt},
        {R"({"productID":"p","originalTransactionID":-1})", std::nullopt},
        {R"({"productID":"p","originalTransactionID":1.5})", std::nullopt},
        {R"({"productID":"p","originalTransactionID":"7"})", std::nullopt},
    };
    for (const auto& c : stored) {
        const std::optional<StoredTrial> trial = StoredTrial::decode(c.record);
        EXPECT_EQ(trial.has_value(), c.id.has_value()) << c.record;
        if (trial && c.id) {
            EXPECT_EQ(trial->originalTransactionID, *c.id) << c.record;
        }
    }

    // Such a trial is found again and its conversion reported once.
    StoreTransaction trial = freeTrialStart();
    trial.originalID = kBeyondSigned;
    report(trial);
    EXPECT_EQ(storedTrial(), (StoredTrial{"pro.monthly", kBeyondSigned}));
    StoreTransaction paid = subscriptionInDollars();
    paid.originalID = kBeyondSigned;
    deliver(paid);
    deliver(paid);
    ASSERT_EQ(fake->calls().size(), 2);
    EXPECT_EQ(fake->calls()[1].name, "SignalHarbor.Purchase.convertedFromTrial");
    EXPECT_FALSE(suite->values.contains("lastTrial"));
}

// A host that sells through a store hands its updates to the purchase
// signals; the entry point's own tracker watches them for the trial's
// conversion. The identifier is past 2^53, where a double holds only every
// other number: its neighbour must not pass for it.
TEST_F(PurchaseSignals, AHostsStoreUpdatesReachTheTrialWatchOfPurchaseCompleted) {
    platform::StoreTransactionUpdates::setCurrent(updates);
    const auto restore =
        qScopeGuard([] { platform::StoreTransactionUpdates::setCurrent(nullptr); });
    constexpr quint64 kPastDoubles = (quint64(1) << 53) + 1;
    StoreTransaction trial = freeTrialStart();
    trial.originalID = kPastDoubles;
    analytics::SignalHarbor::purchaseCompleted(trial, {}, QStringLiteral("buyer"));
    ASSERT_EQ(fake->calls().size(), 1);
    EXPECT_EQ(fake->calls()[0].name, "SignalHarbor.Purchase.freeTrialStarted");
    EXPECT_EQ(storedTrial(), (StoredTrial{"pro.monthly", kPastDoubles}));
    EXPECT_EQ(updates->openObservations(), 1);

    StoreTransaction neighbour = subscriptionInDollars();
    neighbour.originalID = kPastDoubles - 1;
    deliver(neighbour);
    EXPECT_EQ(fake->calls().size(), 1);

    StoreTransaction paid = subscriptionInDollars();
    paid.originalID = kPastDoubles;
    deliver(paid);
    deliver(paid);
    ASSERT_EQ(fake->calls().size(), 2);
    EXPECT_EQ(fake->calls()[1].name, "SignalHarbor.Purchase.convertedFromTrial");
    EXPECT_EQ(fake->calls()[1].parameters,
              purchaseKeys("subscription", "USA", "pro.monthly", "USD"));
    EXPECT_EQ(fake->calls()[1].floatValue, 9.99);
    EXPECT_FALSE(suite->values.contains("lastTrial"));
    EXPECT_EQ(updates->openObservations(), 0);
}

TEST_F(PurchaseSignals, ExchangeTableHoldsEveryCodeButTheDollar) {
    const auto& rates = analytics::currencyCodeToOneUSDExchangeRate();
    EXPECT_EQ(rates.size(), 161);
    EXPECT_FALSE(rates.contains("USD"));
    const QHash<QString, double> fixed{{"EUR", 0.9533},   {"GBP", 0.7948}, {"CHF", 0.8997},
                                       {"JPY", 152.3479}, {"KWD", 0.3085}, {"BHD", 0.376},
                                       {"BMD", 1.0},      {"PAB", 1.0},    {"LBP", 89500.0}};
    for (auto it = fixed.begin(); it != fixed.end(); ++it)
        EXPECT_EQ(rates.value(it.key()), it.value()) << it.key().toStdString();
    for (auto it = rates.begin(); it != rates.end(); ++it) {
        EXPECT_GT(it.value(), 0) << it.key().toStdString();
        EXPECT_EQ(it.key().size(), 3);
    }
}
