/*
 * Builds small .xlsx and .ods workbooks at run time and puts them through sheet preview, import
 * analysis, row-by-row reading and the import into the contact table, comparing what comes back
 * with the cells written. The cases are value-parameterized: one fixture fixes the format, the
 * cutting into pieces and the presence of a temporary folder, so a test body runs once per
 * combination. An import normally follows the chain analyseImportFile, optionally analyseSheet,
 * then ImportDialogState's options, then importContacts. Piece sizes and TMPDIR outlive a single
 * test, so the fixture sets them before the body and puts them back afterwards.
 */
#include <gtest/gtest.h>

#include <QDate>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include "base/errors.h"
#include "contacts/column_list.h"
#include "contacts/schema.h"
#include "importexport/csv_import.h"
#include "importexport/spreadsheet_reader.h"
#include "support/contact_db_fixture.h"
#include "support/zip_writer.h"

// Readable failures: gtest would print a QString as its UTF-16 units.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace tarnwick {
namespace {

using testing_contacts::ContactDbTest;

// Expected dates are formed with the system locale, because the tests expect a date cell in that
// form and not in the workbook's own dd.mm.yyyy format. A fixed string would tie the tests to one
// machine's settings.
QString shortDate(int y, int m, int d) { return QLocale::system().toString(QDate(y, m, d), QLocale::ShortFormat); }
// Joins the two digit groups with the system's decimal point, so decimal("3", "5") gives "3,5" or
// "3.5" depending on the locale the tests run in.
QString decimal(const char* whole, const char* fraction) {
    return QString::fromLatin1(whole) + QLocale::system().decimalPoint() + QString::fromLatin1(fraction);
}

// The same two sheets in both formats: a header row, a contact with a
// number, a date and a formula (cached 84), an empty row, a contact with a
// fraction and a second formula (giving text in the .xlsx: the library reads
// only the numbers of an .ods file's formulas); then a second sheet of two rows.
QString writeXlsx(const QString& path) {
    // Row and column numbers passed to the library count from zero, while the formulas below use
    // sheet addresses: row 1, column 2 is the cell C2.
    lxw_workbook* book = workbook_new(path.toUtf8().constData());
    lxw_format* dateFormat = workbook_add_format(book);
    // An .xlsx file stores a date as a plain serial number, and only the cell's number format
    // marks it as a date. Without this format 5 March 2024 would be the number 45356.
    format_set_num_format(dateFormat, "dd.mm.yyyy");
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Клиенты");
    const char* header[] = {"Имя", "E-mail", "Возраст", "Дата", "Формула"};
    for (lxw_col_t c = 0; c < 5; ++c) worksheet_write_string(sheet, 0, c, header[c], nullptr);
    worksheet_write_string(sheet, 1, 0, "Иван", nullptr);
    worksheet_write_string(sheet, 1, 1, "ivan@example.com", nullptr);
    worksheet_write_number(sheet, 1, 2, 42, nullptr);
    lxw_datetime date = {2024, 3, 5, 0, 0, 0};
    worksheet_write_datetime(sheet, 1, 3, &date, dateFormat);
    // The library writes formulas without calculating them, so the result must be handed over: C2
    // holds 42, hence 84. Without it the file would carry a default result of 0.
    worksheet_write_formula_num(sheet, 1, 4, "=C2*2", nullptr, 84);
    // The row index jumps from 1 to 3. Row 2 gets no cells, which makes the empty row that the
    // preview must show and the import must skip.
    worksheet_write_string(sheet, 3, 0, "Пётр", nullptr);
    worksheet_write_string(sheet, 3, 1, "petr@example.com", nullptr);
    worksheet_write_number(sheet, 3, 2, 3.5, nullptr);
    // A4 is the name written at row 3, column 0, so the cached text is that name with an
    // exclamation mark. Column 3 is left unwritten, which gives this contact no date.
    worksheet_write_formula_str(sheet, 3, 4, "=A4&\"!\"", nullptr, "Пётр!");
    lxw_worksheet* second = workbook_add_worksheet(book, "Второй");
    worksheet_write_string(second, 0, 0, "anna@example.com", nullptr);
    worksheet_write_string(second, 0, 1, "Анна", nullptr);
    worksheet_write_string(second, 1, 0, "oleg@example.com", nullptr);
    worksheet_write_string(second, 1, 1, "Олег", nullptr);
    // Closing writes the file to disk and frees the book, so its pointers are dead from here on.
    // An ASSERT would not compile in a function that returns a value, hence EXPECT.
    EXPECT_EQ(workbook_close(book), LXW_NO_ERROR);
    return path;
}

// Writes the content XML by hand, so that the typed cells, the repeated cells and the formulas
// have exactly the form the tests need. odsFile packs it into the archive.
QByteArray odsContent() {
    // The text goes into the XML unescaped, so a caller must not pass a bare ampersand or an
    // opening angle bracket.
    auto text = [](const char* s) {
        return QByteArray("<table:table-cell office:value-type=\"string\"><text:p>") + s +
               "</text:p></table:table-cell>";
    };
    QByteArray x =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\" office:version=\"1.2\">"
        "<office:body><office:spreadsheet><table:table table:name=\"Клиенты\">";
    x += "<table:table-row>" + text("Имя") + text("E-mail") + text("Возраст") + text("Дата") + text("Формула") +
         "</table:table-row>";
    // A typed cell holds its value twice: exactly in an attribute (2024-03-05) and as display text
    // in the paragraph (05.03.2024). The expected texts come from shortDate and decimal, so under
    // a locale with other forms only the attribute can satisfy them.
    x += "<table:table-row>" + text("Иван") + text("ivan@example.com") +
         "<table:table-cell office:value-type=\"float\" office:value=\"42\"><text:p>42</text:p></table:table-cell>"
         "<table:table-cell office:value-type=\"date\" office:date-value=\"2024-03-05\"><text:p>05.03.2024</text:p>"
         "</table:table-cell>"
         "<table:table-cell table:formula=\"of:=[.C2]*2\" office:value-type=\"float\" office:value=\"84\">"
         "<text:p>84</text:p></table:table-cell></table:table-row>";
    // One cell element repeated five times stands for the whole empty row, so its width comes from
    // the repeat count and not from the number of elements.
    x += "<table:table-row><table:table-cell table:number-columns-repeated=\"5\"/></table:table-row>";
    // The fraction is 3.5 in the attribute but "3,5" in the paragraph. The formula doubles C4, so
    // its stored result is 7, a number where the .xlsx twin has text.
    x += "<table:table-row>" + text("Пётр") + text("petr@example.com") +
         "<table:table-cell office:value-type=\"float\" office:value=\"3.5\"><text:p>3,5</text:p></table:table-cell>"
         "<table:table-cell/>"
         "<table:table-cell table:formula=\"of:=[.C4]*2\" office:value-type=\"float\" office:value=\"7\">"
         "<text:p>7</text:p></table:table-cell></table:table-row>";
    x += "</table:table><table:table table:name=\"Второй\">";
    x += "<table:table-row>" + text("anna@example.com") + text("Анна") + "</table:table-row>";
    x += "<table:table-row>" + text("oleg@example.com") + text("Олег") + "</table:table-row>";
    x += "</table:table></office:spreadsheet></office:body></office:document-content>";
    return x;
}

// Opening for writing alone truncates an existing file, so a second call on the same path replaces
// the content. The file is flushed and closed as the local QFile goes out of scope, before the
// caller can use the path.
QString writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

// The format; whether an .xlsx file's parts go to the library in pieces
// (every part cut, a piece after every row or string) or whole; whether
// the analysis can write the cells to a temporary file for the import, or
// the import reads the file with the library again (no temporary folder).
struct Reading {
    // Kept without its dot, since it serves as the file name ending, as the switch between the
    // formats and as part of the test name, where gtest allows no dots.
    const char* suffix;
    bool pieced;
    bool spooled;
};

// Holds one combination of format and reading mode for a test, on top of the contact database from
// the base fixture. Tests that need larger pieces may call setSpreadsheetPieceSizes again, because
// TearDown resets the sizes whatever the body set.
class SpreadsheetTest : public ContactDbTest, public testing::WithParamInterface<Reading> {
protected:
    void SetUp() override {
        // The base comes first, so it still sees the environment as the process had it before
        // TMPDIR is redirected.
        ContactDbTest::SetUp();
        // A threshold of 0 makes even these tiny files count as large enough to cut, and a piece
        // size of one byte is reached after a single row.
        if (GetParam().pieced) setSpreadsheetPieceSizes(0, 1);
        // Saved before it is changed. A variable that is not set gives a null array, which
        // TearDown tells apart from one set to an empty value.
        tmpdir_ = qgetenv("TMPDIR");
        // The folder "missing" is never created, so a temporary file cannot be made there and the
        // import has to go back to the workbook. The test's own folder is already in place, as the
        // member was constructed before SetUp.
        if (!GetParam().spooled) qputenv("TMPDIR", dir.filePath(QStringLiteral("missing")).toLocal8Bit());
    }
    void TearDown() override {
        // Done for the uncut combinations too, since a test body may have changed the sizes
        // itself.
        setSpreadsheetPieceSizes(kCutAbove, kPieceBytes);
        // Writing back a null value would leave the variable set but empty, which is not the state
        // it was found in, so it is removed instead.
        if (tmpdir_.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", tmpdir_);
        ContactDbTest::TearDown();
    }
    QByteArray tmpdir_;
    // The sizes handed on to later tests: 16 MiB as the limit above which a part is cut, and 4 MiB
    // for a piece.
    static constexpr size_t kCutAbove = 16u << 20;
    static constexpr size_t kPieceBytes = 4u << 20;
    QString suffix() const { return QString::fromLatin1(GetParam().suffix); }
    // Writes the workbook anew on each call and always under the same name, so a test that needs
    // the path twice keeps it in a variable.
    QString fixture() {
        const QString suffix = this->suffix();
        const QString path = dir.filePath(QStringLiteral("contacts.") + suffix);
        if (suffix == QLatin1String("xlsx")) return writeXlsx(path);
        return writeFile(path, testing_support::odsFile(odsContent()));
    }
    // The one cell whose expected text depends on the format: text from the .xlsx formula, the
    // number 7 from the .ods one.
    QString secondFormula() const { return suffix() == QLatin1String("xlsx") ? QStringLiteral("Пётр!") : QStringLiteral("7"); }
    // Reads one column of the contact table in ID order. The name is pasted into the SQL because a
    // column name cannot be bound as a parameter. NULL comes back as "<null>", so a missing value
    // cannot pass for an empty text. The imports go to kFirstContactTable, so the checks rely on
    // that being Customers.
    QStringList column(const QString& name) {
        QStringList values;
        Statement q = db().prepare(QStringLiteral("SELECT %1 FROM Customers ORDER BY ID").arg(name));
        while (q.step()) values << (q.isNull(0) ? QStringLiteral("<null>") : q.text(0));
        return values;
    }
    // Holds the files a test writes and removes them with the fixture, after TearDown has run.
    QTemporaryDir dir;
};

TEST_P(SpreadsheetTest, SheetsComeWithNamesRowCountsAndCellsAsShown) {
    const std::vector<SpreadsheetSheet> sheets = readSpreadsheetSheets(fixture(), kImportPreviewLines);
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_EQ(sheets[0].name, QStringLiteral("Клиенты"));
    // The header and two contacts are counted, while the preview below has four rows: the count
    // leaves the empty row out, the preview keeps it in its place.
    EXPECT_EQ(sheets[0].rows, 3);  // the empty row holds nothing
    EXPECT_EQ(sheets[0].columns, 5);
    ASSERT_EQ(sheets[0].preview.size(), 4);
    EXPECT_EQ(sheets[0].preview[0], QStringList({"Имя", "E-mail", "Возраст", "Дата", "Формула"}));
    EXPECT_EQ(sheets[0].preview[1],
              QStringList({"Иван", "ivan@example.com", "42", shortDate(2024, 3, 5), "84"}));
    // The empty row is padded to the sheet's five columns, so preview rows have equal width and a
    // column index holds for each of them.
    EXPECT_EQ(sheets[0].preview[2], QStringList({"", "", "", "", ""}));
    EXPECT_EQ(sheets[0].preview[3], QStringList({"Пётр", "petr@example.com", decimal("3", "5"), "", secondFormula()}));
    EXPECT_EQ(sheets[1].name, QStringLiteral("Второй"));
    EXPECT_EQ(sheets[1].rows, 2);
    EXPECT_EQ(sheets[1].preview[1], QStringList({"oleg@example.com", "Олег"}));
}

TEST_P(SpreadsheetTest, AnalysisGuessesTheHeaderAndColumnsOfTheChosenSheet) {
    const ImportAnalysis first = analyseImportFile(fixture());
    EXPECT_EQ(first.kind, ImportFileKind::Spreadsheet);
    EXPECT_EQ(first.sheets.size(), 2u);
    EXPECT_TRUE(first.headerGuess);
    // The address column is counted from zero, so 1 is column B. The name choice is one higher
    // than the column it means: 1 stands for column A here, and 2 for column B on the second
    // sheet.
    EXPECT_EQ(first.emailColumn, 1);
    EXPECT_EQ(first.nameChoice, 1);
    ImportDialogState state(first);
    // A title joins the column's letter with the text of the header cell.
    EXPECT_EQ(state.columnTitles().value(3), QStringLiteral("D - Дата"));
    // With a header guessed, the first of the four preview rows has become the titles, which
    // leaves three, the empty one among them.
    EXPECT_EQ(state.previewRows().size(), 3);

    // Works from the first analysis and a sheet index, without being given the path. The first row
    // of this sheet is already a contact, so no header may be guessed, or that contact would be
    // lost.
    const ImportAnalysis second = analyseSheet(first, 1);
    EXPECT_FALSE(second.headerGuess);
    EXPECT_EQ(second.emailColumn, 0);
    EXPECT_EQ(second.nameChoice, 2);
    EXPECT_EQ(second.reading.sheet, 1);
}

TEST_P(SpreadsheetTest, ImportsTheChosenSheetAsTheCsvImportWould) {
    const QString path = fixture();
    const ImportAnalysis analysis = analyseImportFile(path);
    ImportDialogState state(analysis);
    const ImportOutcome outcome = importContacts(db(), kFirstContactTable, path, state.options());
    EXPECT_TRUE(outcome.tableReplaced);
    // The header row is neither added nor counted as skipped, so the sheet's four rows split into
    // two added, one skipped and one header.
    EXPECT_EQ(outcome.rowsAdded, 2);
    EXPECT_EQ(outcome.linesSkipped, 1);  // the empty row
    EXPECT_EQ(column("Email"), QStringList({"ivan@example.com", "petr@example.com"}));
    // The address goes to its own column and the others close up around it: sheet columns A, C, D
    // and E land in Field0 to Field3.
    EXPECT_EQ(column("Field0"), QStringList({"Иван", "Пётр"}));
    EXPECT_EQ(column("Field1"), QStringList({"42", decimal("3", "5")}));
    // The second contact's date cell is empty and is stored as NULL, not as an empty text.
    EXPECT_EQ(column("Field2"), QStringList({shortDate(2024, 3, 5), "<null>"}));
    EXPECT_EQ(column("Field3"), QStringList({"84", secondFormula()}));
    EXPECT_EQ(outcome.columns[2].title, QStringLiteral("C - Возраст"));

    // The same file is imported again with the other sheet chosen. The lists below hold this
    // sheet's contacts alone, so the rows of the first import must have been replaced and not
    // added to.
    const ImportOptions other = ImportDialogState(analyseSheet(analysis, 1)).options();
    const ImportOutcome second = importContacts(db(), kFirstContactTable, path, other);
    EXPECT_EQ(second.rowsAdded, 2);
    EXPECT_EQ(column("Email"), QStringList({"anna@example.com", "oleg@example.com"}));
    EXPECT_EQ(column("Field0"), QStringList({"Анна", "Олег"}));
}

TEST_P(SpreadsheetTest, ADamagedFileIsNamedAndNothingIsImported) {
    QFile file(fixture());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    // Cut off the archive's directory and part of its content.
    const QString path = writeFile(dir.filePath(QStringLiteral("broken.") + suffix()),
                                   bytes.left(bytes.size() / 2));
    // Contacts put in beforehand show that the failed import has not emptied or changed the table.
    for (const char* email : {"a@a.ru", "b@b.ru", "c@c.ru"}) insertContact(kFirstContactTable, QString::fromLatin1(email));
    // The analysis and the import are tried separately. With default options the import has no
    // earlier analysis to lean on and must find the damage itself.
    for (const bool analyse : {true, false}) {
        try {
            if (analyse)
                analyseImportFile(path);
            else
                importContacts(db(), kFirstContactTable, path, ImportOptions{});
            // Reached only when nothing was thrown. An exception of a type other than AppError
            // passes the handler and fails the test as well.
            ADD_FAILURE() << "no error for the damaged file";
        } catch (const AppError& error) {
            EXPECT_TRUE(error.message().contains(QStringLiteral("broken."))) << error.message().toStdString();
        }
    }
    EXPECT_EQ(column("Email"), QStringList({"a@a.ru", "b@b.ru", "c@c.ru"}));
}

// The library stops the program on a table inside a cell: such a file is
// refused by name before it is read, in a comment or CDATA it is text.
TEST_P(SpreadsheetTest, AnOdsTableInsideACellIsRefusedByName) {
    if (suffix() != QLatin1String("ods")) GTEST_SKIP() << "the .ods reading only";
    // The head stops inside an open cell and the tail begins by closing it, so whatever is put
    // between them lies within that cell.
    const QByteArray head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\">"
        "<office:body><office:spreadsheet><table:table table:name=\"S\">"
        "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>email</text:p></table:table-cell>"
        "</table:table-row><table:table-row><table:table-cell office:value-type=\"string\"><text:p>a@a.ru</text:p>";
    const QByteArray tail = "</table:table-cell></table:table-row></table:table></office:spreadsheet></office:body>"
                            "</office:document-content>";
    const QByteArray inner = "<table:table table:name=\"in\"><table:table-row><table:table-cell/></table:table-row>"
                             "</table:table>";
    // An existing contact, to see that the refusal comes before the table is touched.
    insertContact(kFirstContactTable, QStringLiteral("old@a.ru"));
    const QString nested = writeFile(dir.filePath(QStringLiteral("nested.ods")), testing_support::odsFile(head + inner + tail));
    for (const bool analyse : {true, false}) {
        try {
            if (analyse)
                analyseImportFile(nested);
            else
                importContacts(db(), kFirstContactTable, nested, ImportOptions{});
            ADD_FAILURE() << "no error for the table inside a cell";
        } catch (const AppError& error) {
            EXPECT_TRUE(error.message().contains(QStringLiteral("nested.ods"))) << error.message().toStdString();
            // The message must give the reason (the Russian for "nested table") besides the file
            // name, so a general read error does not pass.
            EXPECT_TRUE(error.message().contains(QStringLiteral("вложенная таблица"))) << error.message().toStdString();
        }
    }
    EXPECT_EQ(column("Email"), QStringList({"old@a.ru"}));

    // The same table markup twice, in a comment and in a CDATA section. Neither holds elements for
    // an XML parser, so a plain search for the table tag would wrongly refuse this file.
    const QString commented = writeFile(dir.filePath(QStringLiteral("commented.ods")),
                                        testing_support::odsFile(head + "<!-- " + inner + " --><![CDATA[" + inner + "]]>" + tail));
    EXPECT_NO_THROW(analyseImportFile(commented));
}

// The import takes the cells the analysis wrote aside, not the file again:
// a file damaged after the analysis still imports what the dialog showed.
// Without the temporary file the import reads the file and names it.
TEST_P(SpreadsheetTest, TheImportTakesTheCellsTheAnalysisRead) {
    const QString path = fixture();
    const ImportAnalysis analysis = analyseImportFile(path);
    // Overwritten under the same path between analysis and import, so a reading of the file at
    // import time cannot succeed.
    writeFile(path, QByteArray("not a spreadsheet any more"));
    const ImportOptions options = ImportDialogState(analysis).options();
    if (GetParam().spooled) {
        EXPECT_EQ(importContacts(db(), kFirstContactTable, path, options).rowsAdded, 2);
        EXPECT_EQ(column("Email"), QStringList({"ivan@example.com", "petr@example.com"}));
    } else {
        EXPECT_THROW(importContacts(db(), kFirstContactTable, path, options), AppError);
        // The failed import leaves the table as empty as it was at the start.
        EXPECT_TRUE(column("Email").isEmpty());
    }
}

// A sheet long enough for the reading to be stopped in its middle: rows of
// an address and a name.
QString writeLongSheet(const QString& path, int rows) {
    // The format follows from the file's ending, so one caller serves both parameters.
    if (path.endsWith(QLatin1String(".xlsx"))) {
        lxw_workbook* book = workbook_new(path.toUtf8().constData());
        lxw_worksheet* sheet = workbook_add_worksheet(book, "Клиенты");
        for (int r = 0; r < rows; ++r) {
            worksheet_write_string(sheet, static_cast<lxw_row_t>(r), 0,
                                   QStringLiteral("user%1@example.com").arg(r).toUtf8().constData(), nullptr);
            worksheet_write_string(sheet, static_cast<lxw_row_t>(r), 1,
                                   QStringLiteral("Имя %1").arg(r).toUtf8().constData(), nullptr);
        }
        EXPECT_EQ(workbook_close(book), LXW_NO_ERROR);
        return path;
    }
    QByteArray x =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\">"
        "<office:body><office:spreadsheet><table:table table:name=\"Клиенты\">";
    // A single arg call fills both places marked %1, so the address and the name in a row carry
    // the same number.
    for (int r = 0; r < rows; ++r)
        x += QStringLiteral("<table:table-row><table:table-cell office:value-type=\"string\"><text:p>user%1@example.com"
                            "</text:p></table:table-cell><table:table-cell office:value-type=\"string\"><text:p>Имя %1"
                            "</text:p></table:table-cell></table:table-row>")
                 .arg(r)
                 .toUtf8();
    x += "</table:table></office:spreadsheet></office:body></office:document-content>";
    return writeFile(path, testing_support::odsFile(x));
}

// A cancel reaches the library's reading (on its own thread for the
// import) as an exception out of its callbacks: the import comes back with
// nothing written, and the same file imports whole afterwards.
TEST_P(SpreadsheetTest, ACancelStopsTheReadingAndLeavesTheGroupAsItWas) {
    constexpr int kRows = 20000;
    // Replaces the one-byte size from SetUp, which would make a piece of each of the 20,000 rows.
    if (GetParam().pieced) setSpreadsheetPieceSizes(0, 16 * 1024);  // some hundred pieces
    const QString path = writeLongSheet(dir.filePath(QStringLiteral("long.") + suffix()), kRows);
    for (const char* email : {"a@a.ru", "b@b.ru"}) insertContact(kFirstContactTable, QString::fromLatin1(email));

    // The analysis, at its first progress step.
    EXPECT_THROW(analyseImportFile(path, [](qint64, qint64) { return false; }), ImportCancelled);
    // A full analysis of the same file right after the cancelled one, which must not have left
    // anything in its way.
    const ImportAnalysis analysis = analyseImportFile(path);
    // The limits below are fractions of kRows, so a short reading ends the test here.
    ASSERT_EQ(analysis.reading.rows, kRows);
    const ImportOptions options = ImportDialogState(analysis).options();

    struct Case {
        const char* name;
        qint64 stopAt;  // the first progress step at or after these rows says stop
    };
    // With 0 the very first progress call says stop. With 10,000 the calls go on until one reports
    // at least that many rows, so the cancel falls while rows are still flowing.
    for (const Case& c : {Case{"first step", 0}, Case{"middle", kRows / 2}}) {
        SCOPED_TRACE(c.name);
        // Starts below zero, so the "first step" case fails if the progress function was never
        // called.
        qint64 lastDone = -1;
        EXPECT_THROW(importContacts(db(), kFirstContactTable, path, options,
                                    [&](qint64 done, qint64) {
                                        lastDone = done;
                                        return done < c.stopAt;
                                    }),
                     ImportCancelled);
        // Both limits matter: the stop came no earlier than asked, and before the last row, so the
        // reading was really cut short and had not simply finished.
        EXPECT_GE(lastDone, c.stopAt);
        EXPECT_LT(lastDone, kRows);
        EXPECT_EQ(column("Email"), QStringList({"a@a.ru", "b@b.ru"}));
    }

    // The same options have now been through two cancelled imports, so a cancel must not use up
    // what they refer to.
    const ImportOutcome outcome = importContacts(db(), kFirstContactTable, path, options);
    EXPECT_EQ(outcome.rowsAdded, kRows);
}

// A row's consumer that fails ends the reading thread too; its error comes
// back to the caller, and a stop from the consumer ends the reading early.
TEST_P(SpreadsheetTest, TheConsumersStopOrFailureEndsTheReadingThread) {
    if (GetParam().pieced) setSpreadsheetPieceSizes(0, 16 * 1024);  // some hundred pieces
    const QString path = writeLongSheet(dir.filePath(QStringLiteral("long.") + suffix()), 20000);
    const ImportAnalysis analysis = analyseImportFile(path);
    const ImportReading& r = analysis.reading;
    qint64 seen = 0;
    // The sheet's width, row count and details are taken from the analysis. The consumer accepts
    // 1,499 rows and answers false on the 1,500th, which makes the whole call return false.
    EXPECT_FALSE(forEachSpreadsheetRow(path, 0, r.columns, r.rows, r.details,
                                       [&](const std::vector<QStringView>& fields) {
                                           EXPECT_EQ(fields.size(), 2u);
                                           return ++seen < 1500;
                                       }));
    // An exact count: after the answer false not one more row may reach the consumer, even if the
    // reading had already gone further.
    EXPECT_EQ(seen, 1500);
    seen = 0;
    // The consumer throws on its 3,000th row. The caller must get that same type of error, and the
    // count again shows that no row was delivered afterwards.
    EXPECT_THROW(forEachSpreadsheetRow(path, 0, r.columns, r.rows, r.details,
                                       [&](const std::vector<QStringView>& fields) {
                                           if (++seen == 3000) throw AppError(QStringLiteral("disk full"));  // notr
                                           return fields.size() == 2;
                                       }),
                 AppError);
    EXPECT_EQ(seen, 3000);
}

// An .ods file's strings are let go a few MB at a time once their row is
// read: rows past several MB of text and the preview's first rows keep
// their own texts, in the analysis and in the import's rows.
TEST_P(SpreadsheetTest, AnOdsSheetWithMoreTextThanIsKeptReadsEveryRowAsWritten) {
    if (suffix() != QLatin1String("ods")) GTEST_SKIP() << "the .ods reading only";
    // With about 1,400 bytes of name in a row, 3,000 rows come to some 4.2 million bytes of text.
    constexpr int kRows = 3000;
    const QString filler = QString(700, QChar(0x0416));  // "Ж": 1,400 bytes of UTF-8 a cell
    QByteArray x =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\">"
        "<office:body><office:spreadsheet><table:table table:name=\"Клиенты\">";
    QList<QStringList> expected;
    // Adds a row to the XML and to the expected list in one step, so the two cannot drift apart.
    auto row = [&](const QString& email, const QString& name) {
        x += "<table:table-row>";
        for (const QString& v : {email, name})
            x += QStringLiteral("<table:table-cell office:value-type=\"string\"><text:p>%1</text:p></table:table-cell>")
                     .arg(v)
                     .toUtf8();
        x += "</table:table-row>";
        expected.append({email, name});
    };
    // The row number closes each long name, so a text mixed up with another row's differs from the
    // expected one even though the filler is the same.
    for (int r = 0; r < kRows; ++r)
        row(QStringLiteral("user%1@example.com").arg(r), QStringLiteral("%1 %2").arg(filler).arg(r));
    x += "</table:table></office:spreadsheet></office:body></office:document-content>";
    const QString path = writeFile(dir.filePath(QStringLiteral("wide.ods")), testing_support::odsFile(x));

    const std::vector<SpreadsheetSheet> sheets = readSpreadsheetSheets(path, 3);
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].rows, expected.size());
    // The preview rows are the first ones read and are compared after the whole sheet has gone by,
    // so they must own their texts.
    EXPECT_EQ(sheets[0].preview, expected.mid(0, 3));
    QList<QStringList> read;
    EXPECT_TRUE(forEachSpreadsheetRow(path, 0, sheets[0].columns, sheets[0].rows, sheets[0].details,
                                      [&](const std::vector<QStringView>& fields) {
                                          QStringList r;
                                          // The fields are views into text the reader may let go
                                          // once the row is done, so they are copied before the
                                          // callback returns.
                                          for (const QStringView f : fields) r << f.toString();
                                          read << r;
                                          return true;
                                      }));
    // Equal sizes are a precondition for the indexed comparison below, which stops at the first
    // wrong row so as not to print thousands of long texts.
    ASSERT_EQ(read.size(), expected.size());
    for (qsizetype i = 0; i < read.size(); ++i) ASSERT_EQ(read[i], expected[i]) << "row " << i;
}

// An .ods file's rows in pieces, cut after any row, are the rows of the
// whole file's reading: repeated rows counted across the cuts, markup the
// cutting must pass over, and the structures it does not cut (read whole).
TEST_P(SpreadsheetTest, AnOdsFileInPiecesReadsAsTheWholeFile) {
    if (suffix() != QLatin1String("ods") || !GetParam().pieced) GTEST_SKIP() << "the .ods pieces only";
    // The table namespace is bound to the prefix t in these files, so the cutting has to go by the
    // declared namespace and not by the usual "table:" spelling.
    auto cell = [](const char* s) {
        return QByteArray("<t:table-cell office:value-type=\"string\"><text:p>") + s + "</text:p></t:table-cell>";
    };
    auto row = [&](const char* a, const char* b) { return "<t:table-row>" + cell(a) + cell(b) + "</t:table-row>"; };
    const QByteArray blank3 = "<t:table-row t:number-rows-repeated=\"3\"><t:table-cell/></t:table-row>";
    // Single quotes, blanks around the equals sign and a blank before the bracket are all valid
    // XML, and the repeat count must still be found.
    const QByteArray shown2 = "<t:table-row t:number-rows-repeated = '2' >" + cell("twice@example.com") +
                              cell("Дважды") + "</t:table-row>";
    // A closing bracket inside an attribute value does not end the tag, and an escaped end tag in
    // the text does not end the row. A cut at either would split the row.
    const QByteArray tricky = "<t:table-row t:style-name=\"ro>1\">" + cell("a@b.ru") +
                              cell("&lt;/t:table-row&gt; &amp; &gt;") + "</t:table-row>";
    struct Case {
        const char* name;
        QByteArray rows;
    };
    // In "repeated rows" the contacts span eight rows (1 + 3 + 1 + 2 + 1), five of them with
    // cells, and a huge blank run follows. A piece that counted a repeated element as one row
    // would shift those after it.
    const std::vector<Case> cases = {
        {"plain", row("anna@example.com", "Анна") + row("oleg@example.com", "Олег")},
        {"repeated rows", row("a@a.ru", "А") + blank3 + row("b@b.ru", "Б") + shown2 + row("c@c.ru", "В") +
                              "<t:table-row t:number-rows-repeated=\"1048000\"><t:table-cell/></t:table-row>"},
        {"markup to pass over", tricky + "\n  <t:table-row/>\n" + row("x@x.ru", "Икс")},
        {"a row group (not cut)", row("a@a.ru", "А") + "<t:table-row-group>" + row("b@b.ru", "Б") +
                                      "</t:table-row-group>" + row("c@c.ru", "В")},
        {"header rows (not cut)", "<t:table-header-rows>" + row("Имя", "E-mail") + "</t:table-header-rows>" +
                                      row("a@a.ru", "А")},
        {"a comment (not cut)", row("a@a.ru", "А") + "<!-- x -->" + row("b@b.ru", "Б")},
        {"after the rows", row("a@a.ru", "А") + "\n " + row("b@b.ru", "Б") + "\n <t:named-expressions/>\n"},
    };
    // What one reading of a file gives, with an entry per sheet in each list, so that two readings
    // can be compared field by field.
    struct Read {
        QStringList names;
        QList<qint64> rows;
        QList<QList<QStringList>> previews, all;
    };
    auto readAll = [](const QString& path) {
        Read r;
        for (const SpreadsheetSheet& sheet : readSpreadsheetSheets(path, 3)) {
            r.names << sheet.name;
            r.rows << sheet.rows;
            r.previews << sheet.preview;
            QList<QStringList> rows;
            // The sheet's index is the number of names so far less one, as its own name was
            // appended just above.
            forEachSpreadsheetRow(path, static_cast<int>(r.names.size() - 1), sheet.columns, sheet.rows, sheet.details,
                                  [&](const std::vector<QStringView>& fields) {
                                      QStringList f;
                                      for (const QStringView v : fields) f << v.toString();
                                      rows << f;
                                      return true;
                                  });
            r.all << rows;
        }
        return r;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray x =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
            "xmlns:t=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
            "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\">"
            "<office:body><office:spreadsheet><t:table t:name=\"Первый\"><t:table-column/>";
        // A plain second sheet follows in each case, so the reading must also find its way from
        // the end of the first table, cut or not, into the next.
        x += c.rows + "</t:table><t:table t:name=\"Второй\">";
        x += row("second@example.com", "Второй") + row("z@z.ru", "Зет");
        x += "</t:table></office:spreadsheet></office:body></office:document-content>";
        const QString path = writeFile(dir.filePath(QStringLiteral("cut.ods")), testing_support::odsFile(x));
        // The limit of 2^40 bytes is far above the size of these files, so nothing is cut. The
        // braces make the shift run in size_t, as an int would overflow.
        setSpreadsheetPieceSizes(size_t{1} << 40, 1);  // read whole
        const Read whole = readAll(path);
        setSpreadsheetPieceSizes(0, 1);  // a piece after every row
        const Read pieces = readAll(path);
        // The uncut reading is checked first because it is the yardstick: two readings that both
        // found nothing would otherwise agree.
        ASSERT_EQ(whole.names, QStringList({"Первый", "Второй"}));
        EXPECT_EQ(pieces.names, whole.names);
        EXPECT_EQ(pieces.rows, whole.rows);
        EXPECT_EQ(pieces.previews, whole.previews);
        EXPECT_EQ(pieces.all, whole.all);
    }
}

// Three combinations for each format: plain, cut into pieces, and without the temporary file. The
// suffixes give distinct names such as ods_pieced or xlsx_read_twice, built from letters and
// underscores because gtest accepts only alphanumerics and underscores there.
INSTANTIATE_TEST_SUITE_P(Formats, SpreadsheetTest,
                         testing::Values(Reading{"xlsx", false, true}, Reading{"xlsx", true, true},
                                         Reading{"xlsx", false, false}, Reading{"ods", false, true},
                                         Reading{"ods", true, true}, Reading{"ods", false, false}),
                         [](const testing::TestParamInfo<Reading>& info) {
                             return std::string(info.param.suffix) + (info.param.pieced ? "_pieced" : "") +
                                    (info.param.spooled ? "" : "_read_twice");
                         });

}  // namespace
}  // namespace tarnwick
