#include "platform/Updater.h"
#include "platform/MainBundle.h"
#include "platform/fakes/FakeAlerts.h"
#include "platform/fakes/FakeDesktop.h"
#include "tests/support/LocalHttpCollector.h"
#include "tests/support/QtPrinting.h"
#include "tests/support/TestSupport.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

using platform::Updater;
using platform::UpdateRelease;

namespace {

using namespace std::chrono_literals;

const QString kDownload = QStringLiteral("https://veilstone.tallowbrooker.com/download");

QByteArray feedOf(const QString& items) {
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                           "<rss version=\"2.0\" "
                           "xmlns:vs=\"https://veilstone.tallowbrooker.com/xmlns/updates\">\n"
                           "<channel><title>Veilstone</title>\n") +
            items + QStringLiteral("</channel></rss>\n"))
        .toUtf8();
}

QString item(const QString& version, const QString& build = QString(),
             const QString& link = kDownload) {
    QString out = QStringLiteral("<item><title>Veilstone ") + version +
                  QStringLiteral("</title><vs:version>") + version +
                  QStringLiteral("</vs:version>");
    if (!build.isEmpty())
        out += QStringLiteral("<vs:build>") + build + QStringLiteral("</vs:build>");
    return out + QStringLiteral("<link>") + link + QStringLiteral("</link></item>\n");
}

TEST(UpdaterVersions, CompareNumerically) {
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"1.0.0", "1.0.0", 0},
        {"1.2", "1.2.0", 0},
        {"1.2.0.0", "1.2", 0},
        {"1.10", "1.9", 1},
        {"1.9", "1.10", -1},
        {"2", "1.99.99", 1},
        {"1.0.1", "1.0", 1},
        {"01.02", "1.2", 0},
        {"1.2.0-beta", "1.2.0", 0},
        {"1.2.1-rc", "1.2.0", 1},
        {"", "0", 0},
        {"garbage", "1.0", -1},
        {"99999999999999999999.1", "99999999999999999998.9", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Updater::compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        EXPECT_EQ(Updater::compareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
}

TEST(UpdaterFeed, ReadsTheUsableItems) {
    const platform::UpdateFeed feed = Updater::parseFeed(
        feedOf(item("1.2.0", "40") + item("1.3.0", "", "https://example.com/get?x=1&amp;y=2") +
               // Unusable: no version, a version that is not one, a link that is no web page.
               "<item><link>https://example.com/</link></item>" + item("soon") +
               item("9.0.0", "", "file:///etc/passwd") + item("9.0.1", "", "javascript:alert(1)") +
               item("9.0.2", "", "/relative/page") +
               // A version outside the feed's namespace does not count.
               "<item><version>9.0.3</version><link>https://example.com/</link></item>"));
    ASSERT_FALSE(feed.error.has_value());
    EXPECT_EQ(feed.releases, (QList<UpdateRelease>{
                                 {"1.2.0", "40", QUrl(kDownload)},
                                 {"1.3.0", "", QUrl("https://example.com/get?x=1&y=2")},
                             }));
}

TEST(UpdaterFeed, RejectsWhatIsNotAFeed) {
    for (const QByteArray& document : {
             QByteArray(),
             QByteArray("<html><body>Not found</body></html>"),
             QByteArray("<rss version=\"2.0\"><channel><item>"),
             QByteArray("<rss version=\"2.0\"></rss>"),
             QByteArray("{\"version\": \"2.0.0\"}"),
         }) {
        const platform::UpdateFeed feed = Updater::parseFeed(document);
        EXPECT_TRUE(feed.error.has_value()) << document.toStdString();
        EXPECT_TRUE(feed.releases.isEmpty()) << document.toStdString();
    }
    const platform::UpdateFeed empty = Updater::parseFeed(feedOf(QString()));
    EXPECT_FALSE(empty.error.has_value());
    EXPECT_TRUE(empty.releases.isEmpty());
}

TEST(UpdaterFeed, PicksTheNewestNewerRelease) {
    const QList<UpdateRelease> releases = {
        {"1.2.0", "5", QUrl("https://a/")},
        {"1.4.0", "", QUrl("https://b/")},
        {"1.3.9", "9", QUrl("https://c/")},
    };
    const struct {
        const char* version;
        const char* build;
        const char* expected; // host of the chosen page, or "" for none
    } cases[] = {
        {"1.0.0", "1", "b"}, {"1.3.9", "9", "b"}, {"1.4.0", "1", ""},
        {"1.4", "", ""},     {"2.0.0", "1", ""},
    };
    for (const auto& c : cases) {
        const auto newer = Updater::newerRelease(releases, c.version, c.build);
        EXPECT_EQ(newer ? newer->downloadPage.host() : QString(), QString(c.expected)) << c.version;
    }
    // Same version: a higher build number is newer, a missing one decides nothing.
    const QList<UpdateRelease> rebuilt = {{"1.2.0", "7", QUrl("https://r/")}};
    EXPECT_TRUE(Updater::newerRelease(rebuilt, "1.2.0", "5").has_value());
    EXPECT_FALSE(Updater::newerRelease(rebuilt, "1.2.0", "7").has_value());
    EXPECT_FALSE(Updater::newerRelease(rebuilt, "1.2.0", "12").has_value());
    EXPECT_FALSE(Updater::newerRelease(rebuilt, "1.2.0", "").has_value());
    EXPECT_FALSE(Updater::newerRelease({}, "1.2.0", "5").has_value());
}

TEST(UpdaterFeed, AddressCanBeOverriddenFromTheEnvironment) {
    qunsetenv("VEILSTONE_UPDATE_FEED_URL");
    EXPECT_EQ(Updater::defaultFeedUrl().scheme(), QStringLiteral("https"));
    qputenv("VEILSTONE_UPDATE_FEED_URL", "http://127.0.0.1:9/feed.xml");
    EXPECT_EQ(Updater::defaultFeedUrl(), QUrl("http://127.0.0.1:9/feed.xml"));
    EXPECT_EQ(Updater().feedUrl(), QUrl("http://127.0.0.1:9/feed.xml"));
    qunsetenv("VEILSTONE_UPDATE_FEED_URL");
}

class UpdaterCheck : public ::testing::Test {
protected:
    UpdaterCheck() {
        platform::MainBundle bundle = platform::MainBundle::current();
        bundle.version = QStringLiteral("1.2.0");
        bundle.build = QStringLiteral("5");
        platform::MainBundle::overrideForTesting(bundle);
        platform::Alerts::setShared(&alerts);
        platform::Desktop::setShared(&desktop);
        options.timeout = 2s;
    }
    void SetUp() override {
        ASSERT_TRUE(server.listen());
        server.setContentType("application/rss+xml");
        options.feedUrl = server.baseUrl().resolved(QUrl(QStringLiteral("/feed.xml")));
    }
    ~UpdaterCheck() override {
        platform::MainBundle::overrideForTesting(std::nullopt);
        platform::Alerts::setShared(nullptr);
        platform::Desktop::setShared(nullptr);
    }

    // Runs one check and waits for its end.
    Updater::CheckResult run(Updater& updater, bool userInitiated) {
        QSignalSpy finished(&updater, &Updater::checkFinished);
        if (userInitiated)
            updater.checkForUpdates();
        else
            updater.checkInBackground();
        EXPECT_TRUE(testsupport::waitUntil([&] { return !finished.isEmpty(); }));
        return finished.isEmpty() ? Updater::CheckResult::failed
                                  : finished.first().first().value<Updater::CheckResult>();
    }

    testsupport::LocalHttpCollector server;
    platform::FakeAlerts alerts;
    platform::FakeDesktop desktop;
    Updater::Options options;
};

TEST_F(UpdaterCheck, NeedsStartAndAWebAddress) {
    Updater updater(options);
    EXPECT_FALSE(updater.canCheckForUpdates());
    updater.checkForUpdates(); // before start: nothing happens
    testsupport::spin(50ms);
    EXPECT_EQ(server.requestCount(), 0);
    updater.start();
    EXPECT_TRUE(updater.canCheckForUpdates());

    for (const char* address : {"file:///tmp/feed.xml", "not a url", ""}) {
        Updater::Options bad = options;
        bad.feedUrl = QUrl(address);
        Updater other(bad);
        other.start();
        EXPECT_FALSE(other.canCheckForUpdates()) << address;
    }
}

TEST_F(UpdaterCheck, UserCheckShowsEveryOutcome) {
    const struct {
        const char* name;
        int status;
        QByteArray body;
        Updater::CheckResult result;
        QString message;
        QString informative; // contained in the informative text
    } cases[] = {
        {"newer", 200, feedOf(item("1.1.0") + item("1.3.0", "9") + item("1.2.5")),
         Updater::CheckResult::updateAvailable, "A new version of Veilstone is available!",
         "Veilstone 1.3.0 is now available (you have 1.2.0)."},
        {"same", 200, feedOf(item("1.2.0", "5")), Updater::CheckResult::upToDate,
         "You're up to date!", "Veilstone 1.2.0 is currently the newest version available."},
        {"empty feed", 200, feedOf(QString()), Updater::CheckResult::upToDate, "You're up to date!",
         "1.2.0"},
        {"not found", 404, "missing", Updater::CheckResult::failed, "Couldn't Check for Updates",
         "Please try again later."},
        {"server error", 500, "", Updater::CheckResult::failed, "Couldn't Check for Updates", ""},
        {"not a feed", 200, "<html/>", Updater::CheckResult::failed, "Couldn't Check for Updates",
         "The update information could not be read."},
        {"too large", 200, QByteArray(2 * 1024 * 1024, ' '), Updater::CheckResult::failed,
         "Couldn't Check for Updates", "larger than expected"},
    };
    for (const auto& c : cases) {
        alerts.shown.clear();
        desktop.opened.clear();
        server.setStatus(c.status);
        server.setResponseBody(c.body);
        Updater updater(options);
        updater.start();
        EXPECT_EQ(run(updater, true), c.result) << c.name;
        ASSERT_EQ(alerts.shown.size(), 1) << c.name;
        EXPECT_EQ(alerts.shown.first().messageText, c.message) << c.name;
        EXPECT_TRUE(alerts.shown.first().informativeText.contains(c.informative))
            << c.name << ": " << alerts.shown.first().informativeText.toStdString();
    }
    ASSERT_GT(server.requestCount(), 0);
    const auto request = server.requests().first();
    EXPECT_EQ(request.method + ' ' + request.path + ' ' + request.version,
              "GET /feed.xml HTTP/1.1");
}

// The reason and the advice are two sentences: the network's messages come
// without a full stop, the agent's own with one, and neither gets two.
TEST_F(UpdaterCheck, FailureAlertEndsTheReasonBeforeTheAdvice) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QUrl refused(QStringLiteral("http://127.0.0.1:%1/feed.xml").arg(closed.serverPort()));
    closed.close();
    const struct {
        const char* name;
        QUrl feed;
        int status;
        QByteArray body;
        QString informative; // the whole text, or its end after "…"
    } cases[] = {
        {"connection refused", refused, 200, {}, "Connection refused. Please try again later."},
        {"not found", {}, 404, "missing", "…server replied: Not Found. Please try again later."},
        {"not a feed",
         {},
         200,
         "<html/>",
         "The update information could not be read. Please try again later."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.shown.clear();
        server.setStatus(c.status);
        server.setResponseBody(c.body);
        Updater::Options own = options;
        if (!c.feed.isEmpty())
            own.feedUrl = c.feed;
        Updater updater(own);
        updater.start();
        EXPECT_EQ(run(updater, true), Updater::CheckResult::failed);
        ASSERT_EQ(alerts.shown.size(), 1);
        const QString shown = alerts.shown.first().informativeText;
        if (c.informative.startsWith(u'…')) {
            EXPECT_TRUE(shown.endsWith(c.informative.mid(1))) << shown.toStdString();
        } else {
            EXPECT_EQ(shown, c.informative);
        }
    }
}

TEST_F(UpdaterCheck, DownloadPageOpensOnlyWhenChosen) {
    server.setResponseBody(feedOf(item("2.0.0", "", "https://example.com/veilstone-2")));
    for (const int answer : {0, 1}) {
        desktop.opened.clear();
        alerts.answer = answer;
        Updater updater(options);
        updater.start();
        EXPECT_EQ(run(updater, true), Updater::CheckResult::updateAvailable);
        EXPECT_EQ(alerts.shown.last().buttons, (QStringList{"Open Download Page", "Later"}));
        EXPECT_EQ(desktop.opened, answer == 0 ? QList<QUrl>{QUrl("https://example.com/veilstone-2")}
                                              : QList<QUrl>{});
    }
}

TEST_F(UpdaterCheck, BackgroundCheckSpeaksOnlyOfUpdates) {
    const struct {
        int status;
        QByteArray body;
        Updater::CheckResult result;
        bool alert;
    } cases[] = {
        {200, feedOf(item("1.2.0")), Updater::CheckResult::upToDate, false},
        {503, "", Updater::CheckResult::failed, false},
        {200, "junk", Updater::CheckResult::failed, false},
        {200, feedOf(item("1.2.1")), Updater::CheckResult::updateAvailable, true},
    };
    for (const auto& c : cases) {
        alerts.shown.clear();
        server.setStatus(c.status);
        server.setResponseBody(c.body);
        Updater updater(options);
        updater.start();
        EXPECT_EQ(run(updater, false), c.result) << c.status;
        EXPECT_EQ(alerts.shown.size(), c.alert ? 1 : 0) << c.status;
    }
}

TEST_F(UpdaterCheck, AnUnansweredRequestTimesOut) {
    server.setSilent(true);
    options.timeout = 300ms;
    Updater updater(options);
    updater.start();
    EXPECT_EQ(run(updater, true), Updater::CheckResult::failed);
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_TRUE(alerts.shown.first().informativeText.contains(QStringLiteral("in time")));
}

TEST_F(UpdaterCheck, AServerThatTricklesCannotHoldACheckPastItsDeadline) {
    // Answers at once, then sends one byte of the feed every 100 ms, forever.
    QTcpServer trickler;
    ASSERT_TRUE(trickler.listen(QHostAddress::LocalHost));
    QTimer drip;
    QList<QTcpSocket*> clients;
    QObject::connect(&trickler, &QTcpServer::newConnection, [&] {
        QTcpSocket* client = trickler.nextPendingConnection();
        clients << client;
        client->write("HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\n\r\n<rss>");
    });
    QObject::connect(&drip, &QTimer::timeout, [&] {
        for (QTcpSocket* client : clients)
            client->write(" ");
    });
    drip.start(100);
    options.feedUrl =
        QUrl(QStringLiteral("http://127.0.0.1:%1/feed.xml").arg(trickler.serverPort()));
    options.timeout = 400ms;
    options.deadline = 1500ms;
    Updater updater(options);
    updater.start();

    QSignalSpy finished(&updater, &Updater::checkFinished);
    updater.checkForUpdates();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !finished.isEmpty(); }, 10s));
    EXPECT_EQ(finished.first().first().value<Updater::CheckResult>(), Updater::CheckResult::failed);
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_TRUE(alerts.shown.first().informativeText.contains(QStringLiteral("in time")));
}

TEST_F(UpdaterCheck, AUserCheckJoinsABackgroundCheckUnderWay) {
    server.setResponseBody(feedOf(item("1.2.0")));
    Updater updater(options);
    updater.start();
    QSignalSpy finished(&updater, &Updater::checkFinished);
    updater.checkInBackground();
    updater.checkForUpdates();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !finished.isEmpty(); }));
    testsupport::spin(50ms);
    EXPECT_EQ(finished.size(), 1);
    EXPECT_EQ(server.requestCount(), 1);
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown.first().messageText, QStringLiteral("You're up to date!"));
}

TEST_F(UpdaterCheck, ScheduleChecksInTheBackground) {
    server.setResponseBody(feedOf(item("1.2.0")));
    options.firstBackgroundCheck = 20ms;
    options.backgroundInterval = 60ms;
    Updater updater(options);
    updater.start();
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.requestCount() >= 3; }));
    EXPECT_TRUE(alerts.shown.isEmpty());
}

TEST_F(UpdaterCheck, DestroyedDuringACheckStaysQuiet) {
    server.setSilent(true);
    {
        Updater updater(options);
        updater.start();
        updater.checkForUpdates();
        ASSERT_TRUE(testsupport::waitUntil([&] { return server.requestCount() > 0; }));
    }
    testsupport::spin(50ms);
    EXPECT_TRUE(alerts.shown.isEmpty());
}

} // namespace
