// The floor for the idle agent: a Qt application that does nothing but run a
// 0.5 s and a 3 s timer. bench/idle_agent.sh measures it beside the agent.
// With --listen PORT it also listens on that loopback port, the floor of
// the agent's start until its bridge accepts (start_to_port).
#include <QApplication>
#include <QHostAddress>
#include <QTcpServer>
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
    QTcpServer server;
    const QStringList arguments = QApplication::arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--listen")); at > 0)
        server.listen(QHostAddress::LocalHost, quint16(arguments.value(at + 1).toUInt()));
    return QApplication::exec();
}
