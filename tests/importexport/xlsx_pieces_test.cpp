/*
 * Checks the reading of a workbook in pieces against the reading of it whole. Small workbooks are
 * put together by hand, with sheet XML that a test can damage, and part takes a single part out of
 * an archive again. The first test opens XlsxPieces itself and looks at the skeleton and the
 * pieces; the other two go through readSpreadsheetSheets, where setSpreadsheetPieceSizes decides
 * which way is taken. Those sizes outlast the call, so a test sets them before it reads and the
 * fixture puts them back afterwards.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <orcus/zip_archive.hpp>
#include <orcus/zip_archive_stream.hpp>

#include <string>
#include <vector>

#include "base/errors.h"
#include "importexport/spreadsheet_reader.h"
#include "importexport/xlsx_pieces.h"
#include "support/zip_writer.h"

// Readable failures: gtest would print a QString as its UTF-16 units.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace tarnwick {
namespace {

// A workbook of one sheet written by hand: the sheet's XML as a test needs
// it, its cells the strings of the string part.
const char* const kStrings[] = {"E-mail", "Имя", "ivan@example.com", "Иван", "petr@example.com", "Пётр &amp; сын"};

// Makes the smallest package these tests need: content types, the relationships that lead from the
// package to the workbook and on to sheet and strings, and those parts themselves. The rows go
// into sheetData unchanged and unchecked, which is what lets a test hand in damaged XML. The
// dimension A1:B4 is fixed and does not follow the rows.
QByteArray workbook(const QByteArray& rows) {
    const QByteArray main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const QByteArray rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const QByteArray type = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
    // The count is written out as 6 and must agree with kStrings; the first test also searches for
    // this very text to find where the strings begin.
    QByteArray strings = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sst xmlns=\"" + main + "\" count=\"6\">";
    // The strings go in without escaping, so kStrings has to hold them as XML: "&amp;" there is
    // read back as "&".
    for (const char* s : kStrings) strings += QByteArray("<si><t>") + s + "</t></si>";
    strings += "</sst>";
    return testing_support::zipStored({
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" + type + "sheet.main+xml\"/>"
         "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"" + type + "worksheet+xml\"/>"
         "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"" + type + "sharedStrings+xml\"/></Types>"},
        {"_rels/.rels", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                        "<Relationship Id=\"rId1\" Type=\"" + rel + "/officeDocument\" Target=\"xl/workbook.xml\"/>"
                        "</Relationships>"},
        {"xl/workbook.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"" + main +
                                "\" xmlns:r=\"" + rel + "\"><sheets><sheet name=\"Лист\" sheetId=\"1\" r:id=\"rId1\"/>"
                                "</sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
         "<Relationship Id=\"rId2\" Type=\"" + rel + "/sharedStrings\" Target=\"sharedStrings.xml\"/>"
         "</Relationships>"},
        {"xl/sharedStrings.xml", strings},
        {"xl/worksheets/sheet1.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet xmlns=\"" + main +
                                         "\"><dimension ref=\"A1:B4\"/><sheetData>" + rows +
                                         "</sheetData></worksheet>"},
    });
}

QByteArray cell(const char* ref, int string) {
    return QByteArray("<c r=\"") + ref + "\" t=\"s\"><v>" + QByteArray::number(string) + "</v></c>";
}

// Rows 1, 2 and 4 (row 3 holds nothing).
QByteArray threeRows(bool numbered, const QByteArray& between = {}) {
    // Numbered rows can simply leave out row 3. Without numbers a row's place follows from
    // counting, so an empty row element has to stand in for row 3, and n is not used.
    auto row = [&](int n, const QByteArray& cells) {
        return (numbered ? "<row r=\"" + QByteArray::number(n) + "\">" : QByteArray("<row>")) + cells + "</row>";
    };
    return row(1, cell("A1", 0) + cell("B1", 1)) + between + row(2, cell("A2", 2) + cell("B2", 3)) +
           (numbered ? QByteArray() : QByteArray("<row/>")) + row(4, cell("A4", 4) + cell("B4", 5));
}

// The part of a stored archive, through the library's own zip reading.
std::string part(std::string_view archive, const char* name) {
    orcus::zip_archive_stream_blob stream(reinterpret_cast<const uint8_t*>(archive.data()), archive.size());
    orcus::zip_archive zip(&stream);
    zip.load();
    std::vector<unsigned char> bytes;
    // A missing part gives an empty string, the same as an empty part. The callers therefore
    // search for text that must be there.
    if (!zip.read_file_entry(name, bytes)) return {};
    if (!bytes.empty() && bytes.back() == 0) bytes.pop_back();  // the library ends its buffer with a NUL
    return std::string(bytes.begin(), bytes.end());
}

class XlsxPiecesTest : public testing::Test {
protected:
    // The sizes are shared by whatever runs later in the same process, so they go back to 16 MiB
    // and 4 MiB here. TearDown also runs when an ASSERT has ended the test early.
    void TearDown() override { setSpreadsheetPieceSizes(16u << 20, 4u << 20); }
    QString write(const QByteArray& bytes) {
        // The name is fixed, so a later case in the same test overwrites the book of the one
        // before.
        const QString path = dir.filePath(QStringLiteral("book.xlsx"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    QTemporaryDir dir;
};

// A piece after every row: the skeleton's sheet has none, each piece one
// whole row, in order, with the sheet's head and end around it.
TEST_F(XlsxPiecesTest, PiecesAreWholeRowsInOrder) {
    const QString path = write(workbook(threeRows(true)));
    EXPECT_EQ(XlsxPieces::open(path, 1u << 20, 1), nullptr);  // nothing that large: read whole

    // A least size of 0 lets even this tiny book be cut, and a piece size of 1 byte is reached by
    // any single row or string, so a cut comes after each of them.
    const auto pieces = XlsxPieces::open(path, 0, 1);
    ASSERT_NE(pieces, nullptr);
    const std::string empty = part(pieces->skeleton(), "xl/worksheets/sheet1.xml");
    EXPECT_NE(empty.find("<dimension ref=\"A1:B4\"/><sheetData></sheetData></worksheet>"), std::string::npos) << empty;
    EXPECT_NE(part(pieces->skeleton(), "xl/workbook.xml").find("Лист"), std::string::npos);
    // The string part is emptied in the skeleton too, but its head keeps the count of 6.
    EXPECT_NE(part(pieces->skeleton(), "xl/sharedStrings.xml").find("count=\"6\"></sst>"), std::string::npos);
    // The strings one a piece, the rows one a piece; the other part empty each time.
    std::vector<std::string> strings, rows;
    // Returns a callback that appends to the vector given here. It holds a reference, so the
    // vector must live until forEachPiece is done.
    auto collect = [&](std::vector<std::string>& into) {
        return [&](std::string_view book) {
            const std::string sst = part(book, "xl/sharedStrings.xml");
            const std::string sheet = part(book, "xl/worksheets/sheet1.xml");
            const size_t from = sheet.find("<sheetData>");
            const size_t to = sheet.find("</sheetData></worksheet>");
            const size_t sstFrom = sst.find("count=\"6\">");
            // An ASSERT inside the callback leaves only the callback, not the test. The piece is
            // then not stored, and the size checks after the walk notice it.
            ASSERT_TRUE(from != std::string::npos && to != std::string::npos && sstFrom != std::string::npos);
            // 11 is the length of "<sheetData>"; below, 10 is the length of the count text with
            // its closing bracket and 6 that of "</sst>".
            const std::string rowText = sheet.substr(from + 11, to - from - 11);
            const std::string stringText = sst.substr(sstFrom + 10, sst.size() - 6 - sstFrom - 10);
            // Comparing the two flags for inequality means exactly one of the texts is filled: a
            // piece carries rows or strings, not both and not neither.
            ASSERT_TRUE(rowText.empty() != stringText.empty()) << rowText << stringText;
            into.push_back(rowText.empty() ? stringText : rowText);
        };
    };
    pieces->forEachPiece(XlsxPieces::Part::Strings, collect(strings));
    pieces->forEachPiece(XlsxPieces::Part::Rows, collect(rows));
    ASSERT_EQ(strings.size(), 6u);
    EXPECT_EQ(strings[5], "<si><t>Пётр &amp; сын</t></si>");
    ASSERT_EQ(rows.size(), 3u);
    // Joined together, the pieces must give the source byte for byte, so nothing was lost, doubled
    // or moved at a cut.
    EXPECT_EQ(QByteArray::fromStdString(rows[0] + rows[1] + rows[2]), threeRows(true));
    EXPECT_EQ(rows[2].rfind("<row r=\"4\">", 0), 0u) << rows[2];
}

// What a cut could split, or rows that do not say their numbers: the file
// is read whole instead, with the same rows as without pieces.
TEST_F(XlsxPiecesTest, AnUnsoundCutFallsBackToTheWholeReading) {
    struct Case {
        const char* name;
        QByteArray rows;
    };
    // The missing row 3 shows up as a blank line in the preview, so there are four lines here
    // while the row count below stays 3.
    const QList<QStringList> expected = {{"E-mail", "Имя"},
                                         {"ivan@example.com", "Иван"},
                                         {"", ""},
                                         {"petr@example.com", "Пётр & сын"}};
    // The comment contains a row end of its own, which a plain text search would take for a place
    // to cut. A row without a number depends on the rows before it, so a piece read by itself
    // could not tell where it belongs.
    for (const Case& c : {Case{"a comment among the rows", threeRows(true, "<!-- </row> -->")},
                          Case{"rows without numbers", threeRows(false)}}) {
        SCOPED_TRACE(c.name);
        const QString path = write(workbook(c.rows));
        for (const bool pieced : {false, true}) {
            SCOPED_TRACE(pieced ? "pieced" : "whole");
            // The book is far below 16 MiB, so the first pass reads it whole; 0 in the second pass
            // asks for pieces.
            setSpreadsheetPieceSizes(pieced ? 0 : 16u << 20, 1);
            std::vector<SpreadsheetSheet> sheets;
            ASSERT_NO_THROW(sheets = readSpreadsheetSheets(path, 10));
            ASSERT_EQ(sheets.size(), 1u);
            EXPECT_EQ(sheets[0].rows, 3);
            EXPECT_EQ(sheets[0].preview, expected);
        }
    }
}

// A row the library refuses or reads oddly, in the second or the last piece
// (each read on another thread than the first): the pieced reading ends as
// the whole reading does, with the same rows or the same error.
TEST_F(XlsxPiecesTest, ADamagedRowInALaterPieceEndsAsTheWholeReading) {
    // The first row is always sound, so the damage sits in the second or third piece. Index 99
    // lies past the six strings, whose indexes end at 5.
    auto rows = [](const QByteArray& second, const QByteArray& last) {
        return "<row r=\"1\">" + cell("A1", 0) + cell("B1", 1) + "</row><row r=\"2\">" + second +
               "</row><row r=\"4\">" + last + "</row>";
    };
    const QByteArray good2 = cell("A2", 2) + cell("B2", 3);
    const QByteArray good4 = cell("A4", 4) + cell("B4", 5);
    struct Case {
        const char* name;
        QByteArray rows;
    };
    for (const Case& c : {Case{"a shared string past the list (second)", rows(cell("A2", 99), good4)},
                          Case{"a shared string past the list (last)", rows(good2, cell("A4", 99))},
                          Case{"a cell without its row (second)", rows(cell("A", 2), good4)},
                          Case{"a cell without its row (last)", rows(good2, cell("B", 5))},
                          Case{"a number that is not one (last)",
                               rows(good2, QByteArray("<c r=\"A4\" t=\"n\"><v>zz</v></c>"))},
                          Case{"a cell of an earlier row (last)", rows(good2, cell("A1", 4))}}) {
        SCOPED_TRACE(c.name);
        const QString path = write(workbook(c.rows));
        // Turns either ending into a list of strings that can be compared: name, row count and
        // preview lines of the sheets, or a single error line. The reader throws before the loop
        // begins, so sheets and an error do not mix. An exception other than AppError is not
        // caught and fails the test.
        auto outcome = [&](bool pieced) {
            setSpreadsheetPieceSizes(pieced ? 0 : 16u << 20, 1);
            QStringList out;
            try {
                for (const SpreadsheetSheet& sheet : readSpreadsheetSheets(path, 10)) {
                    out << sheet.name << QString::number(sheet.rows);
                    for (const QStringList& row : sheet.preview) out << row.join(QLatin1Char('|'));
                }
            } catch (const AppError& e) {
                out << QStringLiteral("error: ") + e.message();  // notr
            }
            return out;
        };
        const QStringList whole = outcome(false);
        // Without this, two empty results would count as equal and the comparison would prove
        // nothing.
        EXPECT_FALSE(whole.isEmpty());
        EXPECT_EQ(outcome(true), whole);
    }
}

}  // namespace
}  // namespace tarnwick
