#include "bridge/WebSocketServer.h"

#include "bridge/WebSocketServerCore.h"

WebSocketServer::WebSocketServer(Settings settings)
    : core_(new WebSocketServerCore(settings)) {
    thread_.setObjectName(QStringLiteral("com.tallowbrooker.veilstone.ws"));
    core_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, core_, &QObject::deleteLater);

    restartTimer_.setSingleShot(true);
    restartTimer_.setTimerType(Qt::PreciseTimer);
    restartTimer_.setInterval(settings.restartDelay);
    QObject::connect(&restartTimer_, &QTimer::timeout, &restartTimer_, [this] { start(); });
    // The failure is reported from the server thread; the retry is timed here.
    QObject::connect(core_, &WebSocketServerCore::restartWanted, &restartTimer_, [this] {
        if (!stopped_)
            restartTimer_.start();
    });

    QObject::connect(core_, &WebSocketServerCore::portHeldChanged, &restartTimer_,
                     [this](bool held, qint64 otherUser) {
                         if (!onPortHeldChanged)
                             return;
                         std::optional<PortHeld> holder;
                         if (held)
                             holder = PortHeld{otherUser >= 0 ? std::optional(uid_t(otherUser))
                                                              : std::nullopt};
                         onPortHeldChanged(holder);
                     });

    thread_.start();
}

WebSocketServer::~WebSocketServer() {
    restartTimer_.stop();
    thread_.quit();
    thread_.wait();
}

void WebSocketServer::start() {
    stopped_ = false;
    restartTimer_.stop();
    // Waits for the listeners: once this returns, editors can connect.
    QMetaObject::invokeMethod(core_, &WebSocketServerCore::start, Qt::BlockingQueuedConnection);
}

void WebSocketServer::broadcast(const QString& event) {
    QMetaObject::invokeMethod(
        core_, [core = core_, event] { core->broadcast(event); }, Qt::QueuedConnection);
}

void WebSocketServer::stop() {
    stopped_ = true;
    restartTimer_.stop();
    QMetaObject::invokeMethod(core_, &WebSocketServerCore::stop, Qt::QueuedConnection);
}
