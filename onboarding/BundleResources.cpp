#include "onboarding/BundleResources.h"

#include "platform/MainBundle.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>

namespace onboarding {
namespace {

QMutex mutex;
std::function<QString()> locator;

QString defaultBundlePath() {
    return platform::MainBundle::current().resourceBundlePath().value_or(QString());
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
