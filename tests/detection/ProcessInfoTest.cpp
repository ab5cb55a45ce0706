// Reading processes' details and naming them.
#include "detection/proc/ProcessInfo.h"
#include "detection/KnownApplications.h"

#include "tests/support/FakeProcTree.h"
#include "tests/support/QtPrinting.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace platform {
namespace {

// Each row names the application record an executable's file name must resolve to. The bundle
// identifier is an optional: it is compared when the row gives one and must be disengaged when the
// row's identifier is null.
TEST(KnownApplications, ExecutablesNameTheApplicationsTheTablesUse) {
    const struct {
        const char* executable;
        const char* bundleIdentifier; // null: known by window owner name only
        const char* name;
    } cases[] = {
        {"obs", "com.obsproject.obs-studio", "OBS Studio"},
        {"code", "com.microsoft.VSCode", "Visual Studio Code"},
        {"cursor", "com.todesktop.230313mzl4w4u92", "Cursor"},
        {"windsurf", "com.exafunction.windsurf", "Windsurf"},
        {"antigravity", "com.google.antigravity", "Antigravity"},
        {"TeamViewer", "com.teamviewer.TeamViewer", "TeamViewer"},
        {"anydesk", "com.philandro.anydesk", "AnyDesk"},
        {"CiscoCollabHost", "Cisco-Systems.Spark", "Webex"},
        {"teams", "com.microsoft.teams", "Microsoft Teams"},
        {"zoom", nullptr, "zoom.us"},
        {"chrome", nullptr, "Google Chrome"},
        {"firefox-esr", nullptr, "Firefox"},
        {"Discord", nullptr, "Discord"},
        {"slack", nullptr, "Slack"},
        {"brave", nullptr, "Brave Browser"},
        {"msedge", nullptr, "Microsoft Edge"},
        {"opera", nullptr, "Opera"},
        {"yandex_browser", nullptr, "Yandex"},
    };
    // The ASSERT ends this test on a miss, so the dereferences below never see a null record.
    for (const auto& c : cases) {
        const KnownApplication* application = applicationForExecutable(c.executable);
        ASSERT_NE(application, nullptr) << c.executable;
        EXPECT_EQ(application->name, QString::fromUtf8(c.name));
        if (c.bundleIdentifier)
            EXPECT_EQ(application->bundleIdentifier, QString::fromUtf8(c.bundleIdentifier));
        else
            EXPECT_FALSE(application->bundleIdentifier) << c.executable;
    }

    // The lookup is exact and case-sensitive. Names that differ from a row only by case, a longer
    // name that begins with a known one, and the empty name must all miss.
    for (const char* unknown : {"bash", "OBS", "obs-studio", "Code", ""})
        EXPECT_EQ(applicationForExecutable(unknown), nullptr) << unknown;

    // A Flatpak ID resolves to the very record its executable resolves to, so the pointers are
    // compared, not just the names.
    EXPECT_EQ(applicationForFlatpak("com.obsproject.Studio"), applicationForExecutable("obs"));
    EXPECT_EQ(applicationForFlatpak("com.visualstudio.code"), applicationForExecutable("code"));
    EXPECT_EQ(applicationForFlatpak("org.example.Unknown"), nullptr);
}

// The name field is wrapped in parentheses and may itself hold spaces and parentheses. The
// expected "Web Content (1)" shows that only the outer pair is stripped and the inner pair is
// kept.
TEST(ProcessStat, ParsesNameFlagsAndStartTime) {
    const auto stat = proc::parseStat(
        "4242 (Web Content (1)) S 1 4242 4242 0 -1 4194560 100 0 0 0 5 2 0 0 20 0 3 0 "
        "987654 1000 200 18446744073709551615\n");
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->comm, "Web Content (1)");
    // The start time is the 22nd whitespace-separated field of the line, counting the whole
    // parenthesised name as one field: here 987654.
    EXPECT_EQ(stat->startTime, 987654u);
    EXPECT_FALSE(stat->kernelThread);
    EXPECT_FALSE(stat->zombie);

    const auto kernel =
        proc::parseStat("2 (kthreadd) S 0 0 0 0 -1 2129984 0 0 0 0 0 0 0 0 20 0 1 0 3 0 0");
    ASSERT_TRUE(kernel);
    EXPECT_TRUE(kernel->kernelThread);

    // The state field 'Z', right after the name, is what differs from an ordinary line; the test
    // expects it to be read as a zombie.
    const auto zombie =
        proc::parseStat("77 (obs) Z 1 77 77 0 -1 4194564 0 0 0 0 0 0 0 0 20 0 1 0 55 0 0");
    ASSERT_TRUE(zombie);
    EXPECT_TRUE(zombie->zombie);

    // Each malformed line must give an empty result: empty text, a name without parentheses, and
    // lines that end before the start-time field, the last also with a non-numeric field.
    for (const char* malformed : {"", "12 obs S 1", "12 (obs) S 1 2 3", "12 (obs) S 1 2 3 4 x"})
        EXPECT_FALSE(proc::parseStat(malformed)) << malformed;
}

// The ID is taken from a scope named app-flatpak-<id>-<number>.scope. Since IDs may contain
// hyphens, only the trailing number is dropped: "org.example.My-App-7" gives "org.example.My-App".
// A scope without that number, a non-Flatpak scope or empty text all give "". Other hierarchy
// lines before it are skipped.
TEST(ProcessCgroup, FindsTheFlatpakApplication) {
    const struct {
        const char* cgroup;
        const char* appId;
    } cases[] = {
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
         "app-flatpak-com.obsproject.Studio-12345.scope\n",
         "com.obsproject.Studio"},
        {"12:pids:/user.slice\n0::/app-flatpak-org.example.My-App-7.scope\n", "org.example.My-App"},
        {"0::/user.slice/user-1000.slice/session-2.scope\n", ""},
        {"0::/app.slice/app-flatpak-broken.scope\n", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(proc::flatpakAppIdFromCgroup(c.cgroup), c.appId) << c.cgroup;
}

TEST(ProcessName, PrefersTheExecutableThenAnArgvThatExtendsTheKernelName) {
    const struct {
        const char* executable;
        const char* comm;
        const char* argv0;
        const char* name;
    } cases[] = {
        {"/usr/bin/obs", "obs", "obs", "obs"},
        {"/opt/teamviewer/tv_bin/TeamViewer_Desktop", "TeamViewer_Desk", "", "TeamViewer_Desktop"},
        // Unreadable executable: argv[0] extends a truncated name.
        {"", "TeamViewer_Desk", "/opt/teamviewer/tv_bin/TeamViewer_Desktop", "TeamViewer_Desktop"},
        {"", "TeamViewer_Desk", "/opt/tv/TeamViewer_Desktop --session 2", "TeamViewer_Desktop"},
        // A title that does not extend the name is not believed.
        {"", "TeamViewer_Desk", "something else", "TeamViewer_Desk"},
        // A short name is whole already.
        {"", "obs", "/usr/bin/obs-studio-wrapper", "obs"},
    };
    // Arguments are the executable path, the kernel name and argv[0]. The kernel name here has 15
    // characters, the length at which the kernel cuts names. argv[0] is used only when its file
    // name, taken before the first space, begins with that kernel name. The 3-character "obs" is
    // taken whole.
    for (const auto& c : cases)
        EXPECT_EQ(proc::executableName(c.executable, c.comm, c.argv0), c.name)
            << c.executable << " " << c.argv0;
}

// What the counter's thread reads of a new pid to tell whether it is worth
// a check at once.
TEST(ProcessMayBeCapture, OnlyWhatMayBeACaptureApplicationIs) {
    // The fake tree lays out process folders under its own root, so the real system's processes
    // are never read.
    testsupport::FakeProcTree tree;
    testsupport::FakeProcess hidden = testsupport::running("/usr/bin/obs");
    hidden.hiddenExecutable = true;
    testsupport::FakeProcess ended = testsupport::running("");
    ended.state = 'Z';
    const struct {
        const char* what;
        testsupport::FakeProcess process;
        bool may;
    } cases[] = {
        {"a capture program", testsupport::running("/opt/unpacked/obs"), true},
        {"a script interpreter", testsupport::running("/usr/bin/python3.11"), true},
        {"a Flatpak sandbox", testsupport::running("/app/bin/recorder"), true},
        {"an executable that cannot be read", hidden, true},
        {"an editor", testsupport::running("/usr/share/code/code"), false},
        {"a browser", testsupport::running("/opt/google/chrome/chrome"), false},
        {"a program the table does not know", testsupport::running("/usr/bin/bash"), false},
        {"an ended process", ended, false},
    };
    // Pids go to the cases in order from 101, so the checking loop restarts at 100 to pair each
    // case with the pid it was given.
    qint64 pid = 100;
    for (const auto& c : cases)
        tree.add(++pid, c.process);
    // A descriptor for the fake tree's root; every ProcessFiles below reads relative to it, and it
    // is closed at the end.
    const int procFd = proc::openProcFolder(tree.root());
    pid = 100;
    for (const auto& c : cases)
        EXPECT_EQ(proc::mayBeCapture(proc::ProcessFiles(procFd, ++pid), ::getuid()), c.may)
            << c.what;
    // Pid 101 is the first case, which is answered true for the real uid, so false here comes only
    // from the uid not matching.
    EXPECT_FALSE(proc::mayBeCapture(proc::ProcessFiles(procFd, 101), ::getuid() + 1))
        << "another user's";
    // Pid 999 was never added, so there are no files for it.
    EXPECT_FALSE(proc::mayBeCapture(proc::ProcessFiles(procFd, 999), ::getuid())) << "gone";

    ::close(procFd);
}

} // namespace
} // namespace platform
