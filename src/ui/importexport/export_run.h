// The two exports as the operator runs them: the field selection, the save
// dialog (CSV), and the writing on a thread of its own with a progress window.
#pragma once

#include <QMenu>

#include <functional>

#include "contacts/column_list.h"
#include "contacts/sql_condition.h"
#include "ui/importexport/import_dialog.h"
#include "importexport/xlsx_export.h"

namespace tarnwick {

class SqliteDb;

// The contacts in view as the worker reads them again on its own connection.
struct ExportSource {
    DatabaseLocation database;
    QString table;
    SqlCondition filter;
    // Called on the worker's connection before the filter is used (the
    // filter's SQL functions live per connection).
    std::function<void(SqliteDb&)> prepareConnection;
    ColumnList columns;
    QString groupName;
};

// pmExport: "Экспорт всех/видимых в CSV..." and "... в MS Excel...", their
// texts chosen each time it opens.
class ExportMenu : public QMenu {
    Q_OBJECT
public:
    ExportMenu(std::function<bool()> filtered, QWidget* parent = nullptr);
    QAction* miExportToCSV = nullptr;
    QAction* miExportToExcel = nullptr;
    void updateTexts();

private:
    std::function<bool()> filtered_;
};

// The CSV export of miExportToCSV: false when the operator cancelled or writing failed
// (the failure has been shown).
bool exportCsvWithDialogs(QWidget* parent, const ExportSource& source);
// The spreadsheet export of miExportToExcel: the workbook's path, empty when cancelled. Throws
// std::runtime_error when the workbook cannot be written.
QString exportSpreadsheetWithDialogs(QWidget* parent, const ExportSource& source,
                                     const OpenFileFn& open = desktopFileOpener());

}  // namespace tarnwick
