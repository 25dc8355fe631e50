/*
 * Turns the contacts a cursor walks into a workbook on disk and hands that file to an opener. The
 * export makes a temporary folder, names the file after the cleaned group name, has the rows
 * written through a table writer, and only then keeps the folder and calls the opener. The text
 * helpers work on UTF-16 units but never split a surrogate pair.
 */
#include "importexport/xlsx_export.h"

#include <QDesktopServices>
#include <QDir>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <stdexcept>

#include "contacts/contact_cursor.h"
#include "importexport/csv_export.h"

namespace tarnwick {

namespace {

constexpr qsizetype kMaxSheetName = 31;

}  // namespace

QString sanitiseSheetName(const QString& groupName) {
    QString name;
    for (const QChar c : groupName) {
        const bool forbidden = c == u'[' || c == u']' || c == u':' || c == u'*' || c == u'?' || c == u'/' ||
                               c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f;
        name += forbidden ? QChar(u'_') : c;
    }
    // Cut by characters, never inside a surrogate pair.
    qsizetype units = 0;
    int characters = 0;
    // A pair counts as one character but two units, so 31 emoji keep 62 units.
    while (units < name.size() && characters < kMaxSheetName) {
        units += (name[units].isHighSurrogate() && units + 1 < name.size()) ? 2 : 1;
        ++characters;
    }
    name.truncate(units);
    // Done after the cut, which can leave an inner apostrophe at the end.
    if (name.startsWith(u'\'')) name[0] = u'_';
    if (name.endsWith(u'\'')) name[name.size() - 1] = u'_';
    if (name.trimmed().isEmpty()) name = QStringLiteral("Sheet1");
    return name;
}

QString spreadsheetCellText(const QString& text) {
    if (text.size() <= kMaxCellText) return text;
    // One unit is left for the ellipsis: 32766 are kept, or 32765 when the last would be half a
    // pair.
    qsizetype keep = kMaxCellText - 1;
    if (text[keep - 1].isHighSurrogate()) --keep;
    return text.left(keep) + QChar(0x2026);
}

OpenFileFn desktopFileOpener() {
    return [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
}

void writeContactsWorkbook(ContactCursor& view, const ColumnList& list, const QList<int>& chosen,
                           const QString& groupName, const QString& path,
                           const std::function<bool(qint64, qint64)>& progress) {
    std::unique_ptr<TableWriter> out = spreadsheetFormat().open(path, groupName);
    // A cancel ends the rows; the workbook still closes whole.
    writeContactsTable(view, list, chosen, *out, progress);
    // Not reached when writing the rows throws.
    out->finish();
}

QString exportToSpreadsheet(ContactCursor& view, const ColumnList& list, const QList<int>& chosen,
                            const QString& groupName, const OpenFileFn& open,
                            const std::function<bool(qint64, qint64)>& progress) {
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/tarnwick-export-XXXXXX"));
    if (!folder.isValid()) throw std::runtime_error("cannot create a temporary folder");
    // Slashes are already replaced, so a group "A/B" gives "A_B.xlsx" inside the folder, not a
    // subfolder.
    const QString path = folder.filePath(sanitiseSheetName(groupName) + QStringLiteral(".xlsx"));
    // Until the workbook is whole the folder goes with `folder`: a failed
    // export leaves no contacts behind in the temporary folder.
    writeContactsWorkbook(view, list, chosen, groupName, path, progress);
    // The spreadsheet program reads the file after we return.
    folder.setAutoRemove(false);
    // An empty opener is skipped, and its answer does not change the returned path.
    if (open) open(path);
    return path;
}

}  // namespace tarnwick
