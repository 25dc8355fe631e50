// The same rows imported from an .xlsx (or .ods) file and from a CSV file:
// time and peak memory of each, one process per run; and the import of a
// spreadsheet through the import's windows, for the UI thread's longest
// pause and the cancel. Driven by bench-import-spreadsheet.sh.
//
//   bench_import_spreadsheet make <rows> <file.xlsx> <file.csv> [file.ods]
//   bench_import_spreadsheet import <file> <database file>
//   bench_import_spreadsheet read <file.xlsx>
//   bench_import_spreadsheet window <file> <database file>
//
// "make" writes the files with the same 5 columns (the .xlsx with
// libxlsxwriter, shared strings as spreadsheet programs write them; the .ods
// as its zipped XML, strings in the cells as LibreOffice writes them);
// "import" runs the analysis and the import as the window does ("replace",
// the analysis' guesses) and prints: analysis seconds, import seconds, rows,
// peak resident MB. "read" runs the analysis and then only the reading of
// the import (rows to nothing, no database): the library's share of the
// time, printed as analysis seconds, reading seconds, rows, peak MB.
// "window" (offscreen) goes through the import's windows twice, as the
// operator does: the reading's progress, the import dialog (OK), the
// import's progress; the second time "Отмена" once the rows are being
// written, and a third time "Отмена" a second into the reading. It prints
// the longest pause of a 10 ms timer on the UI thread in each phase (goal:
// none over 100 ms), the wait from the cancel to the end, and the group's
// rows after each run.

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>
#include <xlsxwriter.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "gap_meter.h"
#include "contacts/schema.h"
#include "contacts/sqlite_db.h"
#include "importexport/csv_import.h"
#include "importexport/spreadsheet_reader.h"
#include "ui/common/message_box.h"
#include "ui/importexport/import_flow.h"

namespace {

// A zip archive of the parts given, "mimetype" stored, the others
// deflated: enough for an .ods file.
class OdsWriter {
public:
    explicit OdsWriter(const char* path) : out_(std::fopen(path, "wb")) {}
    ~OdsWriter() {
        if (out_) std::fclose(out_);
    }
    // To be asked before beginContent(): the writing methods hand out_ to stdio without testing
    // it.
    bool ok() const { return out_ != nullptr; }
    // Writes the two small parts whole and opens the deflate stream for content.xml. Call order is
    // beginContent(), content() as often as needed, then finish() once.
    void beginContent() {
        // The type comes first and stored, so that a program can recognise the document from the
        // plain bytes near the start of the file.
        part("mimetype", "application/vnd.oasis.opendocument.spreadsheet", false);  // notr
        part("META-INF/manifest.xml",  // notr
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manifest:manifest "
             "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.2\">"
             "<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" "
             "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
             "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
             "</manifest:manifest>",
             true);
        // Negative window bits give raw deflate data, without the zlib header and trailer: a zip
        // entry has no place for them and carries its own CRC.
        deflateInit2(&z_, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        crc_ = crc32(0L, Z_NULL, 0);
    }
    // Checksum and size are taken from the plain text before it is squeezed, as the zip headers
    // want both for the uncompressed data. Text may be split anywhere between calls, since the CRC
    // and the deflate stream carry on from one to the next.
    void content(const std::string& text) {
        crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
        size_ += text.size();
        squeeze(text, Z_NO_FLUSH);
    }
    // Ends the deflate stream, then writes content.xml as an entry, the central directory and the
    // end record. The entry waits until now because its header, which stands before the data,
    // holds the CRC and both sizes.
    bool finish() {
        squeeze({}, Z_FINISH);
        deflateEnd(&z_);
        entry("content.xml", packed_, crc_, size_, true);  // notr
        // Taken after the last entry and before the directory is written: this is the offset by
        // which a reader finds the directory.
        const long directoryAt = std::ftell(out_);
        std::fwrite(directory_.data(), 1, directory_.size(), out_);
        std::string end;
        put32(end, 0x06054b50);
        // Two 16-bit disk numbers in one go, both 0 for an archive in a single file.
        put32(end, 0);
        // The entry count goes in twice, for this disk and for the whole archive. With the three
        // parts written here it is 3.
        put16(end, count_);
        put16(end, count_);
        put32(end, static_cast<uint32_t>(directory_.size()));
        put32(end, static_cast<uint32_t>(directoryAt));
        put16(end, 0);
        std::fwrite(end.data(), 1, end.size(), out_);
        // The stream's error flag is sticky, so this one test covers the earlier fwrite calls too.
        return std::ferror(out_) == 0;
    }

private:
    // Low byte first, as zip wants, whatever the byte order of the machine. Bits above the low 16
    // are dropped.
    static void put16(std::string& s, uint32_t v) {
        s.push_back(static_cast<char>(v & 0xFF));
        s.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    // Low half first: 0x04034b50 comes out as the bytes 50 4b 03 04.
    static void put32(std::string& s, uint32_t v) {
        put16(s, v & 0xFFFF);
        put16(s, v >> 16);
    }
    // Feeds `text` to the open stream and appends what comes out to packed_. With Z_NO_FLUSH zlib
    // may keep input back for later, so packed_ is complete only after the Z_FINISH call.
    void squeeze(const std::string& text, int flush) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        z_.avail_in = static_cast<uInt>(text.size());
        char block[1 << 16];
        do {
            z_.next_out = reinterpret_cast<Bytef*>(block);
            z_.avail_out = sizeof block;
            deflate(&z_, flush);
            packed_.append(block, sizeof block - z_.avail_out);
        } while (z_.avail_out == 0);
    }
    // Writes a small part in one step, with a deflate stream of its own, so z_ stays free for
    // content.xml.
    void part(const char* name, const std::string& text, bool deflated) {
        std::string data = text;
        if (deflated) {
            // Room for the worst case, so that the single Z_FINISH call below can end the stream
            // without a loop. The string is cut to the real length afterwards.
            uLongf length = compressBound(static_cast<uLong>(text.size()));
            std::string packed(length, '\0');
            z_stream z{};
            deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
            z.avail_in = static_cast<uInt>(text.size());
            z.next_out = reinterpret_cast<Bytef*>(packed.data());
            z.avail_out = static_cast<uInt>(length);
            deflate(&z, Z_FINISH);
            packed.resize(length - z.avail_out);
            deflateEnd(&z);
            data = packed;
        }
        // The CRC and the second size come from `text`, even when `data` is the deflated form.
        entry(name, data, crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text.data()),
                                static_cast<uInt>(text.size())),
              text.size(), deflated);
    }
    // Writes one entry at the current position and notes its twin header for the central
    // directory. `data` is what goes into the file; `crc` and `size` describe it uncompressed.
    // Sizes and offsets get 32 bits, so the archive has to stay under 4 GB.
    void entry(const char* name, const std::string& data, uLong crc, size_t size, bool deflated) {
        const long at = std::ftell(out_);
        // Both headers share their middle fields, so one function builds them: 30 bytes before the
        // name for the local one, 46 for the central one, which adds a version field in front and
        // the attributes and offset behind.
        auto header = [&](std::string& to, bool central) {
            put32(to, central ? 0x02014b50 : 0x04034b50);
            if (central) put16(to, 20);
            put16(to, 20);
            put16(to, 0);
            // Method 8 is deflate, 0 is stored. For a stored part the two sizes below are equal.
            put16(to, deflated ? 8 : 0);
            // The low half is the time, 0; the high half 0x0021 is the date: year 0 counted from
            // 1980, month 1 shifted left by 5, day 1. A fixed stamp keeps the clock out of the
            // file.
            put32(to, 0x00210000);  // 1980-01-01 00:00
            put32(to, static_cast<uint32_t>(crc));
            put32(to, static_cast<uint32_t>(data.size()));
            put32(to, static_cast<uint32_t>(size));
            put16(to, static_cast<uint32_t>(std::strlen(name)));
            put16(to, 0);
            if (central) {
                put16(to, 0);  // comment
                put16(to, 0);  // disk
                put16(to, 0);  // internal attributes
                put32(to, 0);  // external attributes
                // Where the local header starts, hence `at` is read before anything of the entry
                // is written.
                put32(to, static_cast<uint32_t>(at));
            }
            to.append(name);
        };
        std::string local;
        header(local, false);
        std::fwrite(local.data(), 1, local.size(), out_);
        std::fwrite(data.data(), 1, data.size(), out_);
        header(directory_, true);
        ++count_;
    }

    std::FILE* out_;
    // Zeroed so that zlib finds null allocator pointers and uses its own. In use from
    // beginContent() to finish().
    z_stream z_{};
    uLong crc_ = 0;
    size_t size_ = 0;
    // The whole compressed content.xml, held in memory until finish() can write its header.
    std::string packed_;
    // Central headers in the order the entries were written; finish() puts them after the last
    // entry.
    std::string directory_;
    uint32_t count_ = 0;
};

// Returns 0 on success and 1 on failure, used as the exit code. `ods` may be null, and then no
// .ods is written.
int make(long rows, const char* xlsx, const char* csv, const char* ods) {
    lxw_workbook* book = workbook_new(xlsx);
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Contacts");
    std::FILE* out = std::fopen(csv, "w");
    if (!book || !sheet || !out) return 1;
    std::unique_ptr<OdsWriter> odsOut;
    std::string odsRows;
    if (ods) {
        odsOut = std::make_unique<OdsWriter>(ods);
        if (!odsOut->ok()) return 1;
        odsOut->beginContent();
        odsOut->content(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content "
            "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
            "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
            "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\">"
            "<office:body><office:spreadsheet><table:table table:name=\"Contacts\">");
    }
    char cells[5][64];
    // The values hold no commas, quotes or XML specials, so they go into the CSV and the .ods
    // without quoting or escaping. There is no heading row: row 0 is already a contact.
    for (long i = 0; i < rows; ++i) {
        std::snprintf(cells[0], sizeof cells[0], "user%ld@example.com", i);
        std::snprintf(cells[1], sizeof cells[1], "Name %ld", i);
        // Cities repeat after 1000 rows, while the other columns differ from row to row.
        std::snprintf(cells[2], sizeof cells[2], "City %ld", i % 1000);
        // Padded to seven digits: row 12 gives +79000000012.
        std::snprintf(cells[3], sizeof cells[3], "+7900%07ld", i);
        std::snprintf(cells[4], sizeof cells[4], "note %ld", i);
        for (int c = 0; c < 5; ++c)
            worksheet_write_string(sheet, static_cast<lxw_row_t>(i), static_cast<lxw_col_t>(c), cells[c], nullptr);
        std::fprintf(out, "%s,%s,%s,%s,%s\n", cells[0], cells[1], cells[2], cells[3], cells[4]);
        if (odsOut) {
            odsRows += "<table:table-row>";
            for (const char* cell : cells)
                odsRows += std::string("<table:table-cell office:value-type=\"string\"><text:p>") + cell +
                           "</text:p></table:table-cell>";
            odsRows += "</table:table-row>";
            // Rows are collected to about 1 MB before they are deflated, which spares a zlib call
            // per row and keeps the plain XML from piling up.
            if (odsRows.size() > (1u << 20)) {
                odsOut->content(odsRows);
                odsRows.clear();
            }
        }
    }
    std::fclose(out);
    if (odsOut) {
        odsOut->content(odsRows + "</table:table></office:spreadsheet></office:body></office:document-content>");
        if (!odsOut->finish()) return 1;
    }
    // libxlsxwriter assembles the .xlsx on closing, so this is where a failure to write it shows.
    return workbook_close(book) == LXW_NO_ERROR ? 0 : 1;
}

// Declared here because readOnly() stands before the definition.
double peakMb();

int readOnly(const QString& file) {
    using namespace tarnwick;
    QElapsedTimer timer;
    timer.start();
    const ImportAnalysis analysis = analyseImportFile(file);
    const double analysed = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    timer.restart();
    long long rows = 0;
    // Uses the columns, rows and details the analysis found, so the analysis has to come first.
    // The callback counts and drops the row.
    forEachSpreadsheetRow(file, 0, analysis.reading.columns, analysis.reading.rows, analysis.reading.details,
                          [&](const std::vector<QStringView>&) {
                              ++rows;
                              return true;
                          });
    const double read = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    std::printf("%.3f %.3f %lld %.1f\n", analysed, read, rows, peakMb());
    return 0;
}

// Acts on the modal window named `name` each time it shows, until `act`
// says it is done with it.
void whenShown(const QString& name, std::function<bool(QWidget*)> act) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, name, act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal->objectName() != name || !modal->isVisible()) return;
        if (!act(modal)) return;
        timer->stop();
        timer->deleteLater();
    });
    timer->start();
}

long long groupRows(tarnwick::SqliteDb& db) {
    return db.scalar(QStringLiteral("SELECT count(*) FROM Customers")).toLongLong();  // notr
}

int window(const QString& file, const QString& dbFile) {
    using namespace tarnwick;
    // The -wal and -shm files belong to the old database and must go with it, or SQLite would meet
    // a stale log beside the new file.
    for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(dbFile + QString::fromLatin1(suffix));
    // A box would wait for an answer nobody gives here, so it is printed and answered with OK.
    setMessageBoxHook([](const QString& text, const QString& caption, int) {
        std::printf("box: %s: %s\n", qPrintable(caption), qPrintable(text));
        return kIdOk;
    });
    SqliteDb db;
    db.open(dbFile, {});
    createTable(db, tablesTableDefinition());
    createDefaultContactTable(db, kFirstContactTable);
    QWidget parent;
    parent.resize(800, 600);
    parent.show();
    GapMeter meter;
    // Both runs import the same file into the same group, so the row count after the cancelled run
    // can be held against that of the whole run.
    for (const bool cancel : {false, true}) {
        // Phases: the reading up to the import dialog, then the import.
        double readingGap = 0, importGap = 0, cancelWait = -1;
        QElapsedTimer wall, cancelled;
        bool done = false;
        whenShown(QStringLiteral("frmImport"), [&](QWidget* dialog) {
            // take() also clears the maximum, which splits the pauses at this point: those before
            // belong to the reading, those after to the import.
            readingGap = meter.take();
            std::printf("%s: reading %.2f s, ", cancel ? "cancelled run" : "whole run",
                        static_cast<double>(wall.nsecsElapsed()) / 1e9);
            wall.restart();
            if (cancel) {
                // Armed only now because the reading shows a window of the same name; armed
                // earlier, the cancel would hit that one.
                whenShown(QStringLiteral("frmProgress"), [&](QWidget* progress) {
                    auto* bar = progress->findChild<QProgressBar*>(QStringLiteral("pbProgress"));
                    // A maximum of 0 is Qt's busy bar, with no progress to judge by. Otherwise it
                    // waits for more than a tenth: with a maximum of 1000, the cancel comes at 101
                    // or later.
                    if (!bar || bar->maximum() <= 0 || bar->value() <= bar->maximum() / 10) return false;
                    // Started before the click, so that work done inside the click counts towards
                    // the wait.
                    cancelled.start();
                    progress->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
                    return true;
                });
            }
            dialog->findChild<QPushButton*>(QStringLiteral("btnOk"))->click();
            return true;
        });
        // Run from the event loop, so that the meter's timer is already being served when the
        // import starts. The call returns after its dialogs are through, with the two handlers
        // above acting meanwhile.
        QTimer::singleShot(0, [&] {
            // Throws away the pauses from before this run.
            meter.take();
            wall.start();
            importFileWithDialogs(&parent, db, {dbFile, {}}, kFirstContactTable, file);
            importGap = meter.take();
            // The timer is valid only if the cancel was clicked; otherwise the wait stays at -1.
            if (cancelled.isValid()) cancelWait = static_cast<double>(cancelled.nsecsElapsed()) / 1e6;
            done = true;
        });
        // Serves events in slices of 20 ms. The lambdas refer to locals of this loop body, so it
        // must not be left before `done`.
        while (!done) {
            QEventLoop loop;
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
            loop.exec();
        }
        std::printf("import %.2f s; longest UI pause: reading %.1f ms, import %.1f ms%s",
                    static_cast<double>(wall.nsecsElapsed()) / 1e9, readingGap, importGap,
                    std::max(readingGap, importGap) > 100 ? " (over 100)" : "");
        if (cancel) std::printf("; cancel to the end %.1f ms", cancelWait);
        std::printf("; rows in the group %lld\n", groupRows(db));
        std::fflush(stdout);
    }
    // "Отмена" a second into the reading: no import dialog, nothing changed.
    bool done = false, dialogShown = false;
    QElapsedTimer shown, cancelled;
    whenShown(QStringLiteral("frmProgress"), [&](QWidget* progress) {
        // The second counts from the first sight of the progress window, not from the start of the
        // call.
        if (!shown.isValid()) shown.start();
        if (shown.elapsed() < 1000) return false;
        cancelled.start();
        progress->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
        return true;
    });
    // For a file read in under a second: no cancel comes, the dialog appears and is dismissed, and
    // the line printed says "shown" with a wait of -1.0 ms.
    whenShown(QStringLiteral("frmImport"), [&](QWidget* dialog) {
        dialogShown = true;
        qobject_cast<QDialog*>(dialog)->reject();
        return true;
    });
    double cancelWait = -1, gap = 0;
    QTimer::singleShot(0, [&] {
        meter.take();
        importFileWithDialogs(&parent, db, {dbFile, {}}, kFirstContactTable, file);
        gap = meter.take();
        if (cancelled.isValid()) cancelWait = static_cast<double>(cancelled.nsecsElapsed()) / 1e6;
        done = true;
    });
    while (!done) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    std::printf("cancelled reading: longest UI pause %.1f ms%s; cancel to the end %.1f ms; import dialog %s; "
                "rows in the group %lld\n",
                gap, gap > 100 ? " (over 100)" : "", cancelWait, dialogShown ? "shown" : "not shown", groupRows(db));
    return 0;
}

double peakMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KB: 262144 becomes 256.0. It is the highest value since the process
    // started and never falls, so the figure includes the analysis as well.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    // Handled before the others because it needs a QApplication for its widgets, and a process can
    // have just one application object. The platform has to be chosen before that object is
    // created. "import" also has four arguments, so the word decides.
    if (argc == 4 && std::string(argv[1]) == "window") {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        try {
            return window(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_import_spreadsheet: %s\n", e.what());
            return 1;
        }
    }
    QCoreApplication app(argc, argv);
    if ((argc == 5 || argc == 6) && std::string(argv[1]) == "make")
        return make(std::atol(argv[2]), argv[3], argv[4], argc == 6 ? argv[5] : nullptr);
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
                     "usage: bench_import_spreadsheet make <rows> <x.xlsx> <x.csv> [x.ods] | import <file> <db> | "
                     "read <x.xlsx> | window <file> <db>\n");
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
        // Started after the database and its tables exist, so their creation is not part of either
        // figure.
        QElapsedTimer timer;
        timer.start();
        const ImportAnalysis analysis = analyseImportFile(file);
        const double analysed = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        // Restarted so that the import's time leaves out the analysis.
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
