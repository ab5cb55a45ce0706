#include "platform/MainBundle.h"

#include "BuildInfo.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>

namespace platform {
namespace {

MainBundle detect() {
    MainBundle bundle;
    const QFileInfo executable(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    bundle.bundlePath = executable.absolutePath();
    const QString shared =
        QDir::cleanPath(bundle.bundlePath + QStringLiteral("/../share/veilstone"));
    if (QFileInfo(shared).isDir())
        bundle.resourcePath = shared;
    bundle.version = QString::fromLatin1(buildinfo::kVersion);
    bundle.build = QString::fromLatin1(buildinfo::kBuild);
    return bundle;
}

QMutex mutex;
std::optional<MainBundle> overridden;

} // namespace

QStringList MainBundle::resourceBundleCandidates() const {
    const QString name = QString::fromLatin1(buildinfo::kResourceBundleName);
    QStringList paths;
    if (resourcePath && !resourcePath->isEmpty())
        paths << *resourcePath + QLatin1Char('/') + name;
    paths << bundlePath + QLatin1Char('/') + name;
    return paths;
}

std::optional<QString> MainBundle::resourceBundlePath() const {
    for (const QString& candidate : resourceBundleCandidates()) {
        const QFileInfo info(candidate);
        if (info.isDir() && info.isReadable() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return std::nullopt;
}

const MainBundle& MainBundle::current() {
    static const MainBundle detected = detect();
    QMutexLocker lock(&mutex);
    return overridden ? *overridden : detected;
}

void MainBundle::overrideForTesting(std::optional<MainBundle> bundle) {
    QMutexLocker lock(&mutex);
    overridden = std::move(bundle);
}

} // namespace platform
