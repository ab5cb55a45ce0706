// A window list whose windows a test sets.
#pragma once

#include "platform/WindowList.h"

namespace platform {

class FakeWindowList final : public WindowList {
public:
    QList<WindowInfo> entries;
    mutable int listings = 0; // calls of windows()
    QList<WindowInfo> windows() const override {
        ++listings;
        return entries;
    }
    // As the desktop telling of a change.
    void notifyChanged() { emit changed(); }
};

} // namespace platform
