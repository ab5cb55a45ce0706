#include "app/SingleInstance.h"

#include "platform/Folders.h"
#include "platform/Logging.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr char kReopen[] = "reopen\n";
// A request is one short line; a connection carries one request.
constexpr qint64 kMaxRequest = 64;
// A connection that sends no request in this time is dropped.
constexpr int kRequestTimeoutMs = 5000;

QString lockPath(const QString& folder) {
    return folder + QStringLiteral("/agent.lock");
}
QString socketPath(const QString& folder) {
    return folder + QStringLiteral("/agent.sock");
}

// Held for the life of the process; the kernel releases it at exit, crash or not.
int lockDescriptor = -1;

void sendReopen(const QString& folder) {
    const QByteArray path = QFile::encodeName(socketPath(folder));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) < sizeof(address.sun_path)) {
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
            [[maybe_unused]]
            ssize_t written = ::write(fd, kReopen, sizeof(kReopen) - 1);
    }
    ::close(fd);
}

// A folder of this user alone: a real folder (not a link) that the user owns
// and may write. Access for others is taken away from the user's own folder.
bool isPrivateFolder(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid())
        return false;
    if ((info.st_mode & 077) != 0 && ::chmod(name.constData(), 0700) != 0)
        return false;
    return ::access(name.constData(), W_OK | X_OK) == 0;
}

// parent/veilstone, created 0700 when missing; empty when it is not private.
QString privateFolderIn(const QString& parent) {
    const QString folder = parent + QStringLiteral("/veilstone");
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    return isPrivateFolder(folder) ? folder : QString();
}

// The session's runtime folder as the XDG rules want it: absolute, a folder
// of this user, writable.
bool isUsableRuntimeFolder(const QString& path) {
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    return ::stat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && ::access(name.constData(), W_OK | X_OK) == 0;
}

} // namespace

QString SingleInstance::runtimeFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (isUsableRuntimeFolder(runtime)) {
        if (QString folder = privateFolderIn(QDir::cleanPath(runtime)); !folder.isEmpty())
            return folder;
    }
    const QString state = platform::folders::stateHome();
    platform::folders::makePath(state);
    return privateFolderIn(state);
}

bool SingleInstance::claimOrNotifyRunning() {
    const QString folder = runtimeFolder();
    if (folder.isEmpty()) {
        // Every candidate is someone else's or unusable: run without the
        // guard rather than trust a folder another user controls.
        qCWarning(lcApp) << "No private folder for the single-instance lock; running without it";
        return true;
    }
    const int fd = ::open(QFile::encodeName(lockPath(folder)).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        // Taken first: the first line logged sets up Qt's logging, which
        // looks for files and leaves errno changed.
        const QString reason = QString::fromLocal8Bit(strerror(errno));
        qCWarning(lcApp).noquote() << QStringLiteral("Cannot open the single-instance lock %1: %2")
                                          .arg(lockPath(folder), reason);
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        lockDescriptor = fd;
        return true;
    }
    ::close(fd);
    sendReopen(folder);
    return false;
}

SingleInstance::SingleInstance(QObject* parent)
    : QObject(parent)
    , server_(new QLocalServer(this)) {
    const QString folder = runtimeFolder();
    if (folder.isEmpty())
        return;
    socketPath_ = socketPath(folder);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(socketPath_);
    if (!server_->listen(socketPath_))
        qCWarning(lcApp) << "Cannot listen for reopen requests:" << server_->errorString();
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

SingleInstance::~SingleInstance() {
    server_->close();
    if (!socketPath_.isEmpty())
        QLocalServer::removeServer(socketPath_);
}

void SingleInstance::acceptConnections() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // Qt reads no more than this from the connection until it is taken.
        socket->setReadBufferSize(kMaxRequest);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        QTimer::singleShot(kRequestTimeoutMs, socket, &QLocalSocket::abort);
    }
}

void SingleInstance::readRequest(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        // Longer than any request: not ours.
        if (socket->bytesAvailable() >= kMaxRequest)
            socket->abort();
        return;
    }
    const bool reopen = socket->readLine(kMaxRequest) == kReopen;
    // One request per connection; whatever follows it is never read.
    socket->abort();
    if (reopen && onReopen)
        onReopen();
}
