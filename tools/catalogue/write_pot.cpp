// tarnwick_pot SRC_DIR OUT.pot: the template of every operator text in SRC_DIR.
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cstdio>

#include "catalogue_texts.h"

// Turns a source folder into a translation template, with exit code 2 for wrong arguments and 1
// for a folder without texts or a failed write. The output goes through QSaveFile, so an existing
// template is replaced only once commit() succeeds.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fputs("usage: tarnwick_pot SRC_DIR OUT.pot\n", stderr);
        return 2;
    }
    const auto texts = tarnwick::catalogue::collectTexts(args[1]);
    // Checked before the output is opened, so a mistyped folder leaves the old template.
    if (texts.empty()) {
        std::fprintf(stderr, "tarnwick_pot: no texts under %s\n", qPrintable(args[1]));
        return 1;
    }
    QSaveFile out(args[2]);
    if (!out.open(QIODevice::WriteOnly) || out.write(tarnwick::catalogue::potOf(texts)) < 0 || !out.commit()) {
        std::fprintf(stderr, "tarnwick_pot: %s: %s\n", qPrintable(args[2]), qPrintable(out.errorString()));
        return 1;
    }
    std::printf("%zu texts\n", texts.size());
    return 0;
}
