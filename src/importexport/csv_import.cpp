#include "importexport/csv_import.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/translation.h"
#include "contacts/bounce_marks.h"
#include "contacts/groups.h"
#include "contacts/schema.h"
#include "contacts/sqlite_db.h"
#include "importexport/csv_export.h"
#include "importexport/csv_reader.h"

namespace tarnwick {

namespace {

const QString kNoColumn = QStringLiteral("(Нет)");
constexpr int kIoError = 10;  // the engine's SQLITE_IOERR

QString dataColumn(int index) { return kFieldPrefix + QString::number(index); }

// UTF-8 of the text cut to `limit` characters (limit <= 0: whole), into a
// buffer reused from row to row. A stray surrogate becomes U+FFFD.
void toUtf8Cut(QStringView text, int limit, std::string& out) {
    out.clear();
    int count = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n && (limit <= 0 || count < limit); ++i, ++count) {
        char32_t u = text[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            u = QChar::surrogateToUcs4(static_cast<char16_t>(u), text[i + 1].unicode());
            ++i;
        } else if (QChar::isSurrogate(u)) {
            u = 0xFFFD;
        }
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
        } else if (u < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (u >> 6)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else if (u < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (u >> 12)));
            out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (u >> 18)));
            out.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        }
    }
}

// The import's one insert statement, bound straight from the row buffers:
// a million rows should not cost millions of temporary strings.
class RowInsert {
public:
    RowInsert(SqliteDb& db, const QString& sql, int parameters)
        : db_(db), statement_(db.prepare(sql)), buffers_(static_cast<size_t>(parameters)) {}

    // Parameters count from 1; unset ones stay NULL, and so does an empty
    // field, as an emptied grid cell is stored: rows without an address then
    // pass the unique address index.
    void set(int parameter, QStringView text, int limit) {
        if (text.isEmpty()) {
            statement_.bindNull(parameter);
            return;
        }
        std::string& buffer = buffers_[static_cast<size_t>(parameter - 1)];
        toUtf8Cut(text, limit, buffer);
        statement_.bindUtf8NoCopy(parameter, buffer);
    }
    // True when the row went in, false when the table ignored it.
    bool run() {
        statement_.run();
        return db_.changes() > 0;
    }

private:
    SqliteDb& db_;
    Statement statement_;
    std::vector<std::string> buffers_;
};

}  // namespace

// ------------------------------------------------------------- analysis

namespace {

QString lowerTrimmed(const QString& s) { return s.trimmed().toLower(); }

// The header's address and name guesses, or the first two rows' addresses.
void guessColumns(ImportAnalysis& result) {
    const QStringList first = result.rows.value(0);
    result.addressColumns = knownAddressColumns(first);
    if (!result.addressColumns.empty()) {
        result.headerGuess = true;
        result.emailColumn = result.addressColumns.front();
        result.nameChoice = knownNameColumn(first) + 1;
        return;
    }
    result.emailColumn = -1;
    result.headerGuess = false;
    auto findEmail = [&](const QStringList& fields) {
        for (int i = 0; i < fields.size(); ++i)
            if (isEmailText(fields[i])) return i;
        return -1;
    };
    QStringList examined = first;
    result.emailColumn = findEmail(examined);
    if (result.emailColumn < 0) {
        result.headerGuess = true;
        if (result.rows.size() > 1) {
            examined = result.rows[1];
            result.emailColumn = findEmail(examined);
        }
    }
    if (result.emailColumn < 0) result.emailColumn = 0;
    if (result.emailColumn > 0)
        result.nameChoice = 1;
    else
        result.nameChoice = examined.size() >= 2 ? 2 : 0;
}

ImportAnalysis analyseCsvFile(const QString& fileName, const CsvFormat& format) {
    ImportAnalysis result;
    // Only the first lines are decoded; a large file is not read into memory.
    const bool readable = forEachCsvFileLine(
        fileName,
        [&](QStringView line, qint64, qint64) {
            result.importLines.append(line.toString());
            // One more than the preview shows: a first line of names is no record.
            return result.importLines.size() < kImportPreviewLines + 1;
        },
        format.encoding);
    if (!readable)
        throw AppError(translate(QStringLiteral(
            "Файл занят другой программой!\nЕсли файл открыт в Excel, то закройте его и попробуйте еще раз.")));
    if (result.importLines.isEmpty()) throw AppError(translate(QStringLiteral("Файл не содержит данных!")));
    try {
        result.separator = format.separator.isNull() ? detectSeparator(result.importLines.first()) : format.separator;
        result.reading.format = {format.encoding, result.separator};
        for (const QString& line : result.importLines) {
            QStringList fields = splitCsvLine(line, result.separator);
            // Our own export's apostrophes before formula characters go again.
            for (QString& field : fields) field = restoreCsvCell(field).toString();
            result.rows << fields;
        }
        guessColumns(result);
    } catch (const std::exception&) {
        throw AppError(translate(QStringLiteral("Файл имеет неправильный формат!")));
    }
    return result;
}

// The first rows of an address book, with every address and with the
// preferred ones only.
ImportAnalysis analyseAddressBook(const QString& fileName) {
    ImportAnalysis result;
    result.kind = ImportFileKind::AddressBook;
    for (const bool every : {true, false}) {
        ImportReading reading;
        reading.everyAddress = every;
        QList<QStringList>& rows = every ? result.rows : result.firstAddressRows;
        const std::unique_ptr<ImportReader> reader = openImportReader(fileName, reading);
        const bool readable = reader->forEachRow(
            [&](const std::vector<QStringView>& fields) {
                QStringList row;
                for (const QStringView f : fields) row << f.toString();
                rows << row;
                return rows.size() < kImportPreviewLines + 1;
            },
            {});
        if (!readable)
            throw AppError(translate(QStringLiteral("Файл «%1» не удаётся открыть."))
                               .arg(QFileInfo(fileName).fileName()));
    }
    guessColumns(result);
    return result;
}

}  // namespace

std::vector<int> knownAddressColumns(const QStringList& header) {
    // Google Contacts: "E-mail 1 - Value", "E-mail 2 - Value", ...; Outlook:
    // "E-mail Address", "E-mail 2 Address", "E-mail 3 Address".
    static const QRegularExpression google(QStringLiteral("^e-mail \\d+ - value$"));
    static const QRegularExpression outlook(QStringLiteral("^e-mail( \\d+)? address$"));
    std::vector<int> columns;
    for (int i = 0; i < header.size(); ++i) {
        const QString h = lowerTrimmed(header[i]);
        if (google.match(h).hasMatch() || outlook.match(h).hasMatch()) columns.push_back(i);
    }
    return columns;
}

int knownNameColumn(const QStringList& header) {
    // The name a letter greets with: the given name first, the whole name
    // of Google's older export after it.
    for (const char* wanted : {"first name", "given name", "name"}) {
        for (int i = 0; i < header.size(); ++i)
            if (lowerTrimmed(header[i]) == QLatin1String(wanted)) return i;
    }
    return -1;
}

ImportAnalysis analyseSheet(const ImportAnalysis& analysis, int sheet) {
    ImportAnalysis result;
    result.kind = ImportFileKind::Spreadsheet;
    result.sheets = analysis.sheets;
    if (sheet < 0 || static_cast<size_t>(sheet) >= result.sheets.size()) return result;
    const SpreadsheetSheet& s = result.sheets[static_cast<size_t>(sheet)];
    result.rows = s.preview;
    result.reading.sheet = sheet;
    result.reading.columns = s.columns;
    result.reading.rows = s.rows;
    result.reading.details = s.details;
    guessColumns(result);
    return result;
}

ImportAnalysis analyseImportFile(const QString& fileName, const std::function<bool(qint64, qint64)>& progress,
                                 const CsvFormat& format) {
    switch (importFileKindOf(fileName)) {
    case ImportFileKind::Csv:
        return analyseCsvFile(fileName, format);
    case ImportFileKind::AddressBook:
        return analyseAddressBook(fileName);
    case ImportFileKind::Spreadsheet:
        break;
    }
    ImportAnalysis whole;
    whole.sheets = readSpreadsheetSheets(fileName, kImportPreviewLines + 1, progress);
    ImportAnalysis first = analyseSheet(whole, 0);
    if (first.rows.isEmpty() && whole.sheets.size() == 1)
        throw AppError(translate(QStringLiteral("Файл не содержит данных!")));
    return first;
}

// --------------------------------------------------------- dialog state

ImportDialogState::ImportDialogState(const ImportAnalysis& analysis)
    : kind_(analysis.kind),
      lines_(analysis.importLines),
      rows_(analysis.rows),
      firstAddressRows_(analysis.firstAddressRows),
      reading_(analysis.reading),
      addressColumns_(analysis.addressColumns) {
    if (!rows_.isEmpty()) firstFields_ = rows_.first();
    emailColumn_ = analysis.emailColumn;
    nameChoice_ = analysis.nameChoice;
    setHeader(analysis.headerGuess);
}

QStringList ImportDialogState::columnTitles() const {
    QStringList titles;
    for (int i = 0; i < columnCount(); ++i) {
        if (header_)
            titles << columnLetter(i) + QStringLiteral(" - ") + headerFields_.value(i);
        else
            titles << columnLetter(i);
    }
    return titles;
}

QList<int> ImportDialogState::columnWidths() const {
    QList<int> widths;
    for (const QString& field : firstFields_) widths << 10 * static_cast<int>(field.size()) + 50;
    return widths;
}

QList<QStringList> ImportDialogState::previewRows() const {
    const QList<QStringList>& rows =
        kind_ == ImportFileKind::AddressBook && !reading_.everyAddress ? firstAddressRows_ : rows_;
    const QList<QStringList> shown = header_ ? rows.mid(1) : rows;
    return shown.first(std::min<qsizetype>(shown.size(), kImportPreviewLines));
}

QStringList ImportDialogState::importLines() const { return header_ ? lines_.mid(1) : lines_; }

void ImportDialogState::setHeader(bool on) {
    if (on == header_) return;
    if (on) {
        if (rows_.isEmpty()) return;
        headerLine_ = lines_.value(0);
        headerFields_ = rows_.first();
    } else {
        headerFields_.clear();
    }
    header_ = on;
}

QStringList ImportDialogState::nameItems() const {
    QStringList items{kNoColumn};
    items << columnTitles();
    return items;
}

void ImportDialogState::setTableHasRows(bool hasRows) { appendEnabled_ = hasRows; }

QString ImportDialogState::confirm() const {
    if (emailColumn_ < 0 || emailColumn_ >= columnCount())
        return QStringLiteral("Пожалуйста, выберите колонку с адресом E-mail");
    return {};
}

ImportOptions ImportDialogState::options() const {
    ImportOptions o;
    o.header = header_;
    o.emailColumn = emailColumn_;
    o.nameColumn = nameChoice_ - 1;
    o.append = append();
    o.keepDuplicates = keepDuplicates_;
    o.reading = reading_;
    // The other address columns of a known header stand in for the chosen one.
    if (std::find(addressColumns_.begin(), addressColumns_.end(), emailColumn_) != addressColumns_.end())
        for (const int c : addressColumns_)
            if (c != emailColumn_) o.moreAddressColumns.push_back(c);
    return o;
}

// ------------------------------------------------------------- import

namespace {

// The unique address index takes its inserts in random order: a larger page
// cache for the import's duration keeps it from re-reading pages.
class LargerPageCache {
public:
    explicit LargerPageCache(SqliteDb& db) : db_(db), size_(db.scalar(QStringLiteral("PRAGMA cache_size"))) {
        db_.exec(QStringLiteral("PRAGMA cache_size = -65536"));
    }
    ~LargerPageCache() {
        try {
            db_.exec(QStringLiteral("PRAGMA cache_size = ") + QString::number(size_.toLongLong()));
        } catch (const DbError&) {
            // A destructor must not throw; a cache size left larger only
            // costs memory until the connection closes.
        }
    }
    LargerPageCache(const LargerPageCache&) = delete;
    LargerPageCache& operator=(const LargerPageCache&) = delete;

private:
    SqliteDb& db_;
    QVariant size_;
};

// Makes the table again with one data column per CSV column (the name
// column, when there is one, is the first of them).
void createImportTable(SqliteDb& db, const QString& tableName, qsizetype fileColumns, const ImportOptions& options) {
    // The new rows of addresses that bounced or left keep their marks.
    keepBounceMarks(db, tableName);
    db.exec(QStringLiteral("DROP TABLE IF EXISTS ") + SqliteDb::quoteIdentifier(tableName));
    TableDefinition definition;
    definition.name = tableName;
    // The unique address index is built once the rows are in: one sort
    // instead of a million inserts at random places of the index.
    addContactBaseColumns(definition, false);
    int dataColumns = 1;
    for (int i = 0; i < fileColumns; ++i)
        if (i != options.emailColumn && i != options.nameColumn) ++dataColumns;
    for (int k = 0; k < dataColumns; ++k)
        definition.columns.push_back({dataColumn(k), ColumnType::Text, kImportedFieldLength, false});
    // Values are cut to their lengths before they are bound, so the length
    // triggers are added once the rows are in.
    createTable(db, definition, false);
}

// Where the fields of a line go: the table's own data columns decide, Field0,
// Field1, ... as long as they run without a gap, each with its length.
struct ImportTarget {
    int fieldColumns = 0;
    int emailLimit = 0;
    std::vector<int> limits;
};

ImportTarget readImportTarget(SqliteDb& db, const QString& tableName) {
    ImportTarget target;
    const QStringList tableColumns = db.columnNames(tableName);
    while (tableColumns.contains(dataColumn(target.fieldColumns))) ++target.fieldColumns;
    target.emailLimit = textLimit(db, tableName, kColEmail);
    for (int k = 0; k < target.fieldColumns; ++k) target.limits.push_back(textLimit(db, tableName, dataColumn(k)));
    return target;
}

QString insertSql(const QString& tableName, int fieldColumns) {
    QString sql = QStringLiteral("INSERT OR IGNORE INTO ") + SqliteDb::quoteIdentifier(tableName) +
                  QStringLiteral(" (Email, Sent");
    QString values = QStringLiteral("?, 0");
    for (int k = 0; k < fieldColumns; ++k) {
        sql += QStringLiteral(", ") + dataColumn(k);
        values += QStringLiteral(", ?");
    }
    return sql + QStringLiteral(") VALUES (") + values + QStringLiteral(")");
}

// Reads the whole file into the table in one pass, counting into
// `outcome`; the first row decides the columns of a rebuilt table (made
// before its rows go in) and comes back in `firstFields`, the progress's
// last total in `total`. False when the
// file had no rows. Throws ImportCancelled when progress says stop, DbError
// when the file can no longer be read.
bool insertFileRows(SqliteDb& db, const QString& tableName, ImportReader& reader, const ImportOptions& options,
                    const ImportProgressFn& progress, QStringList& firstFields, qint64& total,
                    ImportOutcome& outcome) {
    ImportTarget target;
    std::optional<RowInsert> insert;
    const int emailColumn = options.emailColumn;
    const int nameColumn = options.nameColumn;

    qint64 lineNumber = 0;
    bool stopped = false;
    const bool read = reader.forEachRow(
        [&](const std::vector<QStringView>& fields) {
            ++lineNumber;
            if (lineNumber == 1) {
                for (const QStringView f : fields) firstFields << f.toString();
                if (!options.append) {
                    createImportTable(db, tableName, firstFields.size(), options);
                    outcome.tableReplaced = true;
                }
                target = readImportTarget(db, tableName);
                insert.emplace(db, insertSql(tableName, target.fieldColumns), 1 + target.fieldColumns);
                if (options.header) return true;
            }
            if (fields.empty()) {
                ++outcome.linesSkipped;
                return true;
            }
            const int last = static_cast<int>(fields.size()) - 1;
            if (last < emailColumn || last < nameColumn) {
                ++outcome.linesSkipped;
                return true;
            }
            QStringView email = fields[emailColumn];
            for (size_t k = 0; email.isEmpty() && k < options.moreAddressColumns.size(); ++k)
                if (options.moreAddressColumns[k] <= last) email = fields[options.moreAddressColumns[k]];
            insert->set(1, email, target.emailLimit);
            int next = 0;
            if (nameColumn >= 0) {
                if (target.fieldColumns > 0) insert->set(2, fields[nameColumn], target.limits[0]);
                next = 1;
            }
            for (int i = 0; i <= last; ++i) {
                if (i == emailColumn || i == nameColumn) continue;
                if (next < target.fieldColumns)
                    insert->set(2 + next, fields[i], target.limits[static_cast<size_t>(next)]);
                ++next;
            }
            if (insert->run())
                ++outcome.rowsAdded;
            else
                ++outcome.rowsDropped;
            return true;
        },
        [&](qint64 done, qint64 size) {
            total = size;
            if (progress && !progress(done, size)) stopped = true;
            return !stopped;
        });
    if (stopped) throw ImportCancelled();
    if (!read && lineNumber > 0) throw DbError(kIoError, QStringLiteral("the file can no longer be read"));
    return lineNumber > 0;
}

// The unique address index of a rebuilt table. Later rows with an address
// already seen go, as the index would have refused them; empty addresses
// (NULL) may repeat.
void buildUniqueEmailIndex(SqliteDb& db, const QString& tableName, ImportOutcome& outcome) {
    const QString quotedTable = SqliteDb::quoteIdentifier(tableName);
    const QString createIndex = QStringLiteral("CREATE UNIQUE INDEX ") +
                                SqliteDb::quoteIdentifier(tableName + QStringLiteral("_idxEmail")) +
                                QStringLiteral(" ON ") + quotedTable + QStringLiteral(" (Email)");
    {
        // A refused index leaves nothing behind: the savepoint rolls back.
        Savepoint attempt(db);
        try {
            db.exec(createIndex);
            attempt.release();
            return;
        } catch (const DbError& error) {
            if (!error.isConstraint()) throw;
        }
    }
    db.exec(QStringLiteral("DELETE FROM ") + quotedTable +
            QStringLiteral(" WHERE Email IS NOT NULL AND ID NOT IN (SELECT min(ID) FROM ") + quotedTable +
            QStringLiteral(" WHERE Email IS NOT NULL GROUP BY Email)"));
    const int removed = db.changes();
    outcome.rowsAdded -= removed;
    outcome.rowsDropped += removed;
    db.exec(createIndex);
}

// The column list of a rebuilt table: E-mail, the name, the other fields
// under the file's header (or "Поле N"), then the status columns.
ColumnList importedColumnList(const QStringList& firstFields, const ImportOptions& options) {
    ColumnList list;
    list.push_back({kColEmail, columnTitle(0, QStringLiteral("E-mail")), kEmailColumnWidth, true, false});
    int next = 0;
    if (options.nameColumn >= 0) {
        list.push_back({dataColumn(0), columnTitle(1, translate(QStringLiteral("Имя"))), 80, true, false});
        next = 1;
    }
    for (int i = 0; i < firstFields.size(); ++i) {
        if (i == options.emailColumn || i == options.nameColumn) continue;
        const int position = static_cast<int>(list.size());
        const QString text = options.header ? firstFields[i] : translate(QStringLiteral("Поле")) + QLatin1Char(' ') + QString::number(next + 1);
        list.push_back({dataColumn(next), columnTitle(position, text), 80, true, false});
        ++next;
    }
    addStatusColumns(list);
    return list;
}

}  // namespace

QString suppressedImportText(const ImportOutcome& outcome) {
    if (outcome.rowsSuppressed <= 0) return {};
    return translate(QStringLiteral("Импортировано контактов: %1. Из них в списке исключений (возврат, жалоба или "
                                    "отписка): %2; они отмечены и не получат рассылку."))
        .arg(outcome.rowsAdded)
        .arg(outcome.rowsSuppressed);
}

ImportOutcome importContacts(SqliteDb& db, const QString& tableName, const QString& fileName,
                             const ImportOptions& options, const ImportProgressFn& progress) {
    ImportOutcome outcome;
    requireGroupTable(db, tableName);
    const std::unique_ptr<ImportReader> reader = openImportReader(fileName, options.reading);

    // A spreadsheet's reading holds the library's inflated sheet: the larger
    // cache waits until it is gone when the rows only go to the end of a new
    // table (which the normal cache serves as well); the index built then
    // and the index of an appending import want it.
    std::optional<LargerPageCache> cache;
    if (options.append || importFileKindOf(fileName) != ImportFileKind::Spreadsheet) cache.emplace(db);
    Transaction transaction(db);
    const qint64 markedBefore = options.append ? markedCount(db, tableName) : 0;
    QStringList firstFields;
    qint64 total = 0;
    if (!insertFileRows(db, tableName, *reader, options, progress, firstFields, total, outcome))
        return ImportOutcome{};
    if (!cache) cache.emplace(db);
    outcome.loaded = true;
    if (outcome.tableReplaced) {
        restoreBounceMarks(db, tableName);
        if (!options.keepDuplicates) buildUniqueEmailIndex(db, tableName, outcome);
        rebuildTextLimitTriggers(db, tableName);
    }
    // An address that bounced or left once stays marked in every table it
    // comes back to. Counted are the rows this import leaves marked that were
    // not before: in a replaced table every marked row, whether its mark came
    // from the old table or from the list.
    applySuppression(db, tableName);
    outcome.rowsSuppressed = markedCount(db, tableName) - markedBefore;
    if (!options.append) {
        outcome.columns = importedColumnList(firstFields, options);
        // The list commits with the table: a crash before the file below is
        // written leaves it for the next load to put in place.
        storePendingColumnList(db, tableName, outcome.columns);
    }
    transaction.commit();
    if (progress) progress(total, total);

    if (!options.append) saveColumnList(db, tableName, outcome.columns);
    return outcome;
}

}  // namespace tarnwick
