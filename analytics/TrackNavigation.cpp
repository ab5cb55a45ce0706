#include "analytics/TrackNavigation.h"

#include "analytics/SignalHarbor.h"

#include <QEvent>

namespace analytics {

TrackNavigation::TrackNavigation(QObject* view, QString path)
    : QObject(view)
    , path_(std::move(path)) {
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
    return new TrackNavigation(view, path);
}

} // namespace analytics
