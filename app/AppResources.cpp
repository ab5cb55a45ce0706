#include "app/AppResources.h"

#include "BuildInfo.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QSvgRenderer>

namespace {

const QString kBundleName = QString::fromLatin1(buildinfo::kResourceBundleName);

bool isSvg(const QString& path) {
    return path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive);
}

} // namespace

ResourceBundle::ResourceBundle(QString path)
    : path_(std::move(path)) {
}

std::optional<ResourceBundle> ResourceBundle::open(const QString& path) {
    const QFileInfo info(path);
    if (!info.isDir() || !info.isReadable() || !info.isExecutable())
        return std::nullopt;
    return ResourceBundle(info.absoluteFilePath());
}

QString ResourceBundle::filePath(const QString& name, const QString& extension) const {
    if (name.isEmpty())
        return {};
    const QString file = extension.isEmpty() ? name : name + QLatin1Char('.') + extension;
    const QString path = QDir::cleanPath(path_ + QLatin1Char('/') + file);
    // Names never reach outside the bundle.
    if (!path.startsWith(path_ + QLatin1Char('/')))
        return {};
    return QFileInfo(path).isFile() ? path : QString();
}

QUrl ResourceBundle::url(const QString& name, const QString& extension) const {
    const QString path = filePath(name, extension);
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

QString ResourceBundle::picturePath(const QString& name, const QString& extension) const {
    if (!extension.isEmpty() || !QFileInfo(name).suffix().isEmpty())
        return filePath(name, extension);
    for (const char* candidate : {"svg", "png", "jpg", "jpeg"}) {
        if (QString path = filePath(name, QLatin1String(candidate)); !path.isEmpty())
            return path;
    }
    return {};
}

QImage ResourceBundle::image(const QString& name, const QString& extension, QSize size) const {
    const QString path = picturePath(name, extension);
    if (path.isEmpty())
        return {};
    if (!isSvg(path)) {
        QImage picture(path);
        return size.isValid() && !picture.isNull()
                   ? picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                   : picture;
    }
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return {};
    const QSize target = size.isValid() ? size : renderer.defaultSize();
    if (target.isEmpty())
        return {};
    QImage picture(target, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    renderer.render(&painter);
    return picture;
}

QPixmap ResourceBundle::pixmap(const QString& name, const QString& extension, QSize size) const {
    return QPixmap::fromImage(image(name, extension, size));
}

QIcon ResourceBundle::icon(const QString& name, const QString& extension) const {
    const QString path = picturePath(name, extension);
    if (path.isEmpty())
        return {};
    if (isSvg(path))
        return QIcon(path); // drawn by the svg icon engine at each size
    const QPixmap picture(path);
    return picture.isNull() ? QIcon() : QIcon(picture);
}

namespace AppResources {

QStringList candidates(const platform::MainBundle& main) {
    return main.resourceBundleCandidates();
}

std::optional<ResourceBundle> locate(const platform::MainBundle& main) {
    const std::optional<QString> path = main.resourceBundlePath();
    return path ? ResourceBundle::open(*path) : std::nullopt;
}

const ResourceBundle& bundle() {
    static const ResourceBundle loaded = [] {
        auto found = locate(platform::MainBundle::current());
        if (!found)
            qFatal("could not load app resource bundle: %s", qPrintable(kBundleName));
        return *std::move(found);
    }();
    return loaded;
}

} // namespace AppResources
