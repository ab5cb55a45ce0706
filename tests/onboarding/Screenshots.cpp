// Saves pictures of the first-run windows, drawn by the real widgets, into the
// folder given as the first argument (default docs/screenshots).
#include "onboarding/BundleResources.h"
#include "onboarding/EULAWindow.h"
#include "onboarding/OnboardingWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTextStream>

namespace {

void settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool save(QWidget& window, const QString& path) {
    window.show();
    settle(700); // past the entrance
    const bool saved = window.grab().save(path);
    QTextStream(stdout) << (saved ? "wrote " : "could not write ") << path << '\n';
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString folder =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    QDir().mkpath(folder);
    // Pictures and texts straight from the source tree's resources.
    const QString resources = QStringLiteral(VEILSTONE_SOURCE_RESOURCES);
    onboarding::setResourceBundleLocator([resources] { return resources; });

    EULAWindow eula;
    OnboardingWindow onboarding;
    const bool ok = save(eula, QDir(folder).filePath("eula-window.png")) &&
                    save(onboarding, QDir(folder).filePath("onboarding-shell.png"));
    return ok ? 0 : 1;
}
