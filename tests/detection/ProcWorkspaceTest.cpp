// The /proc workspace: on a /proc tree written by the test, and on real processes.
#include "detection/proc/ProcWorkspace.h"
#include "detection/proc/ProcScanner.h"

#include "tests/support/AgentProcess.h"
#include "tests/support/FakeProcTree.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PrivateNamespaces.h"
#include "tests/support/QtPrinting.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <map>

#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeProcess;
using testsupport::FakeProcTree;
using testsupport::running;

constexpr unsigned kKernelThread = 0x00200000;

// Records a workspace's notifications as "launched <identifier or name> <pid>".
class Recorder {
public:
    explicit Recorder(Workspace& workspace) {
        QObject::connect(&workspace, &Workspace::applicationLaunched, &context_,
                         [this](const RunningApplication& app) { add("launched", app); });
        QObject::connect(&workspace, &Workspace::applicationTerminated, &context_,
                         [this](const RunningApplication& app) { add("terminated", app); });
    }
    QStringList take() { return std::exchange(events_, {}); }
    const QStringList& events() const { return events_; }

private:
    void add(const char* what, const RunningApplication& app) {
        events_ << QStringLiteral("%1 %2 %3")
                       .arg(QLatin1String(what), app.bundleIdentifier.value_or(app.localizedName))
                       .arg(app.pid);
    }
    QObject context_;
    QStringList events_;
};

QStringList describe(const QList<RunningApplication>& applications) {
    QStringList lines;
    for (const RunningApplication& app : applications)
        lines << QStringLiteral("%1 %2 %3")
                     .arg(app.bundleIdentifier.value_or(QStringLiteral("-")), app.localizedName)
                     .arg(app.pid);
    return lines;
}

// Stands in for pidfds: each is one end of a socket pair whose other end
// the test keeps, ends the process through, and sees closed.
class FakePidfds {
public:
    ~FakePidfds() {
        for (const auto& [pid, end] : ends_)
            ::close(end);
    }

    int open(qint64 pid) {
        if (unavailable) {
            errno = ENOSYS;
            return -1;
        }
        if (const auto refusal = refusals.find(pid); refusal != refusals.end()) {
            errno = refusal->second;
            return -1;
        }
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return -1;
        if (const auto old = ends_.find(pid); old != ends_.end())
            ::close(old->second);
        ends_[pid] = pair[1];
        opened << pid;
        return pair[0];
    }

    // The process ends: its pidfd turns readable.
    void end(qint64 pid) { ASSERT_EQ(::write(ends_.at(pid), "x", 1), 1); }

    // Whether the workspace still holds the pidfd last opened for pid.
    bool held(qint64 pid) const {
        char byte;
        return ::recv(ends_.at(pid), &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN;
    }

    bool unavailable = false;       // as on a kernel without pidfd_open
    std::map<qint64, int> refusals; // pid -> errno of its failing pidfd_open
    QList<qint64> opened;

private:
    std::map<qint64, int> ends_;
};

class ProcWorkspaceTree : public ::testing::Test {
protected:
    ProcWorkspace::Options options(std::chrono::milliseconds settle = 1h,
                                   std::optional<uid_t> user = ::getuid()) {
        ProcWorkspace::Options options;
        options.procRoot = tree.root();
        options.checkInterval = 1h; // checks and scans only when the test asks
        options.checkOnThread = false;
        options.scanInterval = 1h;
        options.settleTime = settle;
        options.user = user;
        options.openPidfd = [this](qint64 pid) { return pidfds.open(pid); };
        options.clock = [this] { return now.load(); };
        return options;
    }

    std::unique_ptr<ProcWorkspace> open(std::chrono::milliseconds settle = 1h,
                                        std::optional<uid_t> user = ::getuid()) {
        auto workspace = std::make_unique<ProcWorkspace>(options(settle, user));
        workspace->start();
        return workspace;
    }

    // With the counter's thread, reading every checkInterval while hurried.
    ProcWorkspace::Options threadedOptions(std::chrono::milliseconds checkInterval) {
        ProcWorkspace::Options threaded = options(3s);
        threaded.checkOnThread = true;
        threaded.checkInterval = checkInterval;
        return threaded;
    }

    // With the counter's thread and a complete exec watch (of the table's
    // programs in folder, if any), started.
    std::unique_ptr<ProcWorkspace> openWatching(std::chrono::milliseconds checkInterval,
                                                const QByteArray& folder = {}) {
        ProcWorkspace::Options watching = threadedOptions(checkInterval);
        watching.programLocations = ExecWatch::Locations{};
        if (!folder.isEmpty())
            watching.programLocations->searchPath << folder;
        auto workspace = std::make_unique<ProcWorkspace>(watching);
        workspace->start();
        return workspace;
    }

    // Scheduled as the agent runs it, on the test's clock; on the fixture's
    // tree or another.
    std::unique_ptr<ProcWorkspace> openScheduled(const FakeProcTree* other = nullptr) {
        ProcWorkspace::Options scheduled = options(3s);
        if (other)
            scheduled.procRoot = other->root();
        scheduled.scanInterval = 500ms;
        scheduled.safetyInterval = 10s;
        auto workspace = std::make_unique<ProcWorkspace>(scheduled);
        workspace->start();
        return workspace;
    }

    // Scheduled, on a tree of its own whose counter stands at 1000, a second after its first scan.
    std::unique_ptr<ProcWorkspace> openIdle(FakeProcTree& other) {
        other.setLastPid(1000);
        auto workspace = openScheduled(&other);
        runChecks(*workspace, 1s);
        return workspace;
    }

    // Runs the workspace's checks every 125 ms for the given time.
    void runChecks(ProcWorkspace& workspace, std::chrono::milliseconds duration,
                   const std::function<void()>& beforeEach = {}) {
        for (qint64 end = now + duration.count(); now < end;) {
            now += 125;
            if (beforeEach)
                beforeEach();
            workspace.check();
        }
    }

    FakeProcTree tree;
    FakePidfds pidfds;
    std::atomic<qint64> now = 1000; // ms; the counter's thread reads it too
};

TEST_F(ProcWorkspaceTree, ProcessesOfOneApplicationMakeOneApplication) {
    tree.add(300, running("/usr/share/code/code", 50));
    tree.add(301, running("/usr/share/code/code", 40));
    tree.add(310, running("/usr/bin/obs", 60));
    tree.add(320, running("/usr/bin/bash", 10));
    FakeProcess kernel = running("", 1); // as root sees one
    kernel.comm = "obs";
    kernel.flags |= kKernelThread;
    tree.add(2, kernel);
    kernel.hiddenExecutable = true;
    tree.add(3, kernel);

    auto workspace = open();
    Recorder recorder(*workspace);
    // Already running: listed oldest first, each under its oldest process, no notification.
    EXPECT_EQ(describe(workspace->runningApplications()),
              QStringList({"com.microsoft.VSCode Visual Studio Code 301",
                           "com.obsproject.obs-studio OBS Studio 310"}));

    tree.add(330, running("/usr/share/code/code", 70));
    tree.remove(301);
    workspace->refresh();
    EXPECT_TRUE(recorder.events().isEmpty());
    EXPECT_EQ(workspace->runningApplications().first().pid, 300);

    tree.add(340, running("/opt/zoom/zoom", 80));
    tree.remove(300);
    tree.remove(330);
    workspace->refresh();
    EXPECT_EQ(recorder.take(),
              QStringList({"terminated com.microsoft.VSCode 330", "launched zoom.us 340"}));
    EXPECT_EQ(describe(workspace->runningApplications()),
              QStringList({"com.obsproject.obs-studio OBS Studio 310", "- zoom.us 340"}));
    EXPECT_EQ(workspace->runningBundleIdentifiers(), QList<QString>{"com.obsproject.obs-studio"});
}

TEST_F(ProcWorkspaceTree, NothingIsReadBeforeTheFirstQuestion) {
    tree.add(310, running("/usr/bin/obs"));
    ProcWorkspace workspace(options());
    EXPECT_EQ(workspace.listings(), 0u);
    EXPECT_TRUE(pidfds.opened.isEmpty());
    EXPECT_EQ(describe(workspace.runningApplications()),
              QStringList{"com.obsproject.obs-studio OBS Studio 310"});
    EXPECT_EQ(workspace.listings(), 1u);
    EXPECT_EQ(pidfds.opened, QList<qint64>{310});
}

TEST_F(ProcWorkspaceTree, AReusedPidIsANewProcess) {
    tree.add(400, running("/usr/bin/obs", 100));
    auto workspace = open();
    Recorder recorder(*workspace);

    // A new entry for the same process (same start time) changes nothing.
    tree.replace(400, running("/usr/bin/obs", 100));
    workspace->refresh();
    EXPECT_TRUE(recorder.events().isEmpty());

    tree.replace(400, running("/usr/share/code/code", 250));
    workspace->refresh();
    EXPECT_EQ(recorder.take(), QStringList({"terminated com.obsproject.obs-studio 400",
                                            "launched com.microsoft.VSCode 400"}));
}

TEST_F(ProcWorkspaceTree, AnExecIsSeenWhileTheProcessIsYoung) {
    tree.add(500, running("/usr/bin/bash"));
    tree.add(510, running("/usr/share/code/code"));
    auto workspace = open();
    Recorder recorder(*workspace);

    tree.exec(500, "/usr/bin/obs");
    tree.exec(510, "/usr/bin/bash");
    workspace->refresh();
    EXPECT_EQ(recorder.take(), QStringList({"terminated com.microsoft.VSCode 510",
                                            "launched com.obsproject.obs-studio 500"}));
}

// A settled process is read again only by its exe link, and only a safety
// interval apart however often other work's pids make the workspace list
// /proc: an exec outside the exec watch is seen within a safety interval
// (the turn nearest it), and the process then settles anew.
TEST_F(ProcWorkspaceTree, ASettledProcessThatExecsIsSeenByTheSafetyListing) {
    tree.setLastPid(1000);
    tree.add(500, running("/usr/bin/bash"));
    tree.add(510, running("/usr/share/code/code", 60));
    auto workspace = openScheduled();
    Recorder recorder(*workspace);
    runChecks(*workspace, 4s); // settled

    tree.exec(500, "/usr/bin/bash-launcher");
    tree.exec(510, "/usr/bin/bash");
    tree.setLastPid(1100); // too many new pids: a listing at the next check
    const qint64 listed = now + 125;
    runChecks(*workspace, 125ms);
    EXPECT_EQ(workspace->listings(), 2u);
    EXPECT_TRUE(recorder.events().isEmpty()) << "read again at a listing for new pids";
    tree.exec(500, "/usr/bin/obs");
    qint64 seenAt = 0;
    runChecks(*workspace, 11s, [&] {
        if (!seenAt && !recorder.events().isEmpty())
            seenAt = now - 125;
    });
    EXPECT_EQ(recorder.take(), QStringList({"terminated com.microsoft.VSCode 510",
                                            "launched com.obsproject.obs-studio 500"}));
    EXPECT_GE(seenAt - listed, 9500);
    EXPECT_LE(seenAt - listed, 10500);
    EXPECT_EQ(workspace->listings(), 3u);

    // Unsettled again: its next exec shows at a re-read, not a listing.
    tree.exec(500, "/usr/bin/bash");
    runChecks(*workspace, 1s);
    EXPECT_EQ(recorder.take(), QStringList{"terminated com.obsproject.obs-studio 500"});
    EXPECT_EQ(workspace->listings(), 3u);
}

// The exec watch tells of a watched program's exec, and a process of any
// age may be the one that runs it: the settled ones' exe links are read at
// once and again a moment later, for an exec that completes meanwhile.
TEST_F(ProcWorkspaceTree, AnExecOfAWatchedProgramIsSeenAtAnyAge) {
    QTemporaryDir bin;
    for (const QString& name : {QStringLiteral("kooha"), QStringLiteral("peek")})
        ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/true"), bin.filePath(name)));
    tree.setLastPid(1000);
    tree.add(600, running("/usr/bin/bash"));
    tree.add(610, running("/usr/bin/bash"));
    const auto watching = openWatching(1h, QFile::encodeName(bin.path())); // no readings
    ProcWorkspace& workspace = *watching;
    ASSERT_TRUE(workspace.watchingExecs());
    Recorder recorder(workspace);
    now += 4000;
    workspace.check(); // settled
    const auto open = [&](const QString& name) {
        QFile program(bin.filePath(name));
        return program.open(QIODevice::ReadOnly); // as an exec opens it
    };

    tree.exec(600, "/usr/bin/kooha");
    ASSERT_TRUE(open(QStringLiteral("kooha")));
    EXPECT_TRUE(testsupport::waitUntil([&] { return !recorder.events().isEmpty(); }, 5s));
    EXPECT_EQ(recorder.take(), QStringList{"launched io.github.seadve.Kooha 600"});

    // Its exec completes after the first look.
    now += 4000;
    workspace.check();
    ASSERT_TRUE(open(QStringLiteral("peek")));
    ASSERT_TRUE(testsupport::waitUntil([&] { return workspace.checkTimed(); }, 5s))
        << "the second look is not timed";
    tree.exec(610, "/usr/bin/peek");
    testsupport::spin(100ms);
    EXPECT_TRUE(recorder.events().isEmpty());
    now += 20;
    EXPECT_TRUE(testsupport::waitUntil([&] { return !recorder.events().isEmpty(); }, 5s));
    EXPECT_EQ(recorder.take(), QStringList{"launched com.uploadedlobster.peek 610"});
}

TEST_F(ProcWorkspaceTree, IdentifiesFlatpakTruncatedAndBackgroundProcesses) {
    FakeProcess flatpak = running("/app/bin/obs-wrapper");
    flatpak.cgroup = "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
                     "app-flatpak-com.obsproject.Studio-4242.scope\n";
    tree.add(600, flatpak);

    FakeProcess truncated; // executable unreadable: named from the kernel name and argv[0]
    truncated.hiddenExecutable = true;
    truncated.comm = "TeamViewer_Desk";
    truncated.arguments = {"/opt/teamviewer/tv_bin/TeamViewer_Desktop"};
    tree.add(610, truncated);

    FakeProcess tray = running("/usr/bin/anydesk");
    tray.arguments << "--tray";
    tree.add(620, tray);

    FakeProcess zombie = running("/usr/bin/code");
    zombie.state = 'Z';
    tree.add(630, zombie);

    auto workspace = open();
    EXPECT_EQ(describe(workspace->runningApplications()),
              QStringList({"com.obsproject.obs-studio OBS Studio 600",
                           "com.teamviewer.TeamViewer TeamViewer 610"}));

    tree.add(621, running("/usr/bin/anydesk", 120));
    workspace->refresh();
    EXPECT_EQ(workspace->runningBundleIdentifiers().last(), "com.philandro.anydesk");
}

TEST_F(ProcWorkspaceTree, ScriptsAreKnownByTheScriptTheirInterpreterRuns) {
    FakeProcess kazam = running("/usr/bin/python3.11", 100);
    kazam.arguments = {"/usr/bin/python3", "-E", "/usr/bin/kazam"};
    tree.add(800, kazam);

    FakeProcess command = running("/usr/bin/python3.11", 110);
    command.arguments = {"python3", "-c", "import kazam"};
    tree.add(810, command);

    // A python launcher's fork, not yet running the script it starts.
    FakeProcess fork = running("/usr/bin/python3.11", 120);
    fork.arguments = {"/usr/bin/python3", "/usr/bin/launcher"};
    tree.add(820, fork);

    auto workspace = open();
    Recorder recorder(*workspace);
    EXPECT_EQ(describe(workspace->runningApplications()),
              QStringList({"net.launchpad.kazam Kazam 800"}));

    // The fork runs the recorder under the same interpreter.
    fork.arguments = {"python3", "/usr/bin/green-recorder"};
    tree.add(820, fork);
    workspace->refresh();
    EXPECT_EQ(recorder.take(), QStringList({"launched com.github.dvershinin.green-recorder 820"}));
}

TEST_F(ProcWorkspaceTree, ResidentServicesOfLinuxToolsAreNotTheTool) {
    const struct {
        QByteArray executable;
        QList<QByteArray> arguments;
    } residents[] = {
        {"/usr/bin/rustdesk", {"--server"}},
        {"/usr/bin/rustdesk", {"--tray"}},
        {"/usr/bin/krfb", {"--nodialog"}},
        {"/usr/bin/remmina", {"-i"}},
    };
    qint64 pid = 900;
    for (const auto& resident : residents) {
        FakeProcess process = running(resident.executable);
        process.arguments << resident.arguments;
        tree.add(pid++, process);
    }
    auto workspace = open();
    EXPECT_TRUE(workspace->runningApplications().isEmpty())
        << describe(workspace->runningApplications()).join(QLatin1Char('\n')).toStdString();

    // The connection manager of an incoming session is the tool at work.
    FakeProcess session = running("/usr/bin/rustdesk");
    session.arguments << "--cm";
    tree.add(pid, session);
    workspace->refresh();
    EXPECT_EQ(workspace->runningBundleIdentifiers(), QList<QString>{"com.rustdesk.RustDesk"});
}

// The scanner alone: what each way of reading tells, with the time the caller gives.
TEST_F(ProcWorkspaceTree, TheScannerTellsEachProcessJoiningOrLeavingItsApplication) {
    tree.add(300, running("/usr/share/code/code", 50));
    tree.add(320, running("/usr/bin/bash", 60));
    ProcScanner scanner(
        {tree.root(), ::getuid(), 3s, [this](qint64 pid) { return pidfds.open(pid); }});
    const auto changes = [&] {
        QStringList lines;
        for (const ProcScanner::Change& change : scanner.takeChanges())
            lines << QStringLiteral("%1 %2 %3")
                         .arg(QLatin1String(change.joined ? "joined" : "left"),
                              change.application->name)
                         .arg(change.member.pid);
        return lines;
    };
    scanner.list(0);
    EXPECT_EQ(changes(), QStringList{"joined Visual Studio Code 300"});
    EXPECT_EQ(scanner.unsettled().count, 2);

    // A lookup of a pid not yet in /proc keeps it for one more; a re-read
    // of the young processes sees an exec.
    scanner.probe(330, true, 100);
    EXPECT_TRUE(scanner.hasUnseen());
    tree.add(330, running("/usr/bin/obs", 70));
    scanner.probeUnseen(200);
    EXPECT_FALSE(scanner.hasUnseen());
    tree.exec(320, "/opt/zoom/zoom");
    scanner.recheck(300, 100); // only 330 was first seen since
    EXPECT_EQ(changes(), QStringList{"joined OBS Studio 330"});
    scanner.recheck(300, std::numeric_limits<qint64>::min());
    EXPECT_EQ(changes(), QStringList{"joined zoom.us 320"});

    // A reused pid leaves and joins; an ended process leaves at once and is
    // not read again while its entry lingers; settled processes are left as they are.
    tree.replace(300, running("/usr/bin/obs", 250));
    scanner.ended({70, 330});
    EXPECT_EQ(changes(), QStringList{"left OBS Studio 330"});
    scanner.list(4000);
    EXPECT_EQ(changes(), QStringList({"left Visual Studio Code 300", "joined OBS Studio 300"}));
    EXPECT_EQ(scanner.unsettled().count, 1);
    EXPECT_EQ(scanner.unsettled().youngestSeen, 4000);
    EXPECT_EQ(scanner.listings(), 2u);
    EXPECT_EQ(scanner.probes(), 2u);

    // A process that ended has nothing more to show: it is not read again.
    tree.add(340, running("/usr/bin/bash", 300));
    scanner.probe(340, true, 4100);
    tree.remove(340);
    scanner.recheck(4200, std::numeric_limits<qint64>::min());
    EXPECT_EQ(scanner.unsettled().count, 1);
}

TEST_F(ProcWorkspaceTree, ListsOnlyWhenTheLastPidMovesOrForSafety) {
    tree.setLastPid(1000);
    tree.add(900, running("/usr/bin/bash"));
    auto workspace = openScheduled();
    Recorder recorder(*workspace);
    EXPECT_EQ(workspace->listings(), 1u);

    // A process the counter does not show waits for the safety listing.
    tree.add(1001, running("/usr/bin/obs"));
    runChecks(*workspace, 9s);
    EXPECT_EQ(workspace->listings(), 1u);
    EXPECT_TRUE(recorder.events().isEmpty());
    runChecks(*workspace, 1s);
    EXPECT_EQ(workspace->listings(), 2u);
    EXPECT_EQ(recorder.take(), QStringList{"launched com.obsproject.obs-studio 1001"});

    // A launch moves the counter: its pid is looked up at the next check.
    runChecks(*workspace, 2s);
    tree.add(1002, running("/opt/zoom/zoom"));
    tree.setLastPid(1002);
    runChecks(*workspace, 125ms);
    EXPECT_EQ(recorder.take(), QStringList{"launched zoom.us 1002"});
    EXPECT_EQ(workspace->listings(), 2u);
    EXPECT_EQ(workspace->probes(), 2u); // 1001 is known already
}

TEST_F(ProcWorkspaceTree, TheSafetyListingWaitsForTheNextTurnOfTheReadings) {
    tree.setLastPid(1000);
    ProcWorkspace::Options watching = threadedOptions(1h);
    watching.programLocations = ExecWatch::Locations{};
    watching.scanInterval = 500ms;
    watching.safetyInterval = 10s;
    ProcWorkspace workspace(watching);
    workspace.start();
    ASSERT_TRUE(workspace.watchingCounter());

    now += 9400; // the main loop's turn before the one nearest the listing's time
    workspace.check();
    EXPECT_FALSE(workspace.checkTimed()) << "a wake-up of its own for the safety listing";
    EXPECT_EQ(workspace.listings(), 1u);
    now += 1000; // the next turn
    workspace.check();
    EXPECT_EQ(workspace.listings(), 2u);
    now += 9600; // a turn that comes a moment early does not put it off a turn
    workspace.check();
    EXPECT_EQ(workspace.listings(), 3u);
}

TEST_F(ProcWorkspaceTree, ListingsKeepTheScanIntervalWhilePidsMoveAllTheTime) {
    qint64 lastPid = 1000;
    tree.setLastPid(lastPid);
    auto workspace = openScheduled();
    Recorder recorder(*workspace);

    // A listing at most every 500 ms, and a launch seen within one more check.
    const auto moving = [&] {
        lastPid += 100; // more than are looked up one by one
        tree.setLastPid(lastPid);
    };
    runChecks(*workspace, 20s, moving);
    EXPECT_GE(workspace->listings(), 1u + 20000 / 625);
    EXPECT_LE(workspace->listings(), 1u + 20000 / 500);

    const quint64 before = workspace->listings();
    tree.add(lastPid + 1, running("/usr/bin/obs"));
    runChecks(*workspace, 625ms, moving);
    EXPECT_LE(workspace->listings(), before + 2);
    EXPECT_EQ(recorder.events().size(), 1);
    EXPECT_EQ(workspace->probes(), 0u);
}

TEST_F(ProcWorkspaceTree, AFewNewPidsAreLookedUpOneByOneEvenRightAfterAListing) {
    tree.setLastPid(1000);
    tree.add(990, running("/usr/share/code/code", 50));
    auto workspace = openScheduled();
    Recorder recorder(*workspace);
    runChecks(*workspace, 10s); // the safety listing has just run
    ASSERT_EQ(workspace->listings(), 2u);

    // A shell, a pid gone already, a launch.
    tree.add(1001, running("/usr/bin/bash", 120));
    tree.add(1003, running("/usr/bin/obs", 130));
    tree.setLastPid(1003);
    runChecks(*workspace, 125ms);
    EXPECT_EQ(recorder.take(), QStringList{"launched com.obsproject.obs-studio 1003"});
    EXPECT_EQ(workspace->listings(), 2u);
    EXPECT_EQ(workspace->probes(), 3u);

    // The processes looked up are the ones a listing finds: it sends nothing.
    workspace->refresh();
    EXPECT_TRUE(recorder.events().isEmpty());
    EXPECT_EQ(describe(workspace->runningApplications()),
              QStringList({"com.microsoft.VSCode Visual Studio Code 990",
                           "com.obsproject.obs-studio OBS Studio 1003"}));
}

// The counter moves when a fork begins, before the new process shows in /proc.
TEST_F(ProcWorkspaceTree, APidHandedOutBeforeItsProcessShowsIsLookedUpAgain) {
    FakeProcTree other;
    auto workspace = openIdle(other);
    Recorder recorder(*workspace);
    other.setLastPid(1001);
    runChecks(*workspace, 125ms);
    other.add(1001, running("/usr/bin/obs", 130));
    runChecks(*workspace, 125ms);
    EXPECT_EQ(recorder.take(), QStringList{"launched com.obsproject.obs-studio 1001"});
    EXPECT_EQ(workspace->listings(), 1u);
}

TEST_F(ProcWorkspaceTree, ManyNewPidsOrACounterThatWrappedAroundAreListed) {
    const struct {
        const char* what;
        qint64 lastPid;
        bool listed;
    } cases[] = {
        {"64 new pids", 1064, false},
        {"65 new pids", 1065, true},
        {"wrapped around", 400, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeProcTree fresh;
        const auto opened = openIdle(fresh);
        ProcWorkspace& workspace = *opened;
        Recorder recorder(workspace);

        fresh.add(c.lastPid, running("/usr/bin/obs", 130));
        fresh.setLastPid(c.lastPid);
        runChecks(workspace, 125ms);
        EXPECT_EQ(
            recorder.take(),
            QStringList{QStringLiteral("launched com.obsproject.obs-studio %1").arg(c.lastPid)});
        EXPECT_EQ(workspace.listings(), c.listed ? 2u : 1u);
        EXPECT_EQ(workspace.probes(), c.listed ? 0u : 64u);
    }
}

TEST_F(ProcWorkspaceTree, APidLookedUpAgainAfterTheCounterWrappedIsKeptOrReadAsReused) {
    tree.setLastPid(1000);
    tree.add(1002, running("/usr/bin/obs", 100));
    tree.add(1004, running("/usr/bin/bash", 100));
    auto workspace = openScheduled();
    Recorder recorder(*workspace);

    // After a wrap-around the counter passes pids of running processes
    // again: a new pid goes in among them, a living process stays as it is,
    // a new process under an old pid replaces the ended one.
    tree.setLastPid(300);
    runChecks(*workspace, 1s);
    tree.setLastPid(1000);
    runChecks(*workspace, 1s);
    ASSERT_EQ(workspace->listings(), 3u);
    tree.add(1001, running("/opt/zoom/zoom", 200));
    tree.replace(1004, running("/usr/share/code/code", 210));
    tree.setLastPid(1004);
    runChecks(*workspace, 125ms);
    EXPECT_EQ(recorder.take(),
              QStringList({"launched zoom.us 1001", "launched com.microsoft.VSCode 1004"}));
    EXPECT_EQ(workspace->listings(), 3u);
    EXPECT_EQ(workspace->probes(), 4u);

    workspace->refresh();
    EXPECT_TRUE(recorder.events().isEmpty());
    EXPECT_EQ(describe(workspace->runningApplications()),
              QStringList({"com.obsproject.obs-studio OBS Studio 1002", "- zoom.us 1001",
                           "com.microsoft.VSCode Visual Studio Code 1004"}));
}

// A thread has a /proc entry under its id, with its process's executable;
// it is no process of its own, whichever way that is told.
TEST_F(ProcWorkspaceTree, AThreadIdIsNotTakenForAProcess) {
    const struct {
        const char* how;
        int pidfdError;
    } cases[] = {
        {"pidfd_open refuses a thread", EINVAL},
        {"its status names its process (no descriptor left)", EMFILE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        FakeProcTree fresh;
        const auto opened = openIdle(fresh);
        ProcWorkspace& workspace = *opened;
        Recorder recorder(workspace);

        fresh.add(1001, running("/usr/bin/obs", 130));
        FakeProcess thread = running("/usr/bin/obs", 131);
        thread.threadGroup = 1001;
        fresh.add(1002, thread);
        pidfds.refusals[1002] = c.pidfdError;
        fresh.setLastPid(1002);
        runChecks(workspace, 125ms);
        EXPECT_EQ(recorder.take(), QStringList{"launched com.obsproject.obs-studio 1001"});

        // The application ends with its process, not with its thread's entry.
        pidfds.end(1001);
        fresh.remove(1001);
        fresh.remove(1002);
        EXPECT_TRUE(testsupport::waitUntil([&] { return !recorder.events().isEmpty(); }));
        EXPECT_EQ(recorder.take(), QStringList{"terminated com.obsproject.obs-studio 1001"});
        EXPECT_EQ(workspace.listings(), 1u);
    }
}

TEST_F(ProcWorkspaceTree, AYoungProcessIsReadAgainAtEachCheckWithoutAListing) {
    tree.setLastPid(1000);
    auto workspace = openScheduled();
    Recorder recorder(*workspace);
    runChecks(*workspace, 1s);

    tree.add(1001, running("/usr/bin/bash")); // forked, not yet exec'd
    tree.setLastPid(1001);
    runChecks(*workspace, 125ms);
    ASSERT_EQ(workspace->probes(), 1u);
    tree.exec(1001, "/usr/bin/obs");
    runChecks(*workspace, 125ms);
    EXPECT_EQ(recorder.take(), QStringList{"launched com.obsproject.obs-studio 1001"});
    EXPECT_EQ(workspace->listings(), 1u);

    // Older but unsettled: read every scan interval until the settle time.
    tree.add(1002, running("/usr/bin/bash"));
    tree.setLastPid(1002);
    runChecks(*workspace, 1s);
    tree.exec(1002, "/opt/zoom/zoom");
    runChecks(*workspace, 500ms);
    EXPECT_EQ(recorder.take(), QStringList{"launched zoom.us 1002"});
    EXPECT_EQ(workspace->listings(), 1u);
}

TEST_F(ProcWorkspaceTree, AWatchedProcessQuitIsSeenAtOnceAndItsPidfdClosed) {
    tree.setLastPid(1000);
    tree.add(300, running("/usr/bin/simplescreenrecorder", 50));
    tree.add(301, running("/usr/bin/simplescreenrecorder", 40));
    tree.add(302, running("/usr/bin/simplescreenrecorder", 60));
    tree.add(310, running("/usr/bin/obs", 70));
    tree.add(320, running("/usr/share/code/code", 30));
    ProcWorkspace::Options bounded = options();
    bounded.watchedPerGroup = 2;
    ProcWorkspace workspace(bounded);
    workspace.start();
    Recorder recorder(workspace);
    // The oldest processes of each capture application, at most two each;
    // an editor's quit needs no haste.
    EXPECT_EQ(pidfds.opened, QList<qint64>({301, 300, 310}));

    // Another process of the application takes the place of one that ended.
    pidfds.end(301);
    tree.remove(301);
    ASSERT_TRUE(testsupport::waitUntil([&] { return pidfds.opened.contains(302); }));
    EXPECT_FALSE(pidfds.held(301));
    EXPECT_TRUE(recorder.events().isEmpty());
    EXPECT_EQ(workspace.runningApplications()[1].pid, 300);

    pidfds.end(310);
    tree.remove(310);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !recorder.events().isEmpty(); }));
    EXPECT_EQ(recorder.take(), QStringList{"terminated com.obsproject.obs-studio 310"});

    for (const qint64 pid : {300, 302}) {
        pidfds.end(pid);
        tree.remove(pid);
    }
    EXPECT_TRUE(testsupport::waitUntil([&] { return !recorder.events().isEmpty(); }));
    EXPECT_EQ(recorder.take(), QStringList{"terminated com.maartenbaert.simplescreenrecorder 302"});
    EXPECT_EQ(workspace.listings(), 1u) << "the quits need no listing";
    EXPECT_EQ(workspace.watchedProcesses(), 0);
    for (const qint64 pid : pidfds.opened)
        EXPECT_FALSE(pidfds.held(pid)) << pid;

    tree.remove(320);
    workspace.refresh();
    EXPECT_EQ(recorder.take(), QStringList{"terminated com.microsoft.VSCode 320"});
}

// A watched process found gone when its turn to be watched comes leaves its
// application then, without waiting for a listing.
TEST_F(ProcWorkspaceTree, AProcessFoundGoneWhenItIsToBeWatchedLeavesAtOnce) {
    tree.setLastPid(1000);
    tree.add(300, running("/usr/bin/obs", 40));
    tree.add(301, running("/usr/bin/obs", 50));
    ProcWorkspace::Options bounded = options();
    bounded.watchedPerGroup = 1;
    ProcWorkspace workspace(bounded);
    workspace.start();
    Recorder recorder(workspace);

    // 301 ended unwatched and its pid went to a new process; then 300 ends.
    tree.replace(301, running("/usr/bin/bash", 90));
    pidfds.end(300);
    tree.remove(300);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !recorder.events().isEmpty(); }));
    EXPECT_EQ(recorder.take(), QStringList{"terminated com.obsproject.obs-studio 301"});
    EXPECT_EQ(workspace.listings(), 1u) << "no listing was needed";
}

TEST_F(ProcWorkspaceTree, WithoutPidfdsRunningApplicationsAreListedAsBefore) {
    pidfds.unavailable = true;
    tree.setLastPid(1000);
    tree.add(310, running("/usr/bin/obs"));
    auto workspace = openScheduled();
    Recorder recorder(*workspace);

    runChecks(*workspace, 2s);
    EXPECT_EQ(workspace->listings(), 1u + 2000 / 500);
    tree.remove(310);
    runChecks(*workspace, 500ms);
    EXPECT_EQ(recorder.take(), QStringList{"terminated com.obsproject.obs-studio 310"});

    // With nothing to see quit, the pid counter is enough again.
    const quint64 before = workspace->listings();
    runChecks(*workspace, 5s);
    EXPECT_EQ(workspace->listings(), before);
}

TEST_F(ProcWorkspaceTree, WithoutAPidCounterProcfsIsListedEveryScanInterval) {
    auto workspace = openScheduled(); // the tree has no loadavg
    runChecks(*workspace, 2s);
    EXPECT_EQ(workspace->listings(), 1u + 2000 / 500);
}

TEST_F(ProcWorkspaceTree, TheCounterThreadPostsChecksAndEndsPromptly) {
    tree.setLastPid(1000);
    ProcWorkspace::Options threaded = threadedOptions(10ms);
    {
        ProcWorkspace workspace(threaded);
        workspace.start();
        ASSERT_TRUE(workspace.watchingCounter());
        Recorder recorder(workspace);
        tree.add(1001, running("/usr/bin/obs", 130));
        tree.setLastPid(1001);
        EXPECT_TRUE(testsupport::waitUntil([&] { return !recorder.events().isEmpty(); }, 10s));
        EXPECT_EQ(recorder.take(), QStringList{"launched com.obsproject.obs-studio 1001"});
        EXPECT_EQ(workspace.listings(), 1u);
        EXPECT_EQ(workspace.probes(), 1u);
    }

    // Without the exec watch, a fork that execs its program just after it
    // was read is read again long before the next reading of the counter.
    threaded.checkInterval = 3s;
    threaded.watchExecs = false;
    {
        ProcWorkspace workspace(threaded);
        workspace.start();
        Recorder recorder(workspace);
        tree.add(1002, running("/usr/bin/bash", 140));
        tree.setLastPid(1002);
        ASSERT_TRUE(testsupport::waitUntil([&] { return workspace.probes() == 1; }, 10s));
        tree.exec(1002, "/opt/zoom/zoom");
        QElapsedTimer sinceExec;
        sinceExec.start();
        EXPECT_TRUE(testsupport::waitUntil([&] { return !recorder.events().isEmpty(); }, 10s));
        EXPECT_LT(sinceExec.elapsed(), 2500) << "waited for the next reading";
        EXPECT_EQ(recorder.take(), QStringList{"launched zoom.us 1002"});
    }

    // Destroyed while its thread sleeps for an hour.
    threaded.checkInterval = 1h;
    QElapsedTimer clock;
    clock.start();
    {
        ProcWorkspace workspace(threaded);
        workspace.start();
        ASSERT_TRUE(workspace.watchingCounter());
        QThread::msleep(20);
    }
    EXPECT_LT(clock.elapsed(), 30000);
}

// A listener that runs an event loop inside a notification (a modal
// alert, say) gets the counter's checks posted meanwhile.
TEST_F(ProcWorkspaceTree, ACheckThatComesWhileNotificationsGoOutIsKept) {
    tree.setLastPid(1000);
    tree.add(310, running("/usr/bin/obs", 70));
    ProcWorkspace::Options threaded = options(0ms); // settled at their first re-read
    threaded.checkOnThread = true;
    threaded.checkInterval = 10ms;
    threaded.watchExecs = false;
    ProcWorkspace workspace(threaded);
    workspace.start();
    workspace.refresh();
    Recorder recorder(workspace);
    QObject listener;
    QObject::connect(&workspace, &Workspace::applicationTerminated, &listener, [&] {
        tree.add(1001, running("/opt/zoom/zoom", 140));
        tree.setLastPid(1001);
        testsupport::spin(200ms);
    });

    pidfds.end(310);
    tree.remove(310);
    EXPECT_TRUE(testsupport::waitUntil([&] { return recorder.events().size() == 2; }, 5s));
    EXPECT_EQ(recorder.take(),
              QStringList({"terminated com.obsproject.obs-studio 310", "launched zoom.us 1001"}));
}

TEST_F(ProcWorkspaceTree, ACounterThreadThatCannotWaitSaysSoAndTheMainLoopReadsTheCounter) {
    LogCapture log("com.tallowbrooker.veilstone.detection");
    tree.setLastPid(1000);
    ProcWorkspace::Options threaded = threadedOptions(10ms);
    threaded.poll = [](pollfd*, nfds_t, const timespec*) {
        errno = ENOMEM;
        return -1;
    };
    ProcWorkspace workspace(threaded);
    workspace.start();
    Recorder recorder(workspace);
    EXPECT_TRUE(log.waitForStart(QStringLiteral("warning: The pid counter's thread cannot wait")));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !workspace.watchingCounter(); }));

    tree.add(1001, running("/usr/bin/obs", 130));
    tree.setLastPid(1001);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !recorder.events().isEmpty(); }, 5s));
    EXPECT_EQ(recorder.take(), QStringList{"launched com.obsproject.obs-studio 1001"});
    EXPECT_EQ(log.countStartingWith(QStringLiteral("warning: The pid counter")), 1);
}

// With a complete exec watch, new pids that cannot be a capture application
// wait for the main loop's turn: the thread posts no check for them.
TEST_F(ProcWorkspaceTree, TheCounterThreadPostsOnlyForNewPidsWorthACheck) {
    tree.setLastPid(1000);
    CounterWatch::Settings settings;
    settings.quietInterval = 20ms; // a turn every 40 ms
    settings.clock = [this] { return now.load(); };
    settings.programs = ExecWatch::Locations{}; // watches nothing, all of it
    settings.glance = [](qint64 pid) {
        return pid == 1003 ? proc::Glance::MayBeCapture : proc::Glance::NotCapture;
    };
    const int procFd = proc::openProcFolder(tree.root());
    CounterWatch watch(procFd, settings);
    watch.watchPrograms();
    ASSERT_TRUE(watch.watchingExecs());
    int checks = 0;
    QObject::connect(&watch, &CounterWatch::checkDue, [&] { ++checks; });
    ASSERT_TRUE(watch.start(1000));

    tree.setLastPid(1002);
    testsupport::spin(300ms);
    EXPECT_EQ(checks, 0);
    tree.setLastPid(1003);
    EXPECT_TRUE(testsupport::waitUntil([&] { return checks == 1; }, 5s));

    // 65 new pids are more than are looked up one by one: a listing is due.
    tree.setLastPid(1068);
    EXPECT_TRUE(testsupport::waitUntil([&] { return checks == 2; }, 5s));
    watch.stop();
    ::close(procFd);
}

// Other work's short processes: each new pid is looked at once, by the
// counter's thread or by the main loop's turn, and a pid the thread found
// gone is not looked up again; the newest pid of a reading may only not
// show yet, so it is looked up all the same.
TEST_F(ProcWorkspaceTree, EachNewPidIsLookedAtOnce) {
    tree.setLastPid(1000);
    const auto watching = openWatching(150ms); // quiet turns each second
    ProcWorkspace& workspace = *watching;
    ASSERT_TRUE(workspace.watchingExecs());
    Recorder recorder(workspace);

    // Ten pids gone already, and a shell.
    tree.add(1011, running("/usr/bin/bash", 120));
    tree.setLastPid(1011);
    ASSERT_TRUE(testsupport::waitUntil([&] { return workspace.probes() > 0; }, 5s));
    testsupport::spin(1200ms); // a turn of the thread and of the main loop
    EXPECT_GE(workspace.probes() + workspace.glances(), 11u);
    EXPECT_LE(workspace.probes() + workspace.glances(), 12u);

    // A pid gone, and the newest, whose process shows only after the thread looked.
    const quint64 looked = workspace.probes() + workspace.glances();
    tree.setLastPid(1013);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return workspace.probes() + workspace.glances() > looked; }, 5s));
    tree.add(1013, running("/usr/bin/obs", 130));
    EXPECT_TRUE(testsupport::waitUntil([&] { return !recorder.events().isEmpty(); }, 5s));
    EXPECT_EQ(recorder.take(), QStringList{"launched com.obsproject.obs-studio 1013"});
    EXPECT_EQ(workspace.listings(), 1u);
}

// Quiet (the exec watch complete, no watched program just opened): a new
// process that cannot be a capture application waits a turn before it is
// read in full, and one gone by then never is; a capture program is read at
// once, and so is all that waits when a watched program opens.
TEST_F(ProcWorkspaceTree, OtherWorksShortProcessesAreNotReadInFull) {
    QTemporaryDir bin;
    const QString kooha = bin.filePath(QStringLiteral("kooha"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/true"), kooha));
    tree.setLastPid(1000);
    const auto watching = openWatching(1h, QFile::encodeName(bin.path())); // no readings
    ProcWorkspace& workspace = *watching;
    ASSERT_TRUE(workspace.watchingExecs());
    Recorder recorder(workspace);

    tree.add(1001, running("/usr/bin/sleep", 120));
    tree.add(1002, running("/usr/share/code/code", 121));
    tree.setLastPid(1002);
    now += 1000;
    workspace.check();
    EXPECT_TRUE(recorder.events().isEmpty());
    EXPECT_TRUE(pidfds.opened.isEmpty()) << "read in full";

    tree.remove(1001);
    tree.add(1003, running("/usr/bin/obs", 130));
    tree.setLastPid(1003);
    now += 1000;
    workspace.check();
    EXPECT_EQ(recorder.take(), QStringList({"launched com.microsoft.VSCode 1002",
                                            "launched com.obsproject.obs-studio 1003"}));
    EXPECT_FALSE(pidfds.opened.contains(1001)) << "read in full";

    // A fork glanced at before it execs an installed capture program.
    tree.add(1004, running("/usr/bin/bash", 140));
    tree.setLastPid(1004);
    now += 1000;
    workspace.check();
    tree.exec(1004, "/usr/bin/kooha");
    QFile program(kooha);
    ASSERT_TRUE(program.open(QIODevice::ReadOnly)); // as its exec opens it
    EXPECT_TRUE(testsupport::waitUntil([&] { return !recorder.events().isEmpty(); }, 5s));
    EXPECT_EQ(recorder.take(), QStringList{"launched io.github.seadve.Kooha 1004"});
    EXPECT_EQ(workspace.listings(), 1u);
}

// While a capture runs the extension checker wants an editor's launch at
// once: its new process is read at the check that finds it, not a turn later.
TEST_F(ProcWorkspaceTree, EditorsLaunchesAreToldAtOnceWhileWanted) {
    tree.setLastPid(1000);
    const auto watching = openWatching(1h); // no readings
    ProcWorkspace& workspace = *watching;
    ASSERT_TRUE(workspace.watchingExecs());
    Recorder recorder(workspace);
    const auto start = [&](qint64 pid, const QByteArray& executable) {
        tree.add(pid, running(executable, quint64(pid)));
        tree.setLastPid(pid);
        now += 1000;
        workspace.check();
    };

    workspace.setIdentifiedLaunchesWanted(true);
    start(1001, "/usr/share/code/code");
    EXPECT_EQ(recorder.take(), QStringList{"launched com.microsoft.VSCode 1001"});
    start(1002, "/usr/bin/firefox"); // known by its windows only: a turn later
    EXPECT_TRUE(recorder.events().isEmpty());
    now += 1000;
    workspace.check();
    EXPECT_EQ(recorder.take(), QStringList{"launched Firefox 1002"});

    workspace.setIdentifiedLaunchesWanted(false);
    start(1003, "/usr/bin/windsurf");
    EXPECT_TRUE(recorder.events().isEmpty()) << "read at once";
    now += 1000;
    workspace.check();
    EXPECT_EQ(recorder.take(), QStringList{"launched com.exafunction.windsurf 1003"});
}

TEST_F(ProcWorkspaceTree, OtherUsersProcessesAreNotTheirApplications) {
    tree.add(700, running("/usr/bin/obs"));
    auto workspace = open(1h, ::getuid() + 1);
    EXPECT_TRUE(workspace->runningApplications().isEmpty());
}

// Whether a process other than except runs an executable with this file name
// (tests elsewhere on this machine may run their own stand-ins).
bool othersRun(const QString& name, qint64 except) {
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    return std::any_of(pids.begin(), pids.end(), [&](const QString& pid) {
        return pid != QString::number(except) &&
               QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)))
                       .fileName() == name;
    });
}

// A program the exec watch does not know of: its launch waits for the pid
// counter's reading (every half second on a quiet desktop), or one more when
// the reading came between its fork and its exec.
TEST(ProcWorkspaceRealProcesses, LaunchAndQuitAreSeenPromptly) {
    if (othersRun(QStringLiteral("obs"), 0))
        GTEST_SKIP() << "another obs process runs for this user";
    ProcWorkspace workspace;
    workspace.start();
    Recorder recorder(workspace);

    testsupport::FakeApplication obs(QStringLiteral("obs"));
    ASSERT_TRUE(obs.start());
    QElapsedTimer clock;
    clock.start();
    const qint64 pid = obs.pid();
    const QString launched = QStringLiteral("launched com.obsproject.obs-studio %1").arg(pid);
    const bool seenLaunch =
        testsupport::waitUntil([&] { return recorder.events().contains(launched); }, 1500ms);
    if (!seenLaunch && othersRun(QStringLiteral("obs"), pid))
        GTEST_SKIP() << "another obs process started meanwhile";
    EXPECT_TRUE(seenLaunch) << recorder.events().join(QLatin1Char('\n')).toStdString();
    EXPECT_LE(clock.elapsed(), 1500);
    const QList<RunningApplication> apps = workspace.runningApplications();
    EXPECT_TRUE(std::any_of(apps.begin(), apps.end(), [&](const RunningApplication& app) {
        return app.pid == pid && app.localizedName == "OBS Studio";
    }));

    obs.stop();
    clock.restart();
    const QString terminated = QStringLiteral("terminated com.obsproject.obs-studio %1").arg(pid);
    const bool seenQuit =
        testsupport::waitUntil([&] { return recorder.events().contains(terminated); }, 1s);
    if (!seenQuit && othersRun(QStringLiteral("obs"), pid))
        GTEST_SKIP() << "another obs process started meanwhile";
    EXPECT_TRUE(seenQuit);
    EXPECT_LE(clock.elapsed(), 1000);
    EXPECT_FALSE(workspace.runningBundleIdentifiers().contains("com.obsproject.obs-studio"));
}

TEST(ProcWorkspaceRealProcesses, AChildIsSeenByItsPidWithoutAListing) {
    if (othersRun(QStringLiteral("obs"), 0))
        GTEST_SKIP() << "another obs process runs for this user";
    ProcWorkspace::Options options;
    options.scanInterval = options.safetyInterval = 1h;
    options.probeLimit = 1 << 20; // other work on this machine may hand out many pids meanwhile
    ProcWorkspace workspace(options);
    workspace.start();
    ASSERT_TRUE(workspace.watchingCounter());
    Recorder recorder(workspace);

    testsupport::FakeApplication obs(QStringLiteral("obs"));
    ASSERT_TRUE(obs.start());
    const QString launched = QStringLiteral("launched com.obsproject.obs-studio %1").arg(obs.pid());
    const bool seen =
        testsupport::waitUntil([&] { return recorder.events().contains(launched); }, 10s);
    if (workspace.listings() > 1)
        GTEST_SKIP() << "the pid counter wrapped around meanwhile";
    EXPECT_TRUE(seen) << recorder.events().join(QLatin1Char('\n')).toStdString();
    EXPECT_GE(workspace.probes(), 1u);
    obs.stop();
}

TEST(ProcWorkspaceRealProcesses, AChildsQuitIsSeenThroughItsPidfdWithoutAListing) {
    QProcess child;
    child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
    ASSERT_TRUE(child.waitForStarted());
    const qint64 pid = child.processId();
    // The child as a capture application, in a /proc tree of the test's.
    FakeProcTree tree;
    tree.add(pid, running("/usr/bin/obs"));
    ProcWorkspace::Options options;
    options.procRoot = tree.root();
    options.checkInterval = options.scanInterval = options.safetyInterval = 1h;
    ProcWorkspace workspace(options);
    workspace.start();
    if (workspace.watchedProcesses() == 0)
        GTEST_SKIP() << "no pidfds on this kernel";
    Recorder recorder(workspace);

    child.kill();
    EXPECT_TRUE(testsupport::waitUntil([&] { return !recorder.events().isEmpty(); }, 10s));
    EXPECT_EQ(recorder.events(),
              QStringList{QStringLiteral("terminated com.obsproject.obs-studio %1").arg(pid)});
    EXPECT_EQ(workspace.listings(), 1u);
    EXPECT_EQ(workspace.watchedProcesses(), 0);
}

// The counter is never read on time here: only the exec watch can show
// these launches.
TEST(ProcWorkspaceRealProcesses, InstalledProgramsAreSeenAtTheirExec) {
    if (othersRun(QStringLiteral("kooha"), 0))
        GTEST_SKIP() << "another kooha process runs for this user";
    QTemporaryDir dir;
    const QString bin = dir.filePath(QStringLiteral("bin"));
    const QString elsewhere = dir.filePath(QStringLiteral("unpacked"));
    ASSERT_TRUE(QDir().mkpath(bin) && QDir().mkpath(elsewhere));
    const auto install = [](const QString& folder) {
        const QString program = folder + QStringLiteral("/kooha");
        QFile::copy(QStringLiteral("/bin/sleep"), program);
        QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner);
        return program;
    };
    const QString unpacked = install(elsewhere);
    QProcess first;
    first.start(unpacked, {QStringLiteral("600")});
    ASSERT_TRUE(first.waitForStarted());
    QThread::msleep(50); // past its exec

    ProcWorkspace::Options options;
    options.checkInterval = options.quietCheckInterval = 1h;
    options.scanInterval = options.safetyInterval = 1h;
    options.probeLimit = 1 << 20; // other work on this machine may hand out many pids meanwhile
    options.programLocations = ExecWatch::Locations{{QFile::encodeName(bin)}, {}};
    ProcWorkspace workspace(options);
    workspace.start();
    if (!workspace.watchingExecs())
        GTEST_SKIP() << "no inotify instance left for this user";
    Recorder recorder(workspace);
    const auto launchSeen = [&](const QString& program, QProcess& process) {
        process.start(program, {QStringLiteral("600")});
        if (!process.waitForStarted())
            return false;
        const QString launched =
            QStringLiteral("launched io.github.seadve.Kooha %1").arg(process.processId());
        return testsupport::waitUntil([&] { return recorder.events().contains(launched); }, 5s);
    };

    // Seen running from a folder nobody watches: its next start shows.
    first.kill();
    first.waitForFinished();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !recorder.events().isEmpty(); }, 5s));
    recorder.take();
    QProcess again;
    EXPECT_TRUE(launchSeen(unpacked, again)) << recorder.events().join(u'\n').toStdString();
    again.kill();
    again.waitForFinished();
    ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.events().size() == 2; }, 5s));

    // Installed into the search path while the workspace runs.
    const QString installed = install(bin);
    QThread::msleep(1000); // the folder's change is taken (at most every half second)
    QProcess fromPath;
    EXPECT_TRUE(launchSeen(installed, fromPath)) << recorder.events().join(u'\n').toStdString();
    fromPath.kill();
    fromPath.waitForFinished();
}

// With the user's inotify watches used up (editors' file watchers take many
// on a developer's machine), the exec watch cannot be placed: that is said
// once, and the counter is read as often as without the watch. Run in a
// user namespace of its own whose watch limit is 1.
TEST(ProcWorkspaceRealProcesses, WithoutRoomForWatchesLaunchesAreSeenInTime) {
    // Root of a user namespace of its own, where the limit is its to set.
    const QString limit =
        QStringLiteral("echo 1 > /proc/sys/user/max_inotify_watches && exec \"$0\" \"$@\"");
    if (!testsupport::runInside({QStringLiteral("unshare"), QStringLiteral("-U"),
                                 QStringLiteral("-r"), QStringLiteral("sh"), QStringLiteral("-c"),
                                 limit}))
        return;

    if (othersRun(QStringLiteral("wf-recorder"), 0))
        GTEST_SKIP() << "another wf-recorder process runs for this user";
    QTemporaryDir dir;
    const QString recorder = dir.filePath(QStringLiteral("wf-recorder"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), recorder));
    QFile::setPermissions(recorder, QFile::ReadOwner | QFile::ExeOwner);
    LogCapture log("com.tallowbrooker.veilstone.detection");
    ProcWorkspace::Options options;
    options.programLocations = ExecWatch::Locations{{QFile::encodeName(dir.path())}, {}};
    ProcWorkspace workspace(options);
    workspace.start();
    EXPECT_FALSE(workspace.watchingExecs());
    EXPECT_EQ(log.countStartingWith(QStringLiteral("warning: Cannot watch")), 1)
        << log.lines().join(u'\n').toStdString();
    Recorder events(workspace);

    std::vector<qint64> delays;
    for (int attempt = 0; attempt < 10; ++attempt) {
        testsupport::spin(std::chrono::milliseconds(100 + 53 * attempt)); // phases of the readings
        QProcess process;
        QElapsedTimer clock;
        clock.start();
        process.start(recorder, {QStringLiteral("600")});
        ASSERT_TRUE(process.waitForStarted());
        const QString pid = QString::number(process.processId());
        const QString launched = QStringLiteral("launched com.github.ammen99.wf-recorder ") + pid;
        const bool seen =
            testsupport::waitUntil([&] { return events.events().contains(launched); }, 2s);
        delays.push_back(clock.elapsed());
        process.kill();
        process.waitForFinished();
        ASSERT_TRUE(seen) << events.events().join(u'\n').toStdString();
        const QString terminated =
            QStringLiteral("terminated com.github.ammen99.wf-recorder ") + pid;
        ASSERT_TRUE(
            testsupport::waitUntil([&] { return events.events().contains(terminated); }, 2s));
    }
    std::sort(delays.begin(), delays.end());
    EXPECT_LE((delays[4] + delays[5]) / 2, 150) << "median";
    EXPECT_LE(delays.back(), 250) << "worst";
    EXPECT_EQ(log.countStartingWith(QStringLiteral("warning: Cannot watch")), 1);
}

// Shells that have run past their settle time exec a capture program, as
// `exec obs` in a terminal open for a while or a launcher that prepares for
// some seconds does. Installed (under the exec watch), it is seen as a launch
// is, at phases of the readings; run from elsewhere, by the safety listing.
// In a pid namespace of its own: only the test's processes count.
TEST(ProcWorkspaceRealProcesses, AProcessOfAnyAgeThatExecsACaptureProgramIsSeen) {
    if (!testsupport::runInside(testsupport::privatePids()))
        return;
    QTemporaryDir dir;
    const auto install = [&](const QString& folder, const QString& name) {
        const QString program = dir.filePath(folder + u'/' + name);
        EXPECT_TRUE(QDir().mkpath(dir.filePath(folder)));
        EXPECT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner);
        return program;
    };
    const QString installed = install(QStringLiteral("bin"), QStringLiteral("kooha"));
    ProcWorkspace::Options options;
    options.settleTime = 300ms;
    options.safetyInterval = 2s;
    options.programLocations = ExecWatch::Locations{{QFile::encodeName(dir.filePath("bin"))}, {}};
    ProcWorkspace workspace(options);
    workspace.start();
    if (!workspace.watchingExecs())
        GTEST_SKIP() << "no inotify instance left for this user";
    Recorder events(workspace);

    // Ten shells exec the installed program, two a copy each of their own
    // elsewhere (one seen running is watched from then on), once told to.
    struct Shell {
        std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
        QString identifier;
    };
    std::vector<Shell> shells(12);
    for (size_t i = 0; i < shells.size(); ++i) {
        const bool elsewhere = i >= 10;
        shells[i].identifier = elsewhere ? QStringLiteral("com.obsproject.obs-studio")
                                         : QStringLiteral("io.github.seadve.Kooha");
        shells[i].process->start(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("read line; exec \"$0\" 600"),
             elsewhere ? install(QStringLiteral("unpacked-%1").arg(i), QStringLiteral("obs"))
                       : installed});
        ASSERT_TRUE(shells[i].process->waitForStarted());
    }
    testsupport::spin(2500ms); // read, and settled, at the turns of the readings

    // How long the shell's exec took to be seen as a launch, or -1.
    const auto execNow = [&](Shell& shell) -> qint64 {
        QElapsedTimer clock;
        clock.start();
        shell.process->write("\n");
        shell.process->waitForBytesWritten();
        const QString pid = QString::number(shell.process->processId());
        const bool seen = testsupport::waitUntil(
            [&] { return events.events().contains("launched " + shell.identifier + u' ' + pid); },
            5s);
        const qint64 delay = seen ? clock.elapsed() : -1;
        shell.process->kill();
        shell.process->waitForFinished();
        testsupport::waitUntil(
            [&] { return events.events().contains("terminated " + shell.identifier + u' ' + pid); },
            5s);
        return delay;
    };
    std::vector<qint64> delays;
    for (size_t i = 0; i < 10; ++i) {
        testsupport::spin(std::chrono::milliseconds(100 + 53 * i)); // phases of the readings
        delays.push_back(execNow(shells[i]));
        ASSERT_GE(delays.back(), 0) << events.events().join(u'\n').toStdString();
    }
    std::sort(delays.begin(), delays.end());
    const std::string figures =
        (QString::number(delays.front()) + " to " + QString::number(delays.back()) + " ms")
            .toStdString();
    EXPECT_LE((delays[4] + delays[5]) / 2, 150) << "median; " << figures;
    EXPECT_LE(delays.back(), 250) << "worst; " << figures;

    // Checks run at whole turns of the readings: the listing comes at the
    // turn nearest a safety interval after the last, 1.5 to 2.5 s here.
    for (size_t i = 10; i < shells.size(); ++i) {
        testsupport::spin(std::chrono::milliseconds(100 + 1000 * (i - 10)));
        const qint64 delay = execNow(shells[i]);
        EXPECT_GE(delay, 0) << events.events().join(u'\n').toStdString();
        EXPECT_LE(delay, 2600);
    }
}

TEST(ProcWorkspaceRealProcesses, AForkThatExecsLaterIsSeenAsTheExecutedProgram) {
    QTemporaryDir dir;
    const QString tuple = dir.filePath(QStringLiteral("tuple"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), tuple));
    QFile::setPermissions(tuple, QFile::ReadOwner | QFile::ExeOwner);

    ProcWorkspace workspace;

    workspace.start();
    Recorder recorder(workspace);
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("sleep 0.8; exec '%1' 600").arg(tuple)});
    ASSERT_TRUE(shell.waitForStarted());
    const QString launched = QStringLiteral("launched app.tuple.app %1").arg(shell.processId());
    EXPECT_TRUE(testsupport::waitUntil([&] { return recorder.events().contains(launched); }, 3s))
        << recorder.events().join(QLatin1Char('\n')).toStdString();
    shell.kill();
    shell.waitForFinished();
}

TEST(ProcWorkspaceRealProcesses, AScriptIsSeenAsTheApplicationItsInterpreterRuns) {
    // The interpreter itself, not a wrapper script that execs it later.
    const QString python = QFileInfo(QStringLiteral("/usr/bin/python3")).canonicalFilePath();
    if (python.isEmpty())
        GTEST_SKIP() << "no /usr/bin/python3 on this machine";
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("kazam"));
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!" + QFile::encodeName(python) + " -E\nimport time\ntime.sleep(60)\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::ExeOwner);

    ProcWorkspace workspace;

    workspace.start();
    Recorder recorder(workspace);
    QProcess kazam;
    kazam.start(script, {});
    ASSERT_TRUE(kazam.waitForStarted());
    const QString launched =
        QStringLiteral("launched net.launchpad.kazam %1").arg(kazam.processId());
    EXPECT_TRUE(testsupport::waitUntil([&] { return recorder.events().contains(launched); }, 3s))
        << recorder.events().join(QLatin1Char('\n')).toStdString();
    kazam.kill();
    kazam.waitForFinished();
}

} // namespace
} // namespace platform
