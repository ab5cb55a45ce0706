#include "platform/ErrorReporting.h"

#include <QMutex>

namespace platform::errors {
namespace {
QMutex mutex;
Sink& sink() {
    static Sink instance;
    return instance;
}
} // namespace

void capture(const QString& domain, const QString& description) {
    Sink current;
    {
        QMutexLocker lock(&mutex);
        current = sink();
    }
    if (current)
        current(domain, description);
}

void setSink(Sink newSink) {
    QMutexLocker lock(&mutex);
    sink() = std::move(newSink);
}

} // namespace platform::errors
