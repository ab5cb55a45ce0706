// The agent's resource bundle "Veilstone_Veilstone.bundle": a folder holding
// the logo, the editor and browser pictures, the tray pictures and the editor
// extension package. AppResources finds it once, beside the program, and hands
// every caller the same ResourceBundle.
#pragma once

#include "platform/MainBundle.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// A resource bundle: a folder whose files are looked up by name.
class ResourceBundle {
public:
    // The bundle in an existing, readable folder; nullopt otherwise.
    static std::optional<ResourceBundle> open(const QString& path);

    const QString& path() const { return path_; }

    // The resource's file path, or an empty text when it is missing. The
    // extension may be given apart ("veilstone-logo", "svg") or in the name.
    QString filePath(const QString& name, const QString& extension = {}) const;
    // The resource's file URL; an invalid URL when it is missing.
    QUrl url(const QString& name, const QString& extension = {}) const;

    // A picture by name. Without an extension, svg, png, jpg and jpeg are
    // tried in that order. An svg is drawn at the given size (its own size
    // when none is given). A null image when missing or unreadable.
    QImage image(const QString& name, const QString& extension = {}, QSize size = {}) const;
    QPixmap pixmap(const QString& name, const QString& extension = {}, QSize size = {}) const;
    // An icon that stays sharp at every size for an svg; null when missing.
    QIcon icon(const QString& name, const QString& extension = {}) const;

private:
    explicit ResourceBundle(QString path);
    QString picturePath(const QString& name, const QString& extension) const;

    QString path_;
};

namespace AppResources {

// The resource bundle, found on first use (thread-safe) and the same object
// ever after. Stops the process when none of the candidates opens.
const ResourceBundle& bundle();

// Where the bundle is looked for, in order: the resource folder (when the
// program has one) and the program's own folder.
QStringList candidates(const platform::MainBundle& main);
// The first candidate that opens, or nullopt.
std::optional<ResourceBundle> locate(const platform::MainBundle& main);

} // namespace AppResources
