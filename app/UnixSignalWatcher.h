// Turns SIGTERM, SIGINT and SIGHUP into a call on the main loop, through a
// socket pair, so a logout, a service stop or Ctrl-C ends the agent through
// its normal termination sequence. The signals are caught from the first
// moments of the process on: one that arrives before the main loop runs waits
// in the socket pair and is handled as soon as it does.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

class UnixSignalWatcher : public QObject {
    Q_OBJECT
public:
    // Catches the signals from now on, before any Qt object exists; call it
    // first thing in main. Later calls do nothing.
    static void catchSignals();

    // Delivers every signal caught so far and from now on, on the main loop.
    explicit UnixSignalWatcher(std::function<void(int)> onSignal, QObject* parent = nullptr);
    ~UnixSignalWatcher() override;

private:
    void drain();

    std::function<void(int)> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
};
