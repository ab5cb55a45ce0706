// The floor for the idle agent: a Qt application that does nothing but run a
// 0.5 s and a 3 s timer. bench/idle_agent.sh measures it beside the agent.
#include <QApplication>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    int ticks = 0;
    QTimer fast;
    QObject::connect(&fast, &QTimer::timeout, [&ticks] { ++ticks; });
    fast.start(500);
    QTimer slow;
    QObject::connect(&slow, &QTimer::timeout, [&ticks] { ++ticks; });
    slow.start(3000);
    return QApplication::exec();
}
