// Renders the application's SVG icon as PNG files of the given sizes, for
// desktops and menus that take no SVG:
//   tarnwick_icons ICON.svg OUTPUT_FOLDER SIZE...
// writes OUTPUT_FOLDER/<SIZE>x<SIZE>/apps/<name of ICON>.png for each size.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>

#include <cstdio>

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fputs("usage: tarnwick_icons ICON.svg OUTPUT_FOLDER SIZE...\n", stderr);
        return 2;
    }
    const QString source = args.at(1);
    const QString name = QFileInfo(source).completeBaseName();
    for (qsizetype i = 3; i < args.size(); ++i) {
        const int size = args.at(i).toInt();
        QImageReader reader(source);
        reader.setScaledSize(QSize(size, size));
        const QImage image = reader.read();
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(args.at(2)).arg(size);
        const QString target = folder + QLatin1Char('/') + name + QStringLiteral(".png");
        if (size <= 0 || image.isNull() || !QDir().mkpath(folder) || !image.save(target, "PNG")) {
            std::fprintf(stderr, "tarnwick_icons: %s at %d px: %s\n", qPrintable(source), size,
                         qPrintable(reader.errorString()));
            return 1;
        }
    }
    return 0;
}
