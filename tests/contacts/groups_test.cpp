/*
 * Tests the group tabs over a contact database: which table a new group gets, how names are
 * numbered, and what renaming, deleting and switching do to the tables and to the two open
 * cursors. The fixture gives GroupTabs hooks that record questions, default texts and errors, and
 * that answer from a queue the test fills beforehand. The tests then compare the tab strip with
 * the rows of Tables, the contact tables, the column list and the cursor counts. The last two
 * tests leave the tab strip aside and check when the name prompt allows OK and which table names
 * are accepted for use in SQL.
 */
#include <gtest/gtest.h>

#include <QFile>

#include <deque>

#include "contacts/contact_cursor.h"
#include "base/data_folder.h"
#include "contacts/groups.h"
#include "contacts/schema.h"
#include "support/contact_db_fixture.h"

namespace tarnwick {
namespace {

using testing_contacts::ContactDbTest;

// The tab strip with scripted answers to its prompts.
class GroupTabsTest : public ContactDbTest {
protected:
    void SetUp() override {
        ContactDbTest::SetUp();
        // A failed ASSERT leaves just the function it stands in, so a failure in the base SetUp
        // would otherwise carry on here and use a database that was not set up.
        if (HasFatalFailure()) return;
        grid = std::make_unique<ContactCursor>(db());
        work = std::make_unique<ContactCursor>(db());
        GroupTabs::Hooks hooks;
        // An empty queue counts as a cancelled prompt, the same as a queued nullopt, so a prompt
        // nobody planned for adds or renames nothing.
        hooks.promptName = [this](const QString& question, const QString& text) -> std::optional<QString> {
            questions.push_back(question);
            defaults.push_back(text);
            if (answers.empty()) return std::nullopt;
            auto answer = answers.front();
            answers.pop_front();
            return answer;
        };
        hooks.confirm = [this](const QString& question) {
            questions.push_back(question);
            return confirmAnswer;
        };
        hooks.showError = [this](const QString& text) { errors.push_back(text); };
        tabs = std::make_unique<GroupTabs>(db(), *grid, *work, columns, hooks);
        tabs->loadGroupTabs();
    }

    // Queues one answer and lets addGroup take it at its prompt. On success the new group is the
    // current tab, which the tests use to act on it straight away.
    bool add(const QString& name) {
        answers.push_back(name);
        return tabs->addGroup();
    }
    // Reads the names from the table itself rather than through GroupTabs, so a test can tell what
    // was stored from what the tabs show. ID order is the order in which the rows were added.
    QStringList groupNamesInTables() {
        QStringList names;
        Statement q = db().prepare(QStringLiteral("SELECT GroupName FROM Tables ORDER BY ID"));
        while (q.step()) names << q.text(0);
        return names;
    }

    std::unique_ptr<ContactCursor> grid;
    std::unique_ptr<ContactCursor> work;
    ColumnList columns;
    // Declared after the cursors and the column list it works on: members are destroyed in reverse
    // order, so the tabs go first.
    std::unique_ptr<GroupTabs> tabs;
    std::deque<std::optional<QString>> answers;
    QStringList questions;
    QStringList defaults;
    QStringList errors;
    bool confirmAnswer = true;
};

TEST_F(GroupTabsTest, FirstRunShowsTheFirstGroupOpenOnCustomers) {
    EXPECT_EQ(tabs->tabs(), QStringList{QStringLiteral("Группа 1")});
    EXPECT_EQ(tabs->currentTable(), kFirstContactTable);
    EXPECT_TRUE(grid->isOpen());
    EXPECT_TRUE(work->isOpen());
    EXPECT_EQ(columns, buildDefaultColumns());
}

// With n tabs the proposal starts at number n + 1 and the table at n - 1, and each moves up while
// its number is taken. One tab gives "Группа 2" and Table0, two tabs give "Группа 3" and Table1.
TEST_F(GroupTabsTest, ProposalAndTableNumberFollowTheRules) {
    ASSERT_TRUE(add(QStringLiteral("Группа 2")));
    EXPECT_EQ(questions.back(), QStringLiteral("Название группы:"));
    EXPECT_EQ(defaults.back(), QStringLiteral("Группа 2"));
    EXPECT_EQ(tabs->currentTable(), QStringLiteral("Table0"));  // "Table" and n - 1 with one tab
    EXPECT_EQ(tabs->currentIndex(), 1);
    ASSERT_TRUE(add(QStringLiteral("Группа 4")));
    EXPECT_EQ(defaults.back(), QStringLiteral("Группа 3"));
    EXPECT_EQ(tabs->currentTable(), QStringLiteral("Table1"));
    // Three tabs: "Группа 4" is taken, so the proposal moves on; a cancelled prompt adds nothing.
    answers.push_back(std::nullopt);
    EXPECT_FALSE(tabs->addGroup());
    EXPECT_EQ(defaults.back(), QStringLiteral("Группа 5"));
    EXPECT_EQ(tabs->tabs().size(), 3);
    // With "Группа 2" gone, two tabs give "Table1", which is taken: the next free number.
    tabs->selectTab(1);
    // Deletes the tab selected just before, "Группа 2" with Table0. "Группа 4" keeps Table1, so
    // tables are not renumbered when one goes.
    ASSERT_TRUE(tabs->deleteGroup());
    ASSERT_TRUE(add(QStringLiteral("Ещё")));
    EXPECT_EQ(tabs->currentTable(), QStringLiteral("Table2"));
    EXPECT_EQ(tabs->tabs(), (QStringList{QStringLiteral("Группа 1"), QStringLiteral("Группа 4"), QStringLiteral("Ещё")}));
}

// A taken name is not refused when adding, unlike when renaming: it gets " - 2", then " - 3", the
// first suffix that is free.
TEST_F(GroupTabsTest, AddingATakenNameNumbersIt) {
    ASSERT_TRUE(add(QStringLiteral("VIP")));
    ASSERT_TRUE(add(QStringLiteral("VIP")));
    ASSERT_TRUE(add(QStringLiteral("VIP")));
    ASSERT_TRUE(add(QStringLiteral("Группа 1")));  // the first group's name counts too
    EXPECT_EQ(tabs->tabs(), (QStringList{QStringLiteral("Группа 1"), QStringLiteral("VIP"), QStringLiteral("VIP - 2"),
                                         QStringLiteral("VIP - 3"), QStringLiteral("Группа 1 - 2")}));
    // A name longer than the column keeps its suffix within 50 characters.
    const QString longName(60, QChar(u'x'));
    ASSERT_TRUE(add(longName));
    ASSERT_TRUE(add(longName));
    EXPECT_EQ(tabs->tabs().at(5), QString(50, QChar(u'x')));
    // The suffix " - 2" takes 4 characters, so the name is cut to 46 to stay at 50 in total.
    EXPECT_EQ(tabs->tabs().at(6), QString(46, QChar(u'x')) + QStringLiteral(" - 2"));
}

// "Б" is added before "А" so that the order of adding differs from the alphabetical one; sorting
// by name would fail here.
TEST_F(GroupTabsTest, TabsReloadInTheOrderGroupsWereAdded) {
    ASSERT_TRUE(add(QStringLiteral("Б")));
    ASSERT_TRUE(add(QStringLiteral("А")));
    // A second strip on the same database has nothing but the stored rows to go by. It needs no
    // hooks, since loading asks nothing.
    GroupTabs again(db(), *grid, *work, columns, {});
    again.loadGroupTabs();
    EXPECT_EQ(again.tabs(), (QStringList{QStringLiteral("Группа 1"), QStringLiteral("Б"), QStringLiteral("А")}));
    EXPECT_EQ(again.tableForGroup(QStringLiteral("А")), QStringLiteral("Table1"));
}

TEST_F(GroupTabsTest, RenameRefusesAnotherGroupsNameAndKeepsTheTable) {
    ASSERT_TRUE(add(QStringLiteral("Второй")));
    // The current tab is the group just added, so this tries to give the second group the name of
    // the first.
    answers.push_back(QStringLiteral("Группа 1"));
    EXPECT_FALSE(tabs->renameGroup());
    EXPECT_EQ(errors, QStringList{QStringLiteral("Все группы должны иметь разные названия.")});
    EXPECT_EQ(tabs->currentName(), QStringLiteral("Второй"));

    answers.push_back(QStringLiteral("Новый"));
    EXPECT_TRUE(tabs->renameGroup());
    EXPECT_EQ(questions.last(), QStringLiteral("Новое название:"));
    EXPECT_EQ(defaults.last(), QStringLiteral("Второй"));
    EXPECT_EQ(tabs->currentName(), QStringLiteral("Новый"));
    // Renaming changes the name alone: the group stays on the table it was created with, so its
    // contacts stay with it.
    EXPECT_EQ(tabs->tableForGroup(QStringLiteral("Новый")), QStringLiteral("Table0"));
    // Still the one error from the refused attempt; the successful rename reported nothing.
    EXPECT_EQ(errors.size(), 1);
}

TEST_F(GroupTabsTest, RenamingTheFirstGroupWithoutItsRowAddsTheRow) {
    // The tab was loaded before this, so the strip still shows a first group that has no row to
    // update. The rename has to insert one, and it must point at the first contact table.
    db().exec(QStringLiteral("DELETE FROM Tables"));
    answers.push_back(QStringLiteral("Основная"));
    EXPECT_TRUE(tabs->renameGroup());
    EXPECT_EQ(groupNamesInTables(), QStringList{QStringLiteral("Основная")});
    EXPECT_EQ(loadGroups(db()).front().tableName, kFirstContactTable);
}

TEST_F(GroupTabsTest, DeletingTheSecondOfThreeRemovesTabTableAndColumnFile) {
    ASSERT_TRUE(add(QStringLiteral("Два")));
    ASSERT_TRUE(add(QStringLiteral("Три")));
    tabs->selectTab(1);
    ASSERT_EQ(tabs->currentTable(), QStringLiteral("Table0"));
    // The column file is written here on purpose: without it the check that deleting removes the
    // file would pass with nothing to remove.
    ASSERT_TRUE(saveColumnList(db(), QStringLiteral("Table0"), columns));
    ASSERT_TRUE(QFile::exists(columnListFilePath(QStringLiteral("Table0"))));

    // A declined question comes first, to show that the table is dropped only after the
    // confirmation.
    confirmAnswer = false;
    EXPECT_FALSE(tabs->deleteGroup());
    EXPECT_EQ(questions.last(), QStringLiteral("Удалить \"Два\"?"));
    EXPECT_TRUE(db().tableExists(QStringLiteral("Table0")));

    confirmAnswer = true;
    EXPECT_TRUE(tabs->deleteGroup());
    EXPECT_EQ(tabs->tabs(), (QStringList{QStringLiteral("Группа 1"), QStringLiteral("Три")}));
    // The selection goes back to the first tab, not to "Три", which has moved into the freed index
    // 1.
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(tabs->currentTable(), kFirstContactTable);
    EXPECT_FALSE(db().tableExists(QStringLiteral("Table0")));
    EXPECT_FALSE(QFile::exists(columnListFilePath(QStringLiteral("Table0"))));
    EXPECT_EQ(groupNamesInTables(), (QStringList{QStringLiteral("Группа 1"), QStringLiteral("Три")}));
}

// The first group cannot disappear: its tab stays, and its table is replaced by an empty one with
// the default columns.
TEST_F(GroupTabsTest, DeletingTheFirstGroupEmptiesItWithDefaultColumns) {
    // As after a replacing import: other columns and a different list.
    db().exec(QStringLiteral("DROP TABLE Customers"));
    TableDefinition imported{kFirstContactTable, {}, {}};
    addContactBaseColumns(imported, true);
    // Field0 to Field7 go past the default layout, which has Field4 but no Field5. That pair of
    // names later tells a rebuilt table from one that was merely emptied.
    for (int i = 0; i < 8; ++i)
        imported.columns.push_back({QStringLiteral("Field%1").arg(i), ColumnType::Text, kImportedFieldLength, false});
    createTable(db(), imported);
    insertContact(kFirstContactTable, QStringLiteral("a@example.com"));
    // Shortens the list in memory, so that its return to the default columns can be seen.
    columns.resize(3);
    // The views have counted the contact before the table is dropped.
    grid->open(kFirstContactTable);
    work->open(kFirstContactTable);
    ASSERT_EQ(grid->count(), 1);

    EXPECT_TRUE(tabs->deleteGroup());
    EXPECT_EQ(tabs->tabs(), QStringList{QStringLiteral("Группа 1")});
    EXPECT_EQ(rowCount(kFirstContactTable), 0);
    EXPECT_FALSE(db().columnNames(kFirstContactTable).contains(QStringLiteral("Field5")));
    EXPECT_TRUE(db().columnNames(kFirstContactTable).contains(QStringLiteral("Field4")));
    EXPECT_EQ(columns, buildDefaultColumns());
    // Both cursors had counted one contact, so zero shows that they read the new table and do not
    // keep the old count.
    EXPECT_EQ(grid->count(), 0);
    EXPECT_EQ(work->count(), 0);
}

TEST_F(GroupTabsTest, SwitchingGroupsOpensThemUnfiltered) {
    ASSERT_TRUE(add(QStringLiteral("Два")));
    insertContact(QStringLiteral("Table0"), QStringLiteral("a@example.com"));
    insertContact(QStringLiteral("Table0"), QStringLiteral("b@example.com"));
    tabs->selectTab(0);
    // This filter matches no contact. Carried over to the other group it would give a count of 0
    // instead of 2.
    grid->setFilter({QStringLiteral("Email = ?"), {QStringLiteral("none")}});
    tabs->selectTab(1);
    EXPECT_FALSE(grid->isFiltered());
    EXPECT_EQ(grid->count(), 2);
    EXPECT_EQ(work->count(), 2);
}

// Blanks alone, tabs included, do not make a name, but blanks around real text do not prevent OK.
TEST(GroupNamePrompt, OkNeedsTextBesidesBlanks) {
    const std::pair<const char*, bool> cases[] = {
        {"", false}, {"   ", false}, {"\t ", false}, {"a", true}, {"  группа  ", true},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(namePromptOkEnabled(QString::fromUtf8(text)), ok) << text;
}

// A table name cannot be bound as an SQL parameter, so it has to be known before it goes into a
// statement. Existing in the database is not enough: Table7, Tables and Filters exist and are
// still refused, because no group row names them.
TEST_F(ContactDbTest, OnlyGroupTablesReachSql) {
    createDefaultContactTable(db(), QStringLiteral("Table7"));  // a table without a group row
    const std::pair<QString, bool> cases[] = {
        {kFirstContactTable, true},
        {QStringLiteral("Table7"), false},
        {QStringLiteral("Tables"), false},
        {QStringLiteral("Filters"), false},
        {QStringLiteral("Customers\"; DROP TABLE Tables; --"), false},
        {QStringLiteral("Table1 OR 1=1"), false},
        {QString(), false},
    };
    for (const auto& [name, ok] : cases) EXPECT_EQ(isGroupTable(db(), name), ok) << name.toStdString();
    ContactCursor cursor(db());
    // The cursor makes the check itself, so a caller that skips isGroupTable still gets a DbError.
    EXPECT_THROW(cursor.open(QStringLiteral("Tables")), DbError);
    EXPECT_TRUE(db().tableExists(QStringLiteral("Tables")));
}

}  // namespace
}  // namespace tarnwick
