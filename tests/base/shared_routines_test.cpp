// The shared text, date, address, header and memory routines.
#include <gtest/gtest.h>

#include <iconv.h>

#include <QFile>
#include <QTemporaryDir>

#include "support/qt_app.h"
#include "base/errors.h"
#include "base/mail_header.h"
#include "base/text_routines.h"
#include "support/ui_test_support.h"

namespace tarnwick {
namespace {

TEST(EnsurePrefix, PrefixesUnlessTheTextStartsWithItExactly) {
    struct Case { QString text, prefix, expected; };
    const Case cases[] = {
        {"site.example", "http://", "http://site.example"},
        {"http://site.example", "http://", "http://site.example"},
        {"HTTP://site.example", "http://", "http://HTTP://site.example"},
        {"", "http://", "http://"},
        {"abc", "", "abc"},
    };
    for (const Case& c : cases) EXPECT_EQ(ensurePrefix(c.text, c.prefix), c.expected) << c.text.toStdString();
}

// Positions count from 1, and the call moves the position to the start of the next token. In
// "one,two;three" the comma is character 4, so reading "one" leaves 5, and the semicolon at 8
// leaves 9. A run of delimiters is skipped as one, which is why "a  b" goes from 1 to 4. Zero
// means that nothing is left; a start of zero, below zero or past the end gives an empty token and
// zero at once.
TEST(NextToken, WalksTokensAndEndsWithPositionZero) {
    struct Step { QString token; int position; };
    struct Case { QString text, delimiters; int start; std::vector<Step> steps; };
    const Case cases[] = {
        {"a  b", " ", 1, {{"a", 4}, {"b", 0}}},
        {"one,two;three", ",;", 1, {{"one", 5}, {"two", 9}, {"three", 0}}},
        {",a", ",", 1, {{"", 2}, {"a", 0}}},            // delimiter at the start: empty token
        {"a,,", ",", 1, {{"a", 0}}},                     // trailing delimiters end it
        {"abc", " ", 2, {{"bc", 0}}},
        {"abc", " ", 0, {{"", 0}}},
        {"abc", " ", -3, {{"", 0}}},
        {"abc", " ", 9, {{"", 0}}},                      // beyond the end
    };
    for (const Case& c : cases) {
        // One variable runs through all steps of a case, so each call starts from what the
        // previous call wrote. A wrong position therefore also spoils the tokens after it.
        int position = c.start;
        for (const Step& step : c.steps) {
            EXPECT_EQ(nextToken(c.text, position, c.delimiters), step.token) << c.text.toStdString();
            EXPECT_EQ(position, step.position) << c.text.toStdString();
        }
    }
}

// Each inner quote is doubled and then one is added at both ends, so a text of two quotes becomes
// 2 * 2 + 2 = 6.
TEST(QuoteText, DoublesInnerQuotesAndUnquoteReversesIt) {
    struct Case { QString plain, quoted; };
    const Case roundTrips[] = {{"abc", "'abc'"}, {"it's", "'it''s'"}, {"", "''"}, {"''", "''''''"}};
    for (const Case& c : roundTrips) {
        EXPECT_EQ(quoteText(c.plain), c.quoted);
        EXPECT_EQ(unquoteText(c.quoted), c.plain);
    }
    // Only a text enclosed by two separate quotes is unquoted. A lone quote cannot be both the
    // opening and the closing one, so it comes back as it is.
    for (const QString& unchanged : {QString("abc"), QString("'"), QString("'abc"), QString("abc'"), QString()}) {
        EXPECT_EQ(unquoteText(unchanged), unchanged) << unchanged.toStdString();
    }
}

// The default answer decides for the short text "1.1.2009", which is valid or not just as the
// caller says. Texts of ten characters or more are judged by content and length, and their rows
// pass the opposite of the expected result, so returning the default would fail. 1900 is no leap
// year, being divisible by 100 but not by 400; 2000 is one.
TEST(IsValidDate, ChecksDayMonthYearAndLength) {
    struct Case { QString text; bool defaultAnswer; bool valid; };
    const Case cases[] = {
        {"29.02.2008", false, true},   {"29.02.2009", true, false},  {"31.04.2009", true, false},
        {"31.12.2009", false, true},   {"1.1.2009", true, true},     {"1.1.2009", false, false},
        {"01.01.20099", true, false},  {"00.01.2009", true, false},  {"01.13.2009", true, false},
        {"01.01.0000", true, false},   {"aa.01.2009", true, false},  {"01-01-2009", true, false},
        {"29.02.1900", true, false},   {"29.02.2000", false, true},  {" 1.01.2009", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidDate(c.text, c.defaultAnswer), c.valid) << c.text.toStdString();
    }
}

// There is no default answer here: the short "1.1.2009", which isValidDate can let through, is
// refused just like an impossible day or an empty text.
TEST(ParseDate, GivesTheDateOrFailsWithTheOperatorText) {
    EXPECT_EQ(parseDate("18.12.2009"), QDate(2009, 12, 18));
    for (const QString& bad : {QString("31.04.2009"), QString("1.1.2009"), QString("")}) {
        // The message is checked as well as the type, hence the explicit catch. Without
        // ADD_FAILURE a call that throws nothing would pass unnoticed.
        try {
            parseDate(bad);
            ADD_FAILURE() << "accepted " << bad.toStdString();
        } catch (const AppError& error) {
            EXPECT_EQ(error.message(), QString("Дата задана неверно!"));
        }
    }
}

TEST(RegexFull, MatchesAndReplacesTheWholeText) {
    // A label of one or more characters, then any number of dot and label pairs. Two dots in a row
    // would need an empty label between them, so "smtp..example" does not match.
    const QString host = "[\\-\\dA-Z_a-z]+(\\.[\\-\\dA-Z_a-z]+)*";
    struct Match { QString text, pattern; bool matches; };
    const Match matches[] = {
        {"smtp.example.org", host, true}, {"smtp..example", host, false}, {"a b", host, false},
        {"", "", true},                    {"x", "", false},             {"abc", "b", false},
        {"abc", "^abc$", true},            {"ABC", "abc", false},        {"ABC", "(?i)abc", true},
        {"ab", "a|ab", true},              // anchoring wraps the alternation
    };
    for (const Match& m : matches) {
        EXPECT_EQ(regexFullMatch(m.text, m.pattern), m.matches) << m.text.toStdString() << " ~ "
                                                                 << m.pattern.toStdString();
    }
    // Group numbers are shifted by one: $0 and $1 both stand for the whole text, so the first
    // parenthesised group is $2. For "john.smith" $2 is "john" and $3 is "smith". A "$" with no
    // number after it stays as it is, and a text that does not match in full comes back unchanged.
    struct Replace { QString text, pattern, replacement, expected; };
    const Replace replaces[] = {
        {"john.smith", "(\\w+)\\.(\\w+)", "$3 $2", "smith john"},  // $1 is the whole text
        {"john.smith", "(\\w+)\\.(\\w+)", "$0!", "john.smith!"},
        {"no match here", "\\d+", "X", "no match here"},
        {"42", "\\d+", "<$1> costs $", "<42> costs $"},
    };
    for (const Replace& r : replaces) {
        EXPECT_EQ(regexFullReplace(r.text, r.pattern, r.replacement), r.expected) << r.text.toStdString();
    }
    // A malformed pattern is an error in both routines, not a mere "no match", so callers must be
    // ready for AppError.
    EXPECT_THROW(regexFullMatch("x", "(unclosed"), AppError);
    EXPECT_THROW(regexFullReplace("x", "[", "y"), AppError);
}

TEST(EncodeHeaderWord, OneWordInWindows1251OrUtf8WhenItDoesNotFit) {
    struct Case { QString text, expected; };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        // Plain ASCII goes out as it is; in a display name not with a
        // character that means something in an address line, and never
        // what would read as an encoded word.
        {"abc", "abc"},
        {"  Offer for Ann Lee  ", "Offer for Ann Lee"},
        {"Smith, John", "=?windows-1251?B?U21pdGgsIEpvaG4=?="},
        {"a =?x?B?eA==?= b", "=?windows-1251?B?YSA9P3g/Qj9lQT09Pz0gYg==?="},
        {"Привет", "=?windows-1251?B?z/Do4uXy?="},        // CF F0 E8 E2 E5 F2
        {"Ёж №1", "=?windows-1251?B?qOYguTE=?="},       // A8 E6 20 B9 31
        {"日本", "=?utf-8?B?5pel5pys?="},
        {"Привет 日", "=?utf-8?B?0J/RgNC40LLQtdGCIOaXpQ==?="},
    };
    for (const Case& c : cases) EXPECT_EQ(encodeHeaderWord(c.text), c.expected) << c.text.toStdString();
}

// A subject (unstructured) keeps any plain ASCII, specials included; only
// what ASCII cannot say, or what looks like an encoded word, is encoded.
TEST(EncodeHeaderText, PlainAsciiSubjectsGoOutAsTheyAre) {
    struct Case { QString text, expected; };
    const Case cases[] = {
        {"", ""},
        {"  Hello, John: 50% off (today only)!  ", "Hello, John: 50% off (today only)!"},
        {"=?utf-8?B?eA==?=", "=?windows-1251?B?PT91dGYtOD9CP2VBPT0/PQ==?="},
        {"Tab\there", "=?windows-1251?B?VGFiCWhlcmU=?="},
        {"Привет", "=?windows-1251?B?z/Do4uXy?="},
    };
    for (const Case& c : cases) EXPECT_EQ(encodeHeaderText(c.text), c.expected) << c.text.toStdString();
}

// A long text becomes several words of at most 75 characters, each holding
// whole characters (a UTF-8 sequence or a surrogate pair is never split), and
// decoding the words one by one gives the text back.
TEST(EncodeHeaderWord, LongTextsBecomeSeveralWordsOfWholeCharacters) {
    // The first text fits windows-1251, while the second needs UTF-8 and mixes sequences of one to
    // four bytes. Both are trimmed because the encoder drops outer blanks, which would make the
    // decoded text differ.
    const QString cyrillic = QString(QStringLiteral("слово ")).repeated(300).trimmed();
    const QString mixed = QString(QStringLiteral("Müller 😀 日本 ")).repeated(40).trimmed();
    for (const QString& text : {cyrillic, mixed}) {
        const QStringList words = encodeHeaderWord(text).split(QLatin1Char(' '));
        ASSERT_GT(words.size(), 1);
        QString decoded;
        for (const QString& word : words) {
            EXPECT_LE(word.size(), 75) << word.toStdString();
            // A word such as "=?utf-8?B?5pel5pys?=" splits at its question marks into "=",
            // character set, "B", data and "=". The count must be asserted before parts[1] and
            // parts[3] are read.
            const QStringList parts = word.split(QLatin1Char('?'));
            ASSERT_EQ(parts.size(), 5) << word.toStdString();
            const QByteArray bytes = QByteArray::fromBase64(parts[3].toLatin1());
            // Each word is decoded alone, by the character set it names. A UTF-8 sequence cut
            // between two words would show up here as replacement characters.
            const QString piece = parts[1] == QLatin1String("utf-8") ? QString::fromUtf8(bytes) : fromWindows1251(bytes);
            EXPECT_FALSE(piece.contains(QChar::ReplacementCharacter)) << word.toStdString();
            decoded += piece;
        }
        EXPECT_EQ(decoded, text);
    }
}

// The code page table against the C library's converter, byte by byte.
TEST(Windows1251, AgreesWithTheSystemConverterForEveryByte) {
    iconv_t cd = iconv_open("UTF-8", "CP1251");
    // iconv_open reports failure by the value -1, not by a null pointer.
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    for (int b = 0; b < 256; ++b) {
        char in[1] = {static_cast<char>(b)};
        char out[8] = {};
        // iconv advances both pointers and lowers both counters, so they are set up afresh for
        // every byte. The length of the output is the buffer size less what is left of it.
        char* inPtr = in;
        char* outPtr = out;
        size_t inLeft = 1, outLeft = sizeof out;
        const bool assigned = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1);
        const QByteArray byte(1, static_cast<char>(b));
        // A byte that the code page leaves unassigned must read as U+FFFD. The way back is skipped
        // for it, because U+FFFD itself has no byte, as the last check of this test confirms.
        if (!assigned) {
            EXPECT_EQ(fromWindows1251(byte), QString(QChar(0xFFFD))) << b;
            continue;
        }
        const QString expected = QString::fromUtf8(out, sizeof out - outLeft);
        EXPECT_EQ(fromWindows1251(byte), expected) << b;
        EXPECT_EQ(toWindows1251(expected), std::optional<QByteArray>(byte)) << b;
    }
    iconv_close(cd);
    EXPECT_FALSE(toWindows1251(QString::fromUtf8("日")).has_value());
    EXPECT_FALSE(toWindows1251(QString(QChar(0xFFFD))).has_value());
}

// Both parts are trimmed. A blank address gives an empty result even when there is a name, and a
// blank name leaves the address without angle brackets.
TEST(FormatAddress, JoinsNameAndAddressOrDropsBlanks) {
    struct Case { QString address, name, expected; };
    const Case cases[] = {
        {"addr@example.org", "Ivan", "Ivan <addr@example.org>"},
        {"addr@example.org", "  ", "addr@example.org"},
        {"  ", "Ivan", ""},
        {"", "", ""},
        {" addr@example.org ", " Ivan Petrov ", "Ivan Petrov <addr@example.org>"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatAddress(c.address, c.name), c.expected);
}

// Comments nest, so in "a(b(c)d)e" the first ")" closes only the inner one and "ae" remains. An
// unclosed comment runs to the end of the text. Blanks are dropped inside the address too.
TEST(ExtractAddress, KeepsTheBareAddress) {
    struct Case { QString line, expected; };
    const Case cases[] = {
        {"Ivan Petrov <addr@example.org>", "addr@example.org"},
        {"addr@example.org (Ivan)", "addr@example.org"},
        {"ad dr", "addr"},
        {"a(b(c)d)e", "ae"},
        {"a(b\\)c)d", "ad"},                     // escaped parenthesis inside a comment
        {"addr(unclosed", "addr"},
        {"> a@b <", ">a@b<"},                     // brackets the wrong way round: whole text
        {"Name <a@b> (x) <c@d>", "a@b><c@d"},     // first "<" to last ">"
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(extractAddress(c.line), c.expected) << c.line.toStdString();
}

// CR LF, a lone LF and a lone CR each end a line, and the blocks are joined with CR LF. A trailing
// break yields an empty last block, and an empty text still yields one block.
TEST(PlainToHtml, EachLineBecomesADivBlock) {
    const struct {
        QString plain, html;
    } cases[] = {
        {"", "<DIV></DIV>"},
        {"a\r\nb", "<DIV>a</DIV>\r\n<DIV>b</DIV>"},
        {"a\nb\rc", "<DIV>a</DIV>\r\n<DIV>b</DIV>\r\n<DIV>c</DIV>"},
        {"a\r\n", "<DIV>a</DIV>\r\n<DIV></DIV>"},
        {"a < b & <b>c</b>", "<DIV>a &lt; b &amp; &lt;b&gt;c&lt;/b&gt;</DIV>"},
    };
    for (const auto& c : cases) EXPECT_EQ(plainToHtml(c.plain), c.html) << c.plain.toStdString();
}

}  // namespace
}  // namespace tarnwick
