// Draws the agent's logo as the PNG icons of the hicolor theme, at build time:
//   veilstone_render_icon <logo.svg> <icons folder> <icon name> <size>...
// writes <icons folder>/<size>x<size>/apps/<icon name>.png for each size.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <logo.svg> <icons folder> <icon name> <size>...\n",
                     argv[0]);
        return 2;
    }
    QSvgRenderer logo(QString::fromLocal8Bit(argv[1]));
    if (!logo.isValid()) {
        std::fprintf(stderr, "%s: not a picture Qt can draw\n", argv[1]);
        return 1;
    }
    logo.setAspectRatioMode(Qt::KeepAspectRatio);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const QString name = QString::fromLocal8Bit(argv[3]);
    for (int i = 4; i < argc; ++i) {
        bool isNumber = false;
        const int size = QByteArray(argv[i]).toInt(&isNumber);
        if (!isNumber || size <= 0) {
            std::fprintf(stderr, "%s: not a size\n", argv[i]);
            return 2;
        }
        QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
        icon.fill(Qt::transparent);
        {
            QPainter painter(&icon);
            painter.setRenderHint(QPainter::Antialiasing);
            logo.render(&painter);
        }
        const QString apps = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(size);
        const QString path = apps + QLatin1Char('/') + name + QStringLiteral(".png");
        if (!QDir().mkpath(apps) || !icon.save(path, "PNG")) {
            std::fprintf(stderr, "%s: could not be written\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
