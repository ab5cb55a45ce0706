// Update checks: reads the release feed, compares its newest release with this
// build and tells the user. Checks run on request (a dialog for every outcome)
// and once a day in the background (a dialog only when an update exists).
//
// The feed is RSS 2.0; each release is an item with its version, optional
// build number and download page:
//   <rss version="2.0" xmlns:vs="https://veilstone.tallowbrooker.com/xmlns/updates">
//     <channel><item>
//       <title>Veilstone 1.2.0</title>
//       <vs:version>1.2.0</vs:version><vs:build>42</vs:build>
//       <link>https://veilstone.tallowbrooker.com/download</link>
//     </item></channel>
//   </rss>
#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <optional>

class QNetworkReply;

namespace platform {

struct UpdateRelease {
    QString version; // dotted numbers, e.g. "1.2.0"
    QString build;   // may be empty
    QUrl downloadPage;

    bool operator==(const UpdateRelease&) const = default;
};

struct UpdateFeed {
    QList<UpdateRelease> releases; // the usable items, in feed order
    std::optional<QString> error;  // set when the document is not a readable feed
};

class Updater : public QObject {
    Q_OBJECT
public:
    enum class CheckResult { upToDate, updateAvailable, failed };
    Q_ENUM(CheckResult)

    struct Options {
        QUrl feedUrl = defaultFeedUrl();
        std::chrono::milliseconds firstBackgroundCheck = std::chrono::minutes(5);
        std::chrono::milliseconds backgroundInterval = std::chrono::hours(24);
        // How long the server may stay silent during a check.
        std::chrono::milliseconds timeout = std::chrono::seconds(30);
        // How long a whole check may take, however the server trickles.
        std::chrono::milliseconds deadline = std::chrono::seconds(60);
    };

    explicit Updater(QObject* parent = nullptr);
    explicit Updater(Options options, QObject* parent = nullptr);
    ~Updater() override;

    // Starts the background schedule. Until then no check can be made.
    void start();
    // True once started with a usable feed address.
    bool canCheckForUpdates() const;
    // A check the user asked for: every outcome ends in a dialog. Joins a
    // check already under way.
    void checkForUpdates();
    // A scheduled check: silent unless a newer release exists.
    void checkInBackground();

    const QUrl& feedUrl() const { return options_.feedUrl; }

    // The compiled-in feed, or VEILSTONE_UPDATE_FEED_URL when set.
    static QUrl defaultFeedUrl();
    static UpdateFeed parseFeed(const QByteArray& document);
    // The newest release that is newer than version/build, if any.
    static std::optional<UpdateRelease> newerRelease(const QList<UpdateRelease>& releases,
                                                     const QString& version, const QString& build);
    // Numeric comparison of dotted versions ("1.10" > "1.9", "1.2" == "1.2.0");
    // negative, zero or positive.
    static int compareVersions(const QString& a, const QString& b);

signals:
    // After each check, once its dialog (if any) was answered.
    void checkFinished(platform::Updater::CheckResult result);

private:
    void begin(bool userInitiated);
    void finish(QNetworkReply* reply);
    void present(CheckResult result, const std::optional<UpdateRelease>& release,
                 const QString& failure);

    Options options_;
    QNetworkAccessManager network_;
    QTimer schedule_;
    QPointer<QNetworkReply> reply_;
    bool started_ = false;
    bool userInitiated_ = false;
    bool presenting_ = false;
    bool tooLarge_ = false;
};

} // namespace platform
