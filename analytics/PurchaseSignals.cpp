#include "analytics/PurchaseSignals.h"

#include "analytics/Clock.h"
#include "analytics/SignalHarbor.h"
#include "analytics/TelemetryManager.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <limits>

namespace analytics {
namespace {

using platform::StoreTransaction;

const QString kUSD = QStringLiteral("USD");

QString lastTrialKey() {
    return QString::fromLatin1(kLastTrialKey);
}

constexpr double kTwoToThe64 = 18446744073709551616.0;

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// The text of the number that follows the member name quotedName (with its
// quotes, as written) in the top level of a valid JSON object; empty when
// there is no such member.
QByteArray memberNumberText(const QByteArray& json, const QByteArray& quotedName) {
    const auto skipSpace = [&](qsizetype i) {
        while (i < json.size() && QByteArrayView(" \t\r\n").contains(json[i]))
            ++i;
        return i;
    };
    QByteArray found;
    int depth = 0;
    qsizetype i = 0;
    while (i < json.size()) {
        const char c = json[i];
        if (c != '"') {
            depth += (c == '{' || c == '[') ? 1 : (c == '}' || c == ']') ? -1 : 0;
            ++i;
            continue;
        }
        qsizetype end = i + 1; // past the closing quote
        while (end < json.size() && json[end] != '"')
            end += json[end] == '\\' ? 2 : 1;
        ++end;
        const qsizetype colon = skipSpace(end);
        // Only a name in the top level is followed by a colon there.
        if (depth == 1 && colon < json.size() && json[colon] == ':' &&
            QByteArrayView(json).sliced(i, end - i) == quotedName) {
            const qsizetype start = skipSpace(colon + 1);
            qsizetype stop = start;
            while (stop < json.size() && QByteArrayView("+-.eE0123456789").contains(json[stop]))
                ++stop;
            found = json.mid(start, stop - start);
        }
        i = end;
    }
    return found;
}

// An auto-renewing subscription bought with an introductory offer at no price.
bool startsFreeTrial(const StoreTransaction& transaction) {
    return transaction.productType == StoreTransaction::ProductType::autoRenewable &&
           transaction.offerType == StoreTransaction::OfferType::introductory &&
           transaction.price.value_or(0) == 0;
}

SignalParameters merged(SignalParameters own, const SignalParameters& caller) {
    own.insert(caller);
    return own;
}

} // namespace

SignalParameters purchaseParameters(const StoreTransaction& transaction) {
    SignalParameters parameters{
        {QStringLiteral("SignalHarbor.Purchase.type"), transaction.subscriptionGroupID
                                                           ? QStringLiteral("subscription")
                                                           : QStringLiteral("one-time-purchase")},
        {QStringLiteral("SignalHarbor.Purchase.countryCode"), transaction.storefrontCountryCode},
        {QStringLiteral("SignalHarbor.Purchase.productID"), transaction.productID}};
    if (transaction.currencyCode)
        parameters.insert(QStringLiteral("SignalHarbor.Purchase.currencyCode"),
                          *transaction.currencyCode);
    return parameters;
}

double priceInUSD(const StoreTransaction& transaction) {
    const double price = transaction.price.value_or(0);
    if (!transaction.currencyCode)
        return 0.0;
    if (*transaction.currencyCode == kUSD)
        return price;
    const auto& rates = currencyCodeToOneUSDExchangeRate();
    const auto rate = rates.constFind(*transaction.currencyCode);
    return rate == rates.constEnd() ? 0.0 : price / rate.value();
}

bool isFreeTrial(const StoreTransaction& transaction) {
    return transaction.offerType == StoreTransaction::OfferType::introductory &&
           transaction.offerPaymentMode == StoreTransaction::PaymentMode::freeTrial;
}

QByteArray StoredTrial::encode() const {
    // Written by hand: the toolkit's JSON numbers are doubles, which hold an
    // identifier exactly only up to 2^53.
    const QByteArray product =
        QJsonDocument(QJsonArray{productID}).toJson(QJsonDocument::Compact).chopped(1).mid(1);
    return "{\"productID\":" + product +
           ",\"originalTransactionID\":" + QByteArray::number(originalTransactionID) + '}';
}

std::optional<StoredTrial> StoredTrial::decode(const QByteArray& bytes) {
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    const QJsonValue productID = object.value(QStringLiteral("productID"));
    const QJsonValue original = object.value(QStringLiteral("originalTransactionID"));
    if (!productID.isString() || !original.isDouble())
        return std::nullopt;
    // A plain run of digits is read exactly, up to 2^64 - 1.
    const QByteArray digits = memberNumberText(bytes, "\"originalTransactionID\"");
    if (!digits.isEmpty() && std::all_of(digits.begin(), digits.end(), isAsciiDigit)) {
        bool ok = false;
        const quint64 id = digits.toULongLong(&ok, 10);
        return ok ? std::optional(StoredTrial{productID.toString(), id}) : std::nullopt;
    }
    // Any other form of a whole number (1.2e3) as far as a double holds it.
    const double number = original.toDouble();
    if (number < 0 || number != std::trunc(number) || number >= kTwoToThe64)
        return std::nullopt;
    return StoredTrial{productID.toString(), quint64(number)};
}

TrialConversionTracker& TrialConversionTracker::shared() {
    static TrialConversionTracker tracker(
        UpdateSource(&platform::StoreTransactionUpdates::current));
    return tracker;
}

TrialConversionTracker::TrialConversionTracker(
    std::shared_ptr<platform::StoreTransactionUpdates> updates)
    : TrialConversionTracker(UpdateSource([updates = std::move(updates)] { return updates; })) {
}

TrialConversionTracker::TrialConversionTracker(UpdateSource source)
    : source_(std::move(source)) {
    if (currentTrial())
        startObservingTransactions();
}

TrialConversionTracker::~TrialConversionTracker() {
    Watch ending;
    {
        QMutexLocker lock(&mutex_);
        ending = std::move(transactionUpdateTask_);
        ++generation_;
    }
}

std::optional<StoredTrial> TrialConversionTracker::currentTrial() const {
    const auto suite = SignalHarbor::customDefaults();
    if (!suite)
        return std::nullopt;
    return StoredTrial::decode(suite->object(lastTrialKey()).toByteArray());
}

void TrialConversionTracker::setCurrentTrial(const std::optional<StoredTrial>& trial) {
    const auto suite = SignalHarbor::customDefaults();
    if (!suite)
        return;
    if (trial)
        suite->setValue(lastTrialKey(), trial->encode());
    else
        suite->remove(lastTrialKey());
}

void TrialConversionTracker::startObservingTransactions() {
    Watch previous;
    quint64 generation = 0;
    {
        QMutexLocker lock(&mutex_);
        previous = std::move(transactionUpdateTask_);
        generation = ++generation_;
    }
    // The previous watch ends before the next begins, outside the lock: a
    // source may still be inside its handler.
    previous = {};
    Watch next{source_(), nullptr};
    next.observation =
        next.source->observe([this, generation](const platform::StoreTransactionUpdate& update) {
            handle(update, generation);
        });
    QMutexLocker lock(&mutex_);
    if (generation == generation_)
        transactionUpdateTask_ = std::move(next);
}

bool TrialConversionTracker::isObserving() const {
    QMutexLocker lock(&mutex_);
    return transactionUpdateTask_.observation != nullptr;
}

void TrialConversionTracker::handle(const platform::StoreTransactionUpdate& update,
                                    quint64 generation) {
    {
        // An update still arriving for a watch that has been replaced or ended.
        QMutexLocker lock(&mutex_);
        if (generation != generation_)
            return;
    }
    if (!update.verified || !TelemetryManager::stored())
        return;
    const std::optional<StoredTrial> trial = currentTrial();
    if (!trial)
        return;
    const StoreTransaction& transaction = update.transaction;
    if (transaction.productID != trial->productID ||
        transaction.originalID != trial->originalTransactionID)
        return;
    if (transaction.revocationDate || transaction.isUpgraded ||
        (transaction.expirationDate && *transaction.expirationDate < clock::now())) {
        endWatch(generation);
        return;
    }
    if (isFreeTrial(transaction))
        return;
    SignalHarbor::internalSignal(QStringLiteral("SignalHarbor.Purchase.convertedFromTrial"),
                                 purchaseParameters(transaction), priceInUSD(transaction));
    endWatch(generation);
}

void TrialConversionTracker::endWatch(quint64 generation) {
    // Called from the source's handler: the observation ends here, the
    // source itself is let go only by the next watch or the tracker's end.
    std::unique_ptr<platform::StoreTransactionUpdates::Observation> ending;
    {
        QMutexLocker lock(&mutex_);
        if (generation != generation_)
            return;
        setCurrentTrial(std::nullopt);
        ending = std::move(transactionUpdateTask_.observation);
        ++generation_;
    }
}

void reportPurchase(const StoreTransaction& transaction, const SignalParameters& parameters,
                    const std::optional<QString>& customUserID,
                    const std::function<TrialConversionTracker&()>& tracker) {
    const SignalParameters all = merged(purchaseParameters(transaction), parameters);
    if (!startsFreeTrial(transaction)) {
        SignalHarbor::internalSignal(QStringLiteral("SignalHarbor.Purchase.completed"), all,
                                     priceInUSD(transaction), customUserID);
        return;
    }
    SignalHarbor::internalSignal(QStringLiteral("SignalHarbor.Purchase.freeTrialStarted"), all,
                                 std::nullopt, customUserID);
    TrialConversionTracker& watcher = tracker();
    watcher.setCurrentTrial(StoredTrial{transaction.productID, transaction.originalID});
    watcher.startObservingTransactions();
}

void SignalHarbor::purchaseCompleted(const StoreTransaction& transaction,
                                     const SignalParameters& parameters,
                                     const std::optional<QString>& customUserID) {
    reportPurchase(transaction, parameters, customUserID,
                   []() -> TrialConversionTracker& { return TrialConversionTracker::shared(); });
}

} // namespace analytics
