// The spreadsheet export: the contacts in view written into an .xlsx file in
// a temporary folder (one sheet named after the group, bold headings, text
// always as text), which the desktop then opens with its default program.
#pragma once

#include <QList>
#include <QString>

#include <functional>

#include "contacts/column_list.h"

namespace tarnwick {

class ContactCursor;

// A sheet name the spreadsheet accepts: the characters []:*?/\ and control
// characters become "_", no apostrophe at either end, at most 31 characters,
// never empty.
QString sanitiseSheetName(const QString& groupName);

// The longest text a spreadsheet cell holds, in characters.
inline constexpr qsizetype kMaxCellText = 32767;
// `text` as a cell holds it: a longer one cut, never inside a surrogate
// pair, and ended with "…" so that the cut shows.
QString spreadsheetCellText(const QString& text);

// Hands a file to the desktop; tests inject one that opens nothing.
using OpenFileFn = std::function<bool(const QString& path)>;
OpenFileFn desktopFileOpener();

// Writes the workbook to `path`. Throws std::runtime_error with the
// library's message on failure.
void writeContactsWorkbook(ContactCursor& view, const ColumnList& list, const QList<int>& chosen,
                           const QString& groupName, const QString& path,
                           const std::function<bool(qint64, qint64)>& progress = {});

// Writes the workbook into a new temporary folder and opens it. Returns the
// file's path. Throws std::runtime_error when it cannot be written; the
// folder and what was written into it are then gone already.
QString exportToSpreadsheet(ContactCursor& view, const ColumnList& list, const QList<int>& chosen,
                            const QString& groupName, const OpenFileFn& open = desktopFileOpener(),
                            const std::function<bool(qint64, qint64)>& progress = {});

}  // namespace tarnwick
