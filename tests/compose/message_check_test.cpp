/*
 * Runs checkMessage over a real contact table to see which contacts would leave a marker blank and
 * which lack their attachment file. The fixture inserts contacts and builds an input with the
 * table, its columns and an optional compiled filter; the test then fills in subject, body and
 * attachments before calling the check. The result groups contact ids by marker letter and by
 * folder entry, and the text functions turn those groups into Russian lines. Separate tests cover
 * the progress callback with cancelling, and the grammar of the counts.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "compose/message_check.h"
#include "contacts/schema.h"
#include "filters/filter_expression.h"
#include "support/contact_db_fixture.h"

namespace tarnwick {
namespace {

// Subject, body and attachments are left untouched by input(), so a test has to set those it wants
// checked.
class MessageCheckTest : public testing_contacts::ContactDbTest {
protected:
    // A contact of the first group: name (B), city (C), file (D).
    qint64 add(const char* email, const QVariant& name, const char* city, const QVariant& file = {}) {
        // The values are bound, so a null QVariant is stored as NULL and differs from an empty
        // string. The row id returned is what the check later lists in ids.
        db().scalar(QStringLiteral("INSERT INTO Customers (Email, Field0, Field1, Field2, Sent) VALUES (?, ?, ?, ?, 0)"),
                    {QString::fromUtf8(email), name, QString::fromUtf8(city), file});
        return db().lastInsertRowId();
    }
    MessageCheckInput input(const QString& filter) {
        MessageCheckInput in;
        in.table = kFirstContactTable;
        in.tableFields = db().columnNames(kFirstContactTable);
        in.columns = buildDefaultColumns();
        if (!filter.isEmpty()) {
            // The filter is compiled against the columns of the table as it is now; an empty
            // filter string skips this and leaves in.filter at its default.
            const CompiledFilter compiled = compileFilter(filter, readFilterColumns(db(), kFirstContactTable));
            EXPECT_TRUE(compiled.ok) << compiled.error.toStdString();
            in.filter = compiled.condition;
        }
        return in;
    }
};

// Gives the expected ids the vector type to compare with, and its parentheses keep the commas of
// the list from splitting the macro's arguments.
std::vector<qint64> ids(std::initializer_list<qint64> list) { return list; }

// The counts are of the contacts the filter shows; a marker with a default
// leaves no hole, and a marker that stays as typed (a system column, a letter
// past the list) is no hole either.
TEST_F(MessageCheckTest, CountsBlankMarkersAndMissingFilesOfTheFilteredContacts) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile present(folder.filePath(QStringLiteral("a.pdf")));
    ASSERT_TRUE(present.open(QIODevice::WriteOnly));
    present.write("a");
    present.close();

    const qint64 anna = add("anna@x", "Анна", "Москва", "a.pdf");
    const qint64 nullName = add("b@x", QVariant(), "Москва", "missing.pdf");
    // Blanks alone count as an empty name, and "../a.pdf" counts as missing although the path
    // leads to an existing file.
    const qint64 blanks = add("c@x", " \t", "Москва", "../a.pdf");
    add("d@x", "", "Тверь", QVariant());  // left out by the filter
    const qint64 noFile = add("e@x", "Ева", "Москва", QVariant());

    MessageCheckInput in = input(QStringLiteral("Field1 = 'Москва'"));
    in.subject = QStringLiteral("Здравствуйте, ((B))!");
    // Only B can be reported: C has a default, J is a system column, Z lies past the list and each
    // contact has an email for A.
    in.body = QStringLiteral("<p>((b)) ((C|город)) ((J)) ((Z)) ((A))</p>");
    in.attachments = {QStringLiteral("/fixed/file.pdf"), contactFileEntryPath(folder.path(), 3)};
    ASSERT_TRUE(messageNeedsCheck(in));

    const MessageCheck check = checkMessage(db(), in);
    EXPECT_EQ(check.contacts, 4);
    ASSERT_EQ(check.empty.size(), 1u);
    EXPECT_EQ(check.empty[0].letter, 1);
    // B stands in both subject and body, in either case, yet each contact is listed once.
    EXPECT_EQ(check.empty[0].ids, ids({nullName, blanks}));
    EXPECT_EQ(emptyMarkerText(check.empty[0]), QStringLiteral("((B)) пусто у 2 контактов"));
    ASSERT_EQ(check.missing.size(), 1u);
    EXPECT_EQ(check.missing[0].entry.letter, 3);
    // One name has no file, one leads out of the folder and one is NULL. The fixed attachment adds
    // no entry of its own.
    EXPECT_EQ(check.missing[0].ids, ids({nullName, blanks, noFile}));
    EXPECT_EQ(messageCheckLines(check), QStringLiteral("((B)) пусто у 2 контактов\n"
                                                       "Файл вложения из столбца ((D)) не найден у 3 контактов"));
    (void)anna;

    // Without a filter the contact of Тверь counts too.
    in.filter = {};
    const MessageCheck all = checkMessage(db(), in);
    EXPECT_EQ(all.contacts, 5);
    ASSERT_EQ(all.empty.size(), 1u);
    // The contact of Тверь has an empty string as name, which joins the NULL and the blanks.
    EXPECT_EQ(all.empty[0].ids.size(), 3u);

    // The default stands in: nothing to say about B any more.
    in.subject = QStringLiteral("Здравствуйте, ((B|клиент))!");
    in.body = QStringLiteral("((b|клиент))");
    in.attachments.clear();
    EXPECT_FALSE(messageNeedsCheck(in));
    EXPECT_FALSE(checkMessage(db(), in).any());
}

TEST_F(MessageCheckTest, ProgressReachesTheTotalAndCanCancel) {
    // One transaction around the inserts spares SQLite a commit for each of the 10000 rows.
    Transaction transaction(db());
    // Indexes 0, 3, ... 9999 get a NULL name, which makes 3334 blanks.
    for (int i = 0; i < 10000; ++i)
        add(QStringLiteral("x%1@y").arg(i).toUtf8().constData(), i % 3 == 0 ? QVariant() : QVariant(QStringLiteral("n")),
            "Москва");
    transaction.commit();
    MessageCheckInput in = input(QString());
    in.subject = QStringLiteral("((B))");
    std::vector<std::pair<qint64, qint64>> steps;
    // Returning true lets the check go on; false cancels it.
    const MessageCheck check = checkMessage(db(), in, [&](qint64 done, qint64 total) {
        steps.emplace_back(done, total);
        return true;
    });
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), std::make_pair(qint64(0), qint64(10000)));
    EXPECT_EQ(steps.back(), std::make_pair(qint64(10000), qint64(10000)));
    EXPECT_GT(steps.size(), 2u);
    ASSERT_EQ(check.empty.size(), 1u);
    EXPECT_EQ(check.empty[0].ids.size(), 3334u);

    // Only the opening call with done at 0 is answered with true, so the next call stops the check
    // part of the way through.
    const MessageCheck stopped = checkMessage(db(), in, [](qint64 done, qint64) { return done == 0; });
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_LT(stopped.contacts, 10000);
}

// Russian names 1, 21, 101... with the singular, 11 and 111 with the plural.
TEST(MessageCheckTexts, CountsTakeTheirGrammaticalForm) {
    const struct {
        size_t count;
        const char* text;
    } cases[] = {{1, "((B)) пусто у одного контакта"}, {2, "((B)) пусто у 2 контактов"},
                 {5, "((B)) пусто у 5 контактов"},      {11, "((B)) пусто у 11 контактов"},
                 {21, "((B)) пусто у 21 контакта"},     {111, "((B)) пусто у 111 контактов"},
                 {101, "((B)) пусто у 101 контакта"}};
    for (const auto& c : cases) {
        EmptyMarker marker;
        marker.letter = 1;
        // Only the number of ids matters for the text, so the same id is repeated.
        marker.ids.assign(c.count, 7);
        EXPECT_EQ(emptyMarkerText(marker), QString::fromUtf8(c.text)) << c.count;
    }
}

}  // namespace
}  // namespace tarnwick
