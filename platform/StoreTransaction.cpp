#include "platform/StoreTransaction.h"

namespace platform {
namespace {

// No store sells on this desktop.
class NoStoreTransactionUpdates final : public StoreTransactionUpdates {
public:
    std::unique_ptr<Observation> observe(Handler) override {
        return std::make_unique<Observation>();
    }
};

} // namespace

std::shared_ptr<StoreTransactionUpdates> StoreTransactionUpdates::current() {
    static const std::shared_ptr<StoreTransactionUpdates> none =
        std::make_shared<NoStoreTransactionUpdates>();
    return none;
}

} // namespace platform
