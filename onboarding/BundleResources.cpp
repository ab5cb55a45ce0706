#include "onboarding/BundleResources.h"

#include "platform/MainBundle.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>

namespace onboarding {
namespace {

const QString kBundleName = QStringLiteral("Veilstone_Veilstone.bundle");

QMutex mutex;
std::function<QString()> locator;

QString defaultBundlePath() {
    const platform::MainBundle& main = platform::MainBundle::current();
    QStringList candidates;
    if (main.resourcePath)
        candidates << QDir(*main.resourcePath).filePath(kBundleName);
    candidates
        << QDir(main.bundlePath).filePath(QStringLiteral("Contents/Resources/") + kBundleName)
        << QDir(main.bundlePath).filePath(kBundleName);
    for (const QString& candidate : candidates)
        if (QFileInfo(candidate).isDir())
            return candidate;
    return {};
}

QString fileIn(const QString& folder, const QString& name, const QString& extension) {
    if (folder.isEmpty())
        return {};
    const QString path = QDir(folder).filePath(name + u'.' + extension);
    return QFileInfo(path).isFile() ? path : QString();
}

} // namespace

QString resourceBundlePath() {
    std::function<QString()> current;
    {
        QMutexLocker lock(&mutex);
        current = locator;
    }
    return current ? current() : defaultBundlePath();
}

void setResourceBundleLocator(std::function<QString()> replacement) {
    QMutexLocker lock(&mutex);
    locator = std::move(replacement);
}

QString bundleResource(const QString& name, const QString& extension) {
    return fileIn(resourceBundlePath(), name, extension);
}

QString findPicture(const QString& name, const QString& extension) {
    const platform::MainBundle& main = platform::MainBundle::current();
    for (const QString& folder :
         {resourceBundlePath(), main.resourcePath.value_or(QString()), main.bundlePath}) {
        const QString path = fileIn(folder, name, extension);
        if (!path.isEmpty())
            return path;
    }
    return {};
}

} // namespace onboarding
