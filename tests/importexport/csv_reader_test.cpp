/*
 * Runs the steps that turn the bytes of a CSV file into fields: decoding to text, cutting into
 * lines, choosing comma or semicolon, splitting a line and recognising an address. Most cases are
 * tables of literal input and expected result, compared in a loop that prints the input when a row
 * fails. The literals pass through QString::fromUtf8, so Cyrillic text in them is read as UTF-8.
 * The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "importexport/csv_reader.h"

namespace tarnwick {
namespace {

struct SeparatorCase {
    const char* line;
    char16_t expected;
};

TEST(CsvSeparator, MoreSemicolonsThanCommasOutsideQuotedFieldsChoosesSemicolon) {
    // In "a,b;c;d" two semicolons outvote one comma. An opening quote without a partner hides
    // nothing, so the three semicolons after it still count.
    const SeparatorCase cases[] = {
        {"", u','},
        {"plain words", u','},
        {"a,b", u','},
        {"a;b", u';'},
        {"a;b,c", u','},                // equal counts keep the comma
        {"a,b;c;d", u';'},
        {"\"x;y;z\",a", u','},          // separators inside a quoted field do not count
        {"\"x;y;z\";a,b", u','},        // 1 ; and 1 , outside quotes
        {"\"x;y\"z;a", u';'},           // a quote followed by text is ordinary: all count
        {"\"never closed;;;", u';'},
        {"Name;E-mail;City", u';'},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detectSeparator(QString::fromUtf8(c.line)), QChar(c.expected)) << c.line;
}

struct SplitCase {
    const char* line;
    char16_t separator;
    QStringList expected;
};

TEST(CsvSplit, QuotedFieldsDoubledQuotesAndOrdinaryQuotes) {
    // Inside a quoted field a doubled quote stands for one quote. A separator at the end yields
    // one more empty field, and an empty line yields one empty field, not an empty list.
    const SplitCase cases[] = {
        {"", u',', {""}},
        {"one,two", u',', {"one", "two"}},
        {"one,two,", u',', {"one", "two", ""}},
        {"\"x,y\",z", u',', {"x,y", "z"}},
        {"\"a\"\"b\",c", u',', {"a\"b", "c"}},
        {"wo\"rd,z", u',', {"wo\"rd", "z"}},
        {"\"\",z", u',', {"", "z"}},
        {"z,\"\"", u',', {"z", ""}},
        {"\"x,y\"z,w", u',', {"\"x", "y\"z", "w"}},        // quoted part followed by text: quotes are data
        {"\"unterminated,a", u',', {"\"unterminated", "a"}},
        {"a;\"b;c\";d", u';', {"a", "b;c", "d"}},
        {"a,b;c", u';', {"a,b", "c"}},
        {"\"last\"", u',', {"last"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitCsvLine(QString::fromUtf8(c.line), QChar(c.separator)), c.expected) << c.line;
}

TEST(CsvSplit, NulCharacterIsOrdinaryData) {
    // The NUL is joined in as a QChar, because a const char* row like those above would end at it.
    const QString line = QStringLiteral("a") + QChar(0) + QStringLiteral("b,c");
    const QStringList fields = splitCsvLine(line, u',');
    ASSERT_EQ(fields.size(), 2);
    EXPECT_EQ(fields[0].size(), 3);
}

TEST(CsvEmail, WholeFieldMustBeAnAddress) {
    // Digits alone pass on both sides of the @. A dot fails at either end of the part before it,
    // and so do two dots in a row.
    const std::pair<const char*, bool> cases[] = {
        {"ivan@example.com", true},
        {"first.last@mail.example.ru", true},
        {"a-b_c@host", true},                 // a domain without a dot passes
        {"1@2", true},
        {" ivan@example.com", false},         // leading blank
        {"Ivan <ivan@example.com>", false},
        {"ivan@@example.com", false},
        {"ivan.@example.com", false},
        {".ivan@example.com", false},
        {"iv..an@example.com", false},
        {"ivan@example.", false},
        {"ivan@", false},
        {"@example.com", false},
        {"иван@example.com", false},
        {"", false},
        {"E-mail", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(isEmailText(QString::fromUtf8(text)), expected) << text;
}

TEST(CsvDecoding, MarksUtf8AndWindows1251Fallback) {
    const QString name = QStringLiteral("Иван;ivan@example.com");
    struct Case {
        QByteArray bytes;
        CsvEncoding encoding;
    };
    QByteArray utf16le("\xFF\xFE", 2);
    QByteArray utf16be("\xFE\xFF", 2);
    for (const QChar c : name) {
        // Little-endian puts the low byte first, big-endian the high one: И is U+0418, so 18 04
        // against 04 18.
        utf16le.append(static_cast<char>(c.unicode() & 0xff)).append(static_cast<char>(c.unicode() >> 8));
        utf16be.append(static_cast<char>(c.unicode() >> 8)).append(static_cast<char>(c.unicode() & 0xff));
    }
    // "Иван" in windows-1251 is C8 E2 E0 ED: not valid UTF-8.
    const QByteArray cp1251 = QByteArray("\xC8\xE2\xE0\xED;ivan@example.com");
    const Case cases[] = {
        {name.toUtf8(), CsvEncoding::Utf8},
        {QByteArray("\xEF\xBB\xBF") + name.toUtf8(), CsvEncoding::Utf8Bom},
        {utf16le, CsvEncoding::Utf16Le},
        {utf16be, CsvEncoding::Utf16Be},
        {cp1251, CsvEncoding::Windows1251},
    };
    for (const auto& c : cases) {
        CsvEncoding detected{};
        // Equality with the bare name also shows that the byte order mark is dropped from the
        // text.
        EXPECT_EQ(decodeCsvBytes(c.bytes, &detected), name);
        EXPECT_EQ(detected, c.encoding);
    }
}

TEST(CsvDecoding, Windows1251HighHalfMapsEveryByte) {
    EXPECT_EQ(decodeWindows1251(QByteArray("\xA8\xB8\xB9\x88\x96")), QStringLiteral("Ёё№€–"));
    EXPECT_EQ(decodeWindows1251(QByteArray("\xC0\xDF\xE0\xFF")), QStringLiteral("АЯая"));
    // A lone invalid byte in otherwise ASCII text still decodes all of it.
    const QByteArray mixed = QByteArray("abc\xFF") + QByteArray(1, '\0') + QByteArray("def");
    // The eight characters are abc, the one for FF, the NUL at index 4, and def.
    const QString decoded = decodeCsvBytes(mixed);
    EXPECT_EQ(decoded.size(), 8);
    EXPECT_EQ(decoded[4], QChar(0));
}

TEST(CsvLines, EveryLineEndIsRecognised) {
    // CR LF is one line end, not two, and a line end at the very end opens no further line.
    const std::pair<const char*, QStringList> cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"a\n\nb", {"a", "", "b"}},
        {"\n", {""}},
        {"a\r\n\r\n", {"a", ""}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(splitCsvLines(QString::fromUtf8(text)), expected) << text;
    // The second argument caps the lines returned: two of the four here.
    EXPECT_EQ(splitCsvLines(QStringLiteral("1\n2\n3\n4"), 2), (QStringList{"1", "2"}));
}

}  // namespace
}  // namespace tarnwick
