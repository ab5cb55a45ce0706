#include "analytics/SessionStatistics.h"

#include "analytics/SessionManager.h"

#include <QMutex>

namespace analytics {
namespace {

struct Slot {
    QMutex mutex;
    std::shared_ptr<SessionStatistics> instance;
    std::function<std::shared_ptr<SessionStatistics>()> factory;
};

Slot& slot() {
    static Slot shared;
    return shared;
}

} // namespace

std::shared_ptr<SessionStatistics> SessionStatistics::shared() {
    Slot& s = slot();
    QMutexLocker lock(&s.mutex);
    if (!s.instance)
        s.instance = s.factory ? s.factory() : std::make_shared<SessionManager>();
    return s.instance;
}

void SessionStatistics::setShared(std::shared_ptr<SessionStatistics> statistics) {
    Slot& s = slot();
    QMutexLocker lock(&s.mutex);
    s.instance = std::move(statistics);
}

void SessionStatistics::setFactory(std::function<std::shared_ptr<SessionStatistics>()> factory) {
    Slot& s = slot();
    QMutexLocker lock(&s.mutex);
    s.factory = std::move(factory);
}

} // namespace analytics
