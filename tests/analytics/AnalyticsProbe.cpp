// Runs a piece of the analytics client in a process of its own, for tests of
// what only a fresh process or a whole run shows:
//   analytics_probe locale
//     prints the payload's locale values as a new process reads them, one a
//     line: locale, region, app language, preferred language;
//   analytics_probe defer <suite> <key> <value>
//     sets a deferred value in the suite under $HOME and quits through the
//     event loop, as the agent does.
#include "analytics/DefaultSignalPayload.h"
#include "analytics/DefaultsSuite.h"
#include "analytics/SystemFacts.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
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
    std::fprintf(stderr, "usage: analytics_probe locale | defer <suite> <key> <value>\n");
    return 2;
}
