// A contact row's send columns (SentDate, SentTime, Sent, SendError,
// MessageId, ToSend) in one group's table: every statement that marks rows
// pending, clears their status, finds what is pending, writes "in doubt" and
// writes an outcome. A bounce or unsubscribe mark keeps a row out of every
// pending set (contacts/bounce_marks.h).
#pragma once
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

#include "contacts/row_ids.h"
#include "contacts/sql_condition.h"

namespace tarnwick {

class SqliteDb;
class Statement;

// Sent of a row whose message was being ended when the run was cut off: the
// server may have taken it. Set (and committed) right before the final "."
// of the message, replaced by the outcome once the server has answered.
inline constexpr qint64 kSentInDoubt = -1;

// A contact whose message may have arrived: the run was cut off between the
// message's final "." and the server's reply to it.
struct InDoubtContact {
    qint64 id = 0;
    QString email;
    QString name;  // Field0
};

// What a resume does with the messages in doubt. A duplicate is worse than
// a rare miss for a mailing, so counting them as sent is the default, for the
// window's question and for any run that asks nobody.
enum class InDoubtChoice { CountAsSent, SendAgain };
inline constexpr InDoubtChoice kInDoubtDefault = InDoubtChoice::CountAsSent;

// The final word on one message as its row keeps it.
struct RowOutcome {
    qint64 id = 0;
    QDateTime at;
    bool sent = false;
    bool inDoubt = false;  // the server had the whole message and never answered
    QString error;         // empty: none
    bool clearPending = true;
};

class SendState {
public:
    SendState(SqliteDb& db, const QString& table);
    ~SendState();
    SendState(const SendState&) = delete;
    SendState& operator=(const SendState&) = delete;

    const QString& table() const { return table_; }

    // ToSend of the rows `condition` shows becomes `pending` (in one
    // transaction); a marked contact never becomes pending.
    void markPending(const SqlCondition& condition, bool pending);
    // SentDate, SentTime, SendError and MessageId cleared, Sent 0, for every row.
    void clearStatus();
    // Some row is marked ToSend.
    bool hasPending();
    // IDs of the rows marked ToSend and not marked bounced or unsubscribed,
    // in ID order: what a run mails.
    RowIds pendingIds();
    // Pending rows whose message may already have arrived, in ID order.
    std::vector<InDoubtContact> inDoubtContacts();
    // Rows with a bounce or unsubscribe mark among those `condition` selects
    // (empty: all): the contacts a run leaves out.
    qint64 markedCount(const SqlCondition& condition = {});

    // Counted as sent: Sent 1 and no longer pending. Sent again: Sent 0 and
    // still pending. Returns the number of rows settled.
    qint64 settleInDoubt(InDoubtChoice choice);
    // Per contact: the rows of `sendAgain` are sent again (keeping their
    // MessageId), every other row in doubt is counted as sent.
    qint64 settleInDoubt(const QSet<qint64>& sendAgain);

    // The outcomes written since `since` ("yyyy-MM-dd HH:mm:ss"): delivered,
    // and failed for good.
    struct Counts {
        qint64 sent = 0;
        qint64 failed = 0;
    };
    Counts outcomesSince(const QString& since);

    // A run's writes, one statement each, prepared once (here, or on first
    // use) and kept: a table that cannot take them fails before any message.
    void prepareWrites();
    // The row says "in doubt" with the message's Message-ID (empty: none).
    void markInDoubt(qint64 id, const QDateTime& at, const QString& messageId);
    // A row still "in doubt" is known not to have arrived: Sent 0 again.
    void clearInDoubt(qint64 id);
    void writeOutcome(const RowOutcome& outcome);

private:
    // UPDATE of `update` on the rows `where` selects, `params` for both in
    // their order; one statement per range of IDs.
    void updateInRanges(const QString& update, const QString& where, const QVariantList& params);

    SqliteDb& db_;
    QString table_;
    QString quoted_;
    std::unique_ptr<Statement> inDoubtMark_;
    std::unique_ptr<Statement> inDoubtClear_;
    std::unique_ptr<Statement> outcomeUpdate_;
};

}  // namespace tarnwick
