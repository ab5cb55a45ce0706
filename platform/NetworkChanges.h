// Tells when this machine's network changes: an interface, an address or a
// route comes or goes (the kernel's routing messages). It costs nothing while
// the network stays as it is.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace platform {

class NetworkChanges final : public QObject {
public:
    // changed runs on the thread that made the watch, once for each burst of
    // the kernel's messages.
    explicit NetworkChanges(std::function<void()> changed, QObject* parent = nullptr);
    ~NetworkChanges() override;

    // False when the kernel's messages cannot be had (changes then go unseen).
    bool isWatching() const { return fd_ >= 0; }

private:
    void drain();

    std::function<void()> changed_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace platform
