#include "base/translation.h"

#include "base/catalogue_folders.h"

#include <libintl.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace tarnwick {

QStringList catalogueFolders() {
    QStringList folders;
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        folders << QDir(data).filePath(QStringLiteral("locale"));
    const QDir exe(QCoreApplication::applicationDirPath());
    // An installation under a prefix that the data folders do not name (/opt, a test root).
    folders << QDir::cleanPath(exe.filePath(QStringLiteral("../share/locale")));
    folders << exe.filePath(QStringLiteral("Languages"));
    folders.removeDuplicates();
    return folders;
}

QString findCatalogueDir(const QString& language) {
    const QStringList folders = catalogueFolders();
    const QString file = language + QStringLiteral("/LC_MESSAGES/") + QString::fromLatin1(kTextDomain) + QStringLiteral(".mo");
    for (const QString& folder : folders)
        if (QFile::exists(QDir(folder).filePath(file))) return folder;
    return folders.last();
}

void setupTranslation(const QString& catalogueDir, const QString& language) {
    QString dir = catalogueDir;
    if (dir.isEmpty()) dir = findCatalogueDir(language);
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
