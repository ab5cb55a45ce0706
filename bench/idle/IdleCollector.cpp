// The analytics service as the idle agent meets it with a network: answers
// every request at once with 200 and an empty object, as the service does
// when it takes a batch. Prints its port, then serves until it is killed.
// bench/idle_agent.sh points the agent at it.
#include "tests/support/LocalHttpCollector.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testsupport::LocalHttpCollector collector;
    if (!collector.listen())
        return 1;
    collector.setResponseBody("{}");
    std::printf("%u\n", unsigned(collector.port()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
