// Purchase signals: what a completed store transaction reports (its type,
// storefront, product and currency, and its price in US dollars), and the
// watch of a free trial's transaction updates that reports its conversion to
// a paid subscription. SignalHarbor::purchaseCompleted is the entry point.
#pragma once

#include "analytics/SignalParameters.h"
#include "platform/StoreTransaction.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>

#include <functional>
#include <memory>
#include <optional>

namespace analytics {

// "SignalHarbor.Purchase.type" ("subscription" or "one-time-purchase"),
// ".countryCode", ".productID" and, when the transaction has a currency, ".currencyCode".
SignalParameters purchaseParameters(const platform::StoreTransaction& transaction);
// The price in US dollars: 0.0 without a currency or with one the exchange
// table does not know; an absent price counts as 0.
double priceInUSD(const platform::StoreTransaction& transaction);
// An introductory offer paid as a free trial.
bool isFreeTrial(const platform::StoreTransaction& transaction);

// Units of each ISO 4217 currency worth one US dollar (161 codes, no "USD").
const QHash<QString, double>& currencyCodeToOneUSDExchangeRate();

// The trial being watched, kept under "lastTrial" in the analytics defaults suite.
struct StoredTrial {
    QString productID;
    quint64 originalTransactionID = 0;

    bool operator==(const StoredTrial&) const = default;

    // {"productID": text, "originalTransactionID": number}
    QByteArray encode() const;
    static std::optional<StoredTrial> decode(const QByteArray& bytes);
};

inline constexpr const char* kLastTrialKey = "lastTrial";

// Watches the store's transaction updates for the stored trial: a verified
// update of the same product and original transaction that is no longer a free
// trial sends "SignalHarbor.Purchase.convertedFromTrial"; one that is revoked,
// expired or upgraded ends the watch without a signal.
class TrialConversionTracker {
public:
    // The one tracker, made on first use. Each watch it starts takes the
    // update source current then (platform::StoreTransactionUpdates::current).
    static TrialConversionTracker& shared();

    using UpdateSource = std::function<std::shared_ptr<platform::StoreTransactionUpdates>()>;

    // Starts watching at once when a trial is stored: on updates, or on the
    // source that source gives at the start of each watch.
    explicit TrialConversionTracker(std::shared_ptr<platform::StoreTransactionUpdates> updates);
    explicit TrialConversionTracker(UpdateSource source);
    ~TrialConversionTracker();
    TrialConversionTracker(const TrialConversionTracker&) = delete;
    TrialConversionTracker& operator=(const TrialConversionTracker&) = delete;

    // The stored trial; absent without a suite or a decodable record.
    std::optional<StoredTrial> currentTrial() const;
    // Stores the trial; absent removes it.
    void setCurrentTrial(const std::optional<StoredTrial>& trial);

    // Ends any running watch and starts a new one.
    void startObservingTransactions();
    bool isObserving() const;

private:
    void handle(const platform::StoreTransactionUpdate& update, quint64 generation);
    void endWatch(quint64 generation);

    // A running watch: its observation, and the source it observes, kept
    // alive with it (the observation goes first).
    struct Watch {
        std::shared_ptr<platform::StoreTransactionUpdates> source;
        std::unique_ptr<platform::StoreTransactionUpdates::Observation> observation;
    };

    UpdateSource source_;
    mutable QMutex mutex_;
    Watch transactionUpdateTask_;
    quint64 generation_ = 0;
};

// The body of SignalHarbor::purchaseCompleted; tracker is asked for only when
// the transaction starts a free trial.
void reportPurchase(const platform::StoreTransaction& transaction,
                    const SignalParameters& parameters, const std::optional<QString>& customUserID,
                    const std::function<TrialConversionTracker&()>& tracker);

} // namespace analytics
