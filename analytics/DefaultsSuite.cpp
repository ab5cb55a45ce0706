#include "analytics/DefaultsSuite.h"

#include "analytics/AtomicFile.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Logging.h"

#include <QCoreApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <utility>

namespace analytics {

struct DefaultsSuite::Store {
    QString path;
    mutable QMutex mutex;
    QVariantMap values;
    bool writeQueued = false;
    // Values set with setValueDeferred that no queued write carries yet.
    bool deferredChanges = false;
    // The queued write carries a change that must survive a crash or power
    // cut, so it is forced to disk; one carrying only deferred values is not.
    bool durableQueued = false;
};

namespace {

const QString kDataKey = QStringLiteral("data");

// Byte blocks are stored as {"data": base64}; text lists as arrays of strings.
QJsonValue toJson(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QByteArray:
        return QJsonObject{{kDataKey, QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QStringList:
        return QJsonArray::fromStringList(value.toStringList());
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return QJsonValue(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    default:
        return QJsonValue::fromVariant(value);
    }
}

QVariant fromJson(const QJsonValue& value) {
    if (value.isObject() && value.toObject().value(kDataKey).isString())
        return QByteArray::fromBase64(value.toObject().value(kDataKey).toString().toLatin1());
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        QStringList texts;
        for (const QJsonValue& item : array) {
            if (!item.isString())
                return array.toVariantList();
            texts.append(item.toString());
        }
        return texts;
    }
    if (value.isDouble()) {
        const double number = value.toDouble();
        const qint64 integer = value.toInteger();
        if (double(integer) == number)
            return integer;
        return number;
    }
    return value.toVariant();
}

QVariantMap load(const QString& path) {
    // Nothing that is not a regular file, or is far larger than the suite's
    // own, is read (the reader says why); the next write replaces it.
    const std::optional<QByteArray> bytes =
        platform::files::readWhole(path, DefaultsSuite::kMaxFileBytes);
    if (!bytes)
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (!document.isObject()) {
        qCWarning(lcPlatform).noquote()
            << "Ignoring unreadable defaults file" << path << error.errorString();
        return {};
    }
    QVariantMap values;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        values.insert(it.key(), fromJson(it.value()));
    return values;
}

QByteArray serialize(const QVariantMap& values) {
    QJsonObject object;
    for (auto it = values.begin(); it != values.end(); ++it)
        object.insert(it.key(), toJson(it.value()));
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// One background writer for every suite, so writes land in submission order.
// Like the suites' other shared state below, it is never destroyed: a quit
// that ends in exit() (a lost display) still writes through it after the
// static objects made later than the exit handler are gone.
QThreadPool& writer() {
    static QThreadPool& pool = []() -> QThreadPool& {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(1);
        // Kept between writes, which come about once a minute: a thread made
        // anew for each would cost more than one that waits without waking.
        made->setExpiryTimeout(-1);
        return *made;
    }();
    return pool;
}

void scheduleWrite(const std::shared_ptr<DefaultsSuite::Store>& store, bool durable = true) {
    // Called with store->mutex held. A queued write takes its snapshot when it
    // runs, so one queued write covers every change made before it starts.
    store->deferredChanges = false;
    store->durableQueued = store->durableQueued || durable;
    if (store->writeQueued)
        return;
    store->writeQueued = true;
    writer().start([store] {
        QByteArray bytes;
        bool sync = true;
        {
            QMutexLocker lock(&store->mutex);
            store->writeQueued = false;
            sync = std::exchange(store->durableQueued, false);
            bytes = serialize(store->values);
        }
        QString error;
        if (!writeFileAtomically(store->path, bytes, &error, sync))
            qCWarning(lcPlatform).noquote()
                << "Could not write defaults file" << store->path << error;
    });
}

// The suites whose deferred values wait for a write, and the one timer that
// writes them.
struct DeferredWrites {
    QMutex mutex;
    QList<std::shared_ptr<DefaultsSuite::Store>> stores;
    bool timerArmed = false;
    std::atomic<qint64> delayMs{DefaultsSuite::kDeferredWriteDelay.count()};
};

DeferredWrites& deferred() {
    static DeferredWrites& writes = *new DeferredWrites;
    return writes;
}

// Queues the write of every suite with deferred values.
void writeDeferred() {
    QList<std::shared_ptr<DefaultsSuite::Store>> stores;
    {
        QMutexLocker lock(&deferred().mutex);
        stores.swap(deferred().stores);
        deferred().timerArmed = false;
    }
    for (const auto& store : stores) {
        QMutexLocker lock(&store->mutex);
        if (store->deferredChanges)
            scheduleWrite(store, /*durable=*/false);
    }
}

// Has store written by the timer. The timer lives on the main thread; without
// an application object there is no event loop to wait in, so the write is
// queued at once.
void deferWrite(const std::shared_ptr<DefaultsSuite::Store>& store) {
    {
        QMutexLocker lock(&deferred().mutex);
        deferred().stores.append(store);
        if (deferred().timerArmed)
            return;
        deferred().timerArmed = true;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        writeDeferred();
        return;
    }
    const auto arm = [] {
        QTimer::singleShot(std::chrono::milliseconds(deferred().delayMs.load()),
                           QCoreApplication::instance(), &writeDeferred);
    };
    if (QThread::currentThread() == app->thread())
        arm();
    else
        QMetaObject::invokeMethod(app, arm, Qt::QueuedConnection);
}

QMutex& registryMutex() {
    static QMutex& mutex = *new QMutex;
    return mutex;
}

QHash<QString, std::shared_ptr<DefaultsSuite::Store>>& registry() {
    static auto& stores = *new QHash<QString, std::shared_ptr<DefaultsSuite::Store>>;
    return stores;
}

} // namespace

DefaultsSuite::DefaultsSuite(std::shared_ptr<Store> store)
    : store_(std::move(store)) {
}

QString DefaultsSuite::filePathFor(const QString& suiteName) {
    return platform::folders::configHome() + QLatin1Char('/') + suiteName + QStringLiteral(".json");
}

std::shared_ptr<DefaultsSuite> DefaultsSuite::open(const QString& suiteName) {
    const QString path = filePathFor(suiteName);
    QMutexLocker lock(&registryMutex());
    // A clean quit ends with the application object, and with it the wait of
    // deferred values.
    static const bool writesAtExit = [] {
        qAddPostRoutine(&DefaultsSuite::waitForWrites);
        return true;
    }();
    Q_UNUSED(writesAtExit);
    // An agent whose display goes away runs its quit road but ends without
    // destroying the application object: the quit notice writes them too.
    static QPointer<QCoreApplication> quitWatched;
    if (QCoreApplication* app = QCoreApplication::instance(); app && quitWatched != app) {
        quitWatched = app;
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, &DefaultsSuite::waitForWrites,
                         Qt::DirectConnection);
    }
    std::shared_ptr<Store>& store = registry()[path];
    if (!store) {
        store = std::make_shared<Store>();
        store->path = path;
        store->values = load(path);
    }
    return std::make_shared<DefaultsSuite>(store);
}

QString DefaultsSuite::filePath() const {
    return store_->path;
}

QVariant DefaultsSuite::object(const QString& key) const {
    QMutexLocker lock(&store_->mutex);
    return store_->values.value(key);
}

void DefaultsSuite::setValue(const QString& key, const QVariant& value) {
    if (!value.isValid()) {
        remove(key);
        return;
    }
    QMutexLocker lock(&store_->mutex);
    store_->values.insert(key, value);
    scheduleWrite(store_);
}

void DefaultsSuite::remove(const QString& key) {
    QMutexLocker lock(&store_->mutex);
    if (store_->values.remove(key) > 0)
        scheduleWrite(store_);
}

void DefaultsSuite::setValues(const QVariantMap& values) {
    QMutexLocker lock(&store_->mutex);
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (it.value().isValid())
            store_->values.insert(it.key(), it.value());
        else
            store_->values.remove(it.key());
    }
    scheduleWrite(store_);
}

void DefaultsSuite::setValueDeferred(const QString& key, const QVariant& value) {
    {
        QMutexLocker lock(&store_->mutex);
        if (value.isValid())
            store_->values.insert(key, value);
        else
            store_->values.remove(key);
        // A queued write takes its snapshot when it runs and so carries this
        // value; an earlier deferred value already has the timer coming.
        if (store_->writeQueued || store_->deferredChanges)
            return;
        store_->deferredChanges = true;
    }
    deferWrite(store_);
}

void DefaultsSuite::waitForWrites() {
    writeDeferred();
    writer().waitForDone();
}

void DefaultsSuite::setDeferredWriteDelay(std::chrono::milliseconds delay) {
    deferred().delayMs = delay.count();
}

} // namespace analytics
