#include "analytics/ApplicationActivity.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace analytics {

ApplicationActivity* ApplicationActivity::shared() {
    // Never deleted: observers hold it for the life of the process.
    static ApplicationActivity* const instance = new ApplicationActivity;
    return instance;
}

void ApplicationActivity::moveToMainThread(QObject* object) {
    if (QCoreApplication* app = QCoreApplication::instance();
        app && object->thread() != app->thread())
        object->moveToThread(app->thread());
}

ApplicationActivity::ApplicationActivity() {
    moveToMainThread(this);
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        active_ = gui->applicationState() == Qt::ApplicationActive;
        connect(gui, &QGuiApplication::applicationStateChanged, this,
                &ApplicationActivity::applicationStateChanged);
    }
}

void ApplicationActivity::applicationStateChanged(Qt::ApplicationState state) {
    const bool active = state == Qt::ApplicationActive;
    if (active == active_)
        return;
    active_ = active;
    if (active)
        emit willBecomeActive();
    else
        emit didResignActive();
}

} // namespace analytics
