#include "app/StatusMenu.h"

#include "app/StatusIcons.h"
#include "bridge/WebSocketServer.h"
#include "platform/Alerts.h"
#include "platform/Desktop.h"
#include "platform/Display.h"
#include "platform/Logging.h"
#include "platform/TrayColors.h"
#include "platform/Updater.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>

using platform::LoginItemStatus;

namespace {

const QString kStatusMonitoring = QStringLiteral("Status: Monitoring");
const QString kStatusRecording = QStringLiteral("Status: Recording Detected!");
const QString kLaunchAtLogin = QStringLiteral("Launch at Login");

} // namespace

StatusMenu::StatusMenu(LaunchAtLoginManager& launchAtLogin, QObject* parent)
    : QObject(parent)
    , launchAtLogin_(launchAtLogin) {
}

StatusMenu::~StatusMenu() {
    if (statusItem_)
        statusItem_->setContextMenu(nullptr);
}

void StatusMenu::setUpdater(platform::Updater* updater) {
    updater_ = updater;
}

QAction* StatusMenu::addRow(const QString& title, void (StatusMenu::*action)()) {
    QAction* row = menu_->addAction(title);
    if (action)
        connect(row, &QAction::triggered, this, action);
    return row;
}

void StatusMenu::setupStatusBar() {
    if (menu_)
        return;

    statusItem_ = new QSystemTrayIcon(this);
    statusItem_->setToolTip(QStringLiteral("Veilstone"));

    menu_ = std::make_unique<QMenu>();
    menu_->setAccessibleName(QStringLiteral("Veilstone"));
    // The application hears of a new theme (ApplicationPaletteChange), the
    // tray of new colours.
    QCoreApplication::instance()->installEventFilter(this);
    connect(&platform::TrayColors::shared(), &platform::TrayColors::changed, this, [this] {
        if (!recording_)
            applyIcon();
    });
    connect(menu_.get(), &QMenu::aboutToShow, this, &StatusMenu::refreshLaunchAtLoginMenuItems);

    statusMenuItem_ = addRow(kStatusMonitoring, nullptr);
    statusMenuItem_->setEnabled(false);
    statusSeparator_ = menu_->addSeparator();
    bridgePortMenuItem_ = new QAction(menu_.get());
    bridgePortMenuItem_->setEnabled(false);
    applyBridgePortRow();
    addRow(QStringLiteral("About Veilstone..."), &StatusMenu::showOnboarding);
    addRow(QStringLiteral("Supported Apps..."), &StatusMenu::openSupportedApps);
    launchAtLoginMenuItem_ = addRow(kLaunchAtLogin, &StatusMenu::toggleLaunchAtLogin);
    launchAtLoginMenuItem_->setCheckable(true);
    launchAtLoginSettingsMenuItem_ = addRow(QStringLiteral("Finish Enabling in System Settings…"),
                                            &StatusMenu::openLaunchAtLoginSettings);
    checkForUpdatesMenuItem_ =
        addRow(QStringLiteral("Check for Updates…"), &StatusMenu::checkForUpdates);
    // Decided once: the row does not follow the updater afterwards.
    checkForUpdatesMenuItem_->setEnabled(updater_ && updater_->canCheckForUpdates());
    menu_->addSeparator();
    QAction* quitRow = addRow(QStringLiteral("Quit Veilstone"), &StatusMenu::quit);
    quitRow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    statusItem_->setContextMenu(menu_.get());
    // Trays that send a plain click instead of opening the menu themselves.
    connect(statusItem_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger && !menu_->isVisible())
                    menu_->popup(QCursor::pos());
            });

    updateStatusIcon(false);
    refreshLaunchAtLoginMenuItems();

    // On a desktop the icon is shown also while no tray exists yet: Qt adds it
    // when a tray appears, as happens when the agent starts at login before
    // the panel. Display-less platforms never get one.
    if (platform::hasDisplay())
        statusItem_->show();
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        static bool logged = false;
        if (!logged)
            qCInfo(lcApp) << "No system tray available; running without a tray icon";
        logged = true;
    }
}

void StatusMenu::applyIcon() {
    if (!statusItem_)
        return;
    if (recording_) {
        statusItem_->setIcon(statusicons::recordingIcon());
        return;
    }
    // The panel's colour is not the application's: a tray that names its
    // foreground colour decides the ink.
    const std::optional<QColor> trayInk = platform::TrayColors::shared().foreground();
    statusItem_->setIcon(
        statusicons::idleIcon(statusicons::templateInk(QGuiApplication::palette(), trayInk)));
}

void StatusMenu::updateStatusIcon(bool recording) {
    recording_ = recording;
    applyIcon();
    if (statusMenuItem_)
        statusMenuItem_->setText(recording ? kStatusRecording : kStatusMonitoring);
    updateDetectedAppsMenu();
}

void StatusMenu::updateDetectedAppsMenu() {
    if (!menu_)
        return;
    for (QAction* row : menu_->actions()) {
        if (row->data() == QVariant(kDetectedAppTag)) {
            menu_->removeAction(row);
            delete row;
        }
    }
    const QStringList names = displayedApps ? displayedApps() : QStringList();
    if (names.isEmpty())
        return;
    const qsizetype statusIndex = menu_->actions().indexOf(statusMenuItem_);
    for (qsizetype i = 0; i < names.size(); ++i) {
        // A lone '&' would turn the next letter into a mnemonic.
        QString title = QStringLiteral("  ") + names.at(i);
        title.replace(QLatin1Char('&'), QLatin1String("&&"));
        auto* row = new QAction(title, menu_.get());
        row->setEnabled(false);
        row->setData(kDetectedAppTag);
        const QList<QAction*> rows = menu_->actions();
        const qsizetype at = statusIndex + 1 + i;
        menu_->insertAction(at < rows.size() ? rows.at(at) : nullptr, row);
    }
}

void StatusMenu::refreshLaunchAtLoginMenuItems() {
    if (!launchAtLoginMenuItem_ || !launchAtLoginSettingsMenuItem_)
        return;
    launchAtLoginMenuItem_->setText(kLaunchAtLogin);
    const LoginItemStatus status = launchAtLogin_.serviceStatus();
    launchAtLoginMenuItem_->setChecked(status == LoginItemStatus::enabled ||
                                       status == LoginItemStatus::requiresApproval);
    launchAtLoginSettingsMenuItem_->setVisible(status == LoginItemStatus::requiresApproval);
}

void StatusMenu::setBridgePortHeld(bool held, bool byAnotherUser) {
    bridgePortHeld_ = held;
    bridgePortHeldByAnotherUser_ = held && byAnotherUser;
    applyBridgePortRow();
}

void StatusMenu::applyBridgePortRow() {
    if (!bridgePortMenuItem_)
        return;
    const QString port = QString::number(WebSocketServer::kPort);
    bridgePortMenuItem_->setText(
        bridgePortHeldByAnotherUser_
            ? QStringLiteral("Editor bridge blocked: another user holds port %1").arg(port)
            : QStringLiteral("Editor bridge blocked: port %1 is in use").arg(port));
    // Last before the separator, so detected applications stay right under
    // the status line.
    const bool inMenu = menu_->actions().contains(bridgePortMenuItem_);
    if (bridgePortHeld_ && !inMenu)
        menu_->insertAction(statusSeparator_, bridgePortMenuItem_);
    else if (!bridgePortHeld_ && inMenu)
        menu_->removeAction(bridgePortMenuItem_);
}

void StatusMenu::showOnboarding() {
    if (onShowOnboarding)
        onShowOnboarding();
}

void StatusMenu::openSupportedApps() {
    platform::Desktop::shared().openUrl(
        QUrl(QString::fromLatin1(kProductSite) + QStringLiteral("#supported-apps")));
}

void StatusMenu::toggleLaunchAtLogin() {
    const LoginItemStatus status = launchAtLogin_.serviceStatus();
    const LaunchAtLoginResult result =
        status == LoginItemStatus::enabled || status == LoginItemStatus::requiresApproval
            ? launchAtLogin_.disable()
            : launchAtLogin_.enable();
    refreshLaunchAtLoginMenuItems();
    if (!result.succeeded())
        showLaunchAtLoginErrorAlert(result.error());
    else if (result.state() == LaunchAtLoginState::requiresApproval)
        showLaunchAtLoginApprovalAlert();
}

void StatusMenu::openLaunchAtLoginSettings() {
    launchAtLogin_.openSystemSettings();
}

void StatusMenu::checkForUpdates() {
    if (updater_)
        updater_->checkForUpdates();
}

void StatusMenu::quit() {
    if (onQuit)
        onQuit();
}

void StatusMenu::showLaunchAtLoginErrorAlert(const platform::LoginItemError& error) {
    platform::Alert alert;
    alert.style = platform::Alert::Style::Warning;
    alert.messageText = QStringLiteral("Couldn't Update Launch at Login");
    alert.informativeText = error.description;
    alert.buttons = {QStringLiteral("OK")};
    platform::Alerts::shared().runModal(alert);
}

void StatusMenu::showLaunchAtLoginApprovalAlert() {
    platform::Alert alert;
    alert.style = platform::Alert::Style::Informational;
    alert.messageText = QStringLiteral("Finish Enabling Launch at Login");
    alert.informativeText = QStringLiteral("Veilstone asked macOS to start it at login, but "
                                           "System Settings still needs your approval in Login "
                                           "Items.");
    alert.buttons = {QStringLiteral("Open Login Items"), QStringLiteral("Not Now")};
    if (platform::Alerts::shared().runModal(alert) == 0)
        launchAtLogin_.openSystemSettings();
}

bool StatusMenu::eventFilter(QObject* watched, QEvent* event) {
    // The idle icon is drawn in the panel's ink; follow a change of theme.
    if (event->type() == QEvent::ApplicationPaletteChange &&
        watched == QCoreApplication::instance() && !recording_)
        applyIcon();
    return QObject::eventFilter(watched, event);
}
