// The same rows imported from an .xlsx file and from a CSV file: time and
// peak memory of each, one process per run. Driven by
// bench-import-spreadsheet.sh.
//
//   bench_import_spreadsheet make <rows> <file.xlsx> <file.csv>
//   bench_import_spreadsheet import <file> <database file>
//   bench_import_spreadsheet read <file.xlsx>
//
// "make" writes both files with the same 5 columns (the .xlsx with
// libxlsxwriter, shared strings as spreadsheet programs write them);
// "import" runs the analysis and the import as the window does ("replace",
// the analysis' guesses) and prints: analysis seconds, import seconds, rows,
// peak resident MB. "read" runs the analysis and then only the reading of
// the import (rows to nothing, no database): the library's share of the
// time, printed as analysis seconds, reading seconds, rows, peak MB.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <sys/resource.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <string>

#include "contacts/schema.h"
#include "contacts/sqlite_db.h"
#include "importexport/csv_import.h"
#include "importexport/spreadsheet_reader.h"

namespace {

int make(long rows, const char* xlsx, const char* csv) {
    lxw_workbook* book = workbook_new(xlsx);
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Contacts");
    std::FILE* out = std::fopen(csv, "w");
    if (!book || !sheet || !out) return 1;
    char cells[5][64];
    for (long i = 0; i < rows; ++i) {
        std::snprintf(cells[0], sizeof cells[0], "user%ld@example.com", i);
        std::snprintf(cells[1], sizeof cells[1], "Name %ld", i);
        std::snprintf(cells[2], sizeof cells[2], "City %ld", i % 1000);
        std::snprintf(cells[3], sizeof cells[3], "+7900%07ld", i);
        std::snprintf(cells[4], sizeof cells[4], "note %ld", i);
        for (int c = 0; c < 5; ++c)
            worksheet_write_string(sheet, static_cast<lxw_row_t>(i), static_cast<lxw_col_t>(c), cells[c], nullptr);
        std::fprintf(out, "%s,%s,%s,%s,%s\n", cells[0], cells[1], cells[2], cells[3], cells[4]);
    }
    std::fclose(out);
    return workbook_close(book) == LXW_NO_ERROR ? 0 : 1;
}

double peakMb();

int readOnly(const QString& file) {
    using namespace tarnwick;
    QElapsedTimer timer;
    timer.start();
    const ImportAnalysis analysis = analyseImportFile(file);
    const double analysed = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    timer.restart();
    long long rows = 0;
    forEachSpreadsheetRow(file, 0, analysis.reading.columns, analysis.reading.rows, analysis.reading.details,
                          [&](const std::vector<QStringView>&) {
                              ++rows;
                              return true;
                          });
    const double read = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    std::printf("%.3f %.3f %lld %.1f\n", analysed, read, rows, peakMb());
    return 0;
}

double peakMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 5 && std::string(argv[1]) == "make") return make(std::atol(argv[2]), argv[3], argv[4]);
    if (argc == 3 && std::string(argv[1]) == "read") {
        try {
            return readOnly(QString::fromLocal8Bit(argv[2]));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_import_spreadsheet: %s\n", e.what());
            return 1;
        }
    }
    if (argc != 4 || std::string(argv[1]) != "import") {
        std::fprintf(stderr,
                     "usage: bench_import_spreadsheet make <rows> <x.xlsx> <x.csv> | import <file> <db> | read <x.xlsx>\n");
        return 2;
    }
    using namespace tarnwick;
    const QString file = QString::fromLocal8Bit(argv[2]);
    const QString dbFile = QString::fromLocal8Bit(argv[3]);
    for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(dbFile + QString::fromLatin1(suffix));
    try {
        SqliteDb db;
        db.open(dbFile, {});
        createTable(db, tablesTableDefinition());
        createDefaultContactTable(db, kFirstContactTable);
        QElapsedTimer timer;
        timer.start();
        const ImportAnalysis analysis = analyseImportFile(file);
        const double analysed = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        timer.restart();
        const ImportOutcome outcome =
            importContacts(db, kFirstContactTable, file, ImportDialogState(analysis).options(),
                           [](qint64, qint64) { return true; });
        const double imported = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        std::printf("%.3f %.3f %lld %.1f\n", analysed, imported, static_cast<long long>(outcome.rowsAdded), peakMb());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_import_spreadsheet: %s\n", e.what());
        return 1;
    }
    return 0;
}
