// iconwriter: writes the program's icon, as the program draws it, into an icon
// theme folder: DIR/NxN/apps/NAME.png for each size N given.
//
//   iconwriter DIR NAME SIZE...
//
// A size the icon is not drawn at is an error rather than a scaled picture.

#include "app/artwork.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QSaveFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc < 4) {
        std::fputs("usage: iconwriter DIR NAME SIZE...\n", stderr);
        return 2;
    }
    // Drawing needs a GUI application but never a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QString dir = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    const QIcon icon = orv::windowIcon();
    for (int i = 3; i < argc; ++i) {
        bool ok = false;
        const int size = QByteArray(argv[i]).toInt(&ok);
        const QSize square(size, size);
        if (!ok || !icon.availableSizes().contains(square)) {
            std::fprintf(stderr, "iconwriter: the icon is not drawn at %s pixels\n", argv[i]);
            return 1;
        }
        const QImage image = icon.pixmap(square, 1.0).toImage();
        if (image.size() != square) {
            std::fprintf(stderr, "iconwriter: asked for %d pixels, got %dx%d\n", size, image.width(),
                         image.height());
            return 1;
        }
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(dir).arg(size);
        QSaveFile file(QStringLiteral("%1/%2.png").arg(folder, name));
        if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG")
            || !file.commit()) {
            std::fprintf(stderr, "iconwriter: cannot write %s: %s\n", qPrintable(file.fileName()),
                         qPrintable(file.errorString()));
            return 1;
        }
    }
    return 0;
}
