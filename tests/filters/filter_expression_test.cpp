/*
 * Checks the filter language layer by layer, then end to end. Table-driven tests cover escaping
 * text for LIKE, parsing an expression into conditions, compiling it against a column list into
 * SQL with separate parameters, and matching patterns. The engine tests insert contacts through
 * the fixture, pass expressions to `active_->applyFilter` and compare the shown emails, so a row
 * wrongly kept or dropped shows up whichever layer caused it. Within one engine test the rows stay
 * and each new filter replaces the one before it.
 */
#include <gtest/gtest.h>

#include "filter_db_fixture.h"
#include "filters/filter_expression.h"

using namespace tarnwick;

namespace {

// The backslash has to be escaped along with % and _, or unescaping would be ambiguous. The text
// \% becomes \\\%: one backslash guards the typed backslash, another guards the percent sign.
TEST(LikeEscaping, EscapedTextComesBackUnchanged) {
    const struct {
        QString plain, escaped;
    } cases[] = {
        {"50%", "50\\%"},
        {"a_b", "a\\_b"},
        {"C:\\dir\\", "C:\\\\dir\\\\"},
        {"\\%", "\\\\\\%"},
        {"%_\\", "\\%\\_\\\\"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases) {
        // Each direction is compared with a literal, since a round trip alone would also pass if
        // both functions made the same mistake.
        EXPECT_EQ(escapeLikeText(c.plain), c.escaped);
        EXPECT_EQ(unescapeLikeText(c.escaped), c.plain);
    }
}

// The empty expression is valid and yields no conditions. Keywords are accepted in either case,
// spaces around an operator are optional, and a doubled quote inside a value does not end it.
TEST(FilterGrammar, AcceptsTheBuiltFormsAndThePresets) {
    const struct {
        const char* expression;
        int conditions;
    } cases[] = {
        {"", 0},
        {"SENT > 0", 1},
        {"sent = 0", 1},
        {"Field0 LIKE '%50\\%%' ESCAPE '\\' AND Email = 'x'", 2},
        {"Field0 = 'O''Brien' OR Field1 <> 'New  York' OR Email < 'm'", 3},
        {"Field0 like 'a%'", 1},
        {"Sent>-1", 1},
        {"Field0 = ''", 1},
    };
    for (const auto& c : cases) {
        ParsedFilter parsed;
        QString error;
        EXPECT_TRUE(parseFilterGrammar(QString::fromUtf8(c.expression), parsed, &error))
            << c.expression << ": " << error.toStdString();
        EXPECT_EQ(parsed.conditions.size(), c.conditions) << c.expression;
    }
    ParsedFilter parsed;
    // X is in no column list, yet this parses: the parser checks form only, and unknown names are
    // refused later by `compileFilter`. ASSERT is used because the lines below index into
    // `conditions`, which a failed parse might leave too short.
    ASSERT_TRUE(parseFilterGrammar(QStringLiteral("Field0 = 'O''Brien' OR X LIKE '%a\\_b%' ESCAPE '\\'"), parsed));
    EXPECT_EQ(parsed.conditions[0].value, QStringLiteral("O'Brien"));
    // The joining word is stored on the condition that follows it, so OR sits on the second entry.
    EXPECT_EQ(parsed.conditions[1].joinBefore, FilterJoin::Or);
    EXPECT_EQ(parsed.conditions[1].op, FilterOperator::Like);
    EXPECT_TRUE(parsed.conditions[1].likeEscape);
}

// The grammar is closed: anything beyond column, operator, literal, AND/OR and a LIKE escape
// fails, including valid SQL such as IS NULL, >= or parentheses. ESCAPE is accepted only after
// LIKE and only with a backslash. The last number has 23 digits, while a signed 64-bit integer
// holds at most 19.
TEST(FilterGrammar, RejectsEverythingElse) {
    const char* cases[] = {
        "Field0 = 'a'; DROP TABLE Customers",
        "Field0 = 'a' -- comment",
        "Field0 = 'a' OR 1 = 1",
        "Field0 = 'a' OR (1 = 1)",
        "Field0 = (SELECT Name FROM Filters)",
        "Field0 = lower('A')",
        "Field0 = 'unterminated",
        "Field0 = a",
        "Field0 IS NULL",
        "Field0 >= 'a'",
        "Field0 != 'a'",
        "Field0 == 'a'",
        "Field0 = 'a' AND",
        "Field0 'a'",
        "Field0 = 'a' ESCAPE '\\'",
        "Field0 LIKE 'a' ESCAPE 'x'",
        "\"Field0\" = 'a'",
        "NOT Field0 = 'a'",
        "Field0 = 'a' Field1 = 'b'",
        "Field0 = 0x10",
        "Field0 = 1.5",
        "Field0 = 'a' /* */",
        "Field0 = 99999999999999999999999",
    };
    for (const char* c : cases) {
        ParsedFilter parsed;
        EXPECT_FALSE(parseFilterGrammar(QString::fromUtf8(c), parsed)) << c;
        // Field0 and Field1 are both declared here, so an unknown column cannot be what makes
        // these expressions fail.
        EXPECT_FALSE(compileFilter(QString::fromUtf8(c), {{"Field0", FilterColumnKind::Text}, {"Field1", FilterColumnKind::Text}}).ok) << c;
    }
}

// The column's kind, not the way the literal was written, decides what is bound: '1' for Sent
// becomes an integer, 5 for Field0 becomes text, and 05.03.2024 for SentDate becomes 2024-03-05.
// The impossible date 31.02.2024 stays as typed. IFNULL appears where a NULL ought to count as
// empty text, for = '' and <> 'a'; a comparison such as = 5 could not match NULL anyway, so the
// column stays bare.
TEST(FilterCompiler, BindsValuesAndQuotesKnownColumnsOnly) {
    const QList<FilterColumn> columns = {{"Email", FilterColumnKind::Text},
                                         {"Sent", FilterColumnKind::Number},
                                         {"SentDate", FilterColumnKind::Date},
                                         {"Field0", FilterColumnKind::Text}};
    const struct {
        const char* expression;
        const char* where;
        QVariantList params;
    } cases[] = {
        {"SENT > 0", "(\"Sent\" > ?)", {qint64(0)}},
        {"Sent = '1'", "(\"Sent\" = ?)", {qint64(1)}},
        {"email = 'x'' OR ''1''=''1'", "(\"Email\" = ?)", {"x' OR '1'='1"}},
        {"Field0 = ''", "(IFNULL(\"Field0\", '') = ?)", {""}},
        {"Field0 <> 'a' AND Email = 'b'", "(IFNULL(\"Field0\", '') <> ? AND \"Email\" = ?)", {"a", "b"}},
        {"Field0 LIKE '%a\\_b%' ESCAPE '\\' OR Email LIKE 'x%'",
         "(tarnwick_like(?, \"Field0\", '\\') OR tarnwick_like(?, \"Email\"))", {"%a\\_b%", "x%"}},
        {"SentDate > '05.03.2024'", "(\"SentDate\" > ?)", {"2024-03-05"}},
        {"SentDate = '31.02.2024'", "(\"SentDate\" = ?)", {"31.02.2024"}},
        {"SentDate LIKE '%.2024%'", "(tarnwick_like(?, strftime('%d.%m.%Y', \"SentDate\")))", {"%.2024%"}},
        {"Field0 = 5", "(\"Field0\" = ?)", {"5"}},
    };
    for (const auto& c : cases) {
        const CompiledFilter compiled = compileFilter(QString::fromUtf8(c.expression), columns);
        ASSERT_TRUE(compiled.ok) << c.expression << ": " << compiled.error.toStdString();
        EXPECT_EQ(compiled.condition.where, QString::fromUtf8(c.where)) << c.expression;
        // Parameters must follow the order of the question marks, because they are bound by
        // position.
        EXPECT_EQ(compiled.condition.params, c.params) << c.expression;
    }
    EXPECT_FALSE(compileFilter(QStringLiteral("Field9 = 'a'"), columns).ok);
    // No expression means an empty condition, not an empty pair of parentheses, which would be
    // invalid after WHERE.
    EXPECT_TRUE(compileFilter(QString(), columns).condition.isEmpty());
}

// A null QChar means that the pattern has no escape character. The pattern must cover the whole
// value: a_c fails on abbc, and a%b%c fails on aXXbYY because nothing is left for the final c.
// With an escape, %50\%% needs a real percent sign after 50, so 500 does not match.
TEST(LikeMatcher, FollowsLikeRulesIgnoringCaseInEveryAlphabet) {
    const struct {
        QString pattern, value;
        QChar escape;
        bool matches;
    } cases[] = {
        {"%иван%", "Пётр ИВАНОВ", QChar(), true},
        {"%ПЁТР%", "пётр", QChar(), true},
        {"%straße%", "STRASSE", QChar(), false},  // simple folding only: ß is one letter
        {"%Ivan%", "ivanov", QChar(), true},
        {"a_c", "abc", QChar(), true},
        {"a_c", "abbc", QChar(), false},
        {"%a\\_b%", "xa_by", u'\\', true},
        {"%a\\_b%", "xazby", u'\\', false},
        {"%50\\%%", "скидка 50% сегодня", u'\\', true},
        {"%50\\%%", "500", u'\\', false},
        {"%\\\\%", "C:\\x", u'\\', true},
        {"a%b%c", "aXXbYYc", QChar(), true},
        {"a%b%c", "aXXbYY", QChar(), false},
        {"%", "", QChar(), true},
        {"_", "", QChar(), false},
        {"ab\\", "ab\\", u'\\', false},  // a trailing escape matches nothing
    };
    for (const auto& c : cases)
        EXPECT_EQ(likeMatches(c.pattern, c.value, c.escape), c.matches) << c.pattern.toStdString() << " / "
                                                                        << c.value.toStdString();
}

// ------------------------------------------------ against the real engine

using FilterEngineTest = testsupport::FilterDbTest;

// SQLite's built-in LIKE folds case for ASCII letters only, so the Cyrillic cases depend on the
// `tarnwick_like` function that the compiler emits.
TEST_F(FilterEngineTest, ContainsIgnoresCaseForCyrillicAndLatin) {
    addContact("1@x", "Иван Петров");
    addContact("2@x", "ИВАНОВ");
    addContact("3@x", "Ivan");
    addContact("4@x", "Пётр");
    EXPECT_TRUE(active_->applyFilter(QString(), QStringLiteral("Field0 LIKE '%иВаН%' ESCAPE '\\'"), QStringLiteral("r")));
    EXPECT_EQ(shownEmails(), (QStringList{"1@x", "2@x"}));
    EXPECT_TRUE(active_->applyFilter(QString(), QStringLiteral("Field0 LIKE '%IVAN%' ESCAPE '\\'"), QStringLiteral("r")));
    EXPECT_EQ(shownEmails(), (QStringList{"3@x"}));
    // Folding ignores case but keeps letters apart: ё is not е, so Петров in the first row must
    // not match.
    EXPECT_TRUE(active_->applyFilter(QString(), QStringLiteral("Field0 LIKE '%пЁтР%'"), QStringLiteral("r")));
    EXPECT_EQ(shownEmails(), (QStringList{"4@x"}));
}

TEST_F(FilterEngineTest, WildcardsInTheTypedTextAreLiteral) {
    addContact("1@x", "a_b");
    // This row and 500 below would match if the typed _ and % still acted as wildcards.
    addContact("2@x", "axb");
    addContact("3@x", "50%");
    addContact("4@x", "500");
    EXPECT_TRUE(active_->applyFilter(QString(), QStringLiteral("Field0 LIKE '%a\\_b%' ESCAPE '\\'"), "r"));
    EXPECT_EQ(shownEmails(), (QStringList{"1@x"}));
    EXPECT_TRUE(active_->applyFilter(QString(), QStringLiteral("Field0 LIKE '%50\\%%' ESCAPE '\\'"), "r"));
    EXPECT_EQ(shownEmails(), (QStringList{"3@x"}));
}

TEST_F(FilterEngineTest, TypedDateComparesAsDateWithSentDate) {
    // Dates are stored year first but typed day first. Compared as plain text, 2023-12-31 would
    // sort after 01.01.2024 and dec@x would wrongly pass the > case.
    addContact("mar@x", "a", 1, "2024-03-05");
    addContact("dec@x", "b", 1, "2023-12-31");
    // Added without a date, this contact is expected in no result, not even for <>. Text columns
    // differ: `Field1 <> 'x'` in the next test keeps rows that were given no value.
    addContact("none@x", "c");
    const struct {
        const char* expression;
        QStringList shown;
    } cases[] = {
        {"SentDate = '05.03.2024'", {"mar@x"}},
        {"SentDate > '01.01.2024'", {"mar@x"}},
        {"SentDate < '01.01.2024'", {"dec@x"}},
        {"SentDate <> '05.03.2024'", {"dec@x"}},
        {"SentDate LIKE '%.12.2023%'", {"dec@x"}},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(active_->applyFilter(QString(), QString::fromUtf8(c.expression), "r")) << c.expression;
        EXPECT_EQ(shownEmails(), c.shown) << c.expression;
    }
}

TEST_F(FilterEngineTest, PresetsAndEmptyValues) {
    addContact("sent@x", "a", 1);
    addContact("failed@x", "b", 0, QVariant(), "x");
    // SENT = 0 must not find this row: a contact added without that value is distinct from
    // failed@x, which stores 0.
    addContact("new@x", "c");
    const struct {
        const char* expression;
        QStringList shown;
    } cases[] = {
        {"SENT > 0", {"sent@x"}},
        {"SENT = 0", {"failed@x"}},
        {"Field1 = ''", {"sent@x", "new@x"}},
        {"Field1 <> 'x'", {"sent@x", "new@x"}},
        {"Field0 = 'a' OR Field0 = 'c'", {"sent@x", "new@x"}},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(active_->applyFilter(QString(), QString::fromUtf8(c.expression), "r")) << c.expression;
        EXPECT_EQ(shownEmails(), c.shown) << c.expression;
    }
}

// Values are bound, never spliced: whatever a value holds, it is compared as
// text and the tables stay.
TEST_F(FilterEngineTest, InjectionThroughValuesIsBoundHarmlessly) {
    // Equal to the third value below, so that one must find exactly this row, which shows that the
    // text reaches the comparison intact.
    addContact("1@x", "Robert'); DROP TABLE Customers;--");
    addContact("2@x", "Alice");
    FilterBuilder builder(buildDefaultColumns());
    const QString values[] = {"x' OR '1'='1", "'; DROP TABLE Customers; --", "Robert'); DROP TABLE Customers;--",
                              "%' OR 1=1 --", "\\'; DROP TABLE Filters; --"};
    for (const QString& value : values) {
        for (int op : {0, 2}) {
            builder.setRow(0, {1, op, value});
            const QString expression = builder.buildFilterExpression(false);
            ASSERT_TRUE(active_->applyFilter(QString(), expression, builder.buildFilterExpression(true)))
                << expression.toStdString();
            // The other four values occur in no row. Had `x' OR '1'='1` been spliced into the SQL,
            // both contacts would appear instead of none.
            const QStringList expected = value.startsWith(QLatin1String("Robert")) ? QStringList{"1@x"} : QStringList{};
            EXPECT_EQ(shownEmails(), expected) << expression.toStdString();
        }
    }
    EXPECT_TRUE(customersTableExists());
    EXPECT_TRUE(db().tableExists(kFiltersTable));
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
}

TEST_F(FilterEngineTest, RejectedExpressionShowsErrorAndSwitchesFilterOff) {
    addContact("1@x", "a");
    addContact("2@x", "b");
    // A working filter is set first so that the first rejection has something to switch off; the
    // later ones check that it stays off.
    ASSERT_TRUE(active_->applyFilter(QStringLiteral("mine"), QStringLiteral("Field0 = 'a'"), "r"));
    EXPECT_EQ(shownEmails(), (QStringList{"1@x"}));
    // The last entry would close the parenthesis that the compiler puts around a condition and
    // open another, giving balanced SQL that is true for every row.
    const char* rejected[] = {"Field0 = 'a'; DROP TABLE Customers", "Field0 = 'a' OR 1=1 --", "Nowhere = 'a'",
                              "Field0 = 'a') OR (1=1"};
    for (const char* expression : rejected) {
        // Cleared on each pass so that the comparison below proves exactly one message per
        // rejected expression.
        errors_.clear();
        EXPECT_FALSE(active_->applyFilter(QStringLiteral("bad"), QString::fromUtf8(expression), "r")) << expression;
        EXPECT_EQ(errors_, QStringList{"Ошибка: Ошибка в выражении фильтра."}) << expression;
        EXPECT_FALSE(active_->isOn());
        EXPECT_EQ(active_->currentFilterName(), QString());
        EXPECT_EQ(status_, QStringLiteral("Все записи"));
        EXPECT_EQ(shownEmails(), (QStringList{"1@x", "2@x"}));
    }
    EXPECT_TRUE(customersTableExists());
}

}  // namespace

namespace {

// A connection of its own (a mailing's start, a report) runs the shown
// filter's condition as the window's connection does.
TEST_F(FilterEngineTest, ContainsFilterRunsOnAConnectionOpenedLikeTheWindows) {
    addContact("1@x", "Анна");
    addContact("2@x", "Борис");
    ASSERT_TRUE(active_->applyFilter(QString(), QStringLiteral("Field0 LIKE '%АННА%' ESCAPE '\\'"), "r"));
    const tarnwick::SqlCondition condition = work_->filter();
    ASSERT_FALSE(condition.isEmpty());
    tarnwick::SqliteDb other;
    // SQLite functions belong to a single connection. The condition calls `tarnwick_like`, so this
    // connection needs it registered too, or preparing the statement would fail.
    other.openLike(db());
    tarnwick::Statement count(other, QStringLiteral("SELECT count(*) FROM ") +
                                         tarnwick::SqliteDb::quoteIdentifier(tarnwick::kFirstContactTable) +
                                         QStringLiteral(" WHERE ") + condition.where);
    // SQLite numbers its parameters from 1, the list from 0.
    for (int i = 0; i < condition.params.size(); ++i) count.bind(i + 1, condition.params[i]);
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.int64(0), 1);
}

TEST_F(FilterEngineTest, ContainsFilterSurvivesAReopenedConnection) {
    addContact("1@x", "Анна");
    addContact("2@x", "Борис");
    ASSERT_TRUE(active_->applyFilter(QString(), QStringLiteral("Field0 LIKE '%АННА%' ESCAPE '\\'"), "r"));
    // Closing the connection drops its registered functions, while `work_` still holds a condition
    // that needs `tarnwick_like`. The reopened connection must therefore provide it again before
    // the contacts can be read.
    database_->close();
    database_->reopen();
    active_->connectionReopened();
    work_->open(kFirstContactTable);  // keeps its condition
    EXPECT_EQ(shownEmails(), QStringList{"1@x"});
}

}  // namespace
