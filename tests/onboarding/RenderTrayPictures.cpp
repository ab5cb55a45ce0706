// Writes the tray pictures of the first-run guide as PNG files into the folder
// given as the first argument (default resources):
//   build/tests/onboarding/render_tray_pictures resources
#include "TrayPictures.h"

#include <QDir>
#include <QGuiApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("resources");
    QDir().mkpath(folder);
    bool ok = true;
    for (const traypictures::Picture& picture : traypictures::all()) {
        const QString path = QDir(folder).filePath(picture.name + QStringLiteral(".png"));
        const bool saved = picture.image.save(path);
        QTextStream(stdout) << (saved ? "wrote " : "could not write ") << path << '\n';
        ok = ok && saved;
    }
    return ok ? 0 : 1;
}
