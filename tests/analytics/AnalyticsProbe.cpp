// Runs a piece of the analytics client in a process of its own, for tests of
// what only a fresh process or a whole run shows:
//   analytics_probe locale
//     prints the payload's locale values as a new process reads them, one a
//     line: locale, region, app language, preferred language;
//   analytics_probe defer <suite> <key> <value>
//     sets a deferred value in the suite under $HOME and quits through the
//     event loop, as the agent does;
//   analytics_probe library <service URL>
//     uses the client as a library does, without any Qt application object:
//     initialises it, sends one signal and returns from main.
#include "analytics/DefaultSignalPayload.h"
#include "analytics/DefaultsSuite.h"
#include "analytics/SignalHarbor.h"
#include "analytics/SystemFacts.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "library") == 0) {
        auto config = std::make_shared<analytics::TelemetryManagerConfiguration>(
            QStringLiteral("3F0B7C2A-91D4-4E6B-A8C5-D27E0F19B4A6"), std::nullopt,
            QUrl(QString::fromLocal8Bit(argv[2])));
        analytics::SignalHarbor::initialize(config);
        analytics::SignalHarbor::signal(QStringLiteral("fromALibrary"));
        std::printf("returning from main\n");
        std::fflush(stdout);
        return 0;
    }
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.value(0) == QLatin1String("locale")) {
        const analytics::SystemFacts facts = analytics::SystemFacts::current();
        using analytics::DefaultSignalPayload;
        for (const QString& value :
             {facts.localeIdentifier, DefaultSignalPayload::region(facts),
              DefaultSignalPayload::appLanguage(facts),
              DefaultSignalPayload::preferredLanguage(facts.preferredLanguages)})
            std::printf("%s\n", qPrintable(value));
        return 0;
    }
    if (arguments.value(0) == QLatin1String("defer") && arguments.size() == 4) {
        analytics::DefaultsSuite::open(arguments[1])->setValueDeferred(arguments[2], arguments[3]);
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        return QCoreApplication::exec();
    }
    std::fprintf(stderr, "usage: analytics_probe locale | defer <suite> <key> <value> | "
                         "library <service URL>\n");
    return 2;
}
