// Hands links and folders to the desktop's handler (the browser, the file
// manager, an editor's URL scheme).
#pragma once

#include <QUrl>

namespace platform {

class Desktop {
public:
    virtual ~Desktop() = default;
    // True when a handler accepted the link.
    virtual bool openUrl(const QUrl& url) = 0;

    static Desktop& shared();
    static void setShared(Desktop* desktop);
};

} // namespace platform
