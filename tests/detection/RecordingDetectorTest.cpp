// The detector's tables and passes, on a fake workspace and window list.
#include "detection/RecordingDetector.h"

#include "detection/KnownApplications.h"
#include "detection/proc/ProcessInfo.h"
#include "platform/fakes/FakeWindowList.h"
#include "platform/fakes/FakeWorkspace.h"
#include "tests/support/QtPrinting.h"
#include "tests/support/TestSupport.h"

#include <QSet>

#include <gtest/gtest.h>

#include <optional>

namespace detection {

using platform::WindowInfo;

// The fixture builds one detector over a fake workspace and a fake window list, and records its
// callbacks as tagged strings. Tests can then compare the exact order of state and list reports.
class RecordingDetectorTest : public ::testing::Test {
protected:
    // The third argument is asked for the bundle path whenever the build is checked, so assigning
    // bundlePath inside a test changes what the next pass filters.
    RecordingDetectorTest()
        : detector(workspace, windowList, [this] { return bundlePath; }) {
        // The bool is formatted as 1 or 0, giving "state:1" and "state:0".
        detector.onRecordingStateChanged = [this](bool recording) {
            events << QStringLiteral("state:%1").arg(recording);
        };
        detector.onDetectedAppsChanged = [this](const QStringList& apps) {
            // An empty list is recorded as "apps:" with nothing after the colon.
            events << QStringLiteral("apps:") + apps.join(QLatin1Char(','));
        };
    }

    // Hands a name list straight to the detector's publishing step, so the change comparison can
    // be tested without any pass.
    void publish(const QStringList& found) { detector.publish(found); }
    // Leaves the window list's changes as the only trigger of a pass.
    void stopPolling() { detector.pollTimer_.stop(); }

    // Runs one pass and returns the events it produced.
    QStringList pass() {
        events.clear();
        // checkAll runs a whole pass at once, with no timer or debounce involved.
        detector.checkAll();
        return events;
    }

    // These members are declared before detector, so they are built before it and outlive it. The
    // detector is given references to them and the lambda reads bundlePath, so moving detector
    // above them would hand it unbuilt objects.
    platform::FakeWorkspace workspace;
    platform::FakeWindowList windowList;
    QString bundlePath = QStringLiteral("/opt/Veilstone");
    RecordingDetector detector;
    QStringList events;
};

// Pins the sizes of the tables: 35 direct rows, 3 prefix rows and 14 window rows. The window table
// is read from an instance, not statically.
TEST(RecordingDetectorTables, HoldEveryRowWithTheNamesAsWritten) {
    EXPECT_EQ(RecordingDetector::directApps().size(), 35);
    EXPECT_EQ(RecordingDetector::directAppPrefixes().size(), 3);
    platform::FakeWorkspace workspace;
    platform::FakeWindowList windowList;
    EXPECT_EQ(RecordingDetector(workspace, windowList).windowApps.size(), 14);

    // Stored in Cyrillic, whatever the source file's encoding looked like.
    const QString telemost =
        QString::fromUtf16(u"\u042F\u043D\u0434\u0435\u043A\u0441 "
                           u"\u0422\u0435\u043B\u0435\u043C\u043E\u0441\u0442");
    // The value is compared code unit by code unit with text built from explicit UTF-16 escapes.
    EXPECT_EQ(RecordingDetector::directApps().value(QStringLiteral("ru.yandex.telemost")),
              telemost);
}

// Only the text after the last slash is looked at, and it must hold "Beta" or "Dev" in that exact
// case. A trailing slash leaves that text empty, and the empty path is a release build.
TEST(RecordingDetectorTables, DevelopmentBuildIsToldByTheBundleFolderName) {
    const struct {
        const char* path;
        bool dev;
    } cases[] = {
        {"/Applications/Veilstone Beta", true},
        {"/opt/VeilstoneDev", true},
        {"Beta", true},
        {"/opt/veilstone-dev", false}, // compared case-sensitively
        {"/opt/Dev/veilstone", false}, // only the last component counts
        {"/opt/Beta/", false},         // nothing after the last slash
        {"/opt/Veilstone", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecordingDetector::isDevBuildPath(QString::fromUtf8(c.path)), c.dev) << c.path;

    const auto& direct = RecordingDetector::directApps();
    // A release build gets the table unchanged. A development build loses exactly one row, 35
    // giving 34: the identifier checked below.
    EXPECT_EQ(RecordingDetector::filteredDirectAppsForCurrentBuild(direct, false), direct);
    const auto filtered = RecordingDetector::filteredDirectAppsForCurrentBuild(direct, true);
    EXPECT_EQ(filtered.size(), 34);
    EXPECT_FALSE(filtered.contains(QStringLiteral("com.timpler.screenstudio")));
}

// What a Linux program is called by: an executable, an interpreter's command
// line, or a Flatpak ID.
struct LinuxProgram {
    const char* executable;  // the executable's file name; null for a Flatpak ID
    const char* commandLine; // arguments separated by spaces, argv[0] first
    const char* flatpakId;
};

// Resolves in a fixed order. A Flatpak ID is used alone when given. Otherwise an exact executable
// match is tried, and only when that misses is the script an interpreter runs looked up.
static const platform::KnownApplication* knownApplication(const LinuxProgram& program) {
    if (program.flatpakId)
        return platform::applicationForFlatpak(program.flatpakId);
    if (const auto* application = platform::applicationForExecutable(program.executable))
        return application;
    // The command line is split on single spaces, so each argument in the tables below must be
    // separated by exactly one space and hold no space itself.
    const QList<QByteArray> arguments = QByteArray(program.commandLine).split(' ');
    return platform::applicationForScript(
        platform::proc::interpretedScript(program.executable, arguments));
}

// The workspace watches for the starts and quits of capture applications
// only: they must be exactly the applications detected by identifier.
TEST(RecordingDetectorTables, CaptureApplicationsAreThoseDetectedByIdentifier) {
    // For every known application, the capture flag must equal whether its identifier is in the
    // direct table, in the Linux direct table, or begins with a prefix row's key.
    for (const platform::KnownApplication* application : platform::knownApplications()) {
        // Applications with no identifier are checked with an empty string, which no prefix test
        // lets through, so they must not be flagged as capture.
        const QString identifier = application->bundleIdentifier.value_or(QString());
        bool detected = RecordingDetector::directApps().contains(identifier) ||
                        RecordingDetector::linuxDirectApps().contains(identifier);
        for (const QString& prefix : RecordingDetector::directAppPrefixes().keys())
            detected = detected || (!identifier.isEmpty() && identifier.startsWith(prefix));
        EXPECT_EQ(application->capture, detected) << application->name.toStdString();
    }
}

// Each program must resolve to a known application with the expected name. One with an identifier
// must have a Linux direct row under that identifier carrying the same name. One without must have
// the shared browser window rule.
TEST(RecordingDetectorTables, LinuxProgramsAreDetectedUnderNamesOfTheirOwn) {
    const struct {
        LinuxProgram program;
        const char* identifier; // null: known by its windows, under the name as owner
        const char* name;
    } cases[] = {
        {{"gnome-screenshot", "", nullptr}, "org.gnome.Screenshot", "GNOME Screenshot"},
        {{"spectacle", "", nullptr}, "org.kde.spectacle", "Spectacle"},
        {{nullptr, nullptr, "org.kde.spectacle"}, "org.kde.spectacle", "Spectacle"},
        {{"xfce4-screenshooter", "", nullptr}, "org.xfce.screenshooter", "Xfce Screenshooter"},
        {{"simplescreenrecorder", "", nullptr},
         "com.maartenbaert.simplescreenrecorder",
         "SimpleScreenRecorder"},
        {{"vokoscreenNG", "", nullptr}, "com.github.vkohaupt.vokoscreenNG", "vokoscreenNG"},
        {{"peek", "", nullptr}, "com.uploadedlobster.peek", "Peek"},
        {{"kooha", "", nullptr}, "io.github.seadve.Kooha", "Kooha"},
        {{nullptr, nullptr, "io.github.seadve.Kooha"}, "io.github.seadve.Kooha", "Kooha"},
        {{"gpu-screen-recorder", "", nullptr},
         "com.dec05eba.gpu_screen_recorder",
         "GPU Screen Recorder"},
        {{"gpu-screen-recorder-gtk", "", nullptr},
         "com.dec05eba.gpu_screen_recorder",
         "GPU Screen Recorder"},
        {{"wf-recorder", "", nullptr}, "com.github.ammen99.wf-recorder", "wf-recorder"},
        {{"blue-recorder", "", nullptr}, "sa.sy.bluerecorder", "Blue Recorder"},
        {{"recordmydesktop", "", nullptr}, "net.sourceforge.recordmydesktop", "recordMyDesktop"},
        {{"byzanz-record", "", nullptr}, "org.gnome.Byzanz", "Byzanz"},
        {{"rustdesk", "", nullptr}, "com.rustdesk.RustDesk", "RustDesk"},
        {{"krfb", "", nullptr}, "org.kde.krfb", "Krfb"},
        {{"x11vnc", "", nullptr}, "com.github.libvnc.x11vnc", "x11vnc"},
        {{"remmina", "", nullptr}, "org.remmina.Remmina", "Remmina"},
        {{"krdc", "", nullptr}, "org.kde.krdc", "KRDC"},
        {{"gnome-connections", "", nullptr}, "org.gnome.Connections", "Connections"},
        {{"teams-for-linux", "", nullptr},
         "com.github.IsmaelMartinez.teams_for_linux",
         "Teams for Linux"},
        {{"skypeforlinux", "", nullptr}, "com.skype.Client", "Skype"},
        {{nullptr, nullptr, "com.skype.Client"}, "com.skype.Client", "Skype"},
        {{"jitsi-meet", "", nullptr}, "org.jitsi.jitsi-meet", "Jitsi Meet"},
        // Scripts, by the script an interpreter runs.
        {{"python3.11", "/usr/bin/python3 /usr/bin/kazam", nullptr},
         "net.launchpad.kazam",
         "Kazam"},
        {{"python3", "python3 -Es -W ignore::DeprecationWarning -X dev /usr/bin/kazam --debug",
          nullptr},
         "net.launchpad.kazam",
         "Kazam"},
        {{"python3.12", "python3 -Wignore -O -- ./green-recorder", nullptr},
         "com.github.dvershinin.green-recorder",
         "Green Recorder"},
        {{"python2.7", "python /usr/bin/gtk-recordMyDesktop", nullptr},
         "net.sourceforge.recordmydesktop",
         "recordMyDesktop"},
        // Browsers are known by their windows.
        {{"chromium", "", nullptr}, nullptr, "Chromium"},
        {{"chromium-browser", "", nullptr}, nullptr, "Chromium"},
        {{nullptr, nullptr, "org.chromium.Chromium"}, nullptr, "Chromium"},
        {{"vivaldi-bin", "", nullptr}, nullptr, "Vivaldi"},
        {{"vivaldi", "", nullptr}, nullptr, "Vivaldi"},
        {{nullptr, nullptr, "com.vivaldi.Vivaldi"}, nullptr, "Vivaldi"},
    };
    platform::FakeWorkspace workspace;
    platform::FakeWindowList windowList;
    // The detector is built only to read its per-instance window table.
    const RecordingDetector detector(workspace, windowList);
    const auto& linuxRows = RecordingDetector::linuxDirectApps();
    QSet<QString> covered;
    for (const auto& c : cases) {
        const LinuxProgram& p = c.program;
        // The Flatpak ID is tested first because those rows have a null command line, which
        // commandLine[0] would dereference. An empty command line falls back to the executable.
        const std::string label = p.flatpakId        ? p.flatpakId
                                  : p.commandLine[0] ? p.commandLine
                                                     : p.executable;
        const platform::KnownApplication* application = knownApplication(p);
        ASSERT_NE(application, nullptr) << label;
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(application->name, name) << label;
        if (!c.identifier) {
            EXPECT_FALSE(application->bundleIdentifier) << label;
            // The same rule as the other browsers: a sharing bar on layer 25.
            EXPECT_EQ(RecordingDetector::linuxWindowApps().value(name),
                      (WindowRecordingRule{25, 200}))
                << label;
            // Browser rows have no Linux direct row, so they are left out of the coverage set.
            continue;
        }
        const QString identifier = QString::fromUtf8(c.identifier);
        EXPECT_EQ(application->bundleIdentifier, identifier) << label;
        // value() gives an empty string for a missing key, so a row that is absent fails against
        // any name.
        EXPECT_EQ(linuxRows.value(identifier), name) << label;
        covered.insert(identifier);
    }
    // Every row is reached by some program.
    for (auto row = linuxRows.cbegin(); row != linuxRows.cend(); ++row)
        EXPECT_TRUE(covered.contains(row.key())) << row.key().toStdString();

    // Rows and names of their own, beside the other tables.
    const QStringList names = RecordingDetector::directApps().values() +
                              RecordingDetector::directAppPrefixes().values() +
                              detector.windowApps.keys();
    // No Linux row may reuse an identifier of the direct table or a name from the direct, prefix
    // or window tables, so each reported name comes from one table only.
    for (auto row = linuxRows.cbegin(); row != linuxRows.cend(); ++row) {
        EXPECT_FALSE(RecordingDetector::directApps().contains(row.key()))
            << row.key().toStdString();
        EXPECT_FALSE(names.contains(row.value())) << row.value().toStdString();
    }
    // The Chromium rule exists only in the Linux window table, not in the general one.
    EXPECT_FALSE(detector.windowApps.contains(QStringLiteral("Chromium")));
}

// Script lookup must refuse each of these. There is no script, or "-" reads standard input, or -c
// (also inside a bundle such as -Ec) runs code, or -m names a module. -W, -X and the long option
// take the next word as their value, and --version comes before the path. Only the first script
// argument counts, and a path through a folder named like the script is not the script.
// Interpreters outside those looked into are refused, and so is a script's name used as an
// executable.
TEST(RecordingDetectorTables, OtherInterpretedProgramsAreNotTheScriptsApplication) {
    const LinuxProgram cases[] = {
        {"python3", "python3", nullptr},
        {"python3", "python3 -", nullptr},
        {"python3", "python3 -c import kazam", nullptr},
        {"python3", "python3 -Ec import kazam", nullptr},
        {"python3", "python3 -m kazam", nullptr},
        {"python3", "python3 -W kazam", nullptr}, // an option's value
        {"python3", "python3 -X kazam /usr/lib/helper.py", nullptr},
        {"python3", "python3 --check-hash-based-pycs kazam", nullptr},
        {"python3", "python3 --version /usr/bin/kazam", nullptr},
        {"python3", "python3 /usr/lib/python3/dist-packages/other.py /usr/bin/kazam", nullptr},
        {"python3", "python3 /usr/bin/kazam.d/helper", nullptr},
        {"bash", "bash /usr/bin/kazam", nullptr}, // not an interpreter looked into
        {"vim", "vim /usr/bin/green-recorder", nullptr},
        {"pythonista", "pythonista /usr/bin/kazam", nullptr},
        {"kazam", "kazam", nullptr}, // a script's name is not an executable's
    };
    for (const LinuxProgram& c : cases)
        EXPECT_EQ(knownApplication(c), nullptr) << c.commandLine;
}

// Duplicates are dropped keeping the order of first appearance, not sorted; an empty list stays
// empty.
TEST(RecordingDetectorTables, UniqueNamesKeepEachFirstOccurrence) {
    EXPECT_EQ(RecordingDetector::uniqueAppNames({"B", "A", "B", "C", "A"}),
              QStringList({"B", "A", "C"}));
    EXPECT_TRUE(RecordingDetector::uniqueAppNames({}).isEmpty());
}

// start runs a first pass; an application outside every table leaves the empty result unchanged,
// so no callback fires.
TEST_F(RecordingDetectorTest, StartWithNothingRunningCallsNothing) {
    workspace.launch(QStringLiteral("com.example.editor"));
    detector.start();
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(detector.detectedApps().isEmpty());
    EXPECT_TRUE(detector.displayedApps().isEmpty());
}

// Events are checked right after each launch and quit, with no waiting, so a direct-table
// identifier's launch or quit must run its pass synchronously. The state is reported before the
// list, and only when it flips.
TEST_F(RecordingDetectorTest, LaunchAndQuitOfDirectApplicationRunPassesAtOnce) {
    detector.start();

    workspace.launch(QStringLiteral("com.apple.QuickTimePlayerX"));
    EXPECT_EQ(events, QStringList({"state:1", "apps:QuickTime Player"}));
    EXPECT_EQ(detector.detectedApps(), QStringList{"QuickTime Player"});
    EXPECT_EQ(detector.displayedApps(), QStringList{"QuickTime Player"});

    // A second capture application changes only the list.
    events.clear();
    workspace.launch(QStringLiteral("com.obsproject.obs-studio"));
    EXPECT_EQ(events.size(), 1);
    EXPECT_TRUE(events.value(0).startsWith(QStringLiteral("apps:")));
    EXPECT_EQ(detector.detectedApps().size(), 2);

    events.clear();
    workspace.terminate(QStringLiteral("com.obsproject.obs-studio"));
    EXPECT_EQ(events, QStringList({"apps:QuickTime Player"}));

    events.clear();
    workspace.terminate(QStringLiteral("com.apple.QuickTimePlayerX"));
    EXPECT_EQ(events, QStringList({"state:0", "apps:"}));
    EXPECT_TRUE(detector.detectedApps().isEmpty());
}

// Neither a prefix-table identifier nor an application with no identifier runs a pass on launch.
// The 4.5-second wait leaves room for one poll to find the prefix row. The unidentified
// application is never reported.
TEST_F(RecordingDetectorTest, ApplicationsOutsideTheDirectTableWaitForThePoll) {
    detector.start();
    workspace.launch(QStringLiteral("com.techsmith.camtasia2024"));
    workspace.launch(std::nullopt, QStringLiteral("unidentified"));
    EXPECT_TRUE(events.isEmpty());

    // The 3-second poll picks the prefix application up.
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return !events.isEmpty(); }, std::chrono::milliseconds(4500)));
    EXPECT_EQ(events, QStringList({"state:1", "apps:Camtasia"}));
}

// Each case replaces the running applications and runs a pass directly. The capitalised Snagit
// case shows that a prefix matches only in its exact case, and a shorter identifier never matches.
// An extended direct identifier does not fall back to a prefix.
TEST_F(RecordingDetectorTest, PrefixRowsMatchCaseSensitivelyAndOnlyAsPrefixes) {
    const struct {
        const char* identifier;
        const char* detected; // null: nothing
    } cases[] = {
        {"com.techsmith.camtasia2024", "Camtasia"},  {"com.techsmith.camtasia", "Camtasia"},
        {"com.TechSmith.Snagit2024", "Snagit"},      {"net.telestream.screenflow10", "ScreenFlow"},
        {"com.techsmith.snagit", nullptr},           {"com.techsmith", nullptr},
        {"com.obsproject.obs-studio.beta", nullptr}, // the direct table compares whole identifiers
        {"com.apple.quicktimeplayerx", nullptr},
    };
    for (const auto& c : cases) {
        workspace.applications = {{QString::fromUtf8(c.identifier), QStringLiteral("App"), 1}};
        detector.checkAll();
        const QStringList expected =
            c.detected ? QStringList{QString::fromUtf8(c.detected)} : QStringList();
        EXPECT_EQ(detector.detectedApps(), expected) << c.identifier;
    }
}

// Both identifiers match the same prefix row, and the duplicate name is removed before publishing.
TEST_F(RecordingDetectorTest, TwoIdentifiersOfOnePrefixRowGiveOneName) {
    workspace.applications = {{QStringLiteral("com.techsmith.camtasia2023"), {}, 1},
                              {QStringLiteral("com.techsmith.camtasia2024"), {}, 2}};
    detector.checkAll();
    EXPECT_EQ(detector.detectedApps(), QStringList{"Camtasia"});
}

// A development build drops the filtered recorder both from the launch trigger and from the pass
// itself.
TEST_F(RecordingDetectorTest, DevelopmentBuildIgnoresTheDevelopersOwnRecorder) {
    bundlePath = QStringLiteral("/opt/Veilstone Beta");
    detector.start();

    workspace.launch(QStringLiteral("com.timpler.screenstudio"));
    EXPECT_TRUE(events.isEmpty()); // no pass on its launch
    EXPECT_TRUE(pass().isEmpty()); // nor found by a pass

    // The other tables are not filtered.
    workspace.launch(QStringLiteral("net.telestream.screenflow"));
    // Width 40 clears this owner's rule, whose minimum is 30 as the window-rule test shows. The
    // prefix row comes before the window row in the list.
    windowList.entries = {{QStringLiteral("Discord"), 25, 40.0, true}};
    EXPECT_EQ(pass(), QStringList({"state:1", "apps:ScreenFlow,Discord"}));

    // The build is looked at afresh on every use.
    bundlePath = QStringLiteral("/opt/Veilstone");
    detector.checkAll();
    EXPECT_TRUE(detector.detectedApps().contains(QStringLiteral("Screen Studio")));
}

// Launched before start, the tool is found by start's first pass. Later launches and quits of
// Linux rows run passes at once, as direct rows do.
TEST_F(RecordingDetectorTest, LinuxToolsAreDetectedByPollAndByTheirLaunchAndQuit) {
    workspace.launch(QStringLiteral("com.rustdesk.RustDesk"));
    detector.start();
    EXPECT_EQ(events, QStringList({"state:1", "apps:RustDesk"}));

    events.clear();
    workspace.launch(QStringLiteral("org.kde.spectacle"));
    EXPECT_EQ(events.size(), 1); // the list only, in the table's order
    const QStringList both = detector.displayedApps();
    EXPECT_EQ(QSet<QString>(both.cbegin(), both.cend()), QSet<QString>({"RustDesk", "Spectacle"}));

    events.clear();
    workspace.terminate(QStringLiteral("com.rustdesk.RustDesk"));
    workspace.terminate(QStringLiteral("org.kde.spectacle"));
    // The first quit changes only the list. The second empties it, so the state turns off before
    // the empty list is sent.
    EXPECT_EQ(events, QStringList({"apps:Spectacle", "state:0", "apps:"}));
}

// The development filter touches only the direct table, so a Linux row is still found on launch.
TEST_F(RecordingDetectorTest, DevelopmentBuildStillDetectsLinuxTools) {
    bundlePath = QStringLiteral("/opt/VeilstoneDev");
    detector.start();
    workspace.launch(QStringLiteral("io.github.seadve.Kooha"));
    EXPECT_EQ(events, QStringList({"state:1", "apps:Kooha"}));
}

// A window matches only if its owner equals a rule's key in exact case, its layer equals the
// rule's layer, and it is on screen, with a width at or above the minimum. An unknown value in any
// of these fields fails. The inclusive minimum shows in 30.0 passing and 29.5 failing. The fifth
// field marks a sharing window, which needs only owner and layer.
TEST_F(RecordingDetectorTest, WindowRulesNeedOwnerLayerWidthAndOnScreen) {
    // A layer value in one rule, matched exactly like any other layer: the same owner on layer 25
    // fails.
    const qint64 maximum = 2147483631;
    const struct {
        WindowInfo window;
        bool detected;
    } cases[] = {
        {{QStringLiteral("Discord"), 25, 30.0, true}, true},
        {{QStringLiteral("Discord"), 25, 29.5, true}, false},
        {{QStringLiteral("Discord"), 24, 300.0, true}, false},
        {{QStringLiteral("discord"), 25, 300.0, true}, false},
        {{QStringLiteral("Google Chrome"), 25, 200.0, true}, true},
        {{QStringLiteral("Google Chrome"), 25, 199.0, true}, false},
        {{QStringLiteral("zoom.us"), 96, 800.0, true}, true},
        {{QStringLiteral("zoom.us"), 96, 800.0, false}, false},
        {{QStringLiteral("zoom.us"), 96, 800.0, std::nullopt}, false},
        {{QStringLiteral("zoom.us"), std::nullopt, 800.0, true}, false},
        {{QStringLiteral("zoom.us"), 96, std::nullopt, true}, false},
        {{std::nullopt, 96, 800.0, true}, false},
        {{QStringLiteral("Microsoft Teams"), maximum, 1000.0, true}, true},
        {{QStringLiteral("Microsoft Teams"), maximum, 999.0, true}, false},
        {{QStringLiteral("Microsoft Teams"), 25, 5000.0, true}, false},
        {{QStringLiteral("Slack"), 1001, 200.0, true}, true},
        {{QStringLiteral("Chromium"), 25, 200.0, true}, true},
        {{QStringLiteral("Chromium"), 25, 199.0, true}, false},
        {{QStringLiteral("Vivaldi"), 25, 640.0, true}, true},
        {{QStringLiteral("Vivaldi"), 0, 1200.0, true}, false},
        {{QStringLiteral("Unknown"), 25, 800.0, true}, false},
        // A sharing window counts on its layer alone: off screen, narrow or of unknown width.
        {{QStringLiteral("zoom.us"), 96, 150.0, false, true}, true},
        {{QStringLiteral("Slack"), 1001, std::nullopt, std::nullopt, true}, true},
        {{QStringLiteral("zoom.us"), 25, 800.0, true, true}, false},
        {{QStringLiteral("Unknown"), 96, 800.0, true, true}, false},
    };
    // Each case leaves one window in the list and runs a pass directly; any detected name counts
    // as a match.
    for (const auto& c : cases) {
        windowList.entries = {c.window};
        detector.checkAll();
        EXPECT_EQ(!detector.detectedApps().isEmpty(), c.detected)
            << c.window.ownerName.value_or(QStringLiteral("(none)")).toStdString() << " "
            << c.window.layer.value_or(-1) << " " << c.window.width.value_or(-1);
    }
}

// Window list changes are debounced. A burst of notifications leads to one pass, which reads the
// list exactly once, after the burst ends.
TEST_F(RecordingDetectorTest, AWindowListChangeRunsOnePassWithoutWaitingForThePoll) {
    using namespace std::chrono_literals;
    detector.start();
    // With the poll timer stopped, listing counts can only rise through change notifications.
    stopPolling();
    windowList.entries = {{QStringLiteral("Google Chrome"), 25, 400.0, true}};
    events.clear();
    // listings counts how many times the detector has read the window list.
    const int listings = windowList.listings;

    // A burst of changes: one pass.
    for (int i = 0; i < 5; ++i)
        windowList.notifyChanged();
    EXPECT_TRUE(events.isEmpty()) << "the pass waits for the burst to end";
    ASSERT_TRUE(testsupport::waitUntil([&] { return !events.isEmpty(); }, 2500ms));
    EXPECT_EQ(events, QStringList({"state:1", "apps:Google Chrome"}));
    testsupport::spin(200ms);
    // The extra 200 ms lets any further pass show; exactly one more read means the five
    // notifications were merged.
    EXPECT_EQ(windowList.listings, listings + 1);

    // After stop(), neither a change nor one already waiting runs a pass.
    windowList.entries.clear();
    windowList.notifyChanged();
    // stop must also cancel the pass the notification just before it scheduled, so the count stays
    // unchanged.
    detector.stop();
    windowList.notifyChanged();
    testsupport::spin(200ms);
    EXPECT_EQ(windowList.listings, listings + 1);
}

// The layer-0 window fails the rule, while both sharing bars match; matches from one owner give a
// single name.
TEST_F(RecordingDetectorTest, AnyMatchingWindowOfAnOwnerCountsOnce) {
    windowList.entries = {
        {QStringLiteral("Google Chrome"), 0, 1200.0, true}, // the browser window itself
        {QStringLiteral("Google Chrome"), 25, 400.0, true}, // its sharing bar
        {QStringLiteral("Google Chrome"), 25, 500.0, true},
    };
    detector.checkAll();
    EXPECT_EQ(detector.detectedApps(), QStringList{"Google Chrome"});
}

// The workspace lists the prefix application first, yet it is reported second. Names are ordered
// by finder: direct rows, then prefix rows, then window rows, whatever order the workspace or
// window list gives.
TEST_F(RecordingDetectorTest, FindersConcatenateDirectThenPrefixThenWindows) {
    // The Linux rows are found with the direct and window tables' own.
    const struct {
        const char* direct;
        const char* owner;
        QStringList detected;
    } cases[] = {
        {"app.tuple.app", "Discord", {"Tuple", "ScreenFlow", "Discord"}},
        {"net.launchpad.kazam", "Vivaldi", {"Kazam", "ScreenFlow", "Vivaldi"}},
    };
    for (const auto& c : cases) {
        workspace.applications = {{QStringLiteral("net.telestream.screenflow9"), {}, 1},
                                  {QString::fromUtf8(c.direct), {}, 2}};
        windowList.entries = {{QString::fromUtf8(c.owner), 25, 300.0, true}};
        detector.checkAll();
        EXPECT_EQ(detector.detectedApps(), c.detected) << c.direct;
    }
}

// Names are compared as a set after duplicates are removed. Only a different set calls back, and
// the state is reported only when it flips.
TEST_F(RecordingDetectorTest, OnlyAChangeOfTheNameSetCallsBack) {
    detector.start();
    publish({"A", "B"});
    EXPECT_EQ(events, QStringList({"state:1", "apps:A,B"}));

    // The same names in another order: nothing is called, the new order is kept.
    events.clear();
    // Same set in another order: no callback, yet the stored lists take the new order with the
    // duplicate removed.
    publish({"B", "A", "B"});
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(detector.displayedApps(), QStringList({"B", "A"}));
    EXPECT_EQ(detector.detectedApps(), QStringList({"B", "A"}));

    publish({"B"});
    EXPECT_EQ(events, QStringList({"apps:B"}));
}

// The completion callback runs on every pass, after any state and list reports, and even when
// nothing changed.
TEST_F(RecordingDetectorTest, EveryPassEndsWithItsCompletionAfterTheChanges) {
    detector.onPassCompleted = [this] { events << QStringLiteral("completed"); };
    workspace.launch(QStringLiteral("com.obsproject.obs-studio"));
    EXPECT_EQ(pass(), QStringList({"state:1", "apps:OBS Studio", "completed"}));
    EXPECT_EQ(pass(), QStringList({"completed"}));
}

// stop clears the displayed list but keeps the detected list and the recording state, without
// calling back.
TEST_F(RecordingDetectorTest, StopWhileRecordingKeepsTheStateAndCallsNothing) {
    workspace.launch(QStringLiteral("com.obsproject.obs-studio"));
    detector.start();
    EXPECT_EQ(events, QStringList({"state:1", "apps:OBS Studio"}));

    events.clear();
    detector.stop();
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(detector.displayedApps().isEmpty());
    EXPECT_EQ(detector.detectedApps(), QStringList{"OBS Studio"});

    // Stopped: launches and quits run no pass.
    workspace.launch(QStringLiteral("com.apple.QuickTimePlayerX"));
    workspace.terminate(QStringLiteral("com.obsproject.obs-studio"));
    EXPECT_TRUE(events.isEmpty());

    // Started again: the list is published afresh; the state was never reported off.
    workspace.terminate(QStringLiteral("com.apple.QuickTimePlayerX"));
    workspace.launch(QStringLiteral("com.obsproject.obs-studio"));
    detector.start();
    EXPECT_EQ(events, QStringList({"apps:OBS Studio"}));
}

// A second start must not connect the workspace handlers again; if it did, the launch would
// produce each event twice.
TEST_F(RecordingDetectorTest, SecondStartDoesNotDoubleTheHandlers) {
    detector.start();
    detector.start();
    workspace.launch(QStringLiteral("com.loom.desktop"));
    EXPECT_EQ(events, QStringList({"state:1", "apps:Loom"}));
}

// With both callbacks null, passes still update the stored state and list; nothing is queued to be
// reported later.
TEST_F(RecordingDetectorTest, StateIsTrackedWithoutCallbacks) {
    detector.onRecordingStateChanged = nullptr;
    detector.onDetectedAppsChanged = nullptr;
    workspace.launch(QStringLiteral("com.loom.desktop"));
    detector.start();
    EXPECT_EQ(detector.detectedApps(), QStringList{"Loom"});

    // The state flipped silently, so a later pass with the same answer reports nothing.
    detector.onRecordingStateChanged = [this](bool recording) {
        events << QStringLiteral("state:%1").arg(recording);
    };
    detector.checkAll();
    EXPECT_TRUE(events.isEmpty());
}

} // namespace detection
