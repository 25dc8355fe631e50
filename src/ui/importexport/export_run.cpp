/*
 * Takes an export from the operator's choices to a written file. Both exports ask for the fields
 * first, then give runInBackground() a lambda in which withWorkerView() opens a separate
 * connection and a filtered cursor for the writer. The lambdas fill local variables by reference,
 * and these are read right after runInBackground(), so that call must not return before the work
 * is over. The menu class only keeps two captions in step with whether a filter is on.
 */
#include "ui/importexport/export_run.h"

#include "base/translation.h"
#include "contacts/contact_cursor.h"
#include "contacts/sqlite_db.h"
#include "importexport/csv_export.h"
#include "ui/common/background_work.h"
#include "ui/common/field_selection_dialog.h"
#include "ui/common/file_dialogs.h"
#include "ui/common/message_box.h"

namespace tarnwick {

namespace {

// The entries follow the order of `columns`, so the checked positions index that same list; the
// writers are given both together. nullopt means the dialog was cancelled.
std::optional<QList<int>> chooseExportFields(QWidget* parent, const ColumnList& columns) {
    QList<FieldSelectionEntry> entries;
    for (const ColumnEntry& entry : columns) entries.push_back({entry.title, entry.visible});
    FieldSelectionDialog dialog(entries, translate(kExportFieldsCaption), parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.checkedPositions();
}

// Runs `write` over a view of the source on the worker's own connection.
void withWorkerView(const ExportSource& source, WorkProgress& progress,
                    const std::function<void(ContactCursor&)>& write) {
    // Declared before the cursor so that it is destroyed after it: the view must not outlive its
    // connection, also when `write` throws.
    SqliteDb db;
    db.open(source.database.path, source.database.key);
    if (source.prepareConnection) source.prepareConnection(db);
    ContactCursor view(db);
    view.setFilter(source.filter);
    view.open(source.table);
    // The count is taken after the filter is set, so 250 matching rows start the progress at 0 of
    // 250 whatever the table's size.
    progress.set(0, view.count());
    write(view);
}

}  // namespace

ExportMenu::ExportMenu(std::function<bool()> filtered, QWidget* parent)
    : QMenu(parent), filtered_(std::move(filtered)) {
    setObjectName(QStringLiteral("pmExport"));
    miExportToCSV = addAction(QString());
    miExportToCSV->setObjectName(QStringLiteral("miExportToCSV"));
    miExportToExcel = addAction(QString());
    miExportToExcel->setObjectName(QStringLiteral("miExportToExcel"));
    connect(this, &QMenu::aboutToShow, this, &ExportMenu::updateTexts);
    updateTexts();
}

void ExportMenu::updateTexts() {
    // Without a callback the captions are those for an unfiltered list.
    const bool on = filtered_ && filtered_();
    miExportToCSV->setText(translate(exportCsvMenuText(on)));
    miExportToExcel->setText(translate(exportSpreadsheetMenuText(on)));
}

bool exportCsvWithDialogs(QWidget* parent, const ExportSource& source) {
    const std::optional<QList<int>> chosen = chooseExportFields(parent, source.columns);
    if (!chosen) return false;
    const QString fileName = askSaveFileName(parent, translate(QStringLiteral("Экспорт")),
                                             translate(QStringLiteral("CSV файлы")) + QStringLiteral(" (*.csv)"),
                                             QStringLiteral("csv"), source.groupName + QStringLiteral(".csv"));
    if (fileName.isEmpty()) return false;
    bool written = false;
    QString error;
    // The answer of report() goes back to the writer, which lets the run end early; the
    // spreadsheet export below answers true each time instead.
    runInBackground(parent, translate(QStringLiteral("Экспорт")), fileName, true, [&](WorkProgress& progress) {
        withWorkerView(source, progress, [&](ContactCursor& view) {
            written = exportToCsv(view, source.columns, *chosen, fileName, &error,
                                  [&progress](qint64 done, qint64 total) { return progress.report(done, total); });
        });
    });
    // A cancel arrives as an error text too, so it is tested before the general case and shown as
    // information. The comparison uses the untranslated text.
    if (!written && error == kExportCancelled) {
        showMessageBox(translate(error), translate(QStringLiteral("Экспорт")), kMbOk | kMbIconInformation);
        return false;
    }
    if (!written && !error.isEmpty()) {
        showMessageBox(translate(error), translate(QStringLiteral("Ошибка")), kMbOk | kMbIconError);
        return false;
    }
    return written;
}

QString exportSpreadsheetWithDialogs(QWidget* parent, const ExportSource& source, const OpenFileFn& open) {
    const std::optional<QList<int>> chosen = chooseExportFields(parent, source.columns);
    if (!chosen) return {};
    QString path;
    runInBackground(parent, translate(QStringLiteral("Экспорт")), source.groupName, false,
                    [&](WorkProgress& progress) {
                        withWorkerView(source, progress, [&](ContactCursor& view) {
                            // The desktop is asked to open it from the UI thread, below.
                            path = exportToSpreadsheet(
                                view, source.columns, *chosen, source.groupName, [](const QString&) { return true; },
                                [&progress](qint64 done, qint64 total) {
                                    progress.set(done, total);
                                    return true;
                                });
                        });
                    });
    if (open && !path.isEmpty()) open(path);
    return path;
}

}  // namespace tarnwick
