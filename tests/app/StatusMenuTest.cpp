/*
 * Exercises StatusMenu over a fake login-item service, a LaunchAtLoginManager and fake defaults,
 * with fake alerts, desktop and tray colours registered as the shared instances the menu uses. The
 * fixture can rebuild service, manager and menu over the same defaults, and feeds the menu its
 * list of detected applications through a callback that reads the fixture's apps. rows() flattens
 * the visible actions into strings, so whole menus compare as lists. The tests check the row
 * order, the rows for detected applications and the blocked port, the launch-at-login tick and its
 * alerts, the command rows and the updates row. They also check the tray icon's pixels under
 * different palettes and tray colours, the editing keys in text fields, and optional screenshots.
 */
#include "app/StatusMenu.h"
#include "app/StatusIcons.h"
#include "platform/Updater.h"
#include "platform/fakes/FakeAlerts.h"
#include "platform/fakes/FakeDesktop.h"
#include "platform/fakes/FakeLoginItemService.h"
#include "platform/fakes/FakeTrayColors.h"
#include "platform/fakes/FakeUserDefaults.h"
#include "tests/support/QtPrinting.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

using platform::LoginItemStatus;

namespace {

// Title of the row that opens the login-item settings while approval is pending. Tests find the
// row by this text.
const QString kFinishEnabling = QStringLiteral("Finish Enabling in System Settings…");

class StatusMenuTest : public ::testing::Test {
protected:
    // The menu is built before the shared fakes are registered. Building it does not need them.
    StatusMenuTest() {
        rebuild();
        platform::Alerts::setShared(&alerts);
        platform::Desktop::setShared(&desktop);
        platform::TrayColors::setShared(&trayColors);
    }
    // The menu is destroyed first, while the fakes declared after it still exist and are still
    // registered as shared.
    ~StatusMenuTest() override {
        menu.reset();
        platform::Alerts::setShared(nullptr);
        platform::Desktop::setShared(nullptr);
        platform::TrayColors::setShared(nullptr);
    }

    // A new login-item service, manager and menu over the same defaults.
    void rebuild() {
        // The old menu refers to the old manager, so it goes before a new manager replaces it. The
        // defaults member survives, so a stored preference carries over.
        menu.reset();
        auto owned = std::make_unique<platform::FakeLoginItemService>();
        service = owned.get();
        manager = std::make_unique<LaunchAtLoginManager>(defaults, std::move(owned));
        menu = std::make_unique<StatusMenu>(*manager);
        // The callback reads apps each time it is called, so tests change apps and then call
        // updateStatusIcon to redraw the rows.
        menu->displayedApps = [this] { return apps; };
    }

    // Visible rows as "title", "---" for separators, "(off)" for disabled rows,
    // "[x]" for ticked ones.
    QStringList rows() const {
        // Hidden actions are skipped entirely. For example, a disabled row prints as "Check for
        // Updates… (off)", and a ticked enabled row prints as "Launch at Login [x]".
        QStringList out;
        for (QAction* row : menu->menu()->actions()) {
            if (!row->isVisible())
                continue;
            if (row->isSeparator()) {
                out << QStringLiteral("---");
                continue;
            }
            QString line = row->text();
            if (!row->isEnabled())
                line += QStringLiteral(" (off)");
            if (row->isChecked())
                line += QStringLiteral(" [x]");
            out << line;
        }
        return out;
    }

    // Finds an action by its exact text, hidden rows included, so the finish row can be triggered
    // while it is hidden. Returns nullptr when no row matches.
    QAction* row(const QString& title) const {
        for (QAction* action : menu->menu()->actions())
            if (action->text() == title)
                return action;
        return nullptr;
    }

    QStringList apps;
    platform::FakeUserDefaults defaults;
    platform::FakeLoginItemService* service = nullptr;
    std::unique_ptr<LaunchAtLoginManager> manager;
    std::unique_ptr<StatusMenu> menu;
    platform::FakeAlerts alerts;
    platform::FakeDesktop desktop;
    platform::FakeTrayColors trayColors;
};

TEST_F(StatusMenuTest, BuildsTheRowsInOrder) {
    // setupEditMenu does not create the menu; only setupStatusBar does.
    EXPECT_EQ(menu->menu(), nullptr);
    menu->setupEditMenu();
    menu->setupStatusBar();

    // The finish row exists but is hidden with the default status, so it does not appear here.
    EXPECT_EQ(rows(), (QStringList{
                          "Status: Monitoring (off)",
                          "---",
                          "About Veilstone...",
                          "Supported Apps...",
                          "Launch at Login",
                          "Check for Updates… (off)",
                          "---",
                          "Quit Veilstone",
                      }));
    EXPECT_EQ(menu->statusMenuItem(), menu->menu()->actions().first());
    EXPECT_TRUE(menu->launchAtLoginMenuItem()->isCheckable());
    ASSERT_NE(menu->launchAtLoginSettingsMenuItem(), nullptr);
    EXPECT_EQ(menu->launchAtLoginSettingsMenuItem()->text(), kFinishEnabling);
    EXPECT_EQ(row(QStringLiteral("Quit Veilstone"))->shortcut(),
              QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(menu->statusItem()->contextMenu(), menu->menu());
    EXPECT_EQ(menu->statusItem()->toolTip(), QStringLiteral("Veilstone"));
    // With no detected applications, no action carries the tag that marks their rows.
    for (QAction* action : menu->menu()->actions())
        EXPECT_NE(action->data(), QVariant(StatusMenu::kDetectedAppTag))
            << action->text().toStdString();
}

TEST_F(StatusMenuTest, WithoutATrayTheMenuStillExistsAndNoIconIsShown) {
    // The offscreen platform has no tray, so the status item is created but stays hidden, and its
    // menu is built anyway.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()); // offscreen
    menu->setupStatusBar();
    ASSERT_NE(menu->statusItem(), nullptr);
    EXPECT_FALSE(menu->statusItem()->isVisible());
    EXPECT_FALSE(menu->menu()->actions().isEmpty());
}

// Detected applications fill the rows from index 1, indented by two spaces, tagged and disabled,
// with a separator after them. The total number of actions grows by one per application, for
// example 10 actions for a single application.
TEST_F(StatusMenuTest, DetectedApplicationsStandUnderTheStatusLine) {
    menu->setupStatusBar();
    const struct {
        bool recording;
        QStringList apps;
        QString status;
    } steps[] = {
        {true, {"OBS Studio", "Zoom", "Discord"}, "Status: Recording Detected!"},
        {true, {"Zoom"}, "Status: Recording Detected!"},
        {false, {"Zoom", "Tom & Jerry Cam"}, "Status: Monitoring"},
        // The rows follow the list, whatever the recording state.
        {true, {}, "Status: Recording Detected!"},
        {false, {}, "Status: Monitoring"},
    };
    for (const auto& step : steps) {
        apps = step.apps;
        menu->updateStatusIcon(step.recording);
        const QList<QAction*> actions = menu->menu()->actions();
        EXPECT_EQ(actions.at(0)->text(), step.status);
        for (qsizetype i = 0; i < step.apps.size(); ++i) {
            QAction* detected = actions.at(1 + i);
            QString title = QStringLiteral("  ") + step.apps.at(i);
            // An ampersand is doubled so that Qt shows it literally instead of reading it as a
            // mnemonic. For example, "Tom & Jerry Cam" becomes "  Tom && Jerry Cam".
            EXPECT_EQ(detected->text(), title.replace(QLatin1Char('&'), QLatin1String("&&")));
            EXPECT_EQ(detected->data(), QVariant(StatusMenu::kDetectedAppTag));
            EXPECT_FALSE(detected->isEnabled());
        }
        EXPECT_TRUE(actions.at(1 + step.apps.size())->isSeparator());
        const auto tagged = std::count_if(actions.begin(), actions.end(), [](QAction* a) {
            return a->data() == QVariant(StatusMenu::kDetectedAppTag);
        });
        EXPECT_EQ(tagged, step.apps.size());
        EXPECT_EQ(actions.size(), 9 + step.apps.size());
    }
}

// The blocked-port row sits after the detected applications and before the separator. Its text
// depends on the second argument: another user holds the port, or the port is merely in use.
// Clearing both conditions restores the original rows exactly.
TEST_F(StatusMenuTest, ARowSaysSoWhileAnotherProgramHoldsTheBridgePort) {
    menu->setupStatusBar();
    const QStringList built = rows();
    apps = {"Zoom"};
    menu->updateStatusIcon(true);
    menu->setBridgePortHeld(true, true);
    EXPECT_EQ(rows().mid(0, 4), (QStringList{
                                    "Status: Recording Detected! (off)",
                                    "  Zoom (off)",
                                    "Editor bridge blocked: another user holds port 39271 (off)",
                                    "---",
                                }));
    // Detected applications still stand right under the status line.
    apps = {"Zoom", "OBS Studio"};
    menu->updateStatusIcon(true);
    EXPECT_EQ(rows().mid(1, 3), (QStringList{
                                    "  Zoom (off)",
                                    "  OBS Studio (off)",
                                    "Editor bridge blocked: another user holds port 39271 (off)",
                                }));
    menu->setBridgePortHeld(true, false);
    EXPECT_EQ(rows().at(3), QStringLiteral("Editor bridge blocked: port 39271 is in use (off)"));

    apps = {};
    menu->updateStatusIcon(false);
    menu->setBridgePortHeld(false, false);
    EXPECT_EQ(rows(), built);
}

// The tick and the finish row follow the service status, not the stored preference: a false
// preference with requiresApproval still shows a tick and the finish row. Any other status,
// including the unnamed value 9, shows neither.
TEST_F(StatusMenuTest, LaunchAtLoginRowsShowTheServiceStatus) {
    const struct {
        LoginItemStatus status;
        bool ticked;
        bool finishRowShown;
    } cases[] = {
        {LoginItemStatus::notRegistered, false, false},  {LoginItemStatus::enabled, true, false},
        {LoginItemStatus::requiresApproval, true, true}, {LoginItemStatus::notFound, false, false},
        {static_cast<LoginItemStatus>(9), false, false},
    };
    // Built while waiting for approval.
    service->currentStatus = LoginItemStatus::requiresApproval;
    defaults.values[QStringLiteral("launchAtLoginEnabled")] = false; // the preference is not shown
    menu->setupStatusBar();
    EXPECT_TRUE(menu->launchAtLoginMenuItem()->isChecked());
    EXPECT_TRUE(menu->launchAtLoginSettingsMenuItem()->isVisible());

    for (const auto& c : cases) {
        service->currentStatus = c.status;
        // Opening the menu refreshes the rows.
        emit menu->menu()->aboutToShow();
        // The label stays the same whatever the status; only the tick and the finish row change.
        EXPECT_EQ(menu->launchAtLoginMenuItem()->isChecked(), c.ticked) << int(c.status);
        EXPECT_EQ(menu->launchAtLoginSettingsMenuItem()->isVisible(), c.finishRowShown)
            << int(c.status);
        EXPECT_EQ(menu->launchAtLoginMenuItem()->text(), QStringLiteral("Launch at Login"));
    }
}

// Ticking registers and unticking unregisters. A requiresApproval status counts as ticked, so
// triggering it unregisters. A pending approval shows an informational alert, and answer 0 opens
// the login items while answer 1 does not. A failure shows a warning with the service's reason and
// puts the tick back.
TEST_F(StatusMenuTest, ToggleLaunchAtLogin) {
    const QString approvalText = QStringLiteral(
        "Veilstone asked macOS to start it at login, but System Settings still needs your "
        "approval in Login Items.");
    // clang-format off
    const struct {
        const char* name;
        LoginItemStatus before;
        LoginItemStatus afterRegister;
        bool fails;
        int answer;
        int registers, unregisters;
        QStringList alerts; // message texts
        bool ticked, finishRowShown, settingsOpened;
    } cases[] = {
        {"tick", LoginItemStatus::notRegistered, LoginItemStatus::enabled, false, 0,
         1, 0, {}, true, false, false},
        {"untick", LoginItemStatus::enabled, {}, false, 0,
         0, 1, {}, false, false, false},
        {"untick while awaiting approval", LoginItemStatus::requiresApproval, {}, false, 0,
         0, 1, {}, false, false, false},
        {"tick when not found", LoginItemStatus::notFound, LoginItemStatus::enabled, false, 0,
         1, 0, {}, true, false, false},
        {"approval pending, open login items", LoginItemStatus::notRegistered,
         LoginItemStatus::requiresApproval, false, 0,
         1, 0, {"Finish Enabling Launch at Login"}, true, true, true},
        {"approval pending, not now", LoginItemStatus::notRegistered,
         LoginItemStatus::requiresApproval, false, 1,
         1, 0, {"Finish Enabling Launch at Login"}, true, true, false},
        {"tick fails", LoginItemStatus::notRegistered, {}, true, 0,
         1, 0, {"Couldn't Update Launch at Login"}, false, false, false},
        {"untick fails", LoginItemStatus::enabled, {}, true, 0,
         0, 1, {"Couldn't Update Launch at Login"}, true, false, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Each case clears the stored preference, rebuilds the service, manager and menu, and
        // empties the recorded alerts and opened addresses.
        defaults.values.clear();
        rebuild();
        alerts.shown.clear();
        alerts.answer = c.answer;
        desktop.opened.clear();
        service->currentStatus = c.before;
        service->statusAfterRegister = c.afterRegister;
        if (c.fails)
            service->registerError = service->unregisterError = QStringLiteral("The reason.");
        menu->setupStatusBar();

        // Triggering a checkable action flips its tick before the menu's handler runs.
        menu->launchAtLoginMenuItem()->trigger();

        EXPECT_EQ(service->registerCalls, c.registers) << c.name;
        EXPECT_EQ(service->unregisterCalls, c.unregisters) << c.name;
        QStringList shown;
        for (const platform::Alert& alert : alerts.shown)
            shown << alert.messageText;
        EXPECT_EQ(shown, c.alerts) << c.name;
        // A case with an error expects the warning form of the alert; a case with an alert and no
        // error expects the approval form.
        if (!alerts.shown.isEmpty() && c.fails) {
            const platform::Alert& alert = alerts.shown.first();
            EXPECT_EQ(alert.informativeText, QStringLiteral("The reason.")) << c.name;
            EXPECT_EQ(alert.style, platform::Alert::Style::Warning) << c.name;
            EXPECT_EQ(alert.buttons, QStringList{"OK"}) << c.name;
        } else if (!alerts.shown.isEmpty()) {
            const platform::Alert& alert = alerts.shown.first();
            EXPECT_EQ(alert.informativeText, approvalText) << c.name;
            EXPECT_EQ(alert.style, platform::Alert::Style::Informational) << c.name;
            EXPECT_EQ(alert.buttons, (QStringList{"Open Login Items", "Not Now"})) << c.name;
        }
        EXPECT_EQ(menu->launchAtLoginMenuItem()->isChecked(), c.ticked) << c.name;
        EXPECT_EQ(menu->launchAtLoginSettingsMenuItem()->isVisible(), c.finishRowShown) << c.name;
        EXPECT_EQ(desktop.opened.size(), c.settingsOpened ? 1 : 0) << c.name;
    }
}

// About calls onShowOnboarding. Supported Apps and the finish row each open one address, in
// trigger order. Quit calls onQuit only when triggered. None of these rows shows an alert.
TEST_F(StatusMenuTest, CommandRows) {
    int onboarding = 0, quits = 0;
    menu->onShowOnboarding = [&] { ++onboarding; };
    menu->onQuit = [&] { ++quits; };
    // Pending approval makes the finish row exist with the service's location to open.
    service->currentStatus = LoginItemStatus::requiresApproval;
    menu->setupStatusBar();

    row(QStringLiteral("About Veilstone..."))->trigger();
    EXPECT_EQ(onboarding, 1);
    row(QStringLiteral("Supported Apps..."))->trigger();
    row(kFinishEnabling)->trigger();
    EXPECT_EQ(desktop.opened, (QList<QUrl>{
                                  QUrl("https://veilstone.tallowbrooker.com/#supported-apps"),
                                  service->location,
                              }));
    EXPECT_EQ(quits, 0);
    row(QStringLiteral("Quit Veilstone"))->trigger();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(alerts.shown.isEmpty());
}

// An address nothing listens on.
QUrl deadFeed() {
    // listen() with no port takes a free one. The server closes when probe is destroyed on return,
    // so nothing is listening on the port in the returned address.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return QUrl(QStringLiteral("http://127.0.0.1:%1/feed.xml").arg(probe.serverPort()));
}

// Whether the updates row is enabled is fixed when the menu is built, from whether its updater has
// been started. The second menu is built after start, so it is enabled, and its check against the
// dead feed ends in one alert.
TEST_F(StatusMenuTest, CheckForUpdatesRowIsDecidedWhenBuilt) {
    platform::Updater::Options options;
    options.feedUrl = deadFeed();
    platform::Updater notStarted(options);
    menu->setUpdater(&notStarted);
    menu->setupStatusBar();
    EXPECT_FALSE(menu->checkForUpdatesMenuItem()->isEnabled());
    // Starting the updater later does not enable the row.
    notStarted.start();
    menu->updateStatusIcon(true);
    emit menu->menu()->aboutToShow();
    EXPECT_FALSE(menu->checkForUpdatesMenuItem()->isEnabled());

    platform::Updater updater(options);
    updater.start();
    StatusMenu other(*manager);
    other.setUpdater(&updater);
    other.setupStatusBar();
    ASSERT_TRUE(other.checkForUpdatesMenuItem()->isEnabled());
    QSignalSpy finished(&updater, &platform::Updater::checkFinished);
    other.checkForUpdatesMenuItem()->trigger();
    // Waits for the updater to report that the check finished, so that the alert has been shown
    // before it is counted.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !finished.isEmpty(); }));
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown.first().messageText, QStringLiteral("Couldn't Check for Updates"));
}

// A running application announces a new palette to itself; the tests run no
// main loop, so they make the announcement.
void changePalette(const QPalette& palette) {
    // setPalette alone only queues the notification, so the event is sent directly to reach the
    // menu at once.
    QApplication::setPalette(palette);
    QEvent changed(QEvent::ApplicationPaletteChange);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &changed);
}

QColor pixel(const QIcon& icon, QPoint at) {
    // Renders at 24 pixels, so the points the tests sample are in 24-pixel coordinates.
    return icon.pixmap(24).toImage().pixelColor(at);
}

// The idle ink is black on a light window and white on a dark one, and everything around the shape
// is transparent. The recording icon fills its left half with the recording orange on either theme
// and leaves the right half clear. The icon carries 12 sizes, and any requested size comes back at
// exactly that size.
TEST_F(StatusMenuTest, IconsShowTheState) {
    const QPalette saved = QApplication::palette();
    QPalette light = saved, dark = saved;
    light.setColor(QPalette::Window, QColor(0xF2, 0xF2, 0xF2));
    dark.setColor(QPalette::Window, QColor(0x1E, 0x1E, 0x1E));
    // Left and right sample the two halves of the picture at the same height; outside is a corner
    // pixel with nothing drawn on it.
    const QPoint left(8, 11), right(16, 11), outside(1, 1);
    const QColor orange = QColor::fromRgba(statusicons::kRecordingOrange);

    QApplication::setPalette(light);
    menu->setupStatusBar();
    EXPECT_EQ(pixel(menu->statusItem()->icon(), left), QColor(Qt::black));
    EXPECT_EQ(pixel(menu->statusItem()->icon(), right), QColor(Qt::black));
    EXPECT_EQ(pixel(menu->statusItem()->icon(), outside).alpha(), 0);

    // The idle icon follows a change of theme.
    changePalette(dark);
    EXPECT_EQ(pixel(menu->statusItem()->icon(), right), QColor(Qt::white));

    // Recording: the left half filled, orange on either theme.
    for (const QPalette& palette : {dark, light}) {
        changePalette(palette);
        menu->updateStatusIcon(true);
        EXPECT_EQ(pixel(menu->statusItem()->icon(), left), orange);
        EXPECT_EQ(pixel(menu->statusItem()->icon(), right).alpha(), 0);
    }

    menu->updateStatusIcon(false);
    EXPECT_EQ(pixel(menu->statusItem()->icon(), right), QColor(Qt::black));
    changePalette(saved);

    // Every size a panel asks for is drawn at that size, from the smallest
    // tray to high-density ones.
    const QIcon icon = menu->statusItem()->icon();
    EXPECT_EQ(icon.availableSizes().size(), 12);
    for (const int size : {16, 22, 24, 128})
        EXPECT_EQ(icon.pixmap(size).size(), QSize(size, size)) << size;
}

// A tray foreground colour, when given, is the ink. Otherwise the panel's window colour decides
// between black and white. The edge contrasts with the ink itself, not with the window: a pale ink
// gets a black edge, and a deep ink gets a white edge. For example, paleInk under a dark theme
// keeps paleInk with a black edge.
TEST_F(StatusMenuTest, IdleInkIsTheTraysForegroundElseThePanelsAndAlwaysEdged) {
    const QPalette saved = QApplication::palette();
    const QColor light(0xF2, 0xF2, 0xF2), dark(0x1E, 0x1E, 0x1E);
    const QColor paleInk(0xE0, 0xE4, 0xE8), deepInk(0x30, 0x2A, 0x28);
    const QColor white(Qt::white), black(Qt::black);
    // On a 24-pixel icon: inside the shield, on its edge just outside the
    // left side, and clear of both.
    const QPoint inside(16, 11), edge(3, 11), clear(1, 11);
    const struct {
        const char* name;
        std::optional<QColor> tray;
        QColor window;
        QColor ink, edge;
    } cases[] = {
        {"no tray colours, light theme", std::nullopt, light, black, white},
        {"no tray colours, dark theme", std::nullopt, dark, white, black},
        {"a light tray ink under a light theme", paleInk, light, paleInk, black},
        {"a dark tray ink under a dark theme", deepInk, dark, deepInk, white},
        {"a light tray ink under a dark theme", paleInk, dark, paleInk, black},
        {"a dark tray ink under a light theme", deepInk, light, deepInk, white},
    };
    menu->setupStatusBar();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QPalette palette = saved;
        palette.setColor(QPalette::Window, c.window);
        // Set before the palette change, so the redraw that the change triggers reads the new tray
        // colour.
        trayColors.colour = c.tray;
        changePalette(palette);
        const QImage icon = menu->statusItem()->icon().pixmap(24).toImage();
        EXPECT_EQ(icon.pixelColor(inside), c.ink);
        const QColor ring = icon.pixelColor(edge);
        EXPECT_EQ(ring.rgb(), c.edge.rgb());
        // The edge colour is compared without alpha, and the alpha must lie strictly between 0 and
        // 255.
        EXPECT_GT(ring.alpha(), 0);
        EXPECT_LT(ring.alpha(), 255) << "the edge is partly transparent";
        EXPECT_EQ(icon.pixelColor(clear).alpha(), 0);
    }
    changePalette(saved);
}

// A tray colour change redraws the idle icon at once. While recording, the icon stays orange, and
// the latest tray colour shows once the icon is idle again. Removing the tray colour falls back to
// templateInk for the current palette.
TEST_F(StatusMenuTest, NewTrayColoursRedrawTheIdleIconOnly) {
    const QPoint inside(16, 11), left(8, 11);
    const QColor orange = QColor::fromRgba(statusicons::kRecordingOrange);
    menu->setupStatusBar();
    // At least one query happened while building, so the idle icon consults the tray from the
    // start.
    const int queries = trayColors.queries;
    EXPECT_GE(queries, 1) << "the idle icon asks the tray";

    trayColors.set(QColor(0x11, 0x22, 0x33));
    EXPECT_EQ(pixel(menu->statusItem()->icon(), inside), QColor(0x11, 0x22, 0x33));

    menu->updateStatusIcon(true);
    trayColors.set(QColor(0xDD, 0xDD, 0xDD));
    EXPECT_EQ(pixel(menu->statusItem()->icon(), left), orange);
    EXPECT_EQ(pixel(menu->statusItem()->icon(), inside).alpha(), 0);

    menu->updateStatusIcon(false);
    EXPECT_EQ(pixel(menu->statusItem()->icon(), inside), QColor(0xDD, 0xDD, 0xDD));
    trayColors.set(std::nullopt); // the tray left: back to the theme's ink
    EXPECT_EQ(pixel(menu->statusItem()->icon(), inside),
              statusicons::templateInk(QApplication::palette()));
}

// The agent has no menu bar of its own: the editing keys are the text
// widgets' own and must keep working in its windows.
TEST(StatusMenuEditKeys, WorkInTextFields) {
    QLineEdit line;
    QTextEdit text;
    // The same key sequence runs against a single-line field and a multi-line one. Each entry
    // pairs the widget with a way to read its text.
    const std::pair<QWidget*, std::function<QString()>> fields[] = {
        {&line, [&] { return line.text(); }},
        {&text, [&] { return text.toPlainText(); }},
    };
    for (const auto& [widget, contents] : fields) {
        QApplication::clipboard()->clear();
        widget->show();
        // Types "token", copies it with select all, pastes it at the end to make "tokentoken",
        // then cuts everything. The field ends empty, and the clipboard holds "tokentoken".
        QTest::keyClicks(widget, QStringLiteral("token"));
        QTest::keyClick(widget, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(widget, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("token"));
        QTest::keyClick(widget, Qt::Key_End);
        QTest::keyClick(widget, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(contents(), QStringLiteral("tokentoken"));
        QTest::keyClick(widget, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(widget, Qt::Key_X, Qt::ControlModifier);
        EXPECT_EQ(contents(), QString());
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("tokentoken"));
        widget->hide();
    }
}

} // namespace

// Renders the menu and the tray pictures for the documentation when
// VEILSTONE_SCREENSHOT_DIR names a folder.
TEST_F(StatusMenuTest, Screenshots) {
    const QString folder = qEnvironmentVariable("VEILSTONE_SCREENSHOT_DIR");
    // Skipped unless the variable is set, so normal runs write no files.
    if (folder.isEmpty())
        GTEST_SKIP() << "VEILSTONE_SCREENSHOT_DIR is not set";
    ASSERT_TRUE(QDir().mkpath(folder));

    platform::Updater::Options options;
    options.feedUrl = QUrl(QStringLiteral("https://veilstone.tallowbrooker.com/updates/feed.xml"));
    // A started updater enables the updates row, and the enabled status ticks launch at login, so
    // the pictures show the menu in its usual use.
    platform::Updater updater(options);
    updater.start();
    menu->setUpdater(&updater);
    service->currentStatus = LoginItemStatus::enabled;
    menu->setupStatusBar();

    const auto save = [&](const QString& name) {
        // adjustSize fits the menu to its current rows before grab, so the recording picture
        // includes the added application rows.
        menu->menu()->adjustSize();
        const QPixmap shot = menu->menu()->grab();
        EXPECT_TRUE(shot.save(folder + QLatin1Char('/') + name)) << name.toStdString();
    };
    save(QStringLiteral("menu-idle.png"));
    apps = {QStringLiteral("OBS Studio"), QStringLiteral("Zoom")};
    menu->updateStatusIcon(true);
    save(QStringLiteral("menu-recording.png"));

    // Each picture on a light and on a dark panel, at four times the usual size.
    const QColor panels[] = {QColor(0xEC, 0xEC, 0xEC), QColor(0x1F, 0x1F, 0x22)};
    const auto strip = [&](bool recording, const QString& name) {
        // Each tile is 22 + 2 × 7 = 36 logical pixels, so the image is 2 × 36 × 4 = 288 by 36 × 4
        // = 144 pixels. The device pixel ratio of 4 lets the painter work in logical pixels.
        constexpr int icon = 22, scale = 4, pad = 7, tile = icon + 2 * pad;
        QImage image(2 * tile * scale, tile * scale, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        QPainter painter(&image);
        for (int i = 0; i < 2; ++i) {
            QPalette palette;
            palette.setColor(QPalette::Window, panels[i]);
            painter.fillRect(QRect(i * tile, 0, tile, tile), panels[i]);
            // The recording icon is the same on both panels. The idle icon takes its ink from
            // templateInk for a palette whose window colour is that panel's colour.
            const QIcon picture = recording
                                      ? statusicons::recordingIcon()
                                      : statusicons::idleIcon(statusicons::templateInk(palette));
            picture.paint(&painter, QRect(i * tile + pad, pad, icon, icon));
        }
        // Painting is ended before the image is saved.
        painter.end();
        EXPECT_TRUE(image.save(folder + QLatin1Char('/') + name)) << name.toStdString();
    };
    strip(false, QStringLiteral("tray-icon-idle.png"));
    strip(true, QStringLiteral("tray-icon-recording.png"));
}
