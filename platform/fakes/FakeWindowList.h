// A window list whose windows a test sets.
#pragma once

#include "platform/WindowList.h"

namespace platform {

class FakeWindowList final : public WindowList {
public:
    QList<WindowInfo> entries;
    QList<WindowInfo> windows() const override { return entries; }
};

} // namespace platform
