// A compositor that a test starts and stops; set() says changed().
#pragma once

#include "platform/Compositor.h"

namespace platform {

class FakeCompositor final : public Compositor {
public:
    explicit FakeCompositor(bool active = false)
        : active_(active) {}

    bool isActive() override { return active_; }
    void set(bool active) {
        active_ = active;
        emit changed();
    }

private:
    bool active_;
};

} // namespace platform
