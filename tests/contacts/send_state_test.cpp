// A run's writes into the send columns, and what the history reads back.
#include <gtest/gtest.h>

#include "contacts/send_state.h"
#include "support/contact_db_fixture.h"

namespace tarnwick {
namespace {

class SendStateTest : public testing_contacts::ContactDbTest {
protected:
    QVariantList row(qint64 id) {
        Statement query = db().prepare(
            QStringLiteral("SELECT Sent, ToSend, SendError, MessageId, SentDate, SentTime FROM Customers WHERE ID = ?"));
        query.bind(1, id);
        if (!query.step()) return {};
        return {query.value(0), query.value(1), query.value(2), query.value(3), query.value(4), query.value(5)};
    }
};

TEST_F(SendStateTest, InDoubtThenOutcomeAsTheRunWritesThem) {
    const qint64 a = insertContact("Customers", "a@b.test", "A");
    const qint64 b = insertContact("Customers", "b@b.test", "B");
    const qint64 c = insertContact("Customers", "c@b.test", "C");
    SendState rows(db(), "Customers");
    rows.markPending({}, true);
    ASSERT_EQ(rows.pendingIds(), (std::vector<qint64>{a, b, c}));
    const QDateTime at(QDate(2026, 5, 6), QTime(7, 8, 9));

    rows.markInDoubt(a, at, "<one@b.test>");
    rows.markInDoubt(b, at, QString());
    EXPECT_EQ(row(a), (QVariantList{kSentInDoubt, 1, QVariant(), "<one@b.test>", "2026-05-06", "07:08:09"}));
    EXPECT_TRUE(row(b).at(3).isNull());
    const std::vector<InDoubtContact> doubt = rows.inDoubtContacts();
    ASSERT_EQ(doubt.size(), 2u);
    EXPECT_EQ(doubt[0].id, a);
    EXPECT_EQ(doubt[0].email, QStringLiteral("a@b.test"));
    EXPECT_EQ(doubt[0].name, QStringLiteral("A"));

    // The server refused the dot: known not to have arrived.
    rows.clearInDoubt(b);
    EXPECT_EQ(row(b).at(0), 0);
    // Only a row still in doubt goes back.
    rows.writeOutcome({a, at, true, false, QString(), true});
    rows.clearInDoubt(a);
    EXPECT_EQ(row(a).mid(0, 3), (QVariantList{1, 0, QVariant()}));

    // A failure that waits for the resume keeps its pending mark.
    rows.writeOutcome({b, at, false, false, "refused", false});
    EXPECT_EQ(row(b).mid(0, 3), (QVariantList{0, 1, "refused"}));
    // No reply after the dot: in doubt, still pending.
    rows.writeOutcome({c, at, false, true, "no reply", false});
    EXPECT_EQ(row(c).mid(0, 3), (QVariantList{kSentInDoubt, 1, "no reply"}));
    EXPECT_EQ(rows.pendingIds(), (std::vector<qint64>{b, c}));

    const SendState::Counts since = rows.outcomesSince("2026-05-06 07:08:09");
    EXPECT_EQ(since.sent, 1);
    EXPECT_EQ(since.failed, 0);  // b and c wait for the resume
    rows.writeOutcome({b, at.addSecs(1), false, false, "refused", true});
    EXPECT_EQ(rows.outcomesSince("2026-05-06 07:08:09").failed, 1);
    EXPECT_EQ(rows.outcomesSince("2026-05-06 07:08:10").sent, 0);

    rows.clearStatus();
    EXPECT_EQ(row(c), (QVariantList{0, 1, QVariant(), QVariant(), QVariant(), QVariant()}));
    EXPECT_TRUE(rows.hasPending());
}

// Rows whose IDs lie far apart, and a filter with parameters of its own: the
// marks and the cleared status reach every row the condition selects, and
// only those.
TEST_F(SendStateTest, MarksAndClearsRowsFarApart) {
    const std::vector<qint64> ids{1, 19999, 20000, 20001, 65000, 250000};
    for (const qint64 id : ids) {
        Statement insert = db().prepare(QStringLiteral(
            "INSERT INTO Customers (ID, Email, ToSend, Sent, SendError) VALUES (?, ?, 0, 1, 'old')"));
        insert.bindAll({id, QStringLiteral("c%1@b.test").arg(id)});
        insert.run();
    }
    SendState rows(db(), "Customers");
    rows.markPending({QStringLiteral("Email <> ? AND Email <> ?"), {"c20000@b.test", "c250000@b.test"}}, true);
    EXPECT_EQ(rows.pendingIds(), (std::vector<qint64>{1, 19999, 20001, 65000}));
    rows.markPending({}, true);
    EXPECT_EQ(rows.pendingIds(), ids);
    rows.clearStatus();
    for (const qint64 id : ids) EXPECT_EQ(row(id).mid(0, 3), (QVariantList{0, 1, QVariant()})) << id;
    rows.markPending({QStringLiteral("ID >= ?"), {65000}}, false);
    EXPECT_EQ(rows.pendingIds(), (std::vector<qint64>{1, 19999, 20000, 20001}));
}

}  // namespace
}  // namespace tarnwick
