#include "platform/Updater.h"

#include "platform/Alerts.h"
#include "platform/Desktop.h"
#include "platform/Logging.h"
#include "platform/MainBundle.h"
#include "platform/ReplyTimeLimits.h"

#include <QNetworkReply>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace platform {
namespace {

constexpr const char* kFeedAddress = "https://veilstone.tallowbrooker.com/updates/feed.xml";
constexpr QLatin1String kFeedNamespace("https://veilstone.tallowbrooker.com/xmlns/updates");
// A release feed is a few kilobytes; anything this big is not one.
constexpr qint64 kMaxFeedBytes = 1024 * 1024;

const QRegularExpression& versionPattern() {
    static const QRegularExpression pattern(QStringLiteral("^\\d+(\\.\\d+)*"));
    return pattern;
}

// Compares two runs of decimal digits of any length.
int compareNumbers(QStringView a, QStringView b) {
    while (a.size() > 1 && a.front() == u'0')
        a = a.mid(1);
    while (b.size() > 1 && b.front() == u'0')
        b = b.mid(1);
    if (a.isEmpty())
        a = u"0";
    if (b.isEmpty())
        b = u"0";
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

bool isWebPage(const QUrl& url) {
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

// A message as a sentence of its own: the network's messages ("Host … not
// found") end without a full stop, the agent's own with one.
QString asSentence(const QString& message) {
    const QString trimmed = message.trimmed();
    if (trimmed.isEmpty() || QStringView(u".!?").contains(trimmed.back()))
        return trimmed;
    return trimmed + QLatin1Char('.');
}

UpdateRelease readItem(QXmlStreamReader& xml) {
    UpdateRelease release;
    while (xml.readNextStartElement()) {
        const bool ours = xml.namespaceUri() == kFeedNamespace;
        if (ours && xml.name() == QLatin1String("version"))
            release.version = xml.readElementText().trimmed();
        else if (ours && xml.name() == QLatin1String("build"))
            release.build = xml.readElementText().trimmed();
        else if (xml.namespaceUri().isEmpty() && xml.name() == QLatin1String("link"))
            release.downloadPage = QUrl(xml.readElementText().trimmed(), QUrl::StrictMode);
        else
            xml.skipCurrentElement();
    }
    return release;
}

} // namespace

Updater::Updater(QObject* parent)
    : Updater(Options(), parent) {
}

Updater::Updater(Options options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options)) {
    schedule_.setSingleShot(false);
    connect(&schedule_, &QTimer::timeout, this, [this] {
        schedule_.setInterval(options_.backgroundInterval);
        checkInBackground();
    });
}

Updater::~Updater() {
    // A check under way ends quietly: no dialog, no signal.
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
    }
}

QUrl Updater::defaultFeedUrl() {
    const QString overridden = qEnvironmentVariable("VEILSTONE_UPDATE_FEED_URL");
    return QUrl(overridden.isEmpty() ? QString::fromLatin1(kFeedAddress) : overridden);
}

void Updater::start() {
    if (started_)
        return;
    started_ = true;
    if (!canCheckForUpdates()) {
        qCWarning(lcPlatform).noquote()
            << "Update checks are off: unusable feed address" << options_.feedUrl.toString();
        return;
    }
    schedule_.start(options_.firstBackgroundCheck);
}

bool Updater::canCheckForUpdates() const {
    return started_ && isWebPage(options_.feedUrl);
}

void Updater::checkForUpdates() {
    begin(true);
}

void Updater::checkInBackground() {
    begin(false);
}

void Updater::begin(bool userInitiated) {
    if (!canCheckForUpdates())
        return;
    if (reply_) {
        // The user's request takes over a background check under way.
        userInitiated_ = userInitiated_ || userInitiated;
        return;
    }
    if (presenting_)
        return; // the dialog of the previous check is still open

    userInitiated_ = userInitiated;
    tooLarge_ = false;
    QNetworkRequest request(options_.feedUrl);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("Veilstone/%1").arg(MainBundle::current().version));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network_.get(request);
    reply_ = reply;
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64) {
        if (received > kMaxFeedBytes && !tooLarge_) {
            tooLarge_ = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
    // A limit that runs out is reported as a server that did not answer in time.
    ReplyTimeLimits::watch(reply, options_.timeout, options_.deadline);
    qCInfo(lcPlatform).noquote() << (userInitiated ? "Checking" : "Background check")
                                 << "for updates at" << options_.feedUrl.toString();
}

void Updater::finish(QNetworkReply* reply) {
    reply->deleteLater();
    reply_ = nullptr;

    QString failure;
    std::optional<UpdateRelease> release;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (tooLarge_) {
        failure = QStringLiteral("The update information is larger than expected.");
    } else if (reply->error() == QNetworkReply::OperationCanceledError) {
        failure = QStringLiteral("The update server did not answer in time.");
    } else if (reply->error() != QNetworkReply::NoError) {
        failure = reply->errorString();
    } else if (status != 0 && (status < 200 || status > 299)) {
        failure = QStringLiteral("The update server answered with status %1.").arg(status);
    } else {
        const UpdateFeed feed = parseFeed(reply->readAll());
        if (feed.error) {
            failure = *feed.error;
        } else {
            const MainBundle& bundle = MainBundle::current();
            release = newerRelease(feed.releases, bundle.version, bundle.build);
        }
    }

    CheckResult result = CheckResult::upToDate;
    if (!failure.isEmpty()) {
        result = CheckResult::failed;
        qCWarning(lcPlatform).noquote() << "Update check failed:" << failure;
    } else if (release) {
        result = CheckResult::updateAvailable;
        qCInfo(lcPlatform).noquote() << "Update available:" << release->version;
    }
    present(result, release, failure);
}

void Updater::present(CheckResult result, const std::optional<UpdateRelease>& release,
                      const QString& failure) {
    const bool show = userInitiated_ || result == CheckResult::updateAvailable;
    userInitiated_ = false;
    if (!show) {
        emit checkFinished(result);
        return;
    }

    const QString current = MainBundle::current().version;
    Alert alert;
    switch (result) {
    case CheckResult::upToDate:
        alert.style = Alert::Style::Informational;
        alert.messageText = QStringLiteral("You're up to date!");
        alert.informativeText =
            QStringLiteral("Veilstone %1 is currently the newest version available.").arg(current);
        break;
    case CheckResult::updateAvailable:
        alert.style = Alert::Style::Informational;
        alert.messageText = QStringLiteral("A new version of Veilstone is available!");
        alert.informativeText = QStringLiteral("Veilstone %1 is now available (you have %2). "
                                               "Would you like to open its download page?")
                                    .arg(release->version, current);
        alert.buttons = {QStringLiteral("Open Download Page"), QStringLiteral("Later")};
        break;
    case CheckResult::failed:
        alert.style = Alert::Style::Warning;
        alert.messageText = QStringLiteral("Couldn't Check for Updates");
        alert.informativeText = asSentence(failure) + QStringLiteral(" Please try again later.");
        break;
    }

    QPointer<Updater> self(this);
    presenting_ = true;
    const int choice = Alerts::shared().runModal(alert);
    if (!self)
        return;
    presenting_ = false;
    if (result == CheckResult::updateAvailable && choice == 0)
        Desktop::shared().openUrl(release->downloadPage);
    emit checkFinished(result);
}

UpdateFeed Updater::parseFeed(const QByteArray& document) {
    UpdateFeed feed;
    QXmlStreamReader xml(document);
    bool sawChannel = false;
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("rss")) {
        feed.error = QStringLiteral("The update information could not be read.");
        return feed;
    }
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("channel")) {
            xml.skipCurrentElement();
            continue;
        }
        sawChannel = true;
        while (xml.readNextStartElement()) {
            if (xml.name() != QLatin1String("item")) {
                xml.skipCurrentElement();
                continue;
            }
            UpdateRelease release = readItem(xml);
            if (versionPattern().match(release.version).hasMatch() &&
                isWebPage(release.downloadPage))
                feed.releases << release;
        }
    }
    if (xml.hasError() || !sawChannel) {
        feed.releases.clear();
        feed.error = QStringLiteral("The update information could not be read.");
    }
    return feed;
}

std::optional<UpdateRelease> Updater::newerRelease(const QList<UpdateRelease>& releases,
                                                   const QString& version, const QString& build) {
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    // Orders releases by version, then by build when both builds are numbers.
    const auto compare = [](const QString& versionA, const QString& buildA, const QString& versionB,
                            const QString& buildB) {
        if (const int byVersion = compareVersions(versionA, versionB); byVersion != 0)
            return byVersion;
        if (digits.match(buildA).hasMatch() && digits.match(buildB).hasMatch())
            return compareNumbers(buildA, buildB);
        return 0;
    };
    std::optional<UpdateRelease> newest;
    for (const UpdateRelease& release : releases) {
        if (compare(release.version, release.build, version, build) <= 0)
            continue;
        if (!newest || compare(release.version, release.build, newest->version, newest->build) > 0)
            newest = release;
    }
    return newest;
}

int Updater::compareVersions(const QString& a, const QString& b) {
    const QString left = versionPattern().match(a).captured(0);
    const QString right = versionPattern().match(b).captured(0);
    const QStringList leftParts = left.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    const QStringList rightParts = right.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    const qsizetype count = std::max(leftParts.size(), rightParts.size());
    for (qsizetype i = 0; i < count; ++i) {
        const QString l = i < leftParts.size() ? leftParts.at(i) : QString();
        const QString r = i < rightParts.size() ? rightParts.at(i) : QString();
        if (const int order = compareNumbers(l, r); order != 0)
            return order < 0 ? -1 : 1;
    }
    return 0;
}

} // namespace platform
