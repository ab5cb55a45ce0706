// Prints the locale values of the default payload as a freshly started
// process of this desktop reads them, one per line: locale, region, app
// language, preferred language. For PayloadTest, which runs it with its own
// locale variables.
#include "analytics/DefaultSignalPayload.h"
#include "analytics/SystemFacts.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const analytics::SystemFacts facts = analytics::SystemFacts::current();
    using analytics::DefaultSignalPayload;
    for (const QString& value : {facts.localeIdentifier, DefaultSignalPayload::region(facts),
                                 DefaultSignalPayload::appLanguage(facts),
                                 DefaultSignalPayload::preferredLanguage(facts.preferredLanguages)})
        std::printf("%s\n", qPrintable(value));
    return 0;
}
