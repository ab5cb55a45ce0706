// Tray colours that a test sets; set() says changed().
#pragma once

#include "platform/TrayColors.h"

namespace platform {

class FakeTrayColors final : public TrayColors {
public:
    std::optional<QColor> colour;
    int queries = 0;

    std::optional<QColor> foreground() override {
        ++queries;
        return colour;
    }
    void set(std::optional<QColor> value) {
        colour = value;
        emit changed();
    }
};

} // namespace platform
