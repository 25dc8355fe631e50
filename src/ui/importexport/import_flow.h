// The import of one CSV file into a group, as the operator goes through it:
// the file's analysis, the import dialog, the import with its progress.
#pragma once

#include <optional>

#include "importexport/csv_import.h"
#include "ui/importexport/import_dialog.h"

class QWidget;

namespace tarnwick {

class SqliteDb;

// Runs the flow for `fileName` into `table`. Nothing when nothing was tried:
// the file was refused (its text shown in a box) or the dialog cancelled.
// An outcome otherwise; a cancelled import gives an empty one (nothing was
// written). The caller closes no views: a replacing import is reopened by
// the caller as a group opens. Throws DbError (nothing changed).
std::optional<ImportOutcome> importFileWithDialogs(QWidget* parent, SqliteDb& db, const DatabaseLocation& location,
                                                   const QString& table, const QString& fileName);

}  // namespace tarnwick
