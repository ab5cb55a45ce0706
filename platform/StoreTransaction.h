// A completed in-app store transaction, as far as the purchase signals read
// it, and the stream of transaction updates a store delivers. This desktop has
// no store of its own: a host that sells through one fills these records from
// it and feeds its updates through a StoreTransactionUpdates of its own.
#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace platform {

struct StoreTransaction {
    enum class ProductType { consumable, nonConsumable, nonRenewable, autoRenewable };
    enum class OfferType { introductory, promotional, code, winBack };
    enum class PaymentMode { freeTrial, payAsYouGo, payUpFront };

    ProductType productType = ProductType::consumable;
    // The offer the purchase used, and how it is paid; absent without an offer.
    std::optional<OfferType> offerType;
    std::optional<PaymentMode> offerPaymentMode;
    // The price paid in units of the currency; absent when the store gives none.
    std::optional<double> price;
    // ISO 4217 code of the currency; absent when the store gives none.
    std::optional<QString> currencyCode;
    // Country code of the storefront the purchase was made in.
    QString storefrontCountryCode;
    QString productID;
    // The identifier of the first transaction of this purchase (the same
    // through a subscription's renewals).
    quint64 originalID = 0;
    // Present for subscriptions.
    std::optional<QString> subscriptionGroupID;
    std::optional<QDateTime> revocationDate;
    std::optional<QDateTime> expirationDate;
    bool isUpgraded = false;
};

// One element of the update stream: a transaction and whether the store
// could verify it.
struct StoreTransactionUpdate {
    StoreTransaction transaction;
    bool verified = false;
};

// The store's stream of transaction updates. Each observation receives the
// updates in order, on a thread of the source's choosing, until it is
// destroyed; it may be destroyed from inside its own handler.
class StoreTransactionUpdates {
public:
    virtual ~StoreTransactionUpdates() = default;

    class Observation {
    public:
        virtual ~Observation() = default;
    };
    using Handler = std::function<void(const StoreTransactionUpdate&)>;
    virtual std::unique_ptr<Observation> observe(Handler handler) = 0;

    // The source the purchase signals use: the one a host set, else one that
    // never delivers.
    static std::shared_ptr<StoreTransactionUpdates> current();
    // Hands the host's source to the purchase signals; null goes back to the
    // one that never delivers. A free trial's watch starts on the source
    // current at that moment and keeps it until the watch ends, so a host
    // sets its source before it reports purchases.
    static void setCurrent(std::shared_ptr<StoreTransactionUpdates> source);
};

} // namespace platform
