#include "app/SingleInstance.h"

#include "platform/Logging.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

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

QString lockPath() {
    return SingleInstance::runtimeFolder() + QStringLiteral("/agent.lock");
}
QString socketPath() {
    return SingleInstance::runtimeFolder() + QStringLiteral("/agent.sock");
}

// Held for the life of the process; the kernel releases it at exit, crash or not.
int lockDescriptor = -1;

void sendReopen() {
    const QByteArray path = QFile::encodeName(socketPath());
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

} // namespace

QString SingleInstance::runtimeFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        return runtime + QStringLiteral("/veilstone");
    return QStringLiteral("/tmp/veilstone-%1").arg(::getuid());
}

bool SingleInstance::claimOrNotifyRunning() {
    const QByteArray folder = QFile::encodeName(runtimeFolder());
    ::mkdir(folder.constData(), 0700);
    struct stat info {};
    if (::lstat(folder.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid()) {
        // Someone else's folder in a shared /tmp: run without the guard rather than trust it.
        qCWarning(lcApp) << "Cannot use" << runtimeFolder() << "for the single-instance lock";
        return true;
    }
    lockDescriptor =
        ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockDescriptor < 0)
        return true;
    if (::flock(lockDescriptor, LOCK_EX | LOCK_NB) == 0)
        return true;
    ::close(lockDescriptor);
    lockDescriptor = -1;
    sendReopen();
    return false;
}

SingleInstance::SingleInstance(QObject* parent)
    : QObject(parent)
    , server_(new QLocalServer(this)) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(socketPath());
    if (!server_->listen(socketPath()))
        qCWarning(lcApp) << "Cannot listen for reopen requests:" << server_->errorString();
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

SingleInstance::~SingleInstance() {
    server_->close();
    QLocalServer::removeServer(socketPath());
}

void SingleInstance::acceptConnections() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Requests are tiny; anything longer than a line is not ours.
            while (socket->canReadLine()) {
                if (socket->readLine(64) == kReopen && onReopen)
                    onReopen();
            }
            if (socket->bytesAvailable() > 64)
                socket->abort();
        });
    }
}
