// The delegate's roads on fake applications and windows: what a capture's
// start and end do, in which order, and that none of it runs inside the
// detector's pass.
#include "app/AppDelegate.h"
#include "detection/proc/ProcWorkspace.h"
#include "editors/ExtensionNudgePanel.h"
#include "onboarding/ExtensionInstallation.h"
#include "platform/MainBundle.h"
#include "platform/fakes/FakeAlerts.h"
#include "platform/fakes/FakeDesktop.h"
#include "platform/fakes/FakeUserDefaults.h"
#include "platform/fakes/FakeWindowList.h"
#include "platform/fakes/FakeWorkspace.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/FakeProcTree.h"
#include "tests/support/FullDisk.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OtherUser.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {

const QString kObs = QStringLiteral("com.obsproject.obs-studio");

// Notes, when the extension checker stamps a cooldown, how far the recording
// road has come: the flag file should be written and the menu not yet updated.
class RoadObservingDefaults final : public platform::UserDefaults {
public:
    std::function<void()> onCooldownStamped;
    QVariant object(const QString& key) const override { return store.object(key); }
    void setValue(const QString& key, const QVariant& value) override {
        store.setValue(key, value);
        if (key.startsWith(QStringLiteral("nudge_shown_")) && onCooldownStamped)
            onCooldownStamped();
    }
    void remove(const QString& key) override { store.remove(key); }

private:
    platform::FakeUserDefaults store;
};

// Calls onScan each time the detector asks for the running applications.
class ScanObservingWorkspace final : public platform::Workspace {
public:
    std::function<void()> onScan;
    QList<platform::RunningApplication> runningApplications() const override {
        if (onScan)
            onScan();
        return {};
    }
};

class AppDelegateTest : public ::testing::Test {
protected:
    AppDelegateTest() {
        qputenv("VEILSTONE_ANALYTICS_URL", "http://127.0.0.1:9/");
        qputenv("VEILSTONE_UPDATE_FEED_URL", "http://127.0.0.1:9/feed.xml");
        platform::Workspace::setShared(&workspace);
        platform::WindowList::setShared(&windows);
        platform::UserDefaults::setStandard(&defaults);
        platform::Alerts::setShared(&alerts);
        platform::Desktop::setShared(&desktop);
        // The first-run windows load their pictures from the built bundle.
        platform::MainBundle bundle = platform::MainBundle::current();
        bundle.bundlePath = QFileInfo(testsupport::agentExecutable()).absolutePath();
        platform::MainBundle::overrideForTesting(bundle);
    }
    ~AppDelegateTest() override {
        platform::MainBundle::overrideForTesting(std::nullopt);
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<ExtensionNudgePanel*>(widget))
                delete widget;
        platform::Workspace::setShared(nullptr);
        platform::WindowList::setShared(nullptr);
        platform::UserDefaults::setStandard(nullptr);
        platform::Alerts::setShared(nullptr);
        platform::Desktop::setShared(nullptr);
    }

    QString flag() const { return home.file(QStringLiteral(".veilstone/recording")); }
    static int nudgePanels() {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            count += qobject_cast<ExtensionNudgePanel*>(widget) && widget->isVisible();
        return count;
    }
    static QStringList detectedRows(AppDelegate& delegate) {
        QStringList rows;
        for (QAction* row : delegate.statusMenu().menu()->actions())
            if (row->data() == QVariant(StatusMenu::kDetectedAppTag))
                rows << row->text();
        return rows;
    }

    testsupport::TempHome home;
    platform::FakeWorkspace workspace;
    platform::FakeWindowList windows;
    RoadObservingDefaults defaults;
    platform::FakeAlerts alerts;
    platform::FakeDesktop desktop;
};

TEST_F(AppDelegateTest, CaptureStartAndEndRunTheRoadsInOrderAfterThePass) {
    workspace.launch(QStringLiteral("com.microsoft.VSCode")); // no extension in this home
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    QAction* status = delegate.statusMenu().statusMenuItem();
    ASSERT_NE(status, nullptr);

    bool flagAtStamp = false;
    QString statusAtStamp;
    defaults.onCooldownStamped = [&] {
        flagAtStamp = QFile::exists(flag());
        statusAtStamp = status->text();
    };

    workspace.launch(kObs, QStringLiteral("OBS"));
    // The pass has run and called back; the work itself waits for the main loop.
    EXPECT_FALSE(QFile::exists(flag()));
    EXPECT_EQ(status->text(), QStringLiteral("Status: Monitoring"));

    ASSERT_TRUE(waitUntil([&] { return status->text() != QStringLiteral("Status: Monitoring"); }));
    EXPECT_TRUE(QFile::exists(flag()));
    EXPECT_TRUE(flagAtStamp) << "the flag file is written before the editors are checked";
    EXPECT_EQ(statusAtStamp, QStringLiteral("Status: Monitoring"))
        << "the menu changes after the editors are checked";
    EXPECT_EQ(status->text(), QStringLiteral("Status: Recording Detected!"));
    EXPECT_EQ(detectedRows(delegate), QStringList{QStringLiteral("  OBS Studio")});

    // The nudge waits half a second after the report.
    EXPECT_EQ(nudgePanels(), 0);
    EXPECT_TRUE(waitUntil([] { return nudgePanels() == 1; }, 2s));

    workspace.terminate(kObs);
    ASSERT_TRUE(waitUntil([&] { return !QFile::exists(flag()); }));
    EXPECT_TRUE(waitUntil([&] { return status->text() == QStringLiteral("Status: Monitoring"); }));
    EXPECT_TRUE(detectedRows(delegate).isEmpty());

    workspace.launch(kObs);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(flag()); }));
    delegate.applicationWillTerminate();
    EXPECT_FALSE(QFile::exists(flag())) << "a clean exit removes the flag file";
}

TEST_F(AppDelegateTest, CaptureRunningAtLaunchTakesEffectAfterTheLaunchSequence) {
    workspace.launch(kObs);
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    EXPECT_FALSE(QFile::exists(flag())) << "nothing of the first pass runs inside the launch";
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(flag()); }));
    EXPECT_TRUE(waitUntil([&] {
        return delegate.statusMenu().statusMenuItem()->text() ==
               QStringLiteral("Status: Recording Detected!");
    }));
    delegate.applicationWillTerminate();
}

TEST_F(AppDelegateTest, QuitEndsAnExtensionInstallationStillRunning) {
    QTemporaryDir temp, tools;
    const QString package = tools.filePath(QStringLiteral("veilstone.vsix"));
    ASSERT_TRUE(QFile(package).open(QIODevice::WriteOnly));
    const QString pidFile = tools.filePath(QStringLiteral("tool.pid"));
    const QString tool = tools.filePath(QStringLiteral("code"));
    {
        QFile script(tool);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho $$ > '" + pidFile.toUtf8() + "'\nexec sleep 60\n");
    }
    QFile::setPermissions(tool, QFile::permissions(tool) | QFileDevice::ExeOwner);

    AppDelegate delegate;
    onboarding::startInstallation({package, tool, *EditorInstallTarget::at(0), temp.path()},
                                  &delegate, {});
    qint64 pid = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            QFile record(pidFile);
            pid = record.open(QIODevice::ReadOnly) ? record.readAll().trimmed().toLongLong() : 0;
            return pid > 0;
        },
        10s));
    delegate.applicationWillTerminate();
    // The tool is gone (and reaped), and so is the package copy.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)));
    EXPECT_TRUE(QDir(temp.path()).isEmpty());
}

TEST_F(AppDelegateTest, TheBridgeHasTriedToListenBeforeTheFirstDetectionPass) {
    // Listening, or failing because another agent holds the port: either way
    // the attempt has been made.
    LogCapture log("com.tallowbrooker.veilstone.WebSocketServer");
    const auto bridgeTried = [&log] {
        return log.countStartingWith(QStringLiteral("info: WebSocket server listening")) +
                   log.countStartingWith(QStringLiteral("error: WebSocket server failed")) >
               0;
    };
    ScanObservingWorkspace observed;
    std::optional<bool> triedAtFirstScan;
    observed.onScan = [&] {
        if (!triedAtFirstScan)
            triedAtFirstScan = bridgeTried();
    };
    platform::Workspace::setShared(&observed);

    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(triedAtFirstScan.has_value());
    EXPECT_TRUE(*triedAtFirstScan);
    delegate.applicationWillTerminate();
}

TEST_F(AppDelegateTest, WhileAnotherUserHoldsTheBridgePortTheMenuSaysSo) {
    const std::optional<uid_t> other = testsupport::OtherUser::uid();
    if (!other)
        GTEST_SKIP() << testsupport::OtherUser::kSkipReason;
    testsupport::BridgePortLock lock; // no agent of another test takes the port meanwhile
    QList<QHostAddress> loopbacks{QHostAddress(QHostAddress::LocalHost)};
    if (QTcpServer probe; probe.listen(QHostAddress::LocalHostIPv6, 0))
        loopbacks.append(QHostAddress(QHostAddress::LocalHostIPv6));
    auto holder = std::make_unique<testsupport::OtherUser>([&](int reportTo) {
        testsupport::OtherUser::holdPort(reportTo, WebSocketServer::kPort, loopbacks);
    });
    if (holder->nextReport() != "listening")
        GTEST_SKIP() << "another program holds the bridge port";

    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    const QString blocked = QStringLiteral("Editor bridge blocked: another user holds port 39271");
    const auto shown = [&] {
        QAction* row = delegate.statusMenu().bridgePortMenuItem();
        return delegate.statusMenu().menu()->actions().contains(row) && row->text() == blocked;
    };
    EXPECT_TRUE(waitUntil(shown, 5s));
    // Once the holder is gone the bridge listens at its next try, and the row goes.
    holder.reset();
    EXPECT_TRUE(waitUntil([&] { return !shown(); }, 10s));
    delegate.applicationWillTerminate();
}

// Connects to the bridge on 127.0.0.1 with blocking calls (the main thread
// is busy meanwhile) and returns the payload of the first frame; empty when
// none came within the timeout.
QByteArray firstBridgeFrame(std::chrono::seconds timeout) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval wait{time_t(timeout.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(WebSocketServer::kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const QByteArray request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                               "Connection: Upgrade\r\nSec-WebSocket-Key: "
                               "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    QByteArray received;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
        char buffer[4096];
        for (ssize_t count; (count = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            received.append(buffer, count);
            // The reply's headers, then a text frame shorter than 126 bytes.
            const qsizetype frame = received.indexOf("\r\n\r\n") + 4;
            if (frame >= 4 && received.size() >= frame + 2 &&
                received.size() >= frame + 2 + (received[frame + 1] & 0x7f)) {
                received = received.mid(frame + 2, received[frame + 1] & 0x7f);
                ::close(fd);
                return received;
            }
        }
    }
    ::close(fd);
    return {};
}

// The bridge serves while the first detection pass still reads /proc, however
// long that takes: an editor that connects then learns the state at once.
TEST_F(AppDelegateTest, AClientIsServedWhileTheFirstScanOfALargeProcStillRuns) {
    testsupport::BridgePortLock port; // no agent of another test listens meanwhile
    LogCapture log("com.tallowbrooker.veilstone.WebSocketServer");
    testsupport::FakeProcTree tree;
    tree.setLastPid(5000);
    for (qint64 pid = 100; pid < 2100; ++pid)
        tree.add(pid, testsupport::running("/usr/bin/bash", quint64(pid)));
    // The scan's last read waits for the client.
    testsupport::FakeProcess last = testsupport::running("/usr/bin/bash", 3000);
    last.hiddenExecutable = true;
    tree.add(3000, last);
    tree.holdStat(3000);

    const auto attempts = [&log](const char* start) {
        return log.countStartingWith(QLatin1String(start));
    };
    QByteArray frame;
    bool released = false;
    std::thread client([&] {
        // start() logs its attempt before the detector's first pass.
        for (int waited = 0; waited < 2000 && !attempts("info: WebSocket") && !attempts("error:");
             ++waited)
            std::this_thread::sleep_for(5ms);
        if (attempts("info: WebSocket") && !attempts("error:"))
            frame = firstBridgeFrame(5s);
        released = tree.releaseStat(3000, last, 10s);
    });
    platform::ProcWorkspace::Options options;
    options.procRoot = tree.root();
    options.watchExecs = false;
    platform::ProcWorkspace proc(options);
    platform::Workspace::setShared(&proc);

    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    client.join();
    if (attempts("error:"))
        GTEST_SKIP() << "another program holds the bridge port";
    EXPECT_TRUE(released) << "the scan read the held file";
    EXPECT_TRUE(frame.contains("recording:stop")) << frame.toStdString();
    EXPECT_EQ(proc.listings(), 1u);
    delegate.applicationWillTerminate();
    platform::Workspace::setShared(&workspace);
}

TEST_F(AppDelegateTest, AFlagFileLeftByACrashIsRemovedAtLaunchWhenNothingRecords) {
    for (const bool capturing : {false, true}) {
        SCOPED_TRACE(capturing ? "capture running" : "nothing records");
        if (capturing)
            workspace.launch(kObs);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(flag()).path()));
        QFile stale(flag());
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write(R"({"ts":"2024-03-05T07:08:09Z","hmac":"left by a crash"})");
        stale.close();

        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        testsupport::spin(200ms);
        if (capturing) {
            QFile fresh(flag());
            ASSERT_TRUE(fresh.open(QIODevice::ReadOnly));
            EXPECT_EQ(fresh.readAll().size(), 103) << "the capture's own flag file replaces it";
        } else {
            EXPECT_FALSE(QFile::exists(flag()));
        }
        delegate.applicationWillTerminate();
    }
}

TEST_F(AppDelegateTest, AFlagFileMissingWhileRecordingIsWrittenAgainAfterThePass) {
    // The marker folder on a small disk (a tmpfs where the test may mount one).
    ASSERT_TRUE(QDir().mkpath(QFileInfo(flag()).path()));
    testsupport::FullDisk disk(QFileInfo(flag()).path());
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();

    // The disk is full when the capture starts: the write fails and says so.
    disk.fill();
    StdoutCapture output;
    workspace.launch(kObs);
    ASSERT_TRUE(waitUntil([&] {
        return delegate.statusMenu().statusMenuItem()->text() ==
               QStringLiteral("Status: Recording Detected!");
    }));
    EXPECT_TRUE(output.text().startsWith("Veilstone: Failed to create flag file: "));
    EXPECT_FALSE(QFile::exists(flag()));

    // Room again: the next pass (here one after a window change) writes it.
    disk.makeRoom();
    windows.notifyChanged();
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(flag()); }, 2s));

    // Removed while the capture goes on: back after the next pass.
    ASSERT_TRUE(QFile::remove(flag()));
    windows.notifyChanged();
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(flag()); }, 2s));

    workspace.terminate(kObs);
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(flag()); }));
    windows.notifyChanged();
    testsupport::spin(200ms);
    EXPECT_FALSE(QFile::exists(flag())) << "not recording: no pass writes it";
    delegate.applicationWillTerminate();
}

TEST_F(AppDelegateTest, MarkersReplaceAPlantedLinkAndLeaveItsTarget) {
    const QString notes = home.file(QStringLiteral("notes.txt"));
    QFile file(notes);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("my notes");
    file.close();
    const QStringList markers = {home.file(QStringLiteral(".veilstone/eula_accepted")),
                                 home.file(QStringLiteral(".veilstone/onboarding_done"))};
    ASSERT_TRUE(QDir().mkpath(home.file(QStringLiteral(".veilstone"))));
    for (const QString& marker : markers)
        ASSERT_TRUE(QFile::link(notes, marker));

    AppDelegate delegate;
    delegate.markEULAAccepted();
    delegate.markOnboardingDone();

    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "my notes");
    for (const QString& marker : markers) {
        const QFileInfo info(marker);
        EXPECT_TRUE(info.isFile() && !info.isSymLink()) << marker.toStdString();
        EXPECT_EQ(info.size(), 0);
    }
}

} // namespace
