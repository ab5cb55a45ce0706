// Records the links it is asked to open.
#pragma once

#include "platform/Desktop.h"

#include <QList>

namespace platform {

class FakeDesktop final : public Desktop {
public:
    QList<QUrl> opened;
    bool accept = true;
    bool openUrl(const QUrl& url) override {
        opened << url;
        return accept;
    }
};

} // namespace platform
