#include "onboarding/InstallPage.h"

#include "editors/EditorBuilds.h"
#include "editors/EditorCatalogue.h"
#include "onboarding/BundleResources.h"
#include "onboarding/EditorCommandLineTools.h"
#include "onboarding/ExtensionInstallation.h"
#include "onboarding/InstalledEditor.h"
#include "onboarding/OnboardingPages.h"
#include "onboarding/OnboardingWindow.h"
#include "onboarding/PageHelpers.h"
#include "platform/Folders.h"
#include "platform/InstalledApplications.h"
#include "platform/Logging.h"
#include "ui/Fonts.h"
#include "ui/HoverButton.h"
#include "ui/Palette.h"
#include "ui/PlainButton.h"
#include "ui/Views.h"

#include <QPainter>
#include <QStandardPaths>

namespace onboarding {
namespace {

constexpr qreal kIconSide = 28;
constexpr qreal kPixelRatio = 2.0;

QPixmap letterTile(const QColor& color, const QString& letter) {
    QPixmap tile(QSize(int(kIconSide * kPixelRatio), int(kIconSide * kPixelRatio)));
    tile.setDevicePixelRatio(kPixelRatio);
    tile.fill(Qt::transparent);
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF bounds(0, 0, kIconSide, kIconSide);
    painter.setPen(QPen(ui::withAlpha(color, 0.6), 1.0));
    painter.setBrush(ui::withAlpha(color, 0.2));
    painter.drawRoundedRect(bounds.adjusted(1, 1, -1, -1), 7, 7);
    painter.setPen(color);
    painter.setFont(ui::systemFont(14, QFont::Bold));
    painter.drawText(bounds, Qt::AlignCenter, letter);
    return tile;
}

// How a click installs into one build of an editor: the program run with its
// leading arguments, where the package copy goes, the settings file edited,
// and the build's name for a failure's reason.
struct Installer {
    QString program;
    QStringList arguments;
    QString temporaryFolder;
    QString settingsFile;
    QString build;
};

std::optional<EditorInstallTarget> targetOf(const QString& bundleId) {
    const auto& rows = editors::catalogue();
    for (qsizetype index = 0; index < rows.size(); ++index)
        if (rows[index].bundleId == bundleId)
            return EditorInstallTarget::at(index);
    return std::nullopt;
}

// A failure found before the installation starts: logged, and said on the
// row's "Retry" button.
void showFailure(ui::HoverButton* button, const QString& editorName, const QString& reason) {
    qCWarning(lcEditors).noquote() << failureLogLine(editorName, reason);
    button->showFailed();
    button->clickButton()->setToolTip(reason);
}

} // namespace

QList<InstallPageRow> installPageRows() {
    QList<InstallPageRow> rows;
    for (const editors::CatalogueRow& row : editors::catalogue())
        rows << InstallPageRow{row.name,         row.bundleId,
                               row.iconResource, ui::colorFromHex(row.tileColour),
                               row.tileLetter,   row.extensionsDir};
    return rows;
}

QPixmap editorIcon(const QString&, const std::optional<QString>& bundleId,
                   const std::optional<QString>& resourceName, const QColor& fallbackColor,
                   const QString& fallbackLetter) {
    const QSize size{int(kIconSide), int(kIconSide)};
    if (bundleId) {
        platform::InstalledApplications& applications = platform::InstalledApplications::shared();
        if (const auto application = applications.find(*bundleId)) {
            const QPixmap icon = applications.icon(*application).pixmap(size, kPixelRatio);
            if (!icon.isNull())
                return icon;
        }
    }
    if (resourceName) {
        const QPixmap picture = ui::loadPicture(findPicture(*resourceName, QStringLiteral("jpg")),
                                                QSizeF(size), kPixelRatio);
        if (!picture.isNull())
            return picture;
    }
    return letterTile(fallbackColor, fallbackLetter);
}

bool isExtensionInstalledForEditor(const QString& bundleId) {
    const std::optional<editors::CatalogueRow> row = editors::catalogueRow(bundleId);
    const std::optional<EditorInstallTarget> target = targetOf(bundleId);
    if (!row || !target)
        return false;
    return editors::isExtensionInstalledInAll(
        editors::installedBuilds(*row, isExecutableFile(findCommandLineTool(*target)),
                                 platform::folders::home()),
        editors::listFolder);
}

// One installer for each build of the editor installed here: its own package
// through its command-line tool, its Flatpak through the flatpak command. Empty,
// with the reason, when a build's command cannot be found.
QList<Installer> installersFor(const EditorInstallTarget& target, QString& missing) {
    const QString home = platform::folders::home();
    const std::optional<editors::CatalogueRow> row = editors::catalogueRow(target.bundleId);
    if (!row)
        return {};
    const QString tool = findCommandLineTool(target);
    const bool packageTool = isExecutableFile(tool);
    QList<Installer> installers;
    for (const editors::EditorBuild& build : editors::installedBuilds(*row, packageTool, home)) {
        if (build.kind == editors::EditorBuild::Kind::package) {
            if (!packageTool) {
                missing = QStringLiteral("The command-line tool \"%1\" of %2 was not found.")
                              .arg(commandName(target), row->name);
                return {};
            }
            installers << Installer{tool,
                                    {},
                                    platform::folders::temp(),
                                    build.settingsFile,
                                    QStringLiteral("Package build")};
            continue;
        }
        // A Flatpak build runs its tool inside its sandbox, which sees the
        // application's own folder under ~/.var/app but not the host's /tmp.
        const QString flatpak = QStandardPaths::findExecutable(QStringLiteral("flatpak"));
        if (flatpak.isEmpty()) {
            missing = QStringLiteral("The flatpak command, which runs the Flatpak of %1, was not "
                                     "found.")
                          .arg(row->name);
            return {};
        }
        installers << Installer{
            flatpak,
            {QStringLiteral("run"), QStringLiteral("--command=") + commandName(target),
             build.flatpakAppId},
            home + QStringLiteral("/.var/app/") + build.flatpakAppId + QStringLiteral("/cache"),
            build.settingsFile,
            QStringLiteral("Flatpak build")};
    }
    return installers;
}

void installEditorClicked(QObject* sender) {
    ui::HoverButton* button = ui::HoverButton::owning(sender);
    if (!button)
        return;
    const std::optional<EditorInstallTarget> target = EditorInstallTarget::at(button->tag());
    if (!target)
        return;
    const QString name = editors::catalogueRow(target->bundleId)->name;

    // Everything that can be checked at once is, before the button changes.
    if (!isEditorApplicationPresent(target->bundleId)) {
        showFailure(button, name,
                    QStringLiteral("%1 is not installed on this computer.").arg(name));
        return;
    }
    QString missing;
    const QList<Installer> installers = installersFor(*target, missing);
    if (installers.isEmpty()) {
        showFailure(button, name, missing);
        return;
    }
    const QString package = findExtensionPackage();
    if (package.isEmpty()) {
        showFailure(button, name,
                    QStringLiteral("The extension package %1 is missing from Veilstone's files.")
                        .arg(QLatin1String(kExtensionPackageName)));
        return;
    }

    button->showInstalling();
    button->clickButton()->setToolTip(QString());
    // The report goes to the button, and is dropped when the button has gone
    // with its page or its window.
    QList<InstallRequest> requests;
    for (const Installer& installer : installers)
        requests << InstallRequest{package,
                                   installer.program,
                                   *target,
                                   installer.temporaryFolder,
                                   installer.arguments,
                                   installer.settingsFile,
                                   installer.build};
    startInstallations(requests, button, [button](const InstallOutcome& outcome) {
        if (outcome.result == InstallResult::Installed) {
            button->showInstalled();
            return;
        }
        button->showFailed();
        button->clickButton()->setToolTip(outcome.reason);
    });
}

void showInstallPage(OnboardingWindow& window) {
    QWidget* page = window.pageContainer();
    addGlowOrb(page, 60, 156, 500, 300, 0.08);
    addSectionLabel(page, QStringLiteral("SETUP"), kSectionLabelX, kSectionLabelY);
    ui::makeLabel(page, QRectF(32, 362, 400, 52), QStringLiteral("Install"),
                  ui::systemFont(48, QFont::Black), Qt::white);
    ui::makeLabel(page, QRectF(32, 314, 400, 52), QStringLiteral("Extension"),
                  ui::systemFont(48, QFont::Black), ui::kOrangeLight());

    const QList<InstallPageRow> rows = installPageRows();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const InstallPageRow& row = rows[i];
        auto* card = new ui::LayerView(page, QRectF(32, 212 - 60 * qreal(i), 556, 52),
                                       ui::LayerStyle{ui::white(0.04), 14, 1, ui::white(0.08)});
        card->setObjectName(QStringLiteral("editorCard"));

        auto* icon = new ui::ImageView(card, QRectF(16, 12, kIconSide, kIconSide));
        icon->setLayerStyle(ui::LayerStyle{Qt::transparent, 6, 0, {}});
        icon->setPixmap(editorIcon(row.name, row.bundleId, row.resource, row.color, row.letter));

        ui::makeLabel(card, QRectF(54, 16, 200, 20), row.name, ui::systemFont(15, QFont::DemiBold),
                      Qt::white);

        new ui::HoverButton(
            card, QRectF(444, 11, 104, 30), isExtensionInstalledForEditor(*row.bundleId), &window,
            [](ui::PlainButton* sender) { installEditorClicked(sender); }, int(i));
    }
}

} // namespace onboarding
