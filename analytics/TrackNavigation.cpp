#include "analytics/TrackNavigation.h"

#include "analytics/LogHandler.h"
#include "analytics/SignalHarbor.h"
#include "analytics/TelemetryManager.h"

#include <QEvent>
#include <QPointer>
#include <QThread>

namespace analytics {

TrackNavigation::TrackNavigation(QObject* view, QString path)
    : path_(std::move(path)) {
    if (!view)
        return;
    if (QThread::currentThread() == view->thread()) {
        attachTo(view);
        return;
    }
    // A view's children and event filters belong to its thread: the watch
    // goes there and attaches itself from there.
    moveToThread(view->thread());
    QMetaObject::invokeMethod(
        this,
        [this, target = QPointer<QObject>(view)] {
            if (target)
                attachTo(target);
            else
                deleteLater();
        },
        Qt::QueuedConnection);
}

void TrackNavigation::attachTo(QObject* view) {
    setParent(view);
    view->installEventFilter(this);
}

bool TrackNavigation::eventFilter(QObject* watched, QEvent* event) {
    // A show by the program; a spontaneous one comes from the window system
    // (a window restored from its icon) and is no new visit.
    if (watched == parent() && event->type() == QEvent::Show && !event->spontaneous())
        SignalHarbor::navigationPathChanged(path_);
    return false;
}

TrackNavigation* trackNavigation(QObject* view, const QString& path) {
    if (!view) {
        const std::shared_ptr<TelemetryManager> manager = TelemetryManager::stored();
        log(manager ? manager->configuration()->logHandler()
                    : std::optional(LogHandler::standard(LogHandler::LogLevel::info)),
            LogHandler::LogLevel::error, [&] {
                return QStringLiteral("trackNavigation needs a view: the path '") + path +
                       QStringLiteral("' is not tracked");
            });
        return nullptr;
    }
    return new TrackNavigation(view, path);
}

} // namespace analytics
