// The pictures of the first-run guide's tray page, drawn from the agent's own
// tray shield on a Linux desktop with a top panel: the desktop while the agent
// only monitors, the same desktop while it protects (a capture runs, the
// shield is orange and the secrets in the editor are masked), and a close-up
// of the panel's tray with the orange shield. render_tray_pictures writes
// them into resources/, where the resource bundle is assembled from.
#pragma once

#include <QImage>
#include <QList>
#include <QString>

namespace traypictures {

struct Picture {
    QString name; // resource name; the file is name + ".png"
    QImage image;
};

// "tray-not-protecting" and "tray-protecting" (540 × 220 pixels, for a card
// 270 points wide) and "tray-icon-active" (416 × 112 pixels, for 104 × 28).
QList<Picture> all();

} // namespace traypictures
