#include "base/translation.h"

#include <libintl.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace tarnwick {


void setupTranslation(const QString& catalogueDir, const QString& language) {
    QString dir = catalogueDir;
    if (dir.isEmpty()) dir = QDir(QCoreApplication::applicationDirPath()).filePath("Languages");
    // gettext ignores the language list while messages run in the "C" locale;
    // the UTF-8 variant of it has no such exception and exists everywhere.
    const char* messages = std::setlocale(LC_MESSAGES, nullptr);
    if (messages == nullptr || std::strcmp(messages, "C") == 0 || std::strcmp(messages, "POSIX") == 0) {
        std::setlocale(LC_MESSAGES, "C.UTF-8");
    }
    ::setenv("LANGUAGE", language.toUtf8().constData(), 1);
    ::bindtextdomain(kTextDomain, QFile::encodeName(dir).constData());
    ::bind_textdomain_codeset(kTextDomain, "UTF-8");
    ::textdomain(kTextDomain);  // also drops gettext's cache of earlier answers
}

QString translate(const QString& text) {
    if (text.isEmpty()) return text;
    const QByteArray id = text.toUtf8();
    const char* found = ::dgettext(kTextDomain, id.constData());
    if (found == id.constData()) return text;
    return QString::fromUtf8(found);
}

}  // namespace tarnwick
