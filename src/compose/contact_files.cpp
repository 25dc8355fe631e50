/*
 * Turns a path ending in a column marker into an entry and back, and finds the one file that a
 * contact's row names for it. contactFileEntry decides what counts as an entry, and the list
 * functions rely on it, so they agree on which paths are fixed. contactAttachments sends each
 * entry through resolveContactFile, which reports failure as text, and throws that text for the
 * first entry that fails. Nothing is kept between calls.
 */
#include "compose/contact_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "base/translation.h"
#include "compose/personalize.h"

namespace tarnwick {

namespace {

// The letter of a text that is exactly "((x))", else -1.
int markerLetter(const QString& text) {
    // With the length fixed at 5, the brackets cannot overlap and exactly one character is left
    // between them. A marker with a default, such as "((D|x))", is too long to count.
    if (text.size() != 5 || !text.startsWith(QStringLiteral("((")) || !text.endsWith(QStringLiteral("))")))
        return -1;
    const char16_t c = text.at(2).unicode();
    if (c >= u'A' && c <= u'Z') return c - u'A';
    if (c >= u'a' && c <= u'z') return c - u'a';
    return -1;
}

QString quoted(const QString& name) { return QStringLiteral("«") + name + QStringLiteral("»"); }

}  // namespace

std::optional<ContactFileEntry> contactFileEntry(const QString& path) {
    // "/srv/invoices/((D))" gives folder "/srv/invoices" and letter 3. A bare "((D))" without a
    // slash names no folder and stays an ordinary path.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return std::nullopt;
    const int letter = markerLetter(path.mid(slash + 1));
    if (letter < 0) return std::nullopt;
    // For "/((A))" the part before the slash is empty, so the root folder is put back as "/".
    return ContactFileEntry{slash == 0 ? QStringLiteral("/") : path.left(slash), letter};
}

QString contactFileEntryPath(const QString& folder, int letter) {
    // cleanPath drops a trailing slash except on the root, so the check below avoids "//((A))".
    // The letter must be 0 to 25, or contactFileEntry will not recognise the path again.
    QString base = QDir::cleanPath(folder);
    if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
    return base + QStringLiteral("((") + QChar(char16_t(u'A' + letter)) + QStringLiteral("))");
}

QString contactFileEntryCaption(const ContactFileEntry& entry) {
    const QString marker = QStringLiteral("((") + QChar(char16_t(u'A' + entry.letter)) + QStringLiteral("))");
    const QString folder = QFileInfo(entry.folder).fileName();
    // The root folder has no last part, so its whole path is shown.
    return translate("%1 из папки %2").arg(marker, folder.isEmpty() ? entry.folder : folder);
}

ContactFile resolveContactFile(const ContactFileEntry& entry, const ColumnList& columns, const ContactValues& row) {
    ContactFile file;
    const QString marker = QStringLiteral("((") + QChar(char16_t(u'A' + entry.letter)) + QStringLiteral("))");
    QString name;
    // The letter can lie beyond a shorter column list, so the bounds are tested before indexing.
    // An entry without a usable column leaves the name empty and ends in the error below.
    if (entry.letter < static_cast<int>(columns.size()) && entry.letter < kMarkerColumnCount) {
        const QString& field = columns[static_cast<size_t>(entry.letter)].fieldName;
        if (isDataField(field) && row.hasField(field)) {
            try {
                name = row.fieldText(field);
            } catch (...) {
                name.clear();
            }
        }
    }
    // Trimming serves only this test; the file is looked up under the name exactly as the column
    // holds it.
    if (name.trimmed().isEmpty()) {
        file.error = translate("Файл вложения не найден: в столбце %1 нет имени файла").arg(marker);
        return file;
    }
    // A name, never a path: whatever the column holds stays inside the folder.
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)) ||
        name == QLatin1String(".") || name == QLatin1String("..")) {
        file.error = translate("Файл вложения %1 не найден: в столбце %2 должно быть имя файла без папки")
                         .arg(quoted(name), marker);
        return file;
    }
    // The folder is resolved too, so that a folder reached through a link still compares equal to
    // the start of the resolved file. A missing folder gives an empty path, which must not turn
    // into a lookup of "/name".
    const QString folder = QFileInfo(entry.folder).canonicalFilePath();
    const QString resolved = folder.isEmpty() ? QString() : QFileInfo(folder + QLatin1Char('/') + name).canonicalFilePath();
    if (resolved.isEmpty()) {
        file.error = translate("Файл вложения %1 не найден в папке %2").arg(quoted(name), entry.folder);
        return file;
    }
    // A link may point anywhere: what it reaches must lie in the folder too.
    const QString inside = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    // The closing slash matters: "/srv/invoices-old/a.pdf" starts with "/srv/invoices" but not
    // with "/srv/invoices/".
    if (!resolved.startsWith(inside)) {
        file.error = translate("Файл вложения %1 не найден: ссылка ведет за пределы папки %2")
                         .arg(quoted(name), entry.folder);
        return file;
    }
    QFile probe(resolved);
    // The type is tested before opening, since opening a named pipe could block.
    if (!QFileInfo(resolved).isFile() || !probe.open(QIODevice::ReadOnly)) {
        file.error = translate("Файл вложения %1 не удается прочитать").arg(quoted(name));
        return file;
    }
    file.path = resolved;
    return file;
}

QStringList contactAttachments(const QStringList& entries, const ColumnList& columns, const ContactValues& row) {
    QStringList paths;
    paths.reserve(entries.size());
    for (const QString& path : entries) {
        const std::optional<ContactFileEntry> entry = contactFileEntry(path);
        if (!entry) {
            paths << path;
            continue;
        }
        const ContactFile file = resolveContactFile(*entry, columns, row);
        // One missing file discards the paths gathered so far, so the caller never gets a partial
        // list.
        if (!file.found()) throw ContactFileMissing(file.error);
        paths << file.path;
    }
    return paths;
}

bool hasContactFileEntries(const QStringList& entries) {
    for (const QString& path : entries)
        if (contactFileEntry(path)) return true;
    return false;
}

QStringList fixedAttachments(const QStringList& entries) {
    QStringList fixed;
    for (const QString& path : entries)
        if (!contactFileEntry(path)) fixed << path;
    return fixed;
}

}  // namespace tarnwick
