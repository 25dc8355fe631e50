/*
 * Drives a contact cursor over a small SQLite table and compares its answers with rows read by
 * plain SQL. SetUp builds the table, keeps the surviving rows in `expected` in ID order and opens
 * a shared cursor on them; until a test adds, deletes or filters rows, a cursor position is an
 * index into that vector. Tests change data through the cursor or behind its back through db(),
 * and then refresh or reopen a view before reading it again. The last part needs no database: it
 * hides and shows grid columns against a width store held in memory.
 */
#include <gtest/gtest.h>

#include <QMap>

#include <functional>

#include "contacts/contact_cursor.h"
#include "contacts/contact_records.h"
#include "contacts/schema.h"
#include "support/contact_db_fixture.h"

namespace tarnwick {
namespace {

using testing_contacts::ContactDbTest;

// Twenty contacts with gaps in their IDs, seen through a cursor whose blocks
// hold three rows, so every walk crosses many block borders.
class ContactCursorTest : public ContactDbTest {
protected:
    // Inserts i = 0 to 25 and then deletes i = 1, 5, 9, 13, 17 and 21, which leaves 20 rows. Of
    // these, 7 are in Moscow (i = 0, 3, 6, 12, 15, 18, 24) and 13 in Omsk. The filter tests lean
    // on this split and on the positions it gives, so a changed modulus breaks them.
    void SetUp() override {
        ContactDbTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function; without this check
        // the inserts would go on with a database that may not be there.
        if (HasFatalFailure()) return;
        for (int i = 0; i < 26; ++i) {
            const qint64 id = insertContact(kFirstContactTable, QStringLiteral("c%1@example.com").arg(i),
                                            QStringLiteral("Name %1").arg(i), i % 3 == 0 ? QStringLiteral("Moscow") : QStringLiteral("Omsk"));
            // i = 25 also gives 25 % 4 == 1, but the cap of six keeps it, so the largest ID
            // survives. The deletes wait until all inserts are done, because SQLite can hand out a
            // freed top ID again, which would close the gap.
            if (i % 4 == 1 && removed.size() < 6) removed << id;
        }
        for (qint64 id : removed) db().exec(QStringLiteral("DELETE FROM Customers WHERE ID = %1").arg(id));
        Statement q = db().prepare(QStringLiteral("SELECT ID, Email FROM Customers ORDER BY ID"));
        while (q.step()) expected.push_back({q.int64(0), q.text(1)});
        ASSERT_EQ(expected.size(), 20u);
        cursor = std::make_unique<ContactCursor>(db(), 3);
        cursor->open(kFirstContactTable);
    }

    QList<qint64> removed;
    std::vector<std::pair<qint64, QString>> expected;
    std::unique_ptr<ContactCursor> cursor;
};

TEST_F(ContactCursorTest, AnyOrderOfMovesReadsTheRowsOrderedById) {
    EXPECT_EQ(cursor->count(), 20);
    // Mixes jumps between the ends, single steps both ways (10, 9, 11) and returns to rows seen
    // before, so blocks are entered from either side.
    const qint64 visits[] = {0, 19, 10, 9, 11, 2, 18, 5, 17, 0, 13, 12, 3, 4, 19, 7};
    for (qint64 position : visits) {
        ASSERT_TRUE(cursor->moveTo(position));
        EXPECT_EQ(cursor->currentId(), expected[position].first) << position;
        EXPECT_EQ(cursor->value(QStringLiteral("Email")).toString(), expected[position].second) << position;
    }
    // A fresh cursor walked backwards from the end, and forwards from the start.
    ContactCursor backwards(db(), 4);
    backwards.open(kFirstContactTable);
    ASSERT_TRUE(backwards.last());
    for (qint64 p = 19; p >= 0; --p) {
        EXPECT_EQ(backwards.currentId(), expected[p].first) << p;
        backwards.prior();
    }
    EXPECT_FALSE(cursor->moveTo(20));
    EXPECT_FALSE(cursor->moveTo(-1));
}

TEST_F(ContactCursorTest, JumpsAcrossManyForgottenBlocksStayExact) {
    for (int i = 0; i < 150; ++i) {
        const qint64 id = insertContact(kFirstContactTable, QStringLiteral("more%1@example.com").arg(i));
        // Takes out 21 of the 150 new rows (i = 3, 10, up to 143), so 129 join the 20 from SetUp
        // and n below is 149.
        if (i % 7 == 3) db().exec(QStringLiteral("DELETE FROM Customers WHERE ID = %1").arg(id));
    }
    std::vector<qint64> ids;
    Statement q = db().prepare(QStringLiteral("SELECT ID FROM Customers ORDER BY ID"));
    while (q.step()) ids.push_back(q.int64(0));
    // One row per block: far more blocks than the cursor keeps, so it must
    // find its way back from remembered block edges and the view's ends.
    ContactCursor fine(db(), 1);
    fine.open(kFirstContactTable);
    ASSERT_EQ(fine.count(), static_cast<qint64>(ids.size()));
    const qint64 n = fine.count();
    for (int round = 0; round < 2; ++round) {
        for (qint64 k = 0; k < n; ++k) {
            // 149 is prime, so steps of 37 reach each position exactly once per round, in far
            // jumps: 0, 37, 74, 111, 148, then 185 % 149 = 36. The second round starts at 11, on a
            // cursor that has already been through the whole view. With a row count divisible by
            // 37 the walk would repeat a few positions and miss the others.
            const qint64 position = (k * 37 + round * 11) % n;
            ASSERT_EQ(fine.idAt(position), ids[static_cast<size_t>(position)]) << position;
        }
    }
}

TEST_F(ContactCursorTest, LocateFindsRowsOnlyInView) {
    struct Case {
        bool filtered;
        qint64 position;  // of `expected`; -1 for a removed ID
        bool found;
    };
    const Case cases[] = {{false, 19, true}, {false, 0, true}, {false, 12, true}, {false, -1, false},
                          {true, 0, true},   {true, 1, false}, {true, 19, false}};
    for (const auto& c : cases) {
        cursor->setFilter(c.filtered ? SqlCondition{QStringLiteral("Field1 = ?"), {QStringLiteral("Moscow")}}
                                     : SqlCondition{});
        // -1 cannot index `expected`, so that case takes the ID of a deleted row. Positions 1 and
        // 19 are i = 2 and i = 25, both in Omsk, so the Moscow view must not find them although
        // the table still has them.
        const qint64 id = c.position >= 0 ? expected[c.position].first : removed.first();
        EXPECT_EQ(cursor->locateId(id), c.found) << c.position;
        if (c.found) {
            EXPECT_EQ(cursor->currentId(), id);
        }
        if (c.position >= 0) {
            EXPECT_EQ(cursor->locateEmail(expected[c.position].second), c.found) << c.position;
        }
    }
}

TEST_F(ContactCursorTest, FilterNarrowsCountAndKeepsIdOrder) {
    // SQLite's LIKE ignores case for ASCII letters, so %mos% matches Moscow; Omsk has the same
    // letters in another order and stays out.
    cursor->setFilter({QStringLiteral("Field1 LIKE ? ESCAPE '\\'"), {QStringLiteral("%mos%")}});
    std::vector<qint64> ids;
    // Builds the wanted list by looking up each ID and comparing the city in C++, so it does not
    // depend on the LIKE condition being tested.
    for (const auto& [id, email] : expected) {
        const QString city = db().scalar(QStringLiteral("SELECT Field1 FROM Customers WHERE ID = ?"), {id}).toString();
        if (city == QStringLiteral("Moscow")) ids.push_back(id);
    }
    ASSERT_EQ(cursor->count(), static_cast<qint64>(ids.size()));
    for (qint64 p = cursor->count() - 1; p >= 0; --p) EXPECT_EQ(cursor->idAt(p), ids[p]);
    EXPECT_EQ(cursor->snapshotIds(), ids);
    cursor->setFilter({});
    EXPECT_EQ(cursor->count(), 20);
    // A condition the engine rejects leaves the view as it was.
    cursor->setFilter({QStringLiteral("Field1 = ?"), {QStringLiteral("Moscow")}});
    const qint64 moscow = cursor->count();
    EXPECT_THROW(cursor->setFilter({QStringLiteral("NoSuchColumn = ?"), {1}}), DbError);
    EXPECT_EQ(cursor->filter().where, QStringLiteral("Field1 = ?"));
    EXPECT_EQ(cursor->count(), moscow);
}

// A run's start counts the view on its own connection after its changes;
// the view then shows the rows by that count, with and without a filter.
TEST_F(ContactCursorTest, ExtentReadElsewhereServesTheRefresh) {
    for (const SqlCondition& filter : {SqlCondition{}, SqlCondition{QStringLiteral("Field1 = ?"), {QStringLiteral("Moscow")}}}) {
        cursor->setFilter(filter);
        SqliteDb other;
        other.openLike(db());
        const qint64 before = cursor->count();
        // The row is in Moscow, so it belongs to both views, and its ID is the greatest, so it
        // comes last in each. The old count keeps the address unique: new20 in the first pass and
        // new8 in the second, where the Moscow view already holds the first pass's row (7 + 1).
        const qint64 added = insertContact(kFirstContactTable, QStringLiteral("new%1@example.com").arg(before),
                                           QStringLiteral("New"), QStringLiteral("Moscow"));
        const ContactCursor::Extent extent = ContactCursor::measure(other, kFirstContactTable, filter);
        EXPECT_EQ(extent.count, before + 1);
        EXPECT_EQ(extent.lastId, added);
        cursor->refreshWith(extent);
        EXPECT_EQ(cursor->count(), before + 1);
        EXPECT_EQ(cursor->idAt(cursor->count() - 1), added);
        EXPECT_EQ(cursor->idAt(0), extent.firstId);
    }
}

TEST_F(ContactCursorTest, RefusedPostStaysInEditingWithItsReason) {
    db().exec(QStringLiteral("CREATE TRIGGER refuse_bad BEFORE UPDATE ON Customers WHEN NEW.Field2 = 'bad' "
                             "BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));
    struct Case {
        QString column;
        QString value;
        QString message;
    };
    // Covers both forms of message: a duplicate address has a fixed text, while another refusal is
    // shown as a prefix followed by the engine's own words.
    const Case cases[] = {
        {QStringLiteral("Email"), expected[5].second, QStringLiteral("Повторный адрес E-mail")},
        {QStringLiteral("Field2"), QStringLiteral("bad"), QStringLiteral("Ошибка: refused by test")},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(cursor->moveTo(2));
        cursor->edit();
        cursor->setValue(c.column, c.value);
        const PostResult result = cursor->post();
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(cursor->state(), CursorState::Edit);
        EXPECT_EQ(cursor->value(c.column).toString(), c.value);
        cursor->cancel();
        EXPECT_EQ(cursor->value(QStringLiteral("Email")).toString(), expected[2].second);
    }
    // A good edit is stored and the cursor stays on the row.
    cursor->setValue(QStringLiteral("Field0"), QStringLiteral("Пётр"));
    // No edit() was called after the last cancel(), so setValue has to start the edit by itself
    // when the cursor is browsing.
    EXPECT_TRUE(cursor->post().ok);
    EXPECT_EQ(cursor->state(), CursorState::Browse);
    EXPECT_EQ(cursor->currentId(), expected[2].first);
    EXPECT_EQ(db().scalar(QStringLiteral("SELECT Field0 FROM Customers WHERE ID = ?"), {expected[2].first}).toString(),
              QStringLiteral("Пётр"));
}

TEST_F(ContactCursorTest, NewRowCountsWhileTypedAndIsStoredEmpty) {
    EXPECT_EQ(contactCountText(*cursor), QStringLiteral("Контактов: 20"));
    cursor->edit();
    cursor->setValue(QStringLiteral("Field0"), QStringLiteral("edited first"));
    ASSERT_TRUE(appendContact(*cursor).ok);  // the pending edit is stored first
    EXPECT_EQ(db().scalar(QStringLiteral("SELECT Field0 FROM Customers WHERE ID = ?"), {expected[0].first}).toString(),
              QStringLiteral("edited first"));
    EXPECT_EQ(contactCountText(*cursor), QStringLiteral("Контактов: 21"));
    EXPECT_FALSE(gridContextMenuAllowed(*cursor));
    cursor->cancel();
    EXPECT_TRUE(gridContextMenuAllowed(*cursor));
    EXPECT_EQ(contactCountText(*cursor), QStringLiteral("Контактов: 20"));

    ASSERT_TRUE(appendContact(*cursor).ok);
    cursor->setValue(QStringLiteral("Email"), QStringLiteral("new@example.com"));
    ASSERT_TRUE(cursor->post().ok);
    EXPECT_EQ(cursor->count(), 21);
    // The new row has the greatest ID and sorts last: position 20 of 21, counted from zero.
    EXPECT_EQ(cursor->position(), 20);
    EXPECT_EQ(cursor->value(QStringLiteral("Email")).toString(), QStringLiteral("new@example.com"));
    EXPECT_TRUE(cursor->value(QStringLiteral("Sent")).isNull());

    // A duplicate in the typed row stops "Добавить" before a second new row.
    ASSERT_TRUE(appendContact(*cursor).ok);
    cursor->setValue(QStringLiteral("Email"), QStringLiteral("new@example.com"));
    const PostResult refused = appendContact(*cursor);
    // appendContact posts the typed row first. Here that fails, so it hands back the refusal and
    // the cursor stays on the row it was inserting.
    EXPECT_EQ(refused.message, QStringLiteral("Повторный адрес E-mail"));
    EXPECT_EQ(cursor->state(), CursorState::Insert);

    cursor->close();
    EXPECT_EQ(contactCountText(*cursor), QString());
    EXPECT_FALSE(gridContextMenuAllowed(*cursor));
}

TEST_F(ContactCursorTest, DeleteCancelsAnEditOrANewRowAsTheGridDoes) {
    struct Case {
        CursorState state;
        qint64 rowsAfter;
    };
    // The counts carry over between cases: 20 - 1 = 19, then 19 - 1 = 18 as the row under edit
    // goes too, then still 18 because just the unposted row is dropped.
    const Case cases[] = {{CursorState::Browse, 19}, {CursorState::Edit, 18}, {CursorState::Insert, 18}};
    for (const auto& c : cases) {
        ASSERT_TRUE(cursor->moveTo(4));
        const qint64 id = cursor->currentId();
        if (c.state == CursorState::Edit) {
            cursor->setValue(QStringLiteral("Field0"), QStringLiteral("x"));
        } else if (c.state == CursorState::Insert) {
            cursor->append();
        }
        cursor->deleteCurrent();
        EXPECT_EQ(rowCount(kFirstContactTable), c.rowsAfter);
        EXPECT_EQ(cursor->count(), c.rowsAfter);
        EXPECT_EQ(cursor->state(), CursorState::Browse);
        // In the Insert case the row at `id` was not the one removed, so the cursor may well stand
        // on it again.
        if (c.state != CursorState::Insert) {
            EXPECT_NE(cursor->currentId(), id);
        }
    }
}

TEST_F(ContactCursorTest, DeleteAllInViewRemovesOnlyVisibleRowsAfterYes) {
    cursor->setFilter({QStringLiteral("Field1 = ?"), {QStringLiteral("Moscow")}});
    const qint64 visible = cursor->count();
    ASSERT_GT(visible, 0);
    QString asked;
    // Makes a yes/no callback. The returned lambda outlives this call, so it copies `yes` and
    // refers to `asked`, which lives until the test ends.
    auto answer = [&](bool yes) {
        return [&asked, yes](const QString& question) {
            asked = question;
            return yes;
        };
    };
    EXPECT_EQ(deleteAllContacts(*cursor, answer(false)), 0);
    EXPECT_EQ(asked, QStringLiteral("Вы хотите удалить видимые записи?"));
    EXPECT_EQ(deleteAllMenuText(cursor->isFiltered()), QStringLiteral("Удалить видимые"));
    // Stopped half way: nothing is gone.
    EXPECT_EQ(deleteAllContacts(*cursor, answer(true), [](qint64, qint64) { return false; }), 0);
    // A progress callback that returns false calls off the whole deletion, including rows already
    // handled, so all 20 are still stored.
    EXPECT_EQ(rowCount(kFirstContactTable), 20);

    qint64 lastDone = 0;
    // The return value doubles as a check: a total other than 7 would stop the deletion and make
    // the result 0.
    EXPECT_EQ(deleteAllContacts(*cursor, answer(true), [&](qint64 done, qint64 total) {
                  lastDone = done;
                  return total == visible;
              }),
              visible);
    EXPECT_EQ(lastDone, visible);
    EXPECT_EQ(contactCountText(*cursor), QStringLiteral("Контактов: 0"));
    cursor->setFilter({});
    EXPECT_EQ(cursor->count(), 20 - visible);
    EXPECT_EQ(deleteAllContacts(*cursor, answer(true)), 20 - visible);
    EXPECT_EQ(asked, QStringLiteral("Вы хотите удалить все записи?"));
    EXPECT_EQ(rowCount(kFirstContactTable), 0);
}

TEST_F(ContactCursorTest, SnapshotKeepsTheRunsRowsWhateverTheViewDoes) {
    cursor->setFilter({QStringLiteral("Field1 = ?"), {QStringLiteral("Omsk")}});
    ContactSnapshot run(db(), *cursor);
    const qint64 size = run.size();
    ASSERT_GT(size, 3);
    const qint64 thirdId = run.idAt(2);

    // The operator filters differently and deletes a row the run has not reached.
    cursor->setFilter({QStringLiteral("Field1 = ?"), {QStringLiteral("Moscow")}});
    db().exec(QStringLiteral("DELETE FROM Customers WHERE ID = %1").arg(run.idAt(1)));
    cursor->refresh();

    // Run positions do not close up after a deletion: the lost row still holds position 1, so
    // position 2 goes on naming the same contact.
    EXPECT_EQ(run.size(), size);
    EXPECT_EQ(run.row(2).value(QStringLiteral("ID")).toLongLong(), thirdId);
    EXPECT_EQ(run.row(2).value(QStringLiteral("Field1")).toString(), QStringLiteral("Omsk"));
    EXPECT_TRUE(run.row(1).isEmpty());
    EXPECT_FALSE(run.update(1, {{QStringLiteral("Sent"), 1}}));
    // The third key is not a column of the table. The update must still succeed and store Sent,
    // and the Tables check shows that the key's text was not run as SQL.
    EXPECT_TRUE(run.update(2, {{QStringLiteral("Sent"), 1}, {QStringLiteral("SendError"), QString()},
                               {QStringLiteral("ID); DROP TABLE Tables; --"), 5}}));
    EXPECT_EQ(db().scalar(QStringLiteral("SELECT Sent FROM Customers WHERE ID = ?"), {thirdId}).toInt(), 1);
    EXPECT_TRUE(db().tableExists(QStringLiteral("Tables")));
}

TEST_F(ContactCursorTest, LinkedViewsNeverShareAStaleCount) {
    ContactCursor other(db(), 3);
    ContactCursor::linkViews(*cursor, other);
    SqliteDb secondCopy;  // another running copy of the application
    secondCopy.open(database_->filePath());
    struct Case {
        const char* what;
        std::function<void()> write;
        qint64 count;
    };
    // The writes add up, hence 20, 21, 22. The last comes from a separate connection, which a
    // check of db()'s own changes alone would miss.
    const Case cases[] = {
        {"nothing written", [] {}, 20},
        {"this connection", [&] { insertContact(kFirstContactTable, QStringLiteral("x1@example.com")); }, 21},
        {"another connection",
         [&] { secondCopy.exec(QStringLiteral("INSERT INTO Customers (Email) VALUES ('x2@example.com')")); }, 22},
    };
    for (const auto& c : cases) {
        cursor->refresh();
        c.write();
        other.open(kFirstContactTable);
        EXPECT_EQ(other.count(), c.count) << c.what;
        other.last();
        EXPECT_EQ(other.idAt(other.count() - 1), db().scalar(QStringLiteral("SELECT max(ID) FROM Customers")).toLongLong())
            << c.what;
    }
    // The same count under a different filter is not shared either.
    cursor->setFilter({QStringLiteral("Field1 = ?"), {QStringLiteral("Moscow")}});
    other.setFilter({QStringLiteral("Field1 = ?"), {QStringLiteral("Omsk")}});
    // Neither added row has one of these cities, so 7 Moscow and 13 Omsk rows make 20. A count
    // shared by mistake would give 14 or 26.
    EXPECT_EQ(cursor->count() + other.count(), 20);
}

class FakeWidthStore : public ColumnWidthStore {
public:
    int readWidth(const QString& section, const QString& key, int fallback) override {
        return values.value(section + QLatin1Char('/') + key, fallback);
    }
    void writeWidth(const QString& section, const QString& key, int width) override {
        values.insert(section + QLatin1Char('/') + key, width);
    }
    QMap<QString, int> values;
};

TEST(ColumnChooser, HiddenColumnsRememberTheirWidths) {
    ColumnList list = buildDefaultColumns();
    list[2].width = 120;
    FakeWidthStore store;
    const QList<FieldChoice> shown = fieldChoices(list);
    ASSERT_EQ(shown.size(), static_cast<qsizetype>(list.size()));
    EXPECT_EQ(shown[0].title, list[0].title);
    EXPECT_EQ(checkedPositions(shown), (QList<int>{0, 1, 2, 3, 4, 5}));

    applyColumnChoice(list, {0, 1, 3, 4, 5}, QStringLiteral("Customers"), store);
    // The width must be saved before the column's own width drops to 0; the other way round, 0
    // would be stored and later restored.
    EXPECT_EQ(store.values.value(QStringLiteral("Customers/ColumnWidth2")), 120);
    EXPECT_FALSE(list[2].visible);
    EXPECT_EQ(list[2].width, 0);

    applyColumnChoice(list, {0, 1, 2, 3, 4, 5, 6}, QStringLiteral("Customers"), store);
    EXPECT_TRUE(list[2].visible);
    EXPECT_EQ(list[2].width, 120);
    EXPECT_TRUE(list[6].visible);  // a status column shown for the first time
    // Column 6 was hidden from the start, so no width was ever saved for it.
    EXPECT_EQ(list[6].width, kDefaultShownWidth);
    EXPECT_EQ(store.values.size(), 1);
}

}  // namespace
}  // namespace tarnwick
