// Navigation signals for views: a view that counts as a place in the
// application (a page, a window) sends "SignalHarbor.Navigation.pathChanged"
// each time it comes on screen, from the last destination to its own path.
#pragma once

#include <QObject>
#include <QString>

namespace analytics {

// Watches one view (a QWidget or a QWindow) for its show events. It is a
// child of the view, so the watch ends with the view. Made on a thread other
// than the view's, it moves to the view's thread and takes effect once that
// thread's event loop has run (a show before then is not counted); the view
// must outlive the call.
class TrackNavigation final : public QObject {
public:
    TrackNavigation(QObject* view, QString path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attachTo(QObject* view);

    QString path_;
};

// Has view send SignalHarbor::navigationPathChanged(path) each time it is
// shown (not when the window system merely maps it again); returns the watch.
// Callable from any thread. Without a view nothing is watched: an error is
// logged and null returned.
TrackNavigation* trackNavigation(QObject* view, const QString& path);

} // namespace analytics
