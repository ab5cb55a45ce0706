// Saves pictures of the first-run windows, drawn by the real widgets, into the
// folder given as the first argument (default docs/screenshots).
#include "onboarding/BundleResources.h"
#include "onboarding/CodeDemo.h"
#include "onboarding/EULAWindow.h"
#include "onboarding/HowItWorksDiagram.h"
#include "onboarding/OnboardingWindow.h"
#include "platform/InstalledApplications.h"
#include "platform/fakes/FakeInstalledApplications.h"
#include "ui/GradientButtonView.h"
#include "ui/HoverButton.h"
#include "ui/PlainButton.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTextStream>

#include <functional>

namespace {

void settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Runs the event loop until ready() holds (at most 20 s).
void settleUntil(const std::function<bool()>& ready) {
    QElapsedTimer timer;
    timer.start();
    while (!ready() && timer.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Waits until the page's animation has counted to at least `ticks`.
template <typename Animation> std::function<bool()> counted(OnboardingWindow& window, int ticks) {
    return [&window, ticks] {
        const auto* animation = window.pageContainer()->findChild<Animation*>();
        return animation && animation->ticks() >= ticks;
    };
}

bool save(QWidget& window, const QString& path, const std::function<bool()>& ready = {}) {
    window.show();
    settle(700); // past the entrance
    if (ready) {
        settleUntil(ready);
        settle(500); // the last fade ends
    }
    const bool saved = window.grab().save(path);
    QTextStream(stdout) << (saved ? "wrote " : "could not write ") << path << '\n';
    return saved;
}

// The installation page with VS Code just installed, Cursor installing and the
// extension already in Windsurf; editors drawn as their letter tiles.
bool saveInstallPage(const QString& path) {
    QTemporaryDir home;
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    QDir(home.path()).mkpath(QStringLiteral(".windsurf/extensions/tallowbrooker.veilstone-1.0.0"));
    platform::FakeInstalledApplications noApplications;
    platform::InstalledApplications::setShared(&noApplications);

    OnboardingWindow window;
    window.show();
    settle(700);
    for (int page = 0; page < 2; ++page) {
        window.nextButtonView()->button()->click();
        settle(400);
    }
    for (ui::HoverButton* button : window.pageContainer()->findChildren<ui::HoverButton*>()) {
        if (button->tag() == 0)
            button->showInstalled();
        if (button->tag() == 1)
            button->showInstalling();
    }
    const bool saved = save(window, path);
    platform::InstalledApplications::setShared(nullptr);
    qputenv("HOME", savedHome);
    return saved;
}

// Leads the onboarding window on to a later page, waiting out each slide.
void goToPage(OnboardingWindow& window, int page) {
    while (window.currentPage() < page) {
        window.nextButtonView()->button()->click();
        while (window.isSliding())
            QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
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
    bool ok = save(eula, QDir(folder).filePath("eula-window.png")) &&
              saveInstallPage(QDir(folder).filePath("onboarding-install-page.png"));

    // The welcome page's demo once the values have blurred, and the
    // how-it-works diagram with the recording on and the panels blurred.
    {
        OnboardingWindow pages;
        ok = save(pages, QDir(folder).filePath("onboarding-welcome.png"),
                  counted<onboarding::CodeDemoAnimation>(pages, 28)) &&
             ok;
        goToPage(pages, 1);
        ok = save(pages, QDir(folder).filePath("onboarding-how-it-works.png"),
                  counted<onboarding::HowItWorksAnimation>(pages, 57)) &&
             ok;
    }

    const std::pair<int, const char*> laterPages[] = {
        {3, "onboarding-browser-extension.png"},
        {4, "onboarding-all-set.png"},
        {5, "onboarding-tray-icon.png"},
    };
    OnboardingWindow onboarding;
    for (const auto& [page, name] : laterPages) {
        goToPage(onboarding, page);
        ok = save(onboarding, QDir(folder).filePath(name)) && ok;
    }
    return ok ? 0 : 1;
}
