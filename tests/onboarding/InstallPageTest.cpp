/*
 * Tests for the onboarding installation page, run inside an InstallSandbox that supplies a scratch
 * home folder, a package file, fake editor tools written as shell scripts, and tables of installed
 * applications and tools. Most tests follow the same steps. They plant files, build an
 * OnboardingWindow whose pages are the installation page, and sort the row buttons by tag. Then
 * they click a button, wait until it is no longer busy, and check its label, tooltip, the log, the
 * settings files and the arguments each tool received. Rebuilding the page by sliding to the next
 * page is the only way a row re-reads the extension folders.
 */
#include "onboarding/InstallPage.h"
#include "onboarding/InstalledEditor.h"
#include "onboarding/OnboardingPages.h"
#include "onboarding/OnboardingWindow.h"
#include "tests/onboarding/InstallTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtPrinting.h"
#include "ui/Fonts.h"
#include "ui/GradientButtonView.h"
#include "ui/HoverButton.h"
#include "ui/Palette.h"
#include "ui/PlainButton.h"
#include "ui/Views.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QImage>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QToolTip>

#include <algorithm>
#include <functional>
#include <memory>

#include <sys/stat.h>

using namespace std::chrono_literals;
using installtest::writeFile;

namespace {

// Labels compared with HoverButton::labelText: a row starts at kInstall or kReinstall, shows
// kInstalling while a job runs, and ends at kInstalled or kRetry.
const QString kInstall = QStringLiteral("Install");
const QString kReinstall = QStringLiteral("Reinstall");
const QString kInstalling = QStringLiteral("Installing...");
const QString kInstalled = QStringLiteral("Installed");
const QString kRetry = QStringLiteral("Retry");

// The fixture takes the page's name; home, applications, tools, toolDir, flatpaks, bundle and the
// tool helpers all come from InstallSandbox.
class InstallPage : public installtest::InstallSandbox {
protected:
    // A window whose first two pages are the installation page.
    std::unique_ptr<OnboardingWindow> makeWindow() {
        // Both builders are showInstallPage, so pressing next slides to a freshly built copy of
        // the same page, which rebuild relies on.
        auto window = std::make_unique<OnboardingWindow>(
            std::array<OnboardingWindow::PageBuilder, OnboardingWindow::totalPages>{
                onboarding::showInstallPage, onboarding::showInstallPage});
        window->show();
        return window;
    }

    // The page's install buttons by tag.
    static QList<ui::HoverButton*> buttons(const OnboardingWindow& window) {
        QList<ui::HoverButton*> all = window.pageContainer()->findChildren<ui::HoverButton*>();
        // findChildren gives no useful order; sorting by tag makes index i the catalogue's i-th
        // editor, since each row's tag is its catalogue index.
        std::sort(all.begin(), all.end(), [](auto* a, auto* b) { return a->tag() < b->tag(); });
        return all;
    }

    static QStringList labels(const OnboardingWindow& window) {
        QStringList texts;
        for (ui::HoverButton* button : buttons(window))
            texts << button->labelText();
        return texts;
    }

    // The page built afresh, as when the user leaves it and comes back.
    static void rebuild(OnboardingWindow& window) {
        // The next page is built anew, so any button pointer taken before this call belongs to the
        // old page and must be fetched again afterwards.
        window.nextButtonView()->button()->click();
        // Waiting for the slide to end ensures buttons() then finds the new page's rows.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !window.isSliding(); }));
    }

    static void click(ui::HoverButton* button) { button->clickButton()->click(); }

    void addExtensionEntry(const QString& extensionsDir, const QString& name) {
        QDir(home.path()).mkpath(extensionsDir + u'/' + name);
    }

    // Catalogue entries 0 and 1 are dereferenced without a check; each test assumes the catalogue
    // holds at least two editors.
    const EditorInstallTarget vsCode = *EditorInstallTarget::at(0);
    const EditorInstallTarget cursor = *EditorInstallTarget::at(1);
};

// Sampling the middle pixel tells apart an icon taken from an application, from a picture, or
// drawn as a tile, without depending on edge antialiasing.
QColor centreOf(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// An entry counts as installed when its name starts with the exact lower-case identifier, whether
// it is a folder or a file.
TEST_F(InstallPage, ShowsOneCardPerEditorInCatalogueOrder) {
    // Installed: an entry that begins with the identifier, file or folder.
    addExtensionEntry(".cursor/extensions", "tallowbrooker.veilstone-1.2.3");
    writeFile(home.file(".antigravity/extensions/tallowbrooker.veilstone"), "");
    // Not installed: another letter case, and an extensions "folder" that is a file.
    addExtensionEntry(".vscode/extensions", "Tallowbrooker.veilstone-1.2.3");
    addExtensionEntry(".vscode/extensions", "tallowbrooker.other-0.1");
    // An extensions path that is a plain file yields no entries for that editor.
    writeFile(home.file(".windsurf/extensions"), "");

    auto window = makeWindow();
    const QList<ui::HoverButton*> rowButtons = buttons(*window);
    ASSERT_EQ(rowButtons.size(), 4);
    const QString names[] = {"VS Code", "Cursor", "Windsurf", "Antigravity"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ui::HoverButton* button = rowButtons[i];
        QWidget* card = button->parentWidget();
        EXPECT_EQ(card->parentWidget(), window->pageContainer());
        // (32, 212 − 60 i, 556, 52) from the container's bottom-left corner.
        EXPECT_EQ(card->geometry(), QRect(32, 456 - 52 - (212 - 60 * i), 556, 52));
        EXPECT_EQ(button->geometry(), QRect(444, 11, 104, 30));
        const QList<QLabel*> texts = card->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
        ASSERT_EQ(texts.size(), 1);
        EXPECT_EQ(texts[0]->text(), names[i]);
    }
    EXPECT_EQ(labels(*window), (QStringList{kInstall, kReinstall, kInstall, kReinstall}));
    for (ui::HoverButton* button : rowButtons)
        EXPECT_TRUE(button->clickButton()->isEnabled());

    // Read again on every build of the page, not watched.
    addExtensionEntry(".vscode/extensions", "tallowbrooker.veilstone-2.0.0");
    // The new folder is not noticed while the page stays up; only the rebuild below turns row 0 to
    // Reinstall.
    EXPECT_EQ(labels(*window).value(0), kInstall);
    rebuild(*window);
    EXPECT_EQ(labels(*window), (QStringList{kReinstall, kReinstall, kInstall, kReinstall}));
}

// Icon sources are tried in order: the installed application's icon, then a picture in the bundle,
// then a drawn tile. Every result is 28 by 28 device-independent points.
TEST_F(InstallPage, EditorIconIsTheApplicationsThenThePictureThenALetterTile) {
    QPixmap green(64, 64);
    green.fill(Qt::green);
    applications.installed.insert(vsCode.bundleId, QIcon(green));
    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(bundle.filePath(QStringLiteral("windsurf.jpg"))));

    const QList<onboarding::InstallPageRow> rows = onboarding::installPageRows();
    ASSERT_EQ(rows.size(), 4);
    const auto iconOf = [](const onboarding::InstallPageRow& row) {
        return onboarding::editorIcon(row.name, row.bundleId, row.resource, row.color, row.letter);
    };
    for (const auto& row : rows)
        EXPECT_EQ(iconOf(row).deviceIndependentSize(), QSizeF(28, 28)) << row.name.toStdString();

    EXPECT_EQ(centreOf(iconOf(rows[0])), QColor(Qt::green));
    const QColor picture = centreOf(iconOf(rows[2]));
    // Thresholds rather than exact red, because the picture is saved as a lossy JPEG.
    EXPECT_GT(picture.red(), 230);
    EXPECT_LT(picture.green(), 30);

    // Installed but without an icon, and no picture: the tile, in the tile
    // colour at its edge and clear outside its rounded corner.
    applications.installed.insert(vsCode.bundleId, QIcon());
    // With no usable icon and no picture for row 0, the tile is drawn. Its stroke, sampled two
    // pixels in at 2x scale, must match the tile colour within 2. The corner pixel must be fully
    // transparent.
    const QImage tile = iconOf(rows[0]).toImage();
    const QColor edge = tile.pixelColor(2, tile.height() / 2); // the 1-point stroke, at 2x
    EXPECT_LE(edge.red(), 2);
    EXPECT_NEAR(edge.green(), 0x7A, 2);
    EXPECT_NEAR(edge.blue(), 0xCC, 2);
    EXPECT_GT(edge.alphaF(), 0.6);
    EXPECT_EQ(tile.pixelColor(0, 0).alpha(), 0);
    // Two tiles differ because each row passes its own colour and letter.
    EXPECT_NE(tile, iconOf(rows[1]).toImage()); // its own colour and letter
}

// The chosen editor is the first in catalogue order that is present, whether through a desktop
// entry or only through its tool. With none present it falls back to the first catalogue entry.
TEST_F(InstallPage, InstalledEditorIsTheFirstPresentInCatalogueOrder) {
    struct Case {
        const char* what;
        QStringList desktopEntries;
        QStringList toolsOnly; // present through their tool alone
        QString expected;
    };
    const QString code = QStringLiteral("com.microsoft.VSCode");
    const QString cursorId = QStringLiteral("com.todesktop.230313mzl4w4u92");
    const QString windsurf = QStringLiteral("com.exafunction.windsurf");
    const QString antigravity = QStringLiteral("com.google.antigravity");
    const Case cases[] = {
        {"none", {}, {}, code},
        {"only Cursor", {cursorId}, {}, cursorId},
        {"Antigravity and Cursor", {antigravity, cursorId}, {}, cursorId},
        {"Windsurf by its tool", {antigravity}, {windsurf}, windsurf},
        {"all", {antigravity, windsurf, cursorId, code}, {}, code},
    };
    // One script serves every tool entry, because only its presence matters here.
    const QString anyTool = writeTool(QStringLiteral("tool"), "exit 0");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both tables are cleared per case so earlier cases leave nothing behind.
        applications.installed.clear();
        tools.clear();
        for (const QString& id : c.desktopEntries)
            applications.installed.insert(id, QIcon());
        for (const QString& id : c.toolsOnly)
            tools.insert(id, anyTool);
        EXPECT_EQ(onboarding::installedEditorBundleId(), c.expected);
    }
}

// Each missing prerequisite fails the click before any job starts. The case order mirrors the
// order the checks are expected to run: editor, tool, executable tool, then package.
TEST_F(InstallPage, ClickFailsAtOnceWhenSomethingIsMissing) {
    struct Case {
        const char* what;
        bool editor;
        bool tool;
        bool executable;
        bool package;
        const char* reason;
    };
    const Case cases[] = {
        {"editor not installed", false, false, false, true,
         "VS Code is not installed on this computer."},
        {"tool missing", true, false, false, true,
         R"(The command-line tool "code" of VS Code was not found.)"},
        {"tool not executable", true, true, false, true,
         R"(The command-line tool "code" of VS Code was not found.)"},
        {"no package in the bundle", true, true, true, false,
         "The extension package veilstone.vsix is missing from Veilstone's files."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log("com.tallowbrooker.veilstone.editors");
        applications.installed.clear();
        tools.clear();
        // Removing the package first means only cases with package set have one.
        QFile::remove(packagePath());
        QString tool;
        if (c.editor)
            applications.installed.insert(vsCode.bundleId, QIcon());
        if (c.tool) {
            tool = writeTool(QStringLiteral("code"), "exit 0");
            // Deleting the argument record lets the check below prove the tool was never run.
            QFile::remove(tool + QStringLiteral(".args"));
            if (!c.executable)
                QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            tools.insert(vsCode.bundleId, tool);
        }
        if (c.package)
            writeFile(packagePath(), kPackageBytes);

        auto window = makeWindow();
        ui::HoverButton* button = buttons(*window).value(0);
        ASSERT_TRUE(button);
        click(button);
        // Failed straight away, without passing through installing, and
        // retryable; the reason is logged and on the button.
        EXPECT_EQ(button->labelText(), kRetry);
        EXPECT_EQ(button->clickButton()->toolTip(), c.reason);
        // Exactly one warning line, carrying the same reason as the tooltip.
        EXPECT_EQ(log.lines().filter(QStringLiteral("warning: ")),
                  QStringList{QStringLiteral("warning: Installing the extension into VS Code "
                                             "failed: ") +
                              c.reason});
        EXPECT_FALSE(button->isBusy());
        EXPECT_TRUE(button->clickButton()->isEnabled());
        // No background job was counted, so the failure happened before one could start.
        EXPECT_EQ(onboarding::runningInstallations(), 0);
        if (!tool.isEmpty()) {
            EXPECT_TRUE(argumentsOf(tool).isEmpty());
        }
        // A failure in row 0 leaves the other three rows at Install.
        EXPECT_EQ(labels(*window).mid(1), (QStringList{kInstall, kInstall, kInstall}));
    }
}

// Three rounds on one button: a failing tool, a working tool with unreadable settings, then
// success, followed by a rebuild.
TEST_F(InstallPage, ClickInstallsInTheBackgroundAndShowsTheOutcome) {
    // A tool that puts the extension in place, as the editors' tools do.
    const QByteArray puts = "mkdir -p \"$HOME/.vscode/extensions/tallowbrooker.veilstone-1.0.0\"";
    const QString tool = installEditor(vsCode, "exit 1");
    auto window = makeWindow();
    ui::HoverButton* button = buttons(*window).value(0);

    // A tool that fails: installing, then retry, and the settings untouched.
    click(button);
    EXPECT_EQ(button->labelText(), kInstalling);
    EXPECT_TRUE(button->isBusy());
    // The button is disabled while busy, so a second click cannot start another job for the row.
    EXPECT_FALSE(button->clickButton()->isEnabled());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !button->isBusy(); }, 10s));
    EXPECT_EQ(button->labelText(), kRetry);
    // A failed tool leaves the settings file uncreated.
    EXPECT_FALSE(QFileInfo::exists(settingsOf(vsCode)));

    EXPECT_EQ(button->clickButton()->toolTip(), R"("code" ended with status 1.)");

    // A settings file with a comment: the extension is in place, its settings
    // are not, and the row says why.
    writeFile(settingsOf(vsCode), "{\n  // mine\n  \"editor.fontSize\": 14\n}\n");
    writeTool(QStringLiteral("code"), "exit 0");
    click(button);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !button->isBusy(); }, 10s));
    EXPECT_EQ(button->labelText(), kRetry);
    EXPECT_TRUE(button->clickButton()->toolTip().contains(
        QStringLiteral("could not be updated: unterminated object at offset 5")))
        << button->clickButton()->toolTip().toStdString();
    // Removed so the last round can write settings from scratch.
    QFile::remove(settingsOf(vsCode));

    // Retry with a tool that works: installed for good, settings written.
    writeTool(QStringLiteral("code"), checksPackage() + "\n" + puts);
    click(button);
    EXPECT_EQ(button->labelText(), kInstalling);
    // A new attempt clears the previous failure's tooltip.
    EXPECT_EQ(button->clickButton()->toolTip(), QString());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !button->isBusy(); }, 10s));
    EXPECT_EQ(button->labelText(), kInstalled);
    // Installed is final for this page: the button stays disabled until the page is rebuilt.
    EXPECT_FALSE(button->clickButton()->isEnabled());
    EXPECT_EQ(argumentsOf(tool).value(0), QStringLiteral("--install-extension"));
    EXPECT_TRUE(QFileInfo::exists(settingsOf(vsCode)));
    // The job removes any temporary copies it made.
    EXPECT_TRUE(tempEntries().isEmpty());
    EXPECT_EQ(labels(*window).mid(1), (QStringList{kInstall, kInstall, kInstall}));

    // Coming back to the page shows the extension in place.
    rebuild(*window);
    EXPECT_EQ(labels(*window).value(0), kReinstall);
}

// A failure's reason longer than a tooltip's line shows wrapped at about 400
// points, not as one line across the screen.
TEST_F(InstallPage, ALongReasonShowsWrappedInTheRowsTooltip) {
    // The message is long enough that the reason overflows a tooltip line.
    const QByteArray message = "Failed Installing Extensions: file:///tmp/veilstone.vsix "
                               "is not a valid extension package";
    installEditor(vsCode, "echo '" + message + "' >&2\nexit 1");
    auto window = makeWindow();
    ui::HoverButton* button = buttons(*window).value(0);
    click(button);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !button->isBusy(); }, 10s));
    const QString reason = button->clickButton()->toolTip();
    ASSERT_TRUE(reason.contains(QString::fromUtf8(message))) << reason.toStdString();
    // Wider than a tooltip, narrower than the screen (where Qt would wrap it).
    const qreal oneLine = QFontMetricsF(ui::systemFont(12)).horizontalAdvance(reason);
    ASSERT_GT(oneLine, 1.5 * ui::PlainButton::kToolTipWidth);
    ASSERT_LT(oneLine, QGuiApplication::primaryScreen()->geometry().width() - 40);

    QWidget* target = button->clickButton();
    const QPoint centre = target->rect().center();
    // A ToolTip help event sent straight to the button shows the tip without moving the mouse.
    QHelpEvent help(QEvent::ToolTip, centre, target->mapToGlobal(centre));
    QApplication::sendEvent(target, &help);
    QLabel* tip = nullptr;
    // QTipLabel is the class name of Qt's tooltip window; the visible one is the tip just shown.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("QTipLabel") && widget->isVisible())
            tip = qobject_cast<QLabel*>(widget);
    ASSERT_NE(tip, nullptr);
    // Hiding the tip on exit keeps it from showing up in later tests.
    const auto hide = qScopeGuard([] { QToolTip::hideText(); });
    // The extra 10 points allow for the label's margins.
    EXPECT_LE(tip->width(), ui::PlainButton::kToolTipWidth + 10) << tip->text().toStdString();
    EXPECT_GE(tip->text().count(u'\n'), 1);
    // Broken at spaces or after a path's slash, nothing lost.
    const auto words = [](QString text) { return text.remove(QRegularExpression("\\s")); };
    EXPECT_EQ(words(tip->text()), words(reason));
}

// A pipe planted as the settings file would hold the installation for good.
TEST_F(InstallPage, ASettingsFileThatIsNotARegularFileFailsTheRowWithItsReason) {
    installEditor(vsCode, "exit 0");
    auto window = makeWindow();
    ui::HoverButton* button = buttons(*window).value(0);
    const QString settings = settingsOf(vsCode);
    // The parent folder must exist before a pipe or folder can be planted at the settings path.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).path()));
    const struct {
        const char* name;
        std::function<bool()> plant;
        QString kind;
    } rows[] = {
        {"a named pipe",
         [&] { return ::mkfifo(QFile::encodeName(settings).constData(), 0644) == 0; },
         QStringLiteral("a named pipe")},
        {"a folder", [&] { return QDir().mkdir(settings); }, QStringLiteral("a folder")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(row.plant());
        // A fresh capture for each row, so each count covers only that attempt.
        LogCapture log("com.tallowbrooker.veilstone.editors");
        click(button);
        ASSERT_TRUE(testsupport::waitUntil([&] { return !button->isBusy(); }, 10s));
        EXPECT_EQ(button->labelText(), kRetry);
        const QString reason = QStringLiteral("The extension is installed, but %1 could not be "
                                              "updated: not a regular file (%2).")
                                   .arg(settings, row.kind);
        EXPECT_EQ(button->clickButton()->toolTip(), reason);
        EXPECT_EQ(log.count("warning: Installing the extension into VS Code failed: " + reason), 1);
        // The planted pipe or folder must still be there and still not a plain file.
        EXPECT_FALSE(QFileInfo(settings).isFile()) << "what was planted stays untouched";
        // Whichever was planted, one of these two calls removes it before the next row.
        QFile::remove(settings);
        QDir().rmdir(settings);
    }
}

// Only the Flatpak build is installed here. Presence comes from the flatpaks installation folder,
// and the fake flatpak command checks its arguments, where the package copy lives and its
// contents. Each check exits with its own status, so a failing tooltip shows which check failed.
TEST_F(InstallPage, EditorInstalledAsAFlatpakIsInstalledIntoThroughItsSandbox) {
    const QString appFolder = home.file(QStringLiteral(".var/app/com.visualstudio.code"));
    const QString flatpakSettings = appFolder + QStringLiteral("/config/Code/User/settings.json");
    // Only the Flatpak is installed: the package's folder does not count.
    QDir().mkpath(flatpaks.filePath(QStringLiteral("system/app/com.visualstudio.code/current")));
    // A host-side extension folder does not count for the sandboxed build, so the row still reads
    // Install.
    addExtensionEntry(".vscode/extensions", "tallowbrooker.veilstone-1.0.0");
    // The flatpak command runs the editor's tool in the sandbox, which sees
    // the application's own folder but not the host's temporary folder.
    const QString flatpak = writeTool(
        QStringLiteral("flatpak"),
        "[ \"$1 $2 $3 $4\" = 'run --command=code com.visualstudio.code --install-extension' ] "
        "|| exit 7\ncase \"$5\" in '" +
            appFolder.toUtf8() + "/cache/'*) ;; *) exit 8 ;; esac\ncmp -s \"$5\" '" +
            packagePath().toUtf8() + "' || exit 9\nmkdir -p '" + appFolder.toUtf8() +
            "/data/vscode/extensions/tallowbrooker.veilstone-1.0.0'");
    const QByteArray savedPath = qgetenv("PATH");
    // toolDir goes first on PATH so the fake flatpak is found, and the guard restores PATH even if
    // an assertion returns early.
    qputenv("PATH", toolDir.path().toUtf8() + ':' + savedPath);
    const auto restorePath = qScopeGuard([&] { qputenv("PATH", savedPath); });
    EXPECT_TRUE(onboarding::isEditorApplicationPresent(vsCode.bundleId));

    auto window = makeWindow();
    EXPECT_EQ(labels(*window).value(0), kInstall);
    ui::HoverButton* button = buttons(*window).value(0);
    click(button);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !button->isBusy(); }, 10s));
    EXPECT_EQ(button->labelText(), kInstalled) << button->clickButton()->toolTip().toStdString();
    // The sixth recorded argument follows the package path, so a reinstall overwrites an existing
    // copy.
    EXPECT_EQ(argumentsOf(flatpak).value(5), QStringLiteral("--force"));
    // Settings go into the application's own config folder, and the host path stays absent.
    EXPECT_TRUE(QFileInfo::exists(flatpakSettings));
    EXPECT_FALSE(QFileInfo::exists(settingsOf(vsCode)));
    // The package copy placed in the app's cache folder is removed afterwards.
    EXPECT_EQ(QDir(appFolder + QStringLiteral("/cache"))
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList());
    rebuild(*window);
    EXPECT_EQ(labels(*window).value(0), kReinstall);
}

// With the host package and the Flatpak build both installed, one click installs into each. Either
// one failing leaves the row at Retry.
TEST_F(InstallPage, WithBothBuildsInstalledEachIsInstalledInto) {
    // VS Code's own package (its "code" on PATH) and its Flatpak, both installed.
    const QString appFolder = home.file(QStringLiteral(".var/app/com.visualstudio.code"));
    const QString flatpakSettings = appFolder + QStringLiteral("/config/Code/User/settings.json");
    QDir().mkpath(flatpaks.filePath(QStringLiteral("user/app/com.visualstudio.code/current")));
    const QString code = writeTool(
        QStringLiteral("code"),
        checksPackage() + "\nmkdir -p \"$HOME/.vscode/extensions/tallowbrooker.veilstone-1.0.0\"");
    const QByteArray flatpakBody =
        "[ \"$1 $2 $3 $4\" = 'run --command=code com.visualstudio.code --install-extension' ] "
        "|| exit 7\ncmp -s \"$5\" '" +
        packagePath().toUtf8() + "' || exit 9\nmkdir -p '" + appFolder.toUtf8() +
        "/data/vscode/extensions/tallowbrooker.veilstone-1.0.0'";
    const QString flatpak = writeTool(QStringLiteral("flatpak"), flatpakBody);
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", toolDir.path().toUtf8() + ':' + savedPath);
    const auto restorePath = qScopeGuard([&] { qputenv("PATH", savedPath); });
    // An empty locator restores the real lookup, so "code" is found through PATH.
    onboarding::setCommandLineToolLocator({}); // the real lookup, which finds "code" on PATH

    auto window = makeWindow();
    ui::HoverButton* button = buttons(*window).value(0);
    ASSERT_EQ(button->labelText(), kInstall);
    click(button);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !button->isBusy(); }, 10s));
    EXPECT_EQ(button->labelText(), kInstalled) << button->clickButton()->toolTip().toStdString();
    EXPECT_EQ(argumentsOf(code).value(0), QStringLiteral("--install-extension"));
    EXPECT_EQ(argumentsOf(flatpak).value(5), QStringLiteral("--force"));
    for (const QString& settings : {settingsOf(vsCode), flatpakSettings}) {
        const auto loaded = editorsettings::loadEditorSettings(settings);
        EXPECT_FALSE(loaded.error) << settings.toStdString();
        // Both files receive the same full association table.
        EXPECT_EQ(loaded.settings.value(editorsettings::kAssociationsKey).toObject().size(), 91)
            << settings.toStdString();
    }
    rebuild(*window);
    EXPECT_EQ(labels(*window).value(0), kReinstall);

    // One build that fails keeps the row from counting as done, and says why.
    QFile::remove(flatpakSettings);
    writeTool(QStringLiteral("flatpak"), "echo 'sandbox broken' >&2\nexit 3");
    // The rebuild replaced the page, so the old button pointer is stale.
    button = buttons(*window).value(0);
    click(button);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !button->isBusy(); }, 10s));
    EXPECT_EQ(button->labelText(), kRetry);
    // The failing build's reason is prefixed with the build and ends with the tool's error output.
    EXPECT_EQ(button->clickButton()->toolTip(),
              R"(Flatpak build: "code" ended with status 3: sandbox broken.)");
    EXPECT_FALSE(QFileInfo::exists(flatpakSettings));
}

TEST_F(InstallPage, ToolThatNeverEndsTurnsTheButtonToRetry) {
    // A 300 ms limit against a 60-second sleep makes the timeout the only way the job can end.
    onboarding::setInstallTimeout(300ms);
    installEditor(cursor, "sleep 60");
    auto window = makeWindow();
    ui::HoverButton* button = buttons(*window).value(1);
    click(button);
    EXPECT_EQ(button->labelText(), kInstalling);
    // The page stays alive meanwhile.
    testsupport::spin(50ms);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !button->isBusy(); }, 10s));
    EXPECT_EQ(button->labelText(), kRetry);
    EXPECT_TRUE(button->clickButton()->isEnabled());
    // A timed-out job writes no settings.
    EXPECT_FALSE(QFileInfo::exists(settingsOf(cursor)));
}

// Closing a window only hides it, so its button keeps receiving the outcome. Destroying it deletes
// the button, while the job still finishes its work.
TEST_F(InstallPage, ClosingOrDestroyingTheWindowDuringAnInstallation) {
    installEditor(vsCode, "sleep 0.3");
    installEditor(cursor, "sleep 0.3");

    // Closed: the job carries on and the button shows its outcome when shown again.
    auto closed = makeWindow();
    ui::HoverButton* closedButton = buttons(*closed).value(0);
    click(closedButton);
    // close() hides the window; the button it owns stays alive and receives the result.
    closed->close();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !closedButton->isBusy(); }, 10s));
    EXPECT_EQ(closedButton->labelText(), kInstalled);

    // Destroyed: the job ends on its own and its report goes nowhere.
    auto destroyed = makeWindow();
    // QPointer turns null once the button is deleted with its window.
    QPointer<ui::HoverButton> gone = buttons(*destroyed).value(1);
    click(gone);
    EXPECT_EQ(onboarding::runningInstallations(), 1);
    destroyed.reset();
    EXPECT_TRUE(gone.isNull());
    ASSERT_TRUE(
        testsupport::waitUntil([] { return onboarding::runningInstallations() == 0; }, 10s));
    // Spinning after the job count reaches zero lets any queued report be delivered; it must not
    // touch the deleted button.
    testsupport::spin(20ms);
    // The destroyed window's job still wrote the second editor's settings and left no temporary
    // entries.
    EXPECT_TRUE(QFileInfo::exists(settingsOf(cursor)));
    EXPECT_TRUE(tempEntries().isEmpty());
}

// installEditorClicked starts nothing unless the sender is a HoverButton whose tag names a
// catalogue row.
TEST_F(InstallPage, ClicksFromOutsideARowAreIgnored) {
    installEditor(vsCode, "exit 0");
    ui::PlainButton loose;
    // A PlainButton that is not a HoverButton, and a null sender, are both ignored.
    onboarding::installEditorClicked(&loose);
    onboarding::installEditorClicked(nullptr);

    QWidget parent;
    // Tag 4 is one past the last of the four rows, so this click is out of range.
    ui::HoverButton outOfRange(&parent, QRectF(0, 0, 104, 30), false, &parent,
                               onboarding::installEditorClicked, 4);
    click(&outOfRange);
    EXPECT_EQ(outOfRange.labelText(), kInstall);
    EXPECT_EQ(onboarding::runningInstallations(), 0);
}

} // namespace
