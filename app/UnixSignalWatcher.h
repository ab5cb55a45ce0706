// Turns SIGTERM, SIGINT and SIGHUP into a call on the main loop, through a
// socket pair, so a logout, a service stop or Ctrl-C ends the agent through
// its normal termination sequence.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

class UnixSignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit UnixSignalWatcher(std::function<void(int)> onSignal, QObject* parent = nullptr);
    ~UnixSignalWatcher() override;

private:
    void drain();

    std::function<void(int)> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
};
