#include "platform/Desktop.h"

#include "platform/Logging.h"

#include <QDesktopServices>

namespace platform {
namespace {

class SystemDesktop final : public Desktop {
public:
    bool openUrl(const QUrl& url) override {
        // Qt runs the desktop's opener (xdg-open) in a forked child, which
        // takes back the open-files limit the agent started with.
        const bool opened = QDesktopServices::openUrl(url);
        if (!opened)
            qCWarning(lcPlatform) << "No handler opened" << url.toString();
        return opened;
    }
};

Desktop* replacement = nullptr;

} // namespace

Desktop& Desktop::shared() {
    static SystemDesktop system;
    return replacement ? *replacement : system;
}

void Desktop::setShared(Desktop* desktop) {
    replacement = desktop;
}

} // namespace platform
