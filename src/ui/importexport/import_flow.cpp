#include "ui/importexport/import_flow.h"

#include "base/errors.h"
#include "base/translation.h"
#include "contacts/sqlite_db.h"
#include "ui/common/background_work.h"
#include "ui/common/message_box.h"
#include "ui/importexport/sheet_dialog.h"

namespace tarnwick {

namespace {

bool tableHasRows(SqliteDb& db, const QString& table) {
    return db.scalar(QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM ") + SqliteDb::quoteIdentifier(table) +
                     QStringLiteral(" LIMIT 1)"))
               .toLongLong() > 0;
}

}  // namespace

std::optional<ImportOutcome> importFileWithDialogs(QWidget* parent, SqliteDb& db, const DatabaseLocation& location,
                                                   const QString& table, const QString& fileName) {
    ImportAnalysis analysis;
    try {
        if (importFileKindOf(fileName) == ImportFileKind::Spreadsheet) {
            // The sheets are counted in one pass over the whole file: off the
            // UI thread, with its progress and "Отмена".
            runInBackground(parent, translate(QStringLiteral("Импорт контактов")),
                            translate(QStringLiteral("Чтение таблицы...")), true, [&](WorkProgress& progress) {
                                analysis = analyseImportFile(fileName, [&progress](qint64 done, qint64 total) {
                                    return progress.report(done, total);
                                });
                            });
            if (analysis.sheets.size() > 1) {
                const std::optional<int> sheet = askSheet(parent, analysis.sheets);
                if (!sheet) return std::nullopt;
                analysis = analyseSheet(analysis, *sheet);
            }
        } else {
            analysis = analyseImportFile(fileName);
        }
    } catch (const ImportCancelled&) {
        return std::nullopt;
    } catch (const AppError& error) {
        // A file the operator can mend is no program fault: a plain error box.
        showMessageBox(error.message(), translate(QStringLiteral("Ошибка")), kMbOk | kMbIconError);
        return std::nullopt;
    }
    ImportDialog dialog(analysis, tableHasRows(db, table), parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    try {
        return runImport(parent, location, table, fileName, dialog.state().options());
    } catch (const ImportCancelled&) {
        // Nothing was written: the group stays as it was.
        return ImportOutcome{};
    }
}

}  // namespace tarnwick
