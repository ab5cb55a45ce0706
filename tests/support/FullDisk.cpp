#include "tests/support/FullDisk.h"

#include "platform/Files.h"

#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace testsupport {
namespace {

bool mountTmpfs(const QString& folder) {
    return ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                   "size=256k,mode=0700") == 0;
}

} // namespace

FullDisk::FullDisk(const QString& folder, Kind wanted)
    : folder_(folder) {
    if (wanted == Kind::mounted && mountTmpfs(folder_))
        kind_ = Kind::mounted;
}

FullDisk::~FullDisk() {
    platform::files::failStepForTesting(std::nullopt);
    if (kind_ == Kind::mounted)
        ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
}

bool FullDisk::canMount() {
    static const bool allowed = [] {
        QTemporaryDir probe;
        if (!mountTmpfs(probe.path()))
            return false;
        ::umount2(QFile::encodeName(probe.path()).constData(), MNT_DETACH);
        return true;
    }();
    return allowed;
}

void FullDisk::makeRoom() {
    if (kind_ == Kind::injected)
        platform::files::failStepForTesting(std::nullopt);
    else
        QFile::remove(folder_ + QStringLiteral("/.filler"));
}

void FullDisk::makeReadOnly() {
    if (kind_ == Kind::injected)
        platform::files::failStepForTesting(platform::files::Step::remove, EROFS);
    else
        ::mount("tmpfs", QFile::encodeName(folder_).constData(), "tmpfs",
                MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, "size=256k,mode=0700");
}

void FullDisk::fill() {
    if (kind_ == Kind::injected) {
        platform::files::failStepForTesting(platform::files::Step::write);
        return;
    }
    const QByteArray path = QFile::encodeName(folder_ + QStringLiteral("/.filler"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const QByteArray page(4096, 'x');
    // Pages first, then single bytes for what is left of the last one.
    while (::write(fd, page.constData(), size_t(page.size())) > 0) {
    }
    while (::write(fd, "x", 1) > 0) {
    }
    ::close(fd);
}

} // namespace testsupport
