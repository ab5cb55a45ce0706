// Renders the notice panels from the real widgets into PNG files.
// Usage: render_notice_screenshots <folder>
#include "app/AlreadyRunningPanel.h"
#include "editors/ExtensionNudgePanel.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPointer>
#include <QThread>
#include <QVariantAnimation>

#include <cstdio>

namespace {

// Each pass handles events for at most 5 ms and then sleeps 1 ms, so animations and timers advance
// without a busy loop.
void runFor(int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

// Holds a nudge's progress bar at 40 % gone, so every render is the same.
void freezeProgress(ExtensionNudgePanel* panel) {
    // Only a direct child animation is taken; without one the panel is rendered as it stands.
    // Pausing first stops it from moving on, then 4/10 of the duration sets the point, e.g. 1000
    // ms gives 400 ms.
    if (auto* progress =
            panel->findChild<QVariantAnimation*>(QString(), Qt::FindDirectChildrenOnly)) {
        progress->pause();
        progress->setCurrentTime(progress->duration() * 4 / 10);
    }
}

bool save(QWidget* panel, const QString& path) {
    const bool saved = panel->grab().save(path);
    // Each file is reported on stdout so a failed write names its image; the result feeds the exit
    // code.
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    // These must be set before QApplication starts: offscreen needs no display, and factor 2
    // renders at double resolution. Values the caller already set are kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
        qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    // A missing folder exits with 2, apart from 1 for a failed save.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(folder.path());

    // Panel timings run at 2.5 % of real time, so the short waits below let the entrances
    // progress.
    ui::FloatingNoticePanel::setTimeScaleForTesting(0.025); // entrances over quickly
    bool ok = true;

    QPointer<ExtensionNudgePanel> nudge = ExtensionNudgePanel::show(
        QStringLiteral("VS Code"), QUrl(QStringLiteral("vscode:extension/tallowbrooker.veilstone")),
        nullptr);
    runFor(40);
    freezeProgress(nudge);
    ok &= save(nudge, folder.filePath(QStringLiteral("extension-nudge-panel.png")));

    QPointer<ExtensionNudgePanel> longName = ExtensionNudgePanel::show(
        QStringLiteral("Antigravity"),
        QUrl(QStringLiteral("antigravity:extension/tallowbrooker.veilstone")), nullptr);
    runFor(40);
    freezeProgress(longName);
    ok &= save(longName, folder.filePath(QStringLiteral("extension-nudge-panel-antigravity.png")));

    QPointer<AlreadyRunningPanel> running = AlreadyRunningPanel::show(nullptr);
    runFor(60);
    ok &= save(running, folder.filePath(QStringLiteral("already-running-panel.png")));

    // A panel already deleted leaves its QPointer null, and deleting null does nothing.
    delete nudge.data();
    delete longName.data();
    delete running.data();
    // ok stays true only when all three saves succeeded.
    return ok ? 0 : 1;
}
