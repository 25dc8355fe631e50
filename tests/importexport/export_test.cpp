/*
 * Follows exported contacts from single values up to finished CSV files and workbooks. The first
 * tests call the text helpers alone: quoting, the apostrophe before formulas, cutting, column
 * order and sheet names. The later ones export rows of a test database through a ContactCursor and
 * check the result by reading the file, importing it again or unzipping the workbook. The workbook
 * test needs an unzip program that can be started by name.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "contacts/contact_cursor.h"
#include "contacts/schema.h"
#include "support/contact_db_fixture.h"
#include "importexport/csv_export.h"
#include "importexport/csv_import.h"
#include "importexport/xlsx_export.h"

namespace tarnwick {
namespace {

using testing_contacts::ContactDbTest;

TEST(ExportText, CsvValueQuotesCommasQuotesAndLineBreaks) {
    // A comma, a quote, CR or LF makes the value quoted, with inner quotes doubled. A semicolon or
    // leading blanks do not, since the export separates with commas.
    const std::pair<const char*, const char*> cases[] = {
        {"Ivan", "Ivan"},
        {"Ivanov, Ivan", "\"Ivanov, Ivan\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"line one\nline two", "\"line one\nline two\""},
        {"line one\r\nline two", "\"line one\r\nline two\""},
        {"ends with CR\r", "\"ends with CR\r\""},
        {";", ";"},
        {"  leading", "  leading"},
        {"", ""},
    };
    for (const auto& [value, written] : cases) EXPECT_EQ(csvValue(QString::fromUtf8(value)), QString::fromUtf8(written));
}

// A cell a spreadsheet would run as a formula is kept as text by an
// apostrophe, and the import's reading takes exactly that apostrophe away.
TEST(ExportText, FormulaCellsGetAnApostropheThatTheImportTakesAway) {
    // Only the first character counts, so "a=b" is left alone. "'=already" gets a second
    // apostrophe, because the import takes one away and would otherwise return "=already".
    // "'plain" needs none: the import strips an apostrophe only in front of a formula character.
    const std::pair<const char*, const char*> cases[] = {
        {"=HYPERLINK(\"http://x\",\"Click\")", "'=HYPERLINK(\"http://x\",\"Click\")"},
        {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
        {"\tTab", "'\tTab"},
        {"\rCR", "'\rCR"},
        {"'=already", "''=already"},  // a value that looks neutralised stays itself
        {"'plain", "'plain"},
        {"a=b", "a=b"},
        {"", ""},
    };
    for (const auto& [value, cell] : cases) {
        const QString text = QString::fromUtf8(value);
        EXPECT_EQ(neutraliseCsvCell(text), QString::fromUtf8(cell)) << value;
        EXPECT_EQ(restoreCsvCell(neutraliseCsvCell(text)).toString(), text) << value;
    }
    // A foreign file's formula is taken as it stands: only our apostrophe goes.
    EXPECT_EQ(restoreCsvCell(u"=1+1").toString(), QStringLiteral("=1+1"));
    // The apostrophe is added before the quoting, so it stands inside the quotes and is still the
    // first character once a reader has removed them.
    EXPECT_EQ(csvValue(QStringLiteral("=A1,B1")), QStringLiteral("\"'=A1,B1\""));
}

TEST(ExportText, OverlongSpreadsheetTextIsCutWithAnEllipsis) {
    // A text of exactly the limit passes uncut; the ellipsis of a longer one counts towards the
    // limit.
    EXPECT_EQ(spreadsheetCellText(QString(kMaxCellText, u'x')), QString(kMaxCellText, u'x'));
    const QString cut = spreadsheetCellText(QString(40000, u'x'));
    EXPECT_EQ(cut.size(), kMaxCellText);
    EXPECT_TRUE(cut.endsWith(QChar(0x2026)));
    // Never half a surrogate pair before the ellipsis.
    QString pairs;
    while (pairs.size() < 40000) pairs += QString::fromUtf8("\xF0\x9F\x98\x80");
    // Each emoji takes two QChars, so the cut may have to give up one more to keep a pair whole.
    // The length is therefore only bounded here, not exact as above.
    const QString pairCut = spreadsheetCellText(pairs);
    EXPECT_LE(pairCut.size(), kMaxCellText);
    EXPECT_FALSE(pairCut[pairCut.size() - 2].isHighSurrogate());
}

TEST(ExportText, TheFormatFollowsTheExtensionWithCsvForAnyOther) {
    struct Case {
        const char* path;
        const char* extension;
    };
    // Case does not matter in the extension, a dot in a folder name does not mislead the choice,
    // and a bare "xlsx" without a dot is a name, not an extension.
    for (const Case& c : {Case{"report.csv", "csv"}, Case{"report.XLSX", "xlsx"}, Case{"/tmp/a.b/report.xlsx", "xlsx"},
                          Case{"report.txt", "csv"}, Case{"xlsx", "csv"}}) {
        EXPECT_EQ(exportFormatFor(QString::fromUtf8(c.path)).extension, QString::fromUtf8(c.extension)) << c.path;
    }
}

TEST(ExportText, DataColumnsComeFirstWithHeadingsWithoutLetters) {
    // Indexes start with Email at 0, so 6 is SentDate and 9 is SendError. The order of choosing is
    // dropped: {6, 1, 0} comes out as 0, 1, 6, the address and fields before the sending columns.
    const ColumnList list = buildDefaultColumns();  // Email, Field0..Field4, SentDate, SentTime, Sent, SendError
    EXPECT_EQ(exportColumnOrder(list, {6, 1, 0}), (QList<int>{0, 1, 6}));
    EXPECT_EQ(exportColumnOrder(list, {9, 8, 2}), (QList<int>{2, 8, 9}));
    EXPECT_EQ(exportHeading(list[0]), QStringLiteral("E-mail"));
    EXPECT_EQ(exportHeading(list[6]), QStringLiteral("Дата отправки"));
    // The column letters and dash in front of the title are cut off, leaving only the title for
    // the heading.
    EXPECT_EQ(exportHeading({QStringLiteral("Field30"), QStringLiteral("AE - Город")}), QStringLiteral("Город"));
    EXPECT_EQ(exportCsvMenuText(true), QStringLiteral("Экспорт видимых в CSV..."));
    EXPECT_EQ(exportSpreadsheetMenuText(false), QStringLiteral("Экспорт всех в MS Excel..."));
}

TEST(ExportText, SheetNamesTheSpreadsheetAccepts) {
    // Characters a sheet name may not hold turn into underscores, as do a tab and an apostrophe at
    // either end. Names are cut to 31 characters, the spreadsheet's limit, and an empty group name
    // falls back to Sheet1.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Группа 1"), QStringLiteral("Группа 1")},
        {QStringLiteral("a[b]c:d*e?f/g\\h"), QStringLiteral("a_b_c_d_e_f_g_h")},
        {QStringLiteral("'quoted'"), QStringLiteral("_quoted_")},
        {QString(40, QChar(u'я')), QString(31, QChar(u'я'))},
        {QString(), QStringLiteral("Sheet1")},
        {QStringLiteral("tab\there"), QStringLiteral("tab_here")},
    };
    for (const auto& [group, sheet] : cases) EXPECT_EQ(sanitiseSheetName(group), sheet) << group.toStdString();
}

// Gives each test three contacts and an open cursor over them. They cover a comma, a quote, a
// formula, leading zeros, Cyrillic and an empty field, and only the second has been sent, so
// filters and date columns meet both kinds of row.
class ExportTest : public ContactDbTest {
protected:
    void SetUp() override {
        ContactDbTest::SetUp();
        // A fatal failure in the base set-up only returns from that function, so without this
        // check the inserts below would still run.
        if (HasFatalFailure()) return;
        insertContact(kFirstContactTable, QStringLiteral("a@example.com"), QStringLiteral("Ivanov, Ivan"), QStringLiteral("007"));
        // The returned ID lets the UPDATE mark just this contact as sent.
        const qint64 sent = insertContact(kFirstContactTable, QStringLiteral("b@example.com"), QStringLiteral("=1+1"),
                                          QStringLiteral("say \"hi\""));
        db().exec(QStringLiteral("UPDATE Customers SET Sent = 1, SentDate = '2024-03-05', SentTime = '14:07:09' "
                                 "WHERE ID = %1")
                      .arg(sent));
        insertContact(kFirstContactTable, QStringLiteral("c@example.com"), QStringLiteral("Семён"));
        view = std::make_unique<ContactCursor>(db(), 2);
        view->open(kFirstContactTable);
    }
    // A file that cannot be opened reads as empty text, so a missing export shows up as a failed
    // comparison.
    QString read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    std::unique_ptr<ContactCursor> view;
    ColumnList list = buildDefaultColumns();
    QTemporaryDir dir;
};

TEST_F(ExportTest, CsvHoldsTheViewsRowsInUtf8WithCrLf) {
    // The same fixed locale goes to the export and into the expected date and time, so the
    // regional settings of the machine do not matter.
    const QLocale c(QLocale::C);
    view->setFilter({QStringLiteral("Sent = ?"), {0}});
    QString error;
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    // The columns are chosen as 6, 2, 0, 1 but written with the address first and the date last.
    // 007 keeps its zeros, and an unsent contact ends in an empty date.
    ASSERT_TRUE(exportToCsv(*view, list, {6, 2, 0, 1}, path, &error, {}, c));
    EXPECT_EQ(read(path), QStringLiteral("E-mail,Имя,Поле 1,Дата отправки\r\n"
                                         "a@example.com,\"Ivanov, Ivan\",007,\r\n"
                                         "c@example.com,Семён,,\r\n"));
    view->setFilter({});
    ASSERT_TRUE(exportToCsv(*view, list, {0, 6, 7, 8}, path, &error, {}, c));
    EXPECT_EQ(read(path).split(QStringLiteral("\r\n")).at(2),
              QStringLiteral("b@example.com,%1,%2,1")
                  .arg(c.toString(QDate(2024, 3, 5), QLocale::ShortFormat), c.toString(QTime(14, 7, 9), QLocale::LongFormat)));
    // No column chosen: an empty heading line and one empty line per contact.
    ASSERT_TRUE(exportToCsv(*view, list, {}, path, &error, {}, c));
    EXPECT_EQ(read(path), QStringLiteral("\r\n\r\n\r\n\r\n"));
}

// A value with a line break stays one field of one row when read back.
TEST_F(ExportTest, ValueWithALineBreakStaysInItsRow) {
    // SQLite's char(13, 10) puts a CR LF inside the value. This contact is the last in the file,
    // so the end of the text shows its whole row.
    db().exec(QStringLiteral("UPDATE Customers SET Field0 = 'Street 1' || char(13, 10) || 'Flat 2' WHERE Email = 'c@example.com'"));
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    QString error;
    ASSERT_TRUE(exportToCsv(*view, list, {0, 1}, path, &error));
    EXPECT_TRUE(read(path).endsWith(QStringLiteral("c@example.com,\"Street 1\r\nFlat 2\"\r\n")));
}

// A cancel leaves no file that looks like a whole export, and says it was cancelled.
TEST_F(ExportTest, CancelledCsvExportRemovesItsFileAndSaysSo) {
    for (int i = 0; i < 2500; ++i) insertContact(kFirstContactTable, QStringLiteral("m%1@example.com").arg(i));
    // The contacts were inserted past the open cursor, so it is refreshed to take them in: 2503
    // rows, enough for the export to be stopped on the way.
    view->refresh();
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    QString error;
    qint64 asked = 0;
    EXPECT_FALSE(exportToCsv(*view, list, {0, 1}, path, &error, [&](qint64 done, qint64) {
        asked = done;
        return done < 2000;
    }));
    // The callback first refuses at 2000. That this is also the last count it saw shows that it is
    // not called again after a refusal.
    EXPECT_EQ(asked, 2000);
    // A cancel and a failed write both return false, so only the error text tells them apart.
    EXPECT_EQ(error, kExportCancelled);
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(ExportTest, CsvWriteFailureIsReported) {
    QString error;
    // The folder does not exist, so the file cannot be created. The CSV export reports this by its
    // result and error text.
    EXPECT_FALSE(exportToCsv(*view, list, {0}, dir.filePath(QStringLiteral("no/such/folder.csv")), &error));
    EXPECT_EQ(error, QStringLiteral("Ошибка при записи в файл."));
}

// Values from a sign-up form go out as text and come back in unchanged.
TEST_F(ExportTest, HostileCellsAreNeutralisedAndReimportUnchanged) {
    const QStringList hostile = {QStringLiteral("=HYPERLINK(\"http://evil.example/\",\"Click\")"),
                                 QStringLiteral("+cmd|' /C calc'!A0"), QStringLiteral("-1+1"),
                                 QStringLiteral("@SUM(1+1)*cmd|' /C calc'!A0")};
    // The fixture's own contacts go, so that the file holds the heading and the four rows below
    // and nothing else.
    db().exec(QStringLiteral("DELETE FROM Customers"));
    for (int i = 0; i < hostile.size(); ++i)
        insertContact(kFirstContactTable, QStringLiteral("h%1@example.com").arg(i), hostile[i], hostile[3 - i]);
    view->refresh();
    const QString path = dir.filePath(QStringLiteral("hostile.csv"));
    QString error;
    ASSERT_TRUE(exportToCsv(*view, list, {0, 1, 2}, path, &error)) << error.toStdString();
    // Cutting at CR LF works because none of these values holds a line break. The empty piece
    // after the last line end is skipped, which leaves five lines.
    const QStringList lines = read(path).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5);
    // The second field is quoted for its commas and quotes. The third comes from the other end of
    // the list, as the two columns hold the values in opposite order, and needs only the
    // apostrophe.
    EXPECT_EQ(lines[1], QStringLiteral("h0@example.com,\"'=HYPERLINK(\"\"http://evil.example/\"\",\"\"Click\"\")\","
                                       "'@SUM(1+1)*cmd|' /C calc'!A0"));
    for (int i = 1; i < lines.size(); ++i) {
        // No cell of the file begins with a formula character.
        for (const QString& cell : lines[i].split(QLatin1Char(','))) {
            // The opening quote of a field is not part of its value, so the character after it is
            // the one to check. The plain split also cuts quoted fields at their inner commas,
            // which merely adds pieces to check.
            const QString bare = cell.startsWith(u'"') ? cell.mid(1) : cell;
            EXPECT_FALSE(bare.startsWith(u'=') || bare.startsWith(u'+') || bare.startsWith(u'-') ||
                         bare.startsWith(u'@'))
                << cell.toStdString();
        }
    }

    view->close();
    ImportOptions options;
    // The first line holds headings, so the five lines of the file must give four added contacts.
    options.header = true;
    options.emailColumn = 0;
    options.nameColumn = 1;
    const ImportOutcome outcome = importContacts(db(), kFirstContactTable, path, options);
    EXPECT_EQ(outcome.rowsAdded, 4);
    // The options name only the address and name columns, yet the third column must arrive in
    // Field1. Ordering by address gives h0 to h3, the order of the list.
    Statement q = db().prepare(QStringLiteral("SELECT Field0, Field1 FROM Customers ORDER BY Email"));
    for (int i = 0; i < hostile.size(); ++i) {
        ASSERT_TRUE(q.step());
        EXPECT_EQ(q.text(0), hostile[i]);
        EXPECT_EQ(q.text(1), hostile[3 - i]);
    }
}

// A failed spreadsheet export leaves no folder with contacts in the temporary folder.
TEST_F(ExportTest, FailedSpreadsheetExportLeavesNoTemporaryFile) {
    // A temporary folder of its own: other tests export at the same time.
    QTemporaryDir temp;
    const QByteArray oldTemp = qgetenv("TMPDIR");
    // On Unix QDir::tempPath() follows TMPDIR, so both the export and the count below look into
    // this test's own folder.
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    auto exportFolders = [] {
        return QDir(QDir::tempPath()).entryList({QStringLiteral("tarnwick-export-*")}, QDir::Dirs).size();
    };
    const qsizetype before = exportFolders();
    // The write fails when the progress step after the thousandth row throws.
    for (int i = 0; i < 1000; ++i) insertContact(kFirstContactTable, QStringLiteral("m%1@example.com").arg(i));
    // The exception must come through to the caller, and the export's folder must be gone by then.
    // The empty argument before the progress callback is the one that would open the file.
    EXPECT_THROW(exportToSpreadsheet(*view, list, {0, 1}, QStringLiteral("G"), {},
                                     [](qint64, qint64) -> bool { throw std::runtime_error("disk full"); }),
                 std::runtime_error);
    EXPECT_EQ(exportFolders(), before);
    // A null value means TMPDIR was not set at all, which differs from set but empty. It has to be
    // put back, since the folder it names now is deleted when the test ends.
    if (oldTemp.isNull()) qunsetenv("TMPDIR");
    else qputenv("TMPDIR", oldTemp);
}

// Returns one member of the archive as text, which unzip -p writes to its standard output. If the
// program does not start or takes over 30 seconds the result is empty, and the checks on the
// content fail.
QString unzip(const QString& archive, const QString& member) {
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), archive, member});
    if (!unzip.waitForFinished(30000)) return {};
    return QString::fromUtf8(unzip.readAllStandardOutput());
}

// The text of each cell of the sheet by reference ("A1"), whatever its form.
QMap<QString, QString> sheetCells(const QString& sheetXml, QMap<QString, QString>* styles, QMap<QString, QString>* types) {
    QMap<QString, QString> cells;
    // The groups are the cell's reference, its remaining attributes and its content.
    static const QRegularExpression cell(QStringLiteral("<c r=\"([A-Z]+[0-9]+)\"([^>]*)>(.*?)</c>"));
    static const QRegularExpression attr(QStringLiteral("(\\w+)=\"([^\"]*)\""));
    // Text written inline stands in a t element and a number in a v element. What is captured
    // stays as it is in the XML, with entities undecoded.
    static const QRegularExpression text(QStringLiteral("<(?:t|v)[^>]*>(.*?)</(?:t|v)>"));
    for (auto m = cell.globalMatch(sheetXml); m.hasNext();) {
        const auto c = m.next();
        for (auto a = attr.globalMatch(c.captured(2)); a.hasNext();) {
            const auto at = a.next();
            // s is the number of the cell's format and t its type. A cell without t gets no entry
            // in types, which is how the caller recognises a plain number.
            if (at.captured(1) == QStringLiteral("s")) styles->insert(c.captured(1), at.captured(2));
            if (at.captured(1) == QStringLiteral("t")) types->insert(c.captured(1), at.captured(2));
        }
        // Runs after the attributes, so for a formula cell this mark replaces the type stored from
        // t.
        if (c.captured(3).contains(QStringLiteral("<f>"))) types->insert(c.captured(1), QStringLiteral("formula"));
        cells.insert(c.captured(1), text.match(c.captured(3)).captured(1));
    }
    return cells;
}

TEST_F(ExportTest, SpreadsheetReadsBackWithSheetNameBoldHeadingsAndStringCells) {
    QString opened;
    const QString path = exportToSpreadsheet(*view, list, {0, 1, 2, 6, 8}, QStringLiteral("VIP: клиенты/2024"),
                                             [&](const QString& p) {
                                                 opened = p;
                                                 return true;
                                             });
    // The callback that opens the workbook must be handed the same path that the function returns.
    ASSERT_EQ(opened, path);
    ASSERT_TRUE(QFile::exists(path));

    const QString workbook = unzip(path, QStringLiteral("xl/workbook.xml"));
    EXPECT_TRUE(workbook.contains(QStringLiteral("<sheet name=\"VIP_ клиенты_2024\""))) << workbook.toStdString();
    EXPECT_EQ(workbook.count(QStringLiteral("<sheet ")), 1);

    QMap<QString, QString> styles, types;
    const QMap<QString, QString> cells = sheetCells(unzip(path, QStringLiteral("xl/worksheets/sheet1.xml")), &styles, &types);
    // Row 1 holds the headings and rows 2 to 4 the contacts a, b and c. The chosen columns 0, 1,
    // 2, 6 and 8 become A to E, so Sent stands in E.
    const std::pair<const char*, QString> expected[] = {
        {"A1", QStringLiteral("E-mail")}, {"B1", QStringLiteral("Имя")},  {"C1", QStringLiteral("Поле 1")},
        {"D1", QStringLiteral("Дата отправки")}, {"E1", QStringLiteral("Отправлено частей")},
        {"A2", QStringLiteral("a@example.com")}, {"B2", QStringLiteral("Ivanov, Ivan")}, {"C2", QStringLiteral("007")},
        {"B3", QStringLiteral("=1+1")},          {"C3", QStringLiteral("say \"hi\"")},
        {"E3", QStringLiteral("1")},             {"B4", QStringLiteral("Семён")},
    };
    for (const auto& [ref, value] : expected) EXPECT_EQ(cells.value(QString::fromLatin1(ref)), value) << ref;
    EXPECT_FALSE(cells.contains(QStringLiteral("D2")));  // never mailed: an empty date cell
    EXPECT_NE(types.value(QStringLiteral("B3")), QStringLiteral("formula"));
    EXPECT_NE(types.value(QStringLiteral("B3")), QString());  // a string, not a number or formula
    // 007 must carry a type as well: stored as a number it would lose its zeros.
    EXPECT_NE(types.value(QStringLiteral("C2")), QString());

    // The date is a real date shown as dd.mm.yyyy: 5 March 2024 is serial 45356.
    EXPECT_EQ(cells.value(QStringLiteral("D3")).toDouble(), 45356.0);
    const QString stylesXml = unzip(path, QStringLiteral("xl/styles.xml"));
    EXPECT_TRUE(stylesXml.contains(QStringLiteral("formatCode=\"dd.mm.yyyy\"")));

    // Heading cells use a format whose font is bold; data cells do not.
    static const QRegularExpression fonts(QStringLiteral("<fonts[^>]*>(.*?)</fonts>"),
                                          QRegularExpression::DotMatchesEverythingOption);
    // Only the cellXfs block is searched for formats, because cellStyleXfs has xf entries too and
    // they would shift the numbering that cells refer to.
    static const QRegularExpression xfs(QStringLiteral("<cellXfs[^>]*>(.*?)</cellXfs>"),
                                        QRegularExpression::DotMatchesEverythingOption);
    // An empty font element is matched as well, so that it keeps its place and later fonts keep
    // their index.
    static const QRegularExpression font(QStringLiteral("<font>.*?</font>|<font/>"), QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression xf(QStringLiteral("<xf [^>]*fontId=\"(\\d+)\""));
    QStringList fontList, xfFonts;
    for (auto m = font.globalMatch(fonts.match(stylesXml).captured(1)); m.hasNext();) fontList << m.next().captured(0);
    for (auto m = xf.globalMatch(xfs.match(stylesXml).captured(1)); m.hasNext();) xfFonts << m.next().captured(1);
    // Takes two steps: the cell's style number picks an entry of cellXfs, and the fontId there
    // picks the font. A cell without a style uses number 0, the default format.
    auto isBold = [&](const QString& ref) {
        const int style = styles.value(ref, QStringLiteral("0")).toInt();
        return fontList.value(xfFonts.value(style).toInt()).contains(QStringLiteral("<b/>"));
    };
    for (const char* ref : {"A1", "B1", "C1", "D1", "E1"}) EXPECT_TRUE(isBold(QString::fromLatin1(ref))) << ref;
    for (const char* ref : {"A2", "B3", "E3"}) EXPECT_FALSE(isBold(QString::fromLatin1(ref))) << ref;
    // A successful export keeps its file, as checked above, so the test deletes it itself.
    QFile::remove(path);
}

}  // namespace
}  // namespace tarnwick
