// A store update stream that tests feed by hand: deliver() hands an update to
// every open observation, in the order they were opened, on the caller's thread.
#pragma once

#include "platform/StoreTransaction.h"

#include <QMutex>

#include <map>

namespace platform {

class FakeStoreTransactionUpdates final : public StoreTransactionUpdates {
public:
    std::unique_ptr<Observation> observe(Handler handler) override {
        QMutexLocker lock(&state_->mutex);
        const int key = state_->nextKey++;
        state_->handlers[key] = std::make_shared<Handler>(std::move(handler));
        return std::make_unique<FakeObservation>(state_, key);
    }

    void deliver(const StoreTransactionUpdate& update) {
        std::map<int, std::shared_ptr<Handler>> handlers;
        {
            QMutexLocker lock(&state_->mutex);
            handlers = state_->handlers;
        }
        for (const auto& [key, handler] : handlers) {
            {
                // An observation ended by an earlier handler gets nothing more.
                QMutexLocker lock(&state_->mutex);
                if (!state_->handlers.count(key))
                    continue;
            }
            (*handler)(update);
        }
    }

    int openObservations() const {
        QMutexLocker lock(&state_->mutex);
        return int(state_->handlers.size());
    }

private:
    struct State {
        mutable QMutex mutex;
        int nextKey = 0;
        std::map<int, std::shared_ptr<Handler>> handlers;
    };
    class FakeObservation final : public Observation {
    public:
        FakeObservation(std::shared_ptr<State> state, int key)
            : state_(std::move(state))
            , key_(key) {}
        ~FakeObservation() override {
            QMutexLocker lock(&state_->mutex);
            state_->handlers.erase(key_);
        }

    private:
        std::shared_ptr<State> state_;
        int key_;
    };

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace platform
