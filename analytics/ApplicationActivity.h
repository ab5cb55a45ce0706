// Tells the analytics client when the agent stops or starts being the active
// application: the application's state moving away from active is a resign,
// moving back to active a return. The shared instance follows the Qt
// application's state and lives on the main thread; its signals arrive there.
#pragma once

#include <QObject>

namespace analytics {

class ApplicationActivity final : public QObject {
    Q_OBJECT
public:
    // The one instance, made on first use from any thread.
    static ApplicationActivity* shared();

    // Moves receiver to the main thread (where the activity signals arrive)
    // and has its two handlers called there for as long as it lives.
    template <typename Receiver>
    static void observe(Receiver* receiver, void (Receiver::*onResign)(),
                        void (Receiver::*onBecome)()) {
        moveToMainThread(receiver);
        connect(shared(), &ApplicationActivity::didResignActive, receiver, onResign);
        connect(shared(), &ApplicationActivity::willBecomeActive, receiver, onBecome);
    }

public slots:
    // Takes a new application state; the Qt application's changes come here,
    // and tests call it to play one.
    void applicationStateChanged(Qt::ApplicationState state);

signals:
    // The application stopped being the active one.
    void didResignActive();
    // The application is becoming the active one.
    void willBecomeActive();

private:
    ApplicationActivity();
    static void moveToMainThread(QObject* object);
    bool active_ = false;
};

} // namespace analytics
