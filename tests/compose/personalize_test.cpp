/*
 * Fixes the rule by which markers such as "((B))" and "((B|default))" in a message are replaced
 * with a contact's values. The letter is the column's position, and columns take effect in order
 * from A to Z, so a value may bring in markers of later columns but not of earlier ones. Tables of
 * cases and random texts compare personalize with personalizeByExpressions, a slow reading of the
 * same rule. Further tests cover HTML escaping, the size limit, the helpers that build and insert
 * markers, and reading through a database cursor.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QMap>

#include <random>
#include <stdexcept>

#include "compose/insert_field.h"
#include "compose/personalize.h"
#include "contacts/column_list.h"
#include "contacts/contact_cursor.h"
#include "contacts/database.h"
#include "contacts/schema.h"
#include "personalize_reference.h"

using namespace tarnwick;

// Readable failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// A contact row: the fields its table has and their values; a value of
// "<throw>" fails to read.
class FakeRow : public ContactValues {
public:
    // A row past the end still holds its values, so a test can show that pastEnd alone empties the
    // text.
    FakeRow(QMap<QString, QString> values, bool pastEnd = false) : values_(std::move(values)), pastEnd_(pastEnd) {}
    bool pastEnd() const override { return pastEnd_; }
    bool hasField(const QString& field) const override { return values_.contains(field); }
    QString fieldText(const QString& field) const override {
        const QString v = values_.value(field);
        if (v == QLatin1String("<throw>")) throw std::runtime_error("unreadable");
        return v;
    }

private:
    QMap<QString, QString> values_;
    bool pastEnd_;
};

// The order of this list fixes the letters: A is Email, B to F are Field0 to Field4, and G to J
// are system columns.
QStringList defaultFields() {
    QStringList fields;
    for (const auto& c : buildDefaultColumns()) fields << c.fieldName;
    return fields;  // Email, Field0..Field4, SentDate, SentTime, Sent, SendError
}

// D is empty and E throws on reading, so each test has a blank and an unreadable column at hand; B
// and C are chosen by the caller.
FakeRow defaultRow(const QString& b, const QString& c = QStringLiteral("Moscow")) {
    return FakeRow({{"Email", "ivan@example.com"}, {"Field0", b}, {"Field1", c}, {"Field2", ""},
                    {"Field3", "<throw>"}, {"Field4", "4"}, {"SentDate", "2024-01-02"}, {"SentTime", "10:00:00"},
                    {"Sent", "1"}, {"SendError", "boom"}});
}

// Only the value of B varies between cases; the other columns come from defaultRow.
struct Case {
    const char* name;
    QString text;
    QString valueB;  // Field0
    QString expected;
};

TEST(Personalize, ReplacesMarkersByColumnLetter) {
    const QStringList fields = defaultFields();
    const Case cases[] = {
        {"upper", "Hello, ((B))!", "Ivan", "Hello, Ivan!"},
        {"lower", "Hello, ((b))!", "Ivan", "Hello, Ivan!"},
        {"email and free column", "((A)) / ((C))", "Ivan", "ivan@example.com / Moscow"},
        {"not markers", "(( B )) ((BB)) ((1)) ((\u0421))", "Ivan", "(( B )) ((BB)) ((1)) ((\u0421))"},
        {"beyond last column", "((K)) ((Z))", "Ivan", "((K)) ((Z))"},
        {"system field", "((G))((H))((I))((J))", "Ivan", "((G))((H))((I))((J))"},
        {"empty value", "[((B))]", "", "[]"},
        {"unreadable value empties", "[((E))]", "Ivan", "[]"},
        {"later column in value", "((B))", "x((C))y", "xMoscowy"},
        {"earlier column in value", "((B))", "x((A))y", "x((A))y"},
        {"own marker in value", "((B))", "((B))", "((B))"},
        {"literal value", "((B))", "$1 \\1 <b>&amp;</b>", "$1 \\1 <b>&amp;</b>"},
        {"stray parentheses", "a (( b ((B)) (( ))", "Ivan", "a (( b Ivan (( ))"},
        {"nested parentheses", "(((B)))", "Ivan", "(Ivan)"},
        {"marker formed across a seam", "(((B)))", "(C)", "Moscow"},
        {"marker formed at the end", "((B))C))", "((", "Moscow"},
        {"every occurrence", "((B))((b))((B))", "x", "xxx"},
    };
    for (const auto& c : cases) {
        const FakeRow row = defaultRow(c.valueB);
        EXPECT_EQ(personalize(c.text, fields, row), c.expected) << c.name;
        // The slow routine is held to the same written expectations, so that agreeing with it
        // later on random texts means something.
        EXPECT_EQ(testsupport::personalizeByExpressions(c.text, fields, row), c.expected) << c.name << " (oracle)";
    }
}

// In an HTML body a value is text: & < > " ' become character references,
// so that no value can add a tag, a picture or a link; the operator's own
// markup stays, and markers inside values still follow the column rule.
TEST(Personalize, HtmlBodiesGetEscapedValues) {
    const QStringList fields = defaultFields();
    // A value is escaped as plain text, so "&amp;" inside it becomes "&amp;amp;". Escaping leaves
    // parentheses alone, which is why "<((C))>" becomes "&lt;((C))&gt;" and its marker is still
    // found when C has its turn.
    const Case cases[] = {
        {"picture of a local file", "<p>Dear ((B))</p>", "<img src=\"file:///etc/passwd\">",
         "<p>Dear &lt;img src=&quot;file:///etc/passwd&quot;&gt;</p>"},
        {"link", "((B))", "<a href='http://x.test/'>x</a>", "&lt;a href=&#39;http://x.test/&#39;&gt;x&lt;/a&gt;"},
        {"ampersand", "((B))", "Tom & Jerry &amp;", "Tom &amp; Jerry &amp;amp;"},
        {"plain value unchanged", "<b>((B))</b>", "Иван", "<b>Иван</b>"},
        {"later column in value", "((B))", "<((C))>", "&lt;Moscow&gt;"},
    };
    for (const auto& c : cases) {
        const FakeRow row = defaultRow(c.valueB);
        EXPECT_EQ(personalize(c.text, fields, row, ValueForm::Html), c.expected) << c.name;
        // Plain text, the subject and header values keep the value as it is.
        EXPECT_EQ(personalize(c.text, fields, row), testsupport::personalizeByExpressions(c.text, fields, row))
            << c.name;
    }
    // The cases above put markup only into B; this one shows that another column is escaped as
    // well.
    const FakeRow row = defaultRow(QStringLiteral("x"), QStringLiteral("<i>"));
    EXPECT_EQ(personalize(QStringLiteral("((C))"), fields, row, ValueForm::Html), QStringLiteral("&lt;i&gt;"));
}

// "((x|default))": the default for a value that is empty or only blanks;
// everything that is not of this form keeps the meaning it had.
TEST(Personalize, DefaultStandsInForABlankValue) {
    const QStringList fields = defaultFields();
    // The longest default allowed, made of Cyrillic letters that take one UTF-16 unit each but two
    // bytes in UTF-8, so a limit counted in bytes would fail here.
    const QString long256(256, u'д');
    // The default ends at the first "))". In "((B|(C)))" it is therefore "(C", and the leftover
    // parenthesis completes the "(C)" that is expected. In "((C|a((B))b))" the form is no marker
    // of C at first, because "((" stands inside; once an empty B is taken out it reads "((C|ab))"
    // and C gives "Moscow", while the same text for the blank D gives "ab".
    const Case cases[] = {
        {"empty value", "Здравствуйте, ((B|дорогой клиент))!", "", "Здравствуйте, дорогой клиент!"},
        {"blanks", "[((B|гость))]", " \t ", "[гость]"},
        {"no-break space", "[((B|гость))]", "\u00a0", "[гость]"},
        {"value present", "[((B|гость))]", "Иван", "[Иван]"},
        {"value with blanks around", "[((B|гость))]", " Иван ", "[ Иван ]"},
        {"lower-case letter", "[((b|гость))]", "", "[гость]"},
        {"plain marker unchanged", "[((B))]", " ", "[ ]"},
        {"bar inside is itself", "[((B|a|b))]", "", "[a|b]"},
        {"first )) ends it", "[((B|x))y))]", "", "[xy))]"},
        {"single parentheses inside", "[((B|a(b)c))]", "", "[a(b)c]"},
        {"empty default", "[((B|))]", "", "[]"},
        {"empty default, value present", "[((B|))]", "Иван", "[Иван]"},
        {"(( inside is no default", "((B|x((C))", "", "((B|xMoscow"},
        {"line break inside is no default", "((B|a\nb))", "", "((B|a\nb))"},
        {"256 characters", "((B|" + long256 + "))", "", long256},
        {"257 characters is no default", "((B|" + long256 + "x))", "", "((B|" + long256 + "x))"},
        {"space before the bar is no marker", "((B |x)) (( B|x))", "", "((B |x)) (( B|x))"},
        {"unreadable value takes the default", "[((E|нет))]", "Ivan", "[нет]"},
        {"empty column", "[((D|нет))] [((D))]", "Ivan", "[нет] []"},
        {"system column stays", "((J|x))", "", "((J|x))"},
        {"beyond last column stays", "((K|x))", "", "((K|x))"},
        {"every occurrence with its own default", "((B|a)) ((B)) ((B|b))", "", "a  b"},
        {"later column's default in a value", "((B))", "((D|пусто)) ((C|x))", "пусто Moscow"},
        {"earlier column's default in a value", "((B))", "((A|x))", "((A|x))"},
        {"first )) ends it, not the last", "((B|(C)))", "", "(C)"},
        {"default marker formed across a seam", "((C|a((B))b))", "", "Moscow"},
        {"default marker formed across a seam, blank column", "((D|a((B))b))", "", "ab"},
    };
    for (const auto& c : cases) {
        const FakeRow row = defaultRow(c.valueB);
        EXPECT_EQ(personalize(c.text, fields, row), c.expected) << c.name;
        EXPECT_EQ(testsupport::personalizeByExpressions(c.text, fields, row), c.expected) << c.name << " (oracle)";
    }
}

// In an HTML body the default goes in escaped like a value; the character
// references that the editor writes into the operator's text stay as they are.
TEST(Personalize, HtmlBodiesGetEscapedDefaults) {
    const QStringList fields = defaultFields();
    // Unlike a value, a default keeps complete character references as they stand, since the
    // editor has already written them into the text. An ampersand that starts no complete
    // reference is escaped, as in "&#12 &", where the semicolon is absent.
    const Case cases[] = {
        {"ampersand", "((B|Tom & Jerry))", "", "Tom &amp; Jerry"},
        {"reference kept", "((B|Tom &amp; Jerry&nbsp;&#39;&#x27;))", "", "Tom &amp; Jerry&nbsp;&#39;&#x27;"},
        {"not references", "((B|5 & 6 &; &#; &#x; &#12 &))", "", "5 &amp; 6 &amp;; &amp;#; &amp;#x; &amp;#12 &amp;"},
        {"markup is text", "((B|<img src=x>))", "", "&lt;img src=x&gt;"},
        {"quotes", "((B|\"a\" 'b'))", "", "&quot;a&quot; &#39;b&#39;"},
        {"value escaped as before", "((B|x))", "<i>", "&lt;i&gt;"},
        {"operator's markup around stays", "<b>((B|клиент))</b>", " ", "<b>клиент</b>"},
    };
    for (const auto& c : cases) {
        const FakeRow row = defaultRow(c.valueB);
        EXPECT_EQ(personalize(c.text, fields, row, ValueForm::Html), c.expected) << c.name;
    }
}

TEST(Personalize, MarkerLettersTellMarkersWithoutADefault) {
    // B has a default at its only marker, so it is missing from withoutDefault. C occurs both ways
    // and counts as without. "((B |z))" is no marker because of the space, and "((D|a((E))" holds
    // only the marker of E, since a default may not contain "((".
    const MarkerLetters letters = markerLetters(QStringLiteral("((A)) ((b|x)) ((C|y)) ((c)) ((B |z)) ((D|a((E))"));
    // Bit 0 stands for A, so A, C and E give 1 + 4 + 16 = 21.
    const auto bits = [](std::initializer_list<char> cs) {
        std::uint32_t mask = 0;
        for (char c : cs) mask |= std::uint32_t(1) << (c - 'A');
        return mask;
    };
    EXPECT_EQ(letters.all, bits({'A', 'B', 'C', 'E'}));
    EXPECT_EQ(letters.withoutDefault, bits({'A', 'C', 'E'}));
}

TEST(Personalize, PastTheLastRowGivesEmptyText) {
    const FakeRow row({{"Email", "a@b"}}, /*pastEnd=*/true);
    // The plain words vanish as well: without a row there is no message, not a message with blank
    // markers.
    EXPECT_EQ(personalize(QStringLiteral("Hi ((A)), no markers here"), defaultFields(), row), QString());
}

TEST(Personalize, ColumnMissingFromTableKeepsItsMarker) {
    const FakeRow row({{"Email", "a@b"}});  // the list names Field0, the table lacks it
    // A column the row lacks differs from one with an empty value, whose marker would be removed.
    EXPECT_EQ(personalize(QStringLiteral("((A)) ((B))"), defaultFields(), row), QStringLiteral("a@b ((B))"));
}

TEST(Personalize, OnlyTheFirst26ColumnsHaveLetters) {
    QStringList fields;
    QMap<QString, QString> values;
    // Four fields more than there are letters. Z is position 25 and so gives "v25".
    for (int i = 0; i < 30; ++i) {
        fields << QStringLiteral("Field%1").arg(i);
        values.insert(fields.last(), QStringLiteral("v%1").arg(i));
    }
    const FakeRow row(values);
    EXPECT_EQ(personalize(QStringLiteral("((A))((Z))((z))"), fields, row), QStringLiteral("v0v25v25"));
    // Position 26 would be "[" by code; it is no marker.
    EXPECT_EQ(personalize(QStringLiteral("(([))"), fields, row), QStringLiteral("(([))"));
}

// The single-scan routine must give exactly what one regular expression per
// column gives, including markers that values and seams create.
TEST(Personalize, AgreesWithOneExpressionPerColumnOnRandomTexts) {
    // The fixed seed makes a failing round come back on the next run. Taking remainders of rng()
    // keeps it the same across standard libraries, whose distributions may differ.
    std::mt19937 rng(20240611);
    // Pieces that make markers meet values and seams often.
    const QStringList pieces = {"((",     "))",     "(",   ")",  "((A))", "((b))", "((C))", "((d))",
                                "((F))",  "((Z))",  "A",   "C",  "d",     "x",     " ",     "\u0421",
                                "|",      "((C|",   "((b|", "((A|z))", "((d|))", "\n",   "((F|u v))"};
    // Joins between zero and maxPieces random pieces, so empty values and empty texts occur too.
    auto randomText = [&](int maxPieces) {
        QString s;
        const int count = static_cast<int>(rng() % (maxPieces + 1));
        for (int i = 0; i < count; ++i) s += pieces.at(static_cast<qsizetype>(rng() % pieces.size()));
        return s;
    };
    // Email, Field0, a system column, Field1, a column the table lacks, Field2.
    const QStringList fields = {"Email", "Field0", "SendError", "Field1", "Missing", "Field2"};
    // In each seventh round Field2 throws on reading, which must act like an empty value and let a
    // default of F stand in.
    for (int round = 0; round < 8000; ++round) {
        const FakeRow row({{"Email", randomText(2)}, {"Field0", randomText(3)}, {"SendError", randomText(2)},
                           {"Field1", randomText(3)},
                           {"Field2", round % 7 == 0 ? QStringLiteral("<throw>") : randomText(3)}});
        const QString text = randomText(12);
        // ASSERT ends the test at the first difference, so one fault does not print thousands of
        // long texts.
        ASSERT_EQ(personalize(text, fields, row), testsupport::personalizeByExpressions(text, fields, row))
            << "text: " << text.toStdString();
    }
}

// Fields Field0..Field25 (letters A..Z) with the given values.
struct WideRow {
    QStringList fields;
    QMap<QString, QString> values;
    // A letter that is not in the map still gets its field, with an empty value, so its marker is
    // removed and not kept.
    explicit WideRow(const QMap<QChar, QString>& byLetter) {
        for (int i = 0; i < kMarkerColumnCount; ++i) {
            fields << QStringLiteral("Field%1").arg(i);
            values.insert(fields.last(), byLetter.value(QChar(char16_t(u'A' + i))));
        }
    }
};

// Rows built so that every value stays short but the rule multiplies them:
// each must end at once with the error, not after minutes and gigabytes.
TEST(Personalize, MultiplyingValuesEndWithTheTooLargeError) {
    // One marker of B becomes 100 of C, 10,000 of D and 1,000,000 of E, which would make
    // 500,000,000 characters from values of at most 500 characters.
    QMap<QChar, QString> fourLevels = {{'A', "a@b.c"},
                                       {'B', QString("((C))").repeated(100)},
                                       {'C', QString("((D))").repeated(100)},
                                       {'D', QString("((E))").repeated(100)},
                                       {'E', QString("x").repeated(500)}};
    QMap<QChar, QString> chain = {{'Z', QString("x").repeated(10)}};
    for (char16_t c = u'I'; c <= u'Y'; ++c)
        chain.insert(QChar(c), QStringLiteral("((%1))").arg(QChar(char16_t(c + 1))).repeated(3));
    const struct {
        const char* name;
        QString text;
        QMap<QChar, QString> values;
    } cases[] = {{"four levels of 100", "((B))", fourLevels}, {"seventeen levels of 3", "((I))", chain}};
    for (const auto& c : cases) {
        const WideRow wide(c.values);
        const FakeRow row(wide.values);
        // The old content shows that the call replaces the error text and does not merely leave it
        // alone.
        QString error = QStringLiteral("stale");
        EXPECT_EQ(personalize(c.text, wide.fields, row, error), QString()) << c.name;
        EXPECT_EQ(error, personalizedTooLargeText()) << c.name;
        EXPECT_EQ(error, QStringLiteral("Персонализированное сообщение слишком большое")) << c.name;
        // The form without an error parameter reports the same condition by throwing.
        EXPECT_THROW((void)personalize(c.text, wide.fields, row), PersonalizedTooLarge) << c.name;
    }
}

// The limit counts UTF-16 code units times two: 4,000,000 characters pass,
// one more does not, whether one scan or the column passes build the text.
TEST(Personalize, LimitIsEightMillionBytesOfUtf16) {
    // A UTF-16 code unit takes two bytes, hence the division.
    const qsizetype maxChars = kMaxPersonalizedBytes / 2;
    ASSERT_EQ(maxChars, 4000000);
    const QString thousandMarkers = QString("((B))").repeated(1000);
    // The markers give 1000 * 4000 = 4,000,000 characters exactly, and a value one character
    // longer gives 4,001,000. The last case starts with a text of exactly the limit: five
    // characters of marker are swapped for six of value, and the rest copied after it goes one
    // over. A text without markers is measured as well.
    const struct {
        const char* name;
        QString text;
        QMap<QChar, QString> values;
        qsizetype size;  // of the result; -1 for the error
    } cases[] = {
        {"one scan at the limit", thousandMarkers, {{'B', QString(4000, u'я')}}, maxChars},
        {"one scan past it", thousandMarkers, {{'B', QString(4001, u'я')}}, -1},
        {"passes at the limit", "((B))", {{'B', QString("((C))").repeated(1000)}, {'C', QString(4000, u'x')}},
         maxChars},
        {"passes past it", "((B))", {{'B', QString("((C))").repeated(1000)}, {'C', QString(4001, u'x')}}, -1},
        {"text without markers past it", QString(maxChars + 1, u'x'), {}, -1},
        {"text after a longer value past it", "((B))" + QString(maxChars - 5, u'x'), {{'B', "abcdef"}}, -1},
    };
    for (const auto& c : cases) {
        const WideRow wide(c.values);
        const FakeRow row(wide.values);
        QString error = QStringLiteral("stale");
        const QString result = personalize(c.text, wide.fields, row, error);
        if (c.size < 0) {
            EXPECT_EQ(error, personalizedTooLargeText()) << c.name;
            EXPECT_TRUE(result.isEmpty()) << c.name;
        } else {
            EXPECT_TRUE(error.isEmpty()) << c.name;
            EXPECT_EQ(result.size(), c.size) << c.name;
        }
    }
}

TEST(Personalize, ErrorParameterIsEmptiedOnSuccessAndPastTheEnd) {
    const FakeRow row = defaultRow(QStringLiteral("Ivan"));
    QString error = QStringLiteral("stale");
    EXPECT_EQ(personalize(QStringLiteral("Hi ((B))"), defaultFields(), row, error), QStringLiteral("Hi Ivan"));
    EXPECT_TRUE(error.isEmpty());
    error = QStringLiteral("stale");
    const FakeRow past({{"Email", "a@b"}}, /*pastEnd=*/true);
    // The text is over the limit of 4,000,000 characters, yet no error is reported: being past the
    // last row is decided first and gives an empty result.
    EXPECT_EQ(personalize(QString(5000000, u'x'), defaultFields(), past, error), QString());
    EXPECT_TRUE(error.isEmpty());
}

TEST(IsDataField, FalseForExactlyTheSixSystemFields) {
    // Names are compared with regard to case, so "sent" and "id" below are ordinary data fields,
    // and so is an empty name.
    for (const char* name : {"ID", "ToSend", "Sent", "SentDate", "SentTime", "SendError"})
        EXPECT_FALSE(isDataField(QString::fromLatin1(name))) << name;
    for (const char* name : {"Email", "Field0", "sent", "id", "SENDERROR", ""})
        EXPECT_TRUE(isDataField(QString::fromLatin1(name))) << name;
}

TEST(InsertField, MenuOffersDataColumnsInPositionOrder) {
    ColumnList columns = buildDefaultColumns();
    std::swap(columns[1], columns[2]);  // a moved column takes the letter of its new position
    QStringList fields, titles;
    for (const auto& c : columns) fields << c.fieldName, titles << c.title;
    const QList<InsertFieldItem> items = buildInsertFieldItems(fields, titles);
    // Email and Field0 to Field4 are offered; the four system columns are left out. As those stand
    // at the end of the list, the tags run from 0 to 5 without a gap.
    ASSERT_EQ(items.size(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(items[i].tag, i);
        EXPECT_EQ(items[i].caption, columns[i].title);
    }
    EXPECT_EQ(markerText(items[1].tag), QStringLiteral("((B))"));

    QStringList many;
    for (int i = 0; i < 30; ++i) many << QStringLiteral("Field%1").arg(i);
    const auto wide = buildInsertFieldItems(many, many);
    // Columns past Z have no letter, so the menu stops at 26 items.
    ASSERT_EQ(wide.size(), 26);
    EXPECT_EQ(markerText(wide.last().tag), QStringLiteral("((Z))"));
}

TEST(InsertField, MarkerWithDefaultGivesTheDefaultBack) {
    EXPECT_EQ(markerText(1, QStringLiteral("дорогой клиент"), false), QStringLiteral("((B|дорогой клиент))"));
    EXPECT_EQ(markerText(1, QStringLiteral("Tom & <Jerry>"), true), QStringLiteral("((B|Tom &amp; &lt;Jerry&gt;))"));
    // B is empty here, so the default of the marker is what appears in the result.
    const FakeRow row = defaultRow(QString());
    // "x)" builds "((B|x)))", where the first "))" ends the default after "x"; the parenthesis
    // left over follows it, and the result is "x)" all the same. In HTML the default is escaped
    // when the marker is built, and personalize keeps the references it finds, so "&" is escaped
    // once and not twice.
    for (const QString& given : {QStringLiteral("a|b"), QStringLiteral("Tom & Jerry"), QStringLiteral("x)")}) {
        ASSERT_TRUE(isValidMarkerDefault(given)) << given.toStdString();
        EXPECT_EQ(personalize(markerText(1, given, false), defaultFields(), row), given);
        EXPECT_EQ(personalize(markerText(1, given, true), defaultFields(), row, ValueForm::Html),
                  htmlEscapedValue(given));
    }
    // Each of these would stop the marker from giving its default back: "))" ends it early, while
    // "((", a line break or one character too many leave no marker at all.
    for (const QString& bad : {QStringLiteral("a))b"), QStringLiteral("a((b"), QStringLiteral("a\nb"),
                               QString(kMaxMarkerDefaultChars + 1, u'x')})
        EXPECT_FALSE(isValidMarkerDefault(bad)) << bad.toStdString();
    EXPECT_TRUE(isValidMarkerDefault(QString(kMaxMarkerDefaultChars, u'x')));
}

TEST(InsertField, TextBoxSelectionIsReplacedAndCaretFollowsMarker) {
    // The caret lands behind the inserted marker, at start plus its five characters: replacing
    // "abc" at 1 gives 6. A start past the end is drawn back to the text's length, so 9 in "ab"
    // counts as 2 and the caret stands at 7.
    struct {
        QString text;
        int start, length;
        QString expected;
        int caret;
    } cases[] = {
        {"xabcx", 1, 3, "x((B))x", 6},
        {"", 0, 0, "((B))", 5},
        {"ab", 2, 0, "ab((B))", 7},
        {"ab", 9, 4, "ab((B))", 7},  // clamped
    };
    for (const auto& c : cases) {
        const TextBoxEdit edit = insertIntoTextBox(c.text, c.start, c.length, markerText(1));
        EXPECT_EQ(edit.text, c.expected);
        EXPECT_EQ(edit.caret, c.caret);
    }
}

TEST(InsertField, TargetFollowsFocusAndMode) {
    // The arguments are weighed from left to right: a true first one wins over the rest, then the
    // second. The third matters only when both are false, and then decides between the HTML editor
    // and no target.
    EXPECT_EQ(chooseInsertTarget(true, true, true), InsertTarget::SubjectBox);
    EXPECT_EQ(chooseInsertTarget(false, true, true), InsertTarget::SourceBox);
    EXPECT_EQ(chooseInsertTarget(false, false, false), InsertTarget::HtmlEditor);
    EXPECT_EQ(chooseInsertTarget(false, false, true), InsertTarget::Nothing);
}

}  // namespace

// ------------------------------------------------ over the working cursor

namespace {

TEST(PersonalizeOnCursor, ReadsTheRowTheWorkingCursorStandsOn) {
    // The database file goes into the directory that XDG_DATA_HOME names, so the test writes
    // wherever that variable points when it runs.
    ContactDatabase database(QDir(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"))).filePath("p.db"));
    ASSERT_TRUE(database.openDatabase());
    database.ensureBaseTables();
    ContactCursor work(database.db());
    work.open(kFirstContactTable);
    const ColumnList columns = buildDefaultColumns();
    const QString text = QStringLiteral("((A)) ((B)) ((C)) ((I))");
    {
        // An open cursor over a table without rows counts as past the end, so the whole text comes
        // out empty.
        const CursorContactValues row(work);
        EXPECT_EQ(personalize(text, columns, row), QString());  // empty group
    }
    database.db().exec("INSERT INTO Customers (Email, Field0, Sent) VALUES ('a@x', 'Анна', 1), ('b@x', NULL, 0)");
    // The rows were inserted behind the cursor's back, after it was opened on an empty table, so
    // it has to read again before it can move to the first one.
    work.refresh();
    ASSERT_TRUE(work.first());
    // Built once and used for both rows: it reads through the cursor at the time of the call, so
    // moving the cursor is enough to change the contact.
    const CursorContactValues row(work);
    EXPECT_EQ(personalize(text, columns, row), QStringLiteral("a@x Анна  ((I))"));
    ASSERT_TRUE(work.next());
    EXPECT_EQ(personalize(text, columns, row), QStringLiteral("b@x   ((I))"));
}

}  // namespace
