// Reads the sheets of an .xlsx or .ods file through liborcus' streaming
// import interface: the cells arrive row by row and leave as rows of text as
// the sheet shows them; no sheet is built in memory. The file's strings are
// kept once (compactly) because the cells refer to them by number. The
// first reading writes each sheet's cells to a temporary file, and the
// import reads them back from there instead of running the library again.
#pragma once

#include <QDate>

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <memory>
#include <cstdint>
#include <vector>

namespace tarnwick {

// A formula's cached result. The library hands formulas over only after
// the rows of their sheet (.ods) or of the whole file (.xlsx), so the first
// pass keeps them for the rows of the second.
struct SpreadsheetFormulaCell {
    int row = 0;
    int column = 0;
    QString text;
};
// A sheet's cells as the first reading met them, in a temporary file.
class SpreadsheetSpool;

// What the first reading of a sheet learnt for the second.
struct SpreadsheetSheetDetails {
    std::vector<SpreadsheetFormulaCell> formulas;  // by row, column
    std::vector<uint8_t> cellFormats;              // per cell format: 1 shows a date, 2 a time
    QDate origin{1899, 12, 30};                    // the day a date's number counts from
    std::shared_ptr<const SpreadsheetSpool> spool;  // none when it could not be written
};
using SpreadsheetDetails = std::shared_ptr<const SpreadsheetSheetDetails>;

struct SpreadsheetSheet {
    QString name;
    qint64 rows = 0;  // rows holding anything
    int columns = 0;  // up to the rightmost cell holding anything
    QList<QStringList> preview;  // the first rows, from the first that holds anything
    SpreadsheetDetails details;
};

using SheetRowFn = std::function<bool(const std::vector<QStringView>& fields)>;
using SheetProgressFn = std::function<bool(qint64 done, qint64 total)>;

// One pass over the file: every sheet with its first `previewRows` rows.
// Throws AppError naming the file when it cannot be read as a spreadsheet,
// ImportCancelled when `progress` says stop.
std::vector<SpreadsheetSheet> readSpreadsheetSheets(const QString& fileName, int previewRows,
                                                    const SheetProgressFn& progress = {});

// The rows of sheet `sheet` (0 = first) from its first row holding
// anything, with what readSpreadsheetSheets learnt of it (`details`: the
// formula results, the date formats); each row has at least `columns` fields; a row holding
// nothing comes as no fields. `progress` gets the rows done against
// `totalRows`. False when `visit` or `progress` stopped the reading. Throws
// AppError naming the file when it cannot be read.
bool forEachSpreadsheetRow(const QString& fileName, int sheet, int columns, qint64 totalRows,
                           const SpreadsheetDetails& details, const SheetRowFn& visit,
                           const SheetProgressFn& progress = {});

// Parts of an .xlsx file inflating to more than `above` bytes go to the
// library in pieces of about `piece` bytes of rows or strings, half that in
// an .xlsx file (16 MB and 4 MB; a test makes them small to cut a small
// file).
void setSpreadsheetPieceSizes(size_t above, size_t piece);

// Cells as text: a number without a trailing ".0" (the desktop's decimal
// sign otherwise), a date and time in the desktop's short formats.
QString spreadsheetNumberText(double value);
QString spreadsheetDateText(int year, int month, int day, int hour, int minute, double second);

}  // namespace tarnwick
