/*
 * Runs the saved-filter menu and its edit list against a database, with scripted answers in place
 * of dialogs. A test stores rows or applies a filter, builds the menu, then drives SavedFilters
 * and compares the places that must agree: the stored rows, the menu items, and the active filter
 * with its status text. Prompts, questions and errors go into lists that are compared whole, so an
 * unexpected extra message fails a test too. The last test uses no database and checks the
 * edit-list state alone, with lambdas standing in for rename and delete.
 */
#include <gtest/gtest.h>

#include <deque>

#include "filter_db_fixture.h"
#include "filters/saved_filters.h"

using namespace tarnwick;

namespace {

using Kind = FilterMenuItemKind;

// The dialogs answer from this fixture's members, so a test fills typedNames and sets answerYes
// before the call that asks. These members are destroyed before the base's, so saved goes ahead of
// the active filter it was built on.
class SavedFiltersTest : public testsupport::FilterDbTest {
protected:
    void SetUp() override {
        FilterDbTest::SetUp();
        FilterDialogs dialogs;
        dialogs.promptName = [this](const QString& question, const QString& text) -> std::optional<QString> {
            // Logged before the queue is looked at, so a cancelled prompt leaves a trace too. Each
            // answered prompt uses up one name.
            prompts << question + QStringLiteral(" | ") + text;
            if (typedNames.empty()) return std::nullopt;  // cancelled
            const QString typed = typedNames.front();
            typedNames.pop_front();
            return typed;
        };
        dialogs.askYesNo = [this](const QString& text, const QString&) {
            questions << text;
            return answerYes;
        };
        dialogs.showError = [this](const QString& text, const QString& caption) { errors_ << caption + ": " + text; };
        saved = std::make_unique<SavedFilters>(db(), *active_, dialogs);
    }

    // Writes past SavedFilters, so the menu does not show the row until buildFilterMenu runs.
    void storeRow(const QString& name, const QString& expression, const QString& readable) {
        db().prepare("INSERT INTO Filters (Name, Expression, HumanExpression) VALUES (?, ?, ?)")
            .bind(1, name).bind(2, expression).bind(3, readable).run();
    }
    QStringList storedNames() {
        QStringList names;
        auto st = db().prepare("SELECT Name FROM Filters ORDER BY rowid");
        while (st.step()) names << st.text(0);
        return names;
    }
    QString storedExpression(const QString& name) {
        return db().scalar("SELECT Expression FROM Filters WHERE Name = ?", {name}).toString();
    }
    // Gives the first match. The presets share one kind and stand side by side, so adding 1 or 2
    // to the result reaches the second or third preset.
    int indexOf(Kind kind) {
        for (int i = 0; i < saved->items().size(); ++i)
            if (saved->items()[i].kind == kind) return i;
        return -1;
    }
    const FilterMenuItem& item(Kind kind) { return saved->items()[indexOf(kind)]; }
    QStringList captions() {
        QStringList out;
        for (const auto& i : saved->items()) out << i.caption;
        return out;
    }

    std::unique_ptr<SavedFilters> saved;
    std::deque<QString> typedNames;
    QStringList prompts;
    QStringList questions;
    bool answerYes = true;
};

TEST_F(SavedFiltersTest, MenuListsSavedFiltersByNameThenTheFixedItems) {
    // Stored as b, a and expected as a, b, which tells sorting by name from keeping the stored
    // order. The empty captions below are the separators.
    storeRow("b", "Field0 = 'b'", "rb");
    storeRow("a", "Field0 = 'a'", "ra");
    saved->buildFilterMenu();
    EXPECT_EQ(captions(), (QStringList{"a", "b", "", "Отправлены успешно", "Не отправлены", "Возвраты и отписки", "",
                                       "Задать фильтр...", "Отключить фильтр", "", "Сохранить...",
                                       "Редактировать список..."}));
    EXPECT_EQ(item(Kind::Preset).presetNumber, 1);
    EXPECT_EQ(saved->editListEntries(), (QStringList{"a", "b"}));
    EXPECT_EQ(SavedFilters::editListLabel(), QStringLiteral("Список фильтров"));

    // Saved later: at the end of the saved block, not in name order.
    ASSERT_TRUE(active_->applyFilter(QString(), "Field0 = '0'", "r0"));
    // "0" sorts before "a", so finding it last proves that a save appends. The status shows that
    // the unnamed filter already running took the saved name.
    typedNames = {"0"};
    ASSERT_TRUE(saved->saveActiveFilter());
    EXPECT_EQ(saved->editListEntries(), (QStringList{"a", "b", "0"}));
    EXPECT_EQ(status_, QStringLiteral("Фильтр: 0"));
}

TEST_F(SavedFiltersTest, PopupShowsWhatTheStateAllows) {
    saved->buildFilterMenu();
    // The rows share one fixture and build on each other: the third puts a filter on, the fourth
    // saves that same filter and turns it off. They cannot be reordered.
    const struct {
        const char* name;
        std::function<void()> arrange;
        bool sep1, reset, sep2, save, saveEnabled, edit;
    } cases[] = {
        {"nothing saved, no filter", [] {}, false, false, false, false, true, false},
        {"preset on", [&] { saved->chooseItem(indexOf(Kind::Preset)); }, false, true, true, true, false, false},
        {"built filter on", [&] { active_->applyFilter(QString(), "Field0 = 'x'", "rx"); }, false, true, true, true, true, false},
        {"saved filter, filter off",
         [&] {
             typedNames = {"x"};
             // A failed ASSERT leaves just this lambda; the checks in the loop still run.
             ASSERT_TRUE(saved->saveActiveFilter());
             saved->resetFilter();
         },
         true, false, true, false, true, true},
    };
    for (const auto& c : cases) {
        c.arrange();
        saved->updateMenuItems();
        EXPECT_EQ(item(Kind::Separator1).visible, c.sep1) << c.name;
        EXPECT_EQ(item(Kind::ResetFilter).visible, c.reset) << c.name;
        EXPECT_EQ(item(Kind::Separator2).visible, c.sep2) << c.name;
        EXPECT_EQ(item(Kind::SaveFilter).visible, c.save) << c.name;
        // The enabled flag matters only on a visible item, so saveEnabled in the first and last
        // rows has no effect.
        if (c.save) {
            EXPECT_EQ(item(Kind::SaveFilter).enabled, c.saveEnabled) << c.name;
        }
        EXPECT_EQ(item(Kind::EditList).visible, c.edit) << c.name;
    }
}

TEST_F(SavedFiltersTest, DatabaseFailuresReachTheCallerAndLeaveTheMenu) {
    storeRow("kept", "Field0 = 'a'", "ra");
    saved->buildFilterMenu();
    const QStringList before = saved->editListEntries();
    db().exec("DROP TABLE Filters");
    QString name;
    // Without a queued name the prompt would count as cancelled, and saveFilter would return false
    // before it met the missing table.
    typedNames = {"new"};
    EXPECT_THROW(saved->saveFilter(name, "Field0 = 'b'", "rb"), DbError);
    EXPECT_THROW(saved->renameFilter(0, "kept", "other"), DbError);
    EXPECT_THROW(saved->deleteFilter(0, "kept"), DbError);
    // The menu may change only once the database has accepted the change, or the two would differ
    // after an error.
    EXPECT_EQ(saved->editListEntries(), before);
}

TEST_F(SavedFiltersTest, SavingProposesReadableFormAndAsksBeforeOverwriting) {
    saved->buildFilterMenu();
    QString name;
    typedNames = {"A&B"};
    // The readable form is the proposed name. "A&B" loses its ampersand, and the name really
    // stored comes back through the first argument.
    ASSERT_TRUE(saved->saveFilter(name, "Field0 = 'a'", "[B - Имя] Равно 'a'"));
    EXPECT_EQ(prompts, QStringList{"Название: | [B - Имя] Равно 'a'"});
    EXPECT_EQ(name, QStringLiteral("AB"));
    EXPECT_EQ(saved->editListEntries(), QStringList{"AB"});

    answerYes = false;  // No: nothing changes
    typedNames = {"AB"};
    name = "AB";
    EXPECT_FALSE(saved->saveFilter(name, "Field0 = 'b'", "rb"));
    EXPECT_EQ(questions, QStringList{"Фильтр с таким именем уже существует. Переписать существующий фильтр?"});
    EXPECT_EQ(storedExpression("AB"), QStringLiteral("Field0 = 'a'"));

    answerYes = true;  // Yes: replaced, still one item
    typedNames = {"AB"};
    EXPECT_TRUE(saved->saveFilter(name, "Field0 = 'b'", "rb"));
    EXPECT_EQ(storedExpression("AB"), QStringLiteral("Field0 = 'b'"));
    EXPECT_EQ(storedNames(), QStringList{"AB"});
    EXPECT_EQ(saved->savedCount(), 1);

    // Each row must return false and store nothing. "  & " is blank once the ampersand is gone;
    // the last expression has 10 + 600 + 1 = 611 characters. Only that one reports an error, as
    // the single entry in errors_ shows.
    const struct {
        const char* name;
        QString expression;
        std::deque<QString> typed;
    } failures[] = {
        {"empty expression", "", {"n"}},
        {"cancelled", "Field0 = 'c'", {}},
        {"blank name", "Field0 = 'c'", {"  & "}},
        {"longer than the column", "Field0 = '" + QString(600, 'x') + "'", {"long"}},
    };
    for (const auto& f : failures) {
        // Assigned rather than appended, so a name left unused by one case cannot answer the next.
        typedNames = f.typed;
        QString n;
        EXPECT_FALSE(saved->saveFilter(n, f.expression, "r")) << f.name;
    }
    EXPECT_EQ(storedNames(), QStringList{"AB"});
    EXPECT_EQ(errors_, QStringList{"Ошибка: Фильтр слишком длинный для сохранения."});
}

TEST_F(SavedFiltersTest, RenameRefusesTakenNamesAndFollowsTheActiveFilter) {
    storeRow("one", "Field0 = '1'", "r1");
    storeRow("two", "Field0 = '2'", "r2");
    saved->buildFilterMenu();
    saved->chooseItem(0);
    EXPECT_EQ(status_, QStringLiteral("Фильтр: one"));

    // A filter's own name counts as taken: "one" to "one" is refused with the same text as "one"
    // to "two".
    for (const char* taken : {"one", "two"}) {
        errors_.clear();
        EXPECT_FALSE(saved->renameFilter(0, "one", QString::fromUtf8(taken)));
        EXPECT_EQ(errors_, QStringList{"Ошибка: Все фильтры должны иметь разные имена."});
    }
    // Position 0 holds "one", so the name given does not fit it. The next call fails because " & "
    // is blank without its ampersand.
    EXPECT_FALSE(saved->renameFilter(0, "missing", "three"));
    EXPECT_FALSE(saved->renameFilter(0, "one", " & "));

    ASSERT_TRUE(saved->renameFilter(0, "one", "о&дин"));
    EXPECT_EQ(storedNames(), (QStringList{"один", "two"}));
    EXPECT_EQ(saved->editListEntries(), (QStringList{"один", "two"}));
    EXPECT_EQ(active_->currentFilterName(), QStringLiteral("один"));
    EXPECT_EQ(status_, QStringLiteral("Фильтр: один"));
}

TEST_F(SavedFiltersTest, DeletingTheActiveFilterLeavesItOnUnnamed) {
    storeRow("one", "Field0 = '1'", "[B - Имя] Равно '1'");
    storeRow("two", "Field0 = '2'", "r2");
    saved->buildFilterMenu();
    saved->chooseItem(0);
    ASSERT_TRUE(saved->deleteFilter(0, "one"));
    // Position 0 now holds "two". The name passed along with the position keeps a repeated call
    // from deleting that neighbour.
    EXPECT_FALSE(saved->deleteFilter(0, "one"));
    EXPECT_EQ(storedNames(), QStringList{"two"});
    EXPECT_EQ(saved->editListEntries(), QStringList{"two"});
    EXPECT_TRUE(active_->isOn());
    // With the name gone, the status falls back to the readable form while the filter keeps
    // running.
    EXPECT_EQ(status_, QStringLiteral("[B - Имя] Равно '1'"));
}

TEST_F(SavedFiltersTest, ItemsApplyTheirFiltersAndAForgedRowIsRejected) {
    addContact("sent@x", "a", 1);
    addContact("not@x", "b", 0);
    // Sorted by name, these rows land at positions 0, 1 and 2, which the calls below rely on.
    // SQLite's LIKE ignores case for ASCII letters, so '%B%' finds "b".
    storeRow("forged", "Field0 = 'a'; DROP TABLE Customers", "looks fine");
    storeRow("forged2", "1=1) OR (1=1", "looks fine");
    storeRow("good", "Field0 LIKE '%B%' ESCAPE '\\'", "rb");
    saved->buildFilterMenu();

    saved->chooseItem(indexOf(Kind::Preset) + 1);  // "Не отправлены"
    EXPECT_EQ(shownEmails(), QStringList{"not@x"});
    EXPECT_EQ(status_, QStringLiteral("Фильтр: Не отправлены"));
    EXPECT_EQ(active_->currentFilterText(), QString());

    db().exec("UPDATE Customers SET BounceMark = 3 WHERE Email = 'sent@x'");
    saved->chooseItem(indexOf(Kind::Preset) + 2);  // "Возвраты и отписки"
    EXPECT_EQ(shownEmails(), QStringList{"sent@x"});
    EXPECT_EQ(status_, QStringLiteral("Фильтр: Возвраты и отписки"));
    saved->chooseItem(indexOf(Kind::Preset) + 1);

    saved->chooseItem(2);  // good
    EXPECT_EQ(shownEmails(), QStringList{"not@x"});
    EXPECT_EQ(status_, QStringLiteral("Фильтр: good"));

    // "good" is still on when the first pass starts, so a refused row must also switch the running
    // filter off and bring both contacts back.
    for (int forged : {0, 1}) {
        errors_.clear();
        saved->chooseItem(forged);
        EXPECT_EQ(errors_, QStringList{"Ошибка: Ошибка в выражении фильтра."});
        EXPECT_FALSE(active_->isOn());
        EXPECT_EQ(shownEmails(), (QStringList{"sent@x", "not@x"}));
    }
    EXPECT_TRUE(customersTableExists());

    db().exec("DELETE FROM Filters WHERE Name = 'good'");  // changed behind the menu
    // Turns a filter on first, so the off state below can come only from choosing the deleted row.
    // Position 2 still exists because the menu was not rebuilt.
    saved->chooseItem(indexOf(Kind::Preset));
    saved->chooseItem(2);
    EXPECT_FALSE(active_->isOn());
    EXPECT_EQ(status_, QStringLiteral("Все записи"));
}

TEST(EditListState, ButtonsRenameAndDelete) {
    QStringList calls;
    bool accept = true;
    EditListState editor(
        {"a", "b"},
        [&](int pos, const QString& o, const QString& n) {
            // Logged before the answer is given, so refused calls appear in the list as well.
            calls << QStringLiteral("rename %1 %2 %3").arg(pos).arg(o, n);
            return accept;
        },
        [&](int pos, const QString& n) {
            calls << QStringLiteral("delete %1 %2").arg(pos).arg(n);
            return accept;
        },
        "Список фильтров");
    EXPECT_EQ(editor.caption(), QStringLiteral("Редактировать список"));
    EXPECT_EQ(editor.labelText(), QStringLiteral("Список фильтров"));
    // Enabled although nothing is selected yet: having entries is enough, and the empty editor at
    // the end has the button off.
    EXPECT_TRUE(editor.renameEnabled());

    const auto typed = [](const QString& q, const QString& t) -> std::optional<QString> {
        EXPECT_EQ(q, QStringLiteral("Новое название:"));
        return t + "&2";
    };
    EXPECT_FALSE(editor.rename(typed));  // nothing selected
    editor.select(1);
    // The proposal "b" comes back as "b&2". The callback receives that text as typed, while the
    // entry becomes "b2".
    ASSERT_TRUE(editor.rename(typed));
    EXPECT_EQ(editor.entries(), (QStringList{"a", "b2"}));

    QString asked;
    const auto ok = [&](const QString& text, const QString&) {
        asked = text;
        return true;
    };
    // Here the user confirms but the callback refuses, so the entry must stay.
    accept = false;
    EXPECT_FALSE(editor.remove(ok));
    EXPECT_EQ(editor.entries().size(), 2);
    accept = true;
    ASSERT_TRUE(editor.remove(ok));
    EXPECT_EQ(asked, QStringLiteral("Удалить \"b2\"?"));
    editor.select(0);
    EXPECT_FALSE(editor.remove([](const QString&, const QString&) { return false; }));  // Cancel
    ASSERT_TRUE(editor.remove(ok));
    EXPECT_TRUE(editor.entries().isEmpty());
    EXPECT_FALSE(editor.deleteEnabled());
    // "delete 1 b2" stands twice, once refused and once accepted. The rename without a selection
    // and the cancelled delete never reached a callback.
    EXPECT_EQ(calls, (QStringList{"rename 1 b b&2", "delete 1 b2", "delete 1 b2", "delete 0 a"}));

    EditListState empty({}, {}, {});
    EXPECT_EQ(empty.labelText(), QStringLiteral("Список"));
    EXPECT_FALSE(empty.renameEnabled());
}

}  // namespace
