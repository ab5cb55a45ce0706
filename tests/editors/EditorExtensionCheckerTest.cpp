/*
 * Exercises EditorExtensionChecker through a fixture that injects a fake defaults store, a mutable
 * list of running bundle identifiers and a settable clock. It records each callback together with
 * the editor's cooldown entry as it stood when the callback ran. Starting a recording checks the
 * editors already running. appDidLaunch schedules a delayed check of the one launched editor, and
 * that check ends silently if recording has stopped, the identifier is outside the catalogue, or
 * the checker is gone. An editor counts as covered when its extensions folder holds an entry
 * starting with the extension identifier. A report writes the cooldown before the callback runs,
 * and a recent cooldown suppresses the next report.
 */
#include "editors/EditorExtensionChecker.h"
#include "editors/EditorBuilds.h"
#include "editors/EditorCatalogue.h"
#include "platform/fakes/FakeUserDefaults.h"
#include "platform/fakes/FakeWorkspace.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

const QString kVSCode = QStringLiteral("com.microsoft.VSCode");
const QString kCursor = QStringLiteral("com.todesktop.230313mzl4w4u92");
const QString kWindsurf = QStringLiteral("com.exafunction.windsurf");

// One callback's arguments plus a snapshot of the store taken inside the callback, so a test can
// prove the cooldown entry already exists when the callback runs.
struct Report {
    QString name;
    QUrl installURL;
    QVariant cooldownAtCall; // the editor's cooldown entry when the callback ran
};

// The checker reads running, now and defaults through lambdas bound to this, so a test can change
// those fields between calls without rebuilding the checker.
class CheckerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fixed UTC instant makes the cooldown comparisons exact; every stored stamp in the
        // cases below is derived from it.
        now = QDateTime(QDate(2025, 3, 14), QTime(9, 30), Qt::UTC);
        checker = makeChecker();
    }

    std::unique_ptr<EditorExtensionChecker> makeChecker() {
        // The lister argument is left empty, and the home path points at the temporary home where
        // the tests create real extension folders.
        auto made = std::make_unique<EditorExtensionChecker>(
            EditorExtensionChecker::DirectoryLister{}, home.path(), &defaults,
            [this] { return running; });
        made->setClock([this] { return now; });
        // The store is read during the callback: finding QVariant(now) there shows the stamp was
        // written before the report went out.
        made->onEditorOpenedWithoutExtension = [this](const QString& name, const QUrl& url) {
            const QString bundleId = bundleIdOf(name);
            reports << Report{name, url,
                              defaults.object(EditorExtensionChecker::cooldownKey(bundleId))};
        };
        return made;
    }

    // Maps a display name back to its bundle identifier by scanning supportedEditors in order; an
    // unknown name returns a default-constructed string.
    static QString bundleIdOf(const QString& name) {
        for (const auto& editor : EditorExtensionChecker::supportedEditors())
            if (editor.name == name)
                return editor.bundleId;
        return {};
    }

    // Creates a folder, not a file, under the temporary home; mkpath builds every missing level,
    // so extensionsDir may be several folders deep.
    void addExtensionEntry(const QString& extensionsDir, const QString& entry) {
        ASSERT_TRUE(QDir(home.path()).mkpath(extensionsDir + QLatin1Char('/') + entry));
    }

    QStringList reportedNames() const {
        QStringList names;
        for (const Report& report : reports)
            names << report.name;
        return names;
    }

    testsupport::TempHome home;
    platform::FakeUserDefaults defaults;
    QStringList running;
    QDateTime now;
    QList<Report> reports;
    std::unique_ptr<EditorExtensionChecker> checker;
};

// Keeps the checker's editor list and editors::catalogue in step row by row, and checks that the
// install target at index i matches row i.
TEST(EditorCatalogue, RowsInCheckOrderWithLinksAndInstallTargets) {
    const auto& editors = EditorExtensionChecker::supportedEditors();
    QStringList names;
    for (const auto& editor : editors)
        names << editor.name;
    EXPECT_EQ(names, QStringList({"VS Code", "Cursor", "Windsurf", "Antigravity"}));

    const auto& rows = editors::catalogue();
    ASSERT_EQ(rows.size(), editors.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name.toStdString());
        EXPECT_EQ(editors[i],
                  (EditorExtensionChecker::Editor{rows[i].name, rows[i].bundleId,
                                                  rows[i].extensionsDir, rows[i].installURL}));
        // A link is the editor's scheme, then "extension/" and the identifier.
        const QUrl link(rows[i].installURL);
        EXPECT_TRUE(link.isValid());
        // For a URL with a scheme and no authority, QUrl puts everything after the colon into the
        // path, so the scheme may differ per row while this path stays the same.
        EXPECT_EQ(link.path(), QStringLiteral("extension/tallowbrooker.veilstone"));
        EXPECT_TRUE(rows[i].extensionsDir.endsWith(QStringLiteral("/extensions")));
        // The install button's tag is the row index.
        const auto target = EditorInstallTarget::at(i);
        ASSERT_TRUE(target);
        EXPECT_EQ(*target,
                  (EditorInstallTarget{rows[i].bundleId, rows[i].cliBin, rows[i].settingsFolder}));
    }
    // Both neighbours of the valid range, -1 and size, must give an empty result.
    EXPECT_FALSE(EditorInstallTarget::at(-1));
    EXPECT_FALSE(EditorInstallTarget::at(rows.size()));
    EXPECT_EQ(EditorExtensionChecker::cooldownKey(kVSCode),
              QStringLiteral("nudge_shown_com.microsoft.VSCode"));
}

// Even with three catalogue editors running, nothing is reported before recording starts. The set
// query comes back empty, and a launch check writes no cooldown.
TEST_F(CheckerTest, NothingHappensWhileNotRecording) {
    running = {kVSCode, kCursor, kWindsurf};
    QSet<QString> all;
    for (const auto& editor : EditorExtensionChecker::supportedEditors())
        all << editor.bundleId;
    EXPECT_TRUE(checker->missingEditorsForCurrentRecording(all).isEmpty());

    checker->setRecordingActive(false);
    checker->setLaunchCheckDelay(10ms);
    // The third field is a pid. The 100 ms spin runs well past the 10 ms delay, so the check has
    // had time to fire and still reports nothing.
    checker->appDidLaunch({kVSCode, QStringLiteral("Code"), 1});
    testsupport::spin(100ms);
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_TRUE(defaults.values.isEmpty());
}

TEST_F(CheckerTest, RecordingStartReportsRunningEditorsInCatalogueOrderCooldownFirst) {
    // The unknown identifier is ignored. The two editors come out in catalogue order, kVSCode's
    // row before kWindsurf's, not in the order of this list.
    running = {kWindsurf, QStringLiteral("org.example.notes"), kVSCode};
    checker->setRecordingActive(true);

    ASSERT_EQ(reportedNames(), QStringList({"VS Code", "Windsurf"}));
    EXPECT_EQ(reports[0].installURL, QUrl("vscode:extension/tallowbrooker.veilstone"));
    EXPECT_EQ(reports[1].installURL, QUrl("windsurf:extension/tallowbrooker.veilstone"));
    for (const Report& report : reports)
        EXPECT_EQ(report.cooldownAtCall, QVariant(now)) << report.name.toStdString();
    // Exactly two entries: one cooldown per reported editor, and nothing for the unknown
    // application.
    EXPECT_EQ(defaults.values.size(), 2);

    // Assigning true again finds both on cooldown.
    checker->setRecordingActive(true);
    EXPECT_EQ(reports.size(), 2);
}

// Presence is a case-sensitive prefix match on the entry name. A version suffix or any other
// trailing text still counts, while a different case, a shorter name or text in front of the
// identifier does not.
TEST_F(CheckerTest, InstalledMeansAnEntryStartingWithTheIdentifier) {
    struct Case {
        const char* entry;
        bool installed;
    } cases[] = {
        {"tallowbrooker.veilstone", true},        {"tallowbrooker.veilstone-1.4.2", true},
        {"tallowbrooker.veilstone.backup", true}, {"TallowBrooker.Veilstone-1.4.2", false},
        {"tallowbrooker.veilston", false},        {"other.tallowbrooker.veilstone", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        testsupport::TempHome caseHome;
        platform::FakeUserDefaults caseDefaults;
        // Each case gets its own home, store and checker, so an entry or cooldown left by one case
        // cannot decide the next.
        EditorExtensionChecker caseChecker({}, caseHome.path(), &caseDefaults,
                                           [] { return QStringList{kCursor}; });
        ASSERT_TRUE(QDir(caseHome.path()).mkpath(QStringLiteral(".cursor/extensions")));
        QFile entry(caseHome.file(QStringLiteral(".cursor/extensions/") + c.entry));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly)); // a file counts as much as a folder
        entry.close();

        QStringList reported;
        caseChecker.onEditorOpenedWithoutExtension = [&](const QString& name, const QUrl&) {
            reported << name;
        };
        caseChecker.setRecordingActive(true);
        EXPECT_EQ(reported.isEmpty(), c.installed);
    }
}

// The folder searched depends on which build of the editor is running. Pid 7001, which the
// injected lookup maps to the sandbox app id, is looked up in the sandbox folder; pid 7002, with
// no app id, in the package folder. When both run, each folder must hold the extension, and with
// no process known the package folder is used.
TEST_F(CheckerTest, ExtensionIsLookedForInTheFoldersOfTheBuildsThatRun) {
    // The Flatpak build runs under the package's command name; only its
    // sandbox tells them apart.
    const QString flatpakDir =
        QStringLiteral(".var/app/com.visualstudio.code/data/vscode/extensions");
    const QString packageDir = QStringLiteral(".vscode/extensions");
    platform::FakeWorkspace workspace;
    platform::Workspace::setShared(&workspace);
    editors::setFlatpakAppIdLookup([](qint64 pid) {
        return pid == 7001 ? QStringLiteral("com.visualstudio.code") : QString();
    });
    // The shared workspace and the lookup are process-wide, so the guard resets them even when an
    // ASSERT leaves the test early.
    const auto restore = qScopeGuard([] {
        platform::Workspace::setShared(nullptr);
        editors::setFlatpakAppIdLookup({});
    });
    const platform::RunningApplication flatpakCode{kVSCode, QStringLiteral("code"), 7001};
    const platform::RunningApplication packageCode{kVSCode, QStringLiteral("code"), 7002};
    running = {kVSCode};

    const struct {
        const char* what;
        QList<platform::RunningApplication> processes;
        QStringList foldersWithExtension;
        bool nudged;
    } cases[] = {
        {"Flatpak build with its extension", {flatpakCode}, {flatpakDir}, false},
        {"Flatpak build, extension only in the package's folder",
         {flatpakCode},
         {packageDir},
         true},
        {"package build, extension only in the Flatpak's folder",
         {packageCode},
         {flatpakDir},
         true},
        {"both builds, one without it", {packageCode, flatpakCode}, {flatpakDir}, true},
        {"both builds with it", {packageCode, flatpakCode}, {flatpakDir, packageDir}, false},
        {"no process known: the package", {}, {packageDir}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both candidate folders are wiped and the store and reports cleared each round, so the
        // checker sees only this case's folders and never a cooldown from the previous round.
        QDir(home.file(QStringLiteral(".var"))).removeRecursively();
        QDir(home.file(QStringLiteral(".vscode"))).removeRecursively();
        for (const QString& folder : c.foldersWithExtension)
            addExtensionEntry(folder, QStringLiteral("tallowbrooker.veilstone-1.0.0"));
        workspace.applications = c.processes;
        defaults.values.clear();
        reports.clear();
        checker->setRecordingActive(true);
        EXPECT_EQ(reportedNames(), c.nudged ? QStringList{"VS Code"} : QStringList{});
    }
}

// A plain file named .vscode makes the extensions folder below it impossible to list, and that
// counts as not installed. The listable kWindsurf folder still counts as installed.
TEST_F(CheckerTest, UnreadableExtensionsFolderCountsAsNotInstalled) {
    // A file where the folder should be cannot be listed.
    QFile blocker(home.file(QStringLiteral(".vscode")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    addExtensionEntry(QStringLiteral(".windsurf/extensions"),
                      QStringLiteral("tallowbrooker.veilstone-2.0.0"));
    running = {kVSCode, kWindsurf};
    checker->setRecordingActive(true);
    EXPECT_EQ(reportedNames(), QStringList({"VS Code"}));
}

// An elapsed time under 24 h suppresses the report, including a negative one from a future stamp:
// 23 h 59 min is silent, exactly 24 h reports. Only a QDateTime counts as a stamp; a text or
// number that reads like a time, or an invalid date, behaves like no stamp.
TEST_F(CheckerTest, CooldownLastsStrictlyLessThanADay) {
    struct Case {
        const char* label;
        QVariant stored;
        bool reported;
    } cases[] = {
        {"nothing stored", QVariant(), true},
        {"23 h 59 min ago", QVariant(now.addSecs(-(23 * 3600 + 59 * 60))), false},
        {"exactly 24 h ago", QVariant(now.addSecs(-24 * 3600)), true},
        {"a week ago", QVariant(now.addDays(-7)), true},
        {"an hour in the future", QVariant(now.addSecs(3600)), false},
        {"a text, not a date", QVariant(QStringLiteral("2025-03-14T09:00:00Z")), true},
        {"a number, not a date", QVariant(1741944600), true},
        {"an invalid date", QVariant(QDateTime()), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        defaults.values.clear();
        reports.clear();
        // The "nothing stored" case leaves the key absent rather than storing a null variant.
        if (c.stored.isValid())
            defaults.values[EditorExtensionChecker::cooldownKey(kVSCode)] = c.stored;
        running = {kVSCode};
        checker->setRecordingActive(true);
        EXPECT_EQ(!reports.isEmpty(), c.reported);
        // A report restarts the cooldown; silence leaves the entry alone.
        EXPECT_EQ(defaults.object(EditorExtensionChecker::cooldownKey(kVSCode)),
                  c.reported ? QVariant(now) : c.stored);
    }
}

// The cooldown is written even with no callback set, so a report that went nowhere still uses up
// the day. A new checker on the same store stays silent until the clock moves exactly 24 h, the
// boundary that reports.
TEST_F(CheckerTest, WithoutCallbackCooldownsAreStillWritten) {
    checker->onEditorOpenedWithoutExtension = nullptr;
    running = {kCursor};
    checker->setRecordingActive(true);
    EXPECT_EQ(defaults.object(EditorExtensionChecker::cooldownKey(kCursor)), QVariant(now));

    checker = makeChecker(); // same store, with a callback now
    checker->setRecordingActive(true);
    EXPECT_TRUE(reports.isEmpty());

    now = now.addSecs(24 * 3600);
    checker->setRecordingActive(true);
    EXPECT_EQ(reportedNames(), QStringList({"Cursor"}));
}

// A launch check looks only at the launched editor. kVSCode is running but on cooldown, and
// kWindsurf's launch, under the default delay, yields nothing in the first 1.5 s and a report
// within 3 s more.
TEST_F(CheckerTest, LaunchedEditorIsCheckedAfterTheDelayAndOnlyIt) {
    running = {kVSCode}; // running but already reported elsewhere: not looked at on a launch
    defaults.values[EditorExtensionChecker::cooldownKey(kVSCode)] = now;
    checker->setRecordingActive(true);
    ASSERT_TRUE(reports.isEmpty());

    checker->appDidLaunch({kWindsurf, QStringLiteral("Windsurf"), 7});
    testsupport::spin(1500ms);
    EXPECT_TRUE(reports.isEmpty()) << "checked before the 2-second delay";
    ASSERT_TRUE(testsupport::waitUntil([&] { return !reports.isEmpty(); }, 3s));
    EXPECT_EQ(reportedNames(), QStringList({"Windsurf"}));
    EXPECT_EQ(reports[0].cooldownAtCall, QVariant(now));
}

// Scheduled checks that end silently: recording switched off before the check fires, an identifier
// outside the catalogue, no identifier at all (std::nullopt), and an identifier differing only in
// letter case.
TEST_F(CheckerTest, LaunchChecksThatFindNothing) {
    checker->setLaunchCheckDelay(50ms);
    checker->setRecordingActive(true);

    // Recording ends before the check runs.
    checker->appDidLaunch({kVSCode, {}, 1});
    checker->setRecordingActive(false);
    testsupport::spin(300ms);
    EXPECT_TRUE(reports.isEmpty());

    // Outside the catalogue, or with no identifier at all.
    running.clear();
    checker->setRecordingActive(true);
    checker->appDidLaunch({QStringLiteral("org.example.recorder"), {}, 2});
    checker->appDidLaunch({std::nullopt, QStringLiteral("a script"), 3});
    // Letter case of the identifier matters.
    checker->appDidLaunch({QStringLiteral("com.microsoft.vscode"), {}, 4});
    testsupport::spin(300ms);
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_TRUE(defaults.values.isEmpty());
}

// Two launches with different pids each schedule a check, yet only one report appears for the
// editor.
TEST_F(CheckerTest, SameEditorLaunchedTwiceInOneRecordingIsReportedOnce) {
    checker->setLaunchCheckDelay(20ms);
    checker->setRecordingActive(true);
    checker->appDidLaunch({kCursor, {}, 1});
    checker->appDidLaunch({kCursor, {}, 2});
    testsupport::spin(200ms);
    EXPECT_EQ(reportedNames(), QStringList({"Cursor"}));
}

// The callback captured the fixture rather than the checker, so a check that fired after reset
// would still show up in reports; an empty list proves it was dropped.
TEST_F(CheckerTest, CheckerGoneBeforeTheDelayedCheckDropsIt) {
    checker->setLaunchCheckDelay(50ms);
    checker->setRecordingActive(true);
    checker->appDidLaunch({kVSCode, {}, 1});
    checker.reset();
    testsupport::spin(200ms);
    EXPECT_TRUE(reports.isEmpty());
}

// A default-constructed checker picks up the standard store and shared workspace installed here,
// and follows launches once applicationLaunched is connected to appDidLaunch. Both globals are
// cleared only after the inner block has destroyed the checker.
TEST(CheckerDefaults, ReadsTheSharedWorkspaceAndFollowsItsLaunches) {
    testsupport::TempHome home;
    platform::FakeUserDefaults defaults;
    platform::FakeWorkspace workspace;
    platform::Workspace::setShared(&workspace);
    platform::UserDefaults::setStandard(&defaults);
    workspace.applications << platform::RunningApplication{kCursor, QStringLiteral("Cursor"), 1};

    QStringList reported;
    {
        EditorExtensionChecker checker; // home folder, store and workspace by default
        checker.setLaunchCheckDelay(20ms);
        checker.onEditorOpenedWithoutExtension = [&](const QString& name, const QUrl&) {
            reported << name;
        };
        QObject::connect(&workspace, &platform::Workspace::applicationLaunched, &checker,
                         &EditorExtensionChecker::appDidLaunch);
        checker.setRecordingActive(true);
        // The start-of-recording check completes before setRecordingActive returns, so the
        // already-running kCursor entry is reported at once.
        EXPECT_EQ(reported, QStringList({"Cursor"}));

        // This launch goes through the 20 ms delayed check, hence the polling; the cooldown key
        // under the entry's bundle identifier shows it took the same path as the first report.
        workspace.launch(QStringLiteral("com.google.antigravity"), QStringLiteral("Antigravity"));
        EXPECT_TRUE(testsupport::waitUntil([&] { return reported.size() == 2; }));
        EXPECT_EQ(reported.value(1), QStringLiteral("Antigravity"));
        EXPECT_TRUE(defaults.contains(QStringLiteral("nudge_shown_com.google.antigravity")));
    }
    platform::UserDefaults::setStandard(nullptr);
    platform::Workspace::setShared(nullptr);
}

} // namespace
