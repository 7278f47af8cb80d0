// Build-time tool: renders one SVG picture into a PNG of a given pixel size.
//   bkl52x-render-svg <in.svg> <out.png> <width> <height> [--rotate-cw]
// --rotate-cw turns the picture a quarter-turn clockwise after rendering at
// height x width; used for the icons of the tabs on the window's left side,
// which Qt draws a quarter-turn counter-clockwise.

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTransform>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 5 || argc > 6 || (argc == 6 && std::strcmp(argv[5], "--rotate-cw") != 0)) {
        std::fprintf(stderr, "usage: %s <in.svg> <out.png> <width> <height> [--rotate-cw]\n", argv[0]);
        return 2;
    }
    // Text in the pictures needs the font database, not a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A build needs no runtime folder; keep Qt's notice about it out of the log.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
        if (type != QtDebugMsg && !msg.startsWith(QLatin1String("QStandardPaths:")))
            std::fprintf(stderr, "%s\n", qPrintable(msg));
    });
    QGuiApplication app(argc, argv);

    const QString in = QString::fromLocal8Bit(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);
    const int width = std::atoi(argv[3]);
    const int height = std::atoi(argv[4]);
    const bool rotate = argc == 6;
    if (width <= 0 || height <= 0) {
        std::fprintf(stderr, "invalid size %s x %s\n", argv[3], argv[4]);
        return 2;
    }

    QSvgRenderer renderer(in);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }

    const QSize canvas = rotate ? QSize(height, width) : QSize(width, height);
    QImage image(canvas, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(canvas)));
    }
    if (rotate)
        image = image.transformed(QTransform().rotate(90));

    if (!QDir().mkpath(QFileInfo(out).absolutePath()) || !image.convertToFormat(QImage::Format_ARGB32).save(out, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
