/*
 * Exercises the model behind the filter dialog: rows of column, operator and value become an
 * expression that can be stored, and a stored expression becomes rows again. FilterBuilder does
 * both conversions, and the outcome of its accept() goes to ActiveFilter, which hands a compiled
 * condition to a FilterViews and keeps the status text. Some tests need no views, some record what
 * the views are told, and the last filters real contacts in a database. A session on an active
 * filter that ends in accept() calls open(), then shown(), then makes its edits.
 */
#include <gtest/gtest.h>

#include "contacts/column_list.h"
#include "filter_db_fixture.h"
#include "filters/filter_builder.h"

using namespace tarnwick;

namespace {

// Positions in the builder's column list, not numbers taken from the column names. Position 1 is
// written as Field0 and position 2 as Field1, so the FieldN columns sit one place after their own
// number.
constexpr int kEmail = 0, kName = 1, kField1 = 2, kSent = 8;
// Positions in operatorItems(). The fifth operator, at 4, has no constant and appears as a bare
// number in the five-row case. A row with operator -1 has none chosen.
constexpr int kEqual = 0, kNotEqual = 1, kContains = 2, kGreater = 3;

// The window side of the active filter, recorded.
class RecordingViews : public FilterViews {
public:
    // Expressions are checked against this list, so a column that a test filters on through
    // ActiveFilter has to be named here. The Number kind on Sent makes its value compile to a
    // number instead of text.
    QList<FilterColumn> currentColumns() override {
        return {{"Email", FilterColumnKind::Text}, {"Field0", FilterColumnKind::Text},
                {"Field1", FilterColumnKind::Text}, {"Sent", FilterColumnKind::Number}};
    }
    void setViewsFilter(const SqlCondition& condition) override {
        // An empty condition passes even while refusing, so a caller can still switch the filter
        // off after a failure. The throw comes before the assignment, which leaves the last
        // accepted condition in place.
        if (refuse && !condition.isEmpty()) throw DbError(1, QStringLiteral("refused"));
        applied = condition;
    }
    void updateContactCount() override { ++counts; }
    void showFilterStatus(const QString& text) override { status = text; }
    void showError(const QString& text, const QString&) override { errors << text; }

    bool refuse = false;
    SqlCondition applied;
    int counts = 0;
    QString status;
    QStringList errors;
};

TEST(FilterBuilder, DialogListsColumnsAndOperatorsWithNothingChosen) {
    FilterBuilder builder(buildDefaultColumns());
    EXPECT_EQ(builder.columnItems().size(), 10);  // status columns included
    EXPECT_EQ(builder.columnItems().at(kEmail), buildDefaultColumns().at(0).title);
    EXPECT_EQ(FilterBuilder::operatorItems(),
              (QStringList{"Равно", "Не равно", "Содержит", "Больше", "Меньше"}));
    // An untouched row equals a default-constructed state, which the later tests rely on when they
    // check for empty rows.
    for (int i = 0; i < kFilterRowCount; ++i) EXPECT_EQ(builder.row(i), FilterRowState{});
    EXPECT_TRUE(builder.isAnd());
    EXPECT_FALSE(builder.isOr());
    EXPECT_EQ(builder.buildFilterExpression(false), QString());
}

TEST(FilterBuilder, BuildsExpressionAndReadableForm) {
    const ColumnList columns = buildDefaultColumns();
    FilterBuilder builder(columns);
    // Row 1 stays blank and row 3 has a column but no operator, so two of the five positions count
    // and a single join word is written. In the expression the typed 50% becomes 50\% between the
    // two wildcards, while the readable form shows it as typed.
    builder.setRow(0, {kName, kContains, "50%"});
    builder.setRow(2, {kEmail, kEqual, "x"});
    builder.setRow(3, {kField1, -1, "ignored: no operator"});
    EXPECT_EQ(builder.buildFilterExpression(false),
              QStringLiteral("Field0 LIKE '%50\\%%' ESCAPE '\\' AND Email = 'x'"));
    EXPECT_EQ(builder.buildFilterExpression(true),
              "[" + columns[kName].title + "] Содержит '50%' И [" + columns[kEmail].title + "] Равно 'x'");
    // The join is one choice for the whole dialog. Changing it leaves the rows alone and replaces
    // just the word between the conditions.
    builder.chooseOr();
    EXPECT_EQ(builder.buildFilterExpression(false),
              QStringLiteral("Field0 LIKE '%50\\%%' ESCAPE '\\' OR Email = 'x'"));
    EXPECT_TRUE(builder.buildFilterExpression(true).contains(QStringLiteral("' ИЛИ [")));
}

// What the dialog builds it reads back, with filled rows moved up.
TEST(FilterBuilder, ExpressionReadsBackIntoTheRows) {
    const struct {
        const char* name;
        std::vector<FilterRowState> rows;  // rows 1..n as set
        // The choice of OR survives only as the word between two conditions. A case with a single
        // filled row must leave this false, because there is no join word to read back and the
        // dialog returns to AND.
        bool useOr;
        // Lists the rows that must be filled after reading. Positions past its end are expected to
        // be empty.
        std::vector<FilterRowState> expected;
    } cases[] = {
        {"apostrophe", {{kName, kEqual, "O'Brien"}}, false, {{kName, kEqual, "O'Brien"}}},
        {"blanks in value", {{kField1, kNotEqual, "Nizhny  Novgorod "}}, false, {{kField1, kNotEqual, "Nizhny  Novgorod "}}},
        {"like specials, one row reads back as AND", {{kName, kContains, "a_b 50% C:\\ 'q'"}}, false, {{kName, kContains, "a_b 50% C:\\ 'q'"}}},
        {"empty value", {{kEmail, kEqual, ""}}, false, {{kEmail, kEqual, ""}}},
        {"gap closes", {{kName, kEqual, "a"}, {}, {kSent, kGreater, "0"}}, true, {{kName, kEqual, "a"}, {kSent, kGreater, "0"}}},
        {"five rows", {{0, 0, "a"}, {1, 1, "b"}, {2, 2, "c"}, {3, 3, "d"}, {4, 4, "e"}}, false,
         {{0, 0, "a"}, {1, 1, "b"}, {2, 2, "c"}, {3, 3, "d"}, {4, 4, "e"}}},
    };
    for (const auto& c : cases) {
        FilterBuilder built(buildDefaultColumns());
        for (size_t i = 0; i < c.rows.size(); ++i) built.setRow(static_cast<int>(i), c.rows[i]);
        if (c.useOr) built.chooseOr();
        const QString expression = built.buildFilterExpression(false);

        FilterBuilder read(buildDefaultColumns());
        // A leftover in the last row proves that parsing clears what was there before. With one
        // condition in the expression, row 4 must come back empty; in the five-row case it is
        // overwritten with "e".
        read.setRow(4, {kName, kEqual, "stale"});
        read.parseFilterExpression(expression);
        for (int i = 0; i < kFilterRowCount; ++i) {
            const FilterRowState expected = i < static_cast<int>(c.expected.size()) ? c.expected[i] : FilterRowState{};
            EXPECT_EQ(read.row(i), expected) << c.name << " row " << i;
        }
        EXPECT_EQ(read.isOr(), c.useOr) << c.name;
        // Building again gives the same text even where a gap closed. Rows 0 and 2 of that case
        // move to 0 and 1, but the blank row never reached the expression, so nothing in the text
        // changes.
        EXPECT_EQ(read.buildFilterExpression(false), expression) << c.name;
        // Everything the dialog builds, the compiler takes.
        EXPECT_TRUE(compileFilter(expression, {{"Email", FilterColumnKind::Text}, {"Field0", FilterColumnKind::Text},
                                               {"Field1", FilterColumnKind::Text}, {"Field2", FilterColumnKind::Text},
                                               {"Field3", FilterColumnKind::Text}, {"Sent", FilterColumnKind::Number}})
                        .ok)
            << c.name;
    }
}

TEST(FilterBuilder, StoredExpressionsItCannotReadLeaveRowsEmpty) {
    const struct {
        const char* expression;
        // A condition that cannot be read still uses up its row. With Nowhere = 'a' AND Field0 =
        // 'b', row 0 stays empty and the second condition lands in row 1. An unknown operator such
        // as >= keeps the column but leaves operator -1 and no value.
        std::vector<FilterRowState> expected;
        // The first join word decides for the whole dialog. In a AND b OR c the word changes
        // before the third condition, so two rows are filled, AND is selected and the third
        // condition is not taken.
        bool isAnd, isOr;
    } cases[] = {
        {"SENT > 0", {{}}, true, false},                                 // column names are exact here
        {"Nowhere = 'a' AND Field0 = 'b'", {{}, {kName, kEqual, "b"}}, true, false},
        {"Field0 >= 'a'", {{kName, -1, ""}}, true, false},
        {"Field0 = 'a' FOO Field1 = 'b'", {}, true, false},             // unknown join word stops at once
        {"Field0 = 'a' AND Field1 = 'b' OR Email = 'c'", {{kName, kEqual, "a"}, {kField1, kEqual, "b"}}, true, false},
        {"Field0 = 'a' OR Field1 = 'b' AND Email = 'c'", {{kName, kEqual, "a"}, {kField1, kEqual, "b"}}, false, true},
    };
    for (const auto& c : cases) {
        FilterBuilder builder(buildDefaultColumns());
        builder.parseFilterExpression(QString::fromUtf8(c.expression));
        for (int i = 0; i < kFilterRowCount; ++i) {
            const FilterRowState expected = i < static_cast<int>(c.expected.size()) ? c.expected[i] : FilterRowState{};
            EXPECT_EQ(builder.row(i), expected) << c.expression << " row " << i;
        }
        EXPECT_EQ(builder.isAnd(), c.isAnd) << c.expression;
        EXPECT_EQ(builder.isOr(), c.isOr) << c.expression;
    }
}

TEST(FilterBuilder, NamedFilterKeepsItsNameOnlyWhileUnchanged) {
    RecordingViews views;
    ActiveFilter active(views);
    // The filter is applied by name without the dialog, as a saved one would be, so the builders
    // below start from an active filter that already has a name.
    ASSERT_TRUE(active.applyFilter("Москва", "Field1 = 'Москва'", "[C - Поле 1] Равно 'Москва'"));

    FilterBuilder unchanged(buildDefaultColumns());
    unchanged.open(active);
    unchanged.shown();
    EXPECT_EQ(unchanged.filterName(), QStringLiteral("Москва"));
    EXPECT_EQ(unchanged.row(0), (FilterRowState{kField1, kEqual, "Москва"}));
    const auto kept = unchanged.accept();
    EXPECT_EQ(kept.name, QStringLiteral("Москва"));
    // Applying the outcome again keeps the name, and a named filter shows "Фильтр: " and the name
    // as its status instead of the readable condition.
    ASSERT_TRUE(active.applyFilter(kept.name, kept.expression, kept.readable));
    EXPECT_EQ(views.status, QStringLiteral("Фильтр: Москва"));

    FilterBuilder changed(buildDefaultColumns());
    changed.open(active);
    changed.shown();
    // Changing the value alone, with column and operator untouched, is enough to drop the name.
    // The outcome then has an empty name, and the status falls back to the readable text.
    changed.setRowValue(0, "Казань");
    const auto renamed = changed.accept();
    EXPECT_EQ(renamed.name, QString());
    ASSERT_TRUE(active.applyFilter(renamed.name, renamed.expression, renamed.readable));
    EXPECT_EQ(views.status, renamed.readable);

    FilterBuilder cancelled(buildDefaultColumns());
    cancelled.open(active);
    cancelled.reject();
    EXPECT_EQ(cancelled.filterName(), QString());
}

TEST(FilterBuilder, PresetOpensEmptyAndNoCountingRowSwitchesFilterOff) {
    RecordingViews views;
    ActiveFilter active(views);
    // ActiveFilter accepts SENT because the compiler ignores case in column names. The dialog
    // compares names exactly, so the same expression opens with all rows empty.
    ASSERT_TRUE(active.applyFilter("Не отправлены", "SENT = 0", QString()));
    EXPECT_EQ(views.status, QStringLiteral("Фильтр: Не отправлены"));
    FilterBuilder builder(buildDefaultColumns());
    builder.open(active);
    builder.shown();
    for (int i = 0; i < kFilterRowCount; ++i) EXPECT_EQ(builder.row(i), FilterRowState{});
    builder.setRow(0, {kName, -1, "x"});  // column only: does not count
    const auto outcome = builder.accept();
    EXPECT_EQ(outcome.expression, QString());
    // An empty expression is the request to switch off: the views receive an empty condition and
    // the status returns to "Все записи".
    active.applyFilter(outcome.name, outcome.expression, outcome.readable);
    EXPECT_FALSE(active.isOn());
    EXPECT_TRUE(views.applied.isEmpty());
    EXPECT_EQ(views.status, QStringLiteral("Все записи"));
}

TEST(FilterBuilder, SaveMakesTheDialogEditTheSavedFilter) {
    FilterBuilder builder(buildDefaultColumns());
    builder.setRow(0, {kName, kEqual, "a"});
    builder.shown();
    QString seenName = "unset";
    // The name is passed by reference and works both ways: it arrives as the current name, empty
    // here, and leaves as the one to save under. Returning true makes the builder take that name
    // and use the saved expression as its baseline, so accept() keeps the name.
    const bool saved = builder.save([&](QString& name, const QString& expression, const QString&) {
        seenName = name;
        EXPECT_EQ(expression, QStringLiteral("Field0 = 'a'"));
        name = QStringLiteral("Мой");
        return true;
    });
    ASSERT_TRUE(saved);
    EXPECT_EQ(seenName, QString());
    EXPECT_EQ(builder.filterName(), QStringLiteral("Мой"));
    EXPECT_EQ(builder.baselineExpression(), QStringLiteral("Field0 = 'a'"));
    EXPECT_EQ(builder.accept().name, QStringLiteral("Мой"));

    builder.setRowValue(0, "b");
    // A callback that returns false changes nothing: the baseline stays at Field0 = 'a' although
    // row 0 now holds "b".
    EXPECT_FALSE(builder.save([](QString&, const QString&, const QString&) { return false; }));
    EXPECT_EQ(builder.baselineExpression(), QStringLiteral("Field0 = 'a'"));
}

TEST(ActiveFilter, StatusTextAndRememberedState) {
    RecordingViews views;
    ActiveFilter active(views);
    active.resetFilter();
    EXPECT_EQ(views.status, QStringLiteral("Все записи"));
    ASSERT_TRUE(active.applyFilter(QString(), "Field0 = 'a'", "[B - Имя] Равно 'a'"));
    EXPECT_EQ(views.status, QStringLiteral("[B - Имя] Равно 'a'"));
    EXPECT_EQ(views.applied.params, QVariantList{"a"});
    EXPECT_EQ(active.currentFilterExpression(), QStringLiteral("Field0 = 'a'"));
    // Renaming a running filter changes the status at once. Clearing the name brings back the
    // readable text, so that text has to be remembered separately from the name.
    active.setCurrentFilterName("Имя a");
    EXPECT_EQ(views.status, QStringLiteral("Фильтр: Имя a"));
    active.setCurrentFilterName(QString());
    EXPECT_EQ(views.status, QStringLiteral("[B - Имя] Равно 'a'"));

    // The expression itself is valid, so the failure comes from the DbError thrown by the views.
    // It must end as one message and a filter that is off, not as an exception in the caller.
    views.refuse = true;  // the engine refuses: error, filter off
    EXPECT_FALSE(active.applyFilter("n", "Field0 = 'b'", "r"));
    EXPECT_EQ(views.errors, QStringList{"Ошибка в выражении фильтра."});
    EXPECT_FALSE(active.isOn());
    EXPECT_EQ(active.currentFilterText(), QString());
    EXPECT_EQ(views.status, QStringLiteral("Все записи"));
}

using FilterDialogOnDatabase = testsupport::FilterDbTest;

TEST_F(FilterDialogOnDatabase, RowsOneAndThreeFilterTheViewsAndCountFollows) {
    addContact("ivan@x", "Ivan", 1);
    addContact("olga@x", "Olga", 0);
    addContact("petr@x", "Petr", 1);
    FilterBuilder builder(buildDefaultColumns());
    builder.open(*active_);
    builder.shown();
    builder.setRow(0, {kSent, kGreater, "0"});
    // Sent > 0 leaves Ivan and Petr, and a name containing "R" in either case leaves Petr. Row 1
    // is blank between them and must not disturb the join.
    builder.setRow(2, {kName, kContains, "R"});
    const auto outcome = builder.accept();
    // Taken after the contacts are added, so the growth checked below belongs to applying the
    // filter. The exact number of updates is left open.
    const int before = countUpdates_;
    ASSERT_TRUE(active_->applyFilter(outcome.name, outcome.expression, outcome.readable));
    EXPECT_EQ(shownEmails(), (QStringList{"petr@x"}));
    // shownEmails() reads the working cursor and this reads the grid cursor, so together they show
    // that both views got the condition.
    EXPECT_EQ(grid_->count(), 1);
    EXPECT_GT(countUpdates_, before);
    active_->resetFilter();
    EXPECT_EQ(grid_->count(), 3);
    EXPECT_EQ(work_->count(), 3);
}

}  // namespace
