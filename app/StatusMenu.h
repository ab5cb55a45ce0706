// The tray icon and its menu: a status line, the detected capture
// applications under it, and the agent's commands (about, supported apps,
// launch at login, updates, quit). The delegate owns one and drives it from
// the detector.
#pragma once

#include "app/LaunchAtLoginManager.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace platform {
class Updater;
}

class StatusMenu : public QObject {
    Q_OBJECT
public:
    // QAction::data() of the detected-application rows; no other row has it.
    static constexpr int kDetectedAppTag = 100;
    static constexpr const char* kProductSite = "https://veilstone.tallowbrooker.com/";

    explicit StatusMenu(LaunchAtLoginManager& launchAtLogin, QObject* parent = nullptr);
    ~StatusMenu() override;

    // The detector's displayedApps, read whenever the rows are rebuilt.
    std::function<QStringList()> displayedApps;
    // "About Veilstone...".
    std::function<void()> onShowOnboarding;
    // "Quit Veilstone".
    std::function<void()> onQuit = [] { QCoreApplication::quit(); };

    // The updater behind "Check for Updates…"; set before setupStatusBar().
    // Without one the row stays disabled.
    void setUpdater(platform::Updater* updater);

    // Kept for the launch order only: Qt's text fields and editors already
    // answer cut, copy, paste and select all (Ctrl+X, C, V, A) themselves, so
    // the agent, which has no menu bar, installs nothing.
    void setupEditMenu() {}
    // Builds the icon and the menu; once. Without a system tray the menu is
    // still built, and no icon is shown.
    void setupStatusBar();
    // Icon and status line for the state, then the detected rows.
    void updateStatusIcon(bool recording);
    // Rebuilds the detected-application rows under the status line.
    void updateDetectedAppsMenu();
    // Brings "Launch at Login" and "Finish Enabling…" in line with the
    // login-item service (not the stored preference).
    void refreshLaunchAtLoginMenuItems();
    // While another program holds the editor bridge's port, a row under the
    // status line (and the detected applications) says editors cannot reach
    // the agent, and whether another user's program holds it.
    void setBridgePortHeld(bool held, bool byAnotherUser);
    // The row, in the menu only while the port is held; absent until
    // setupStatusBar().
    QAction* bridgePortMenuItem() const { return bridgePortMenuItem_; }

    // Row actions.
    void showOnboarding();
    void openSupportedApps();
    void toggleLaunchAtLogin();
    void openLaunchAtLoginSettings();
    void checkForUpdates();
    void quit();

    void showLaunchAtLoginApprovalAlert();
    void showLaunchAtLoginErrorAlert(const platform::LoginItemError& error);

    // Absent until setupStatusBar().
    QSystemTrayIcon* statusItem() const { return statusItem_; }
    QMenu* menu() const { return menu_.get(); }
    QAction* statusMenuItem() const { return statusMenuItem_; }
    QAction* launchAtLoginMenuItem() const { return launchAtLoginMenuItem_; }
    QAction* launchAtLoginSettingsMenuItem() const { return launchAtLoginSettingsMenuItem_; }
    QAction* checkForUpdatesMenuItem() const { return checkForUpdatesMenuItem_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* addRow(const QString& title, void (StatusMenu::*action)());
    void applyIcon();
    void applyBridgePortRow();

    LaunchAtLoginManager& launchAtLogin_;
    QPointer<platform::Updater> updater_;
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* statusItem_ = nullptr;
    QAction* statusMenuItem_ = nullptr;
    QAction* launchAtLoginMenuItem_ = nullptr;
    QAction* launchAtLoginSettingsMenuItem_ = nullptr;
    QAction* checkForUpdatesMenuItem_ = nullptr;
    QAction* bridgePortMenuItem_ = nullptr;
    QAction* statusSeparator_ = nullptr; // below the status line and what stands under it
    bool recording_ = false;
    bool bridgePortHeld_ = false;
    bool bridgePortHeldByAnotherUser_ = false;
};
