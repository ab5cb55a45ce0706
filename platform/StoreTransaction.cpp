#include "platform/StoreTransaction.h"

#include <QMutex>

namespace platform {
namespace {

// No store sells on this desktop unless a host brings one.
class NoStoreTransactionUpdates final : public StoreTransactionUpdates {
public:
    std::unique_ptr<Observation> observe(Handler) override {
        return std::make_unique<Observation>();
    }
};

QMutex& sourceMutex() {
    static QMutex mutex;
    return mutex;
}

std::shared_ptr<StoreTransactionUpdates>& source() {
    static std::shared_ptr<StoreTransactionUpdates> current =
        std::make_shared<NoStoreTransactionUpdates>();
    return current;
}

} // namespace

std::shared_ptr<StoreTransactionUpdates> StoreTransactionUpdates::current() {
    QMutexLocker lock(&sourceMutex());
    return source();
}

void StoreTransactionUpdates::setCurrent(std::shared_ptr<StoreTransactionUpdates> updates) {
    QMutexLocker lock(&sourceMutex());
    source() = updates ? std::move(updates) : std::make_shared<NoStoreTransactionUpdates>();
}

} // namespace platform
