// From a start of the built agent until its bridge port accepts a
// connection, beside many idle processes, against the same for a bare Qt
// application that listens on the port (idle_timers_app --listen), started
// in turns. The agent runs as a user's login start would: a home of its own
// (its first start, which shows the agreement, is not counted), the
// offscreen platform, every service address closed. Run it where only these
// processes run and no other program holds the port, for instance in
// `unshare --pid --fork --mount-proc --net` after `ip link set lo up`:
//   start_to_port [idle processes] [starts of each]   (default: 10000 10)
#include "bench/support/IdleProcesses.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr quint16 kPort = 39271;

bool accepts() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Milliseconds from start() until the port accepts; -1 after 10 s.
template <typename Start> double untilAccepting(Start start) {
    QElapsedTimer clock;
    clock.start();
    start();
    while (!accepts()) {
        if (clock.elapsed() > 10000)
            return -1;
        ::usleep(500);
    }
    return double(clock.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const size_t n = ms.size();
    return n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
}

QString describe(const std::vector<double>& ms) {
    return QStringLiteral("median %1 ms, worst %2 ms")
        .arg(median(ms), 0, 'f', 1)
        .arg(*std::max_element(ms.begin(), ms.end()), 0, 'f', 1);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const int processes = args.value(1, QStringLiteral("10000")).toInt();
    const int starts = args.value(2, QStringLiteral("10")).toInt();
    const QString bare = QFileInfo(testsupport::agentExecutable()).absolutePath() +
                         QStringLiteral("/bench/idle/idle_timers_app");

    const std::vector<pid_t> idle = bench::startIdleProcesses(processes);

    QTemporaryDir home;
    testsupport::AgentProcess agent(home.path()); // holds the port's lock throughout
    if (accepts()) {
        std::fprintf(stderr, "another program listens on port %u\n", kPort);
        return 1;
    }
    const auto stopAgent = [&] { agent.stop(SIGTERM); };
    // The first start shows the agreement and writes the agent's files.
    untilAccepting([&] { agent.start(); });
    testsupport::spin(std::chrono::seconds(2));
    stopAgent();

    std::vector<double> agentMs, bareMs;
    for (int i = 0; i < starts; ++i) {
        agentMs.push_back(untilAccepting([&] { agent.start(); }));
        testsupport::spin(std::chrono::seconds(1)); // its first pass done
        stopAgent();

        QProcess floor;
        QProcessEnvironment environment = agent.environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        floor.setProcessEnvironment(environment);
        bareMs.push_back(untilAccepting([&] {
            floor.start(bare, {QStringLiteral("--listen"), QString::number(kPort)});
        }));
        floor.terminate();
        floor.waitForFinished();
        if (agentMs.back() < 0 || bareMs.back() < 0) {
            std::fprintf(stderr, "a start did not accept within 10 s:\n%s\n%s\n",
                         qPrintable(agent.output()), floor.readAll().constData());
            return 1;
        }
    }
    std::printf("%zu idle processes, %d starts of each:\n", idle.size(), starts);
    std::printf("  agent start -> port accepting   %s\n", qPrintable(describe(agentMs)));
    std::printf("  bare Qt application with a listener   %s\n", qPrintable(describe(bareMs)));
    std::printf("  agent / bare (medians): %.2f\n", median(agentMs) / median(bareMs));

    bench::stopProcesses(idle);
    return 0;
}
