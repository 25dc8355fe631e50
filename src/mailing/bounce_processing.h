// Fetches what came back to the bounce mailbox over POP3, reads each
// message, marks the contact whose token it brings back and deletes the
// messages it handled; anything else, and every report or request that
// brings no valid token, stays in the mailbox untouched. Runs on a thread of
// its own with its own database connection; cancel() may be called from any
// thread.
#pragma once

#include <QDate>
#include <QString>

#include <atomic>
#include <cstddef>
#include <functional>

#include "settings/settings_state.h"
#include "transport/pop3_session.h"

namespace tarnwick {

class SqliteDb;

struct BounceSummary {
    int messages = 0;      // in the mailbox
    int bounces = 0;       // reports and text bounces handled
    int unsubscribes = 0;  // unsubscribe requests handled
    int complaints = 0;    // complaint reports handled
    int unconfirmed = 0;   // reports and requests without a valid token: left
    int tooLarge = 0;      // over the size or line limit: left
    int unread = 0;        // beyond what the visits read (the mailbox had more)
    int left = 0;          // everything left in the mailbox (the three above included)
    int marked = 0;        // contact rows that got a mark
    int deleted = 0;       // messages deleted
    bool cancelled = false;
    QString error;         // the operator's text when the mailbox could not be read
};

// The operator's summary line.
QString bounceSummaryText(const BounceSummary& summary);

class BounceProcessor {
public:
    // A larger message is left alone (a bounce seldom is; a returned original
    // with attachments may be).
    static constexpr size_t kMaxMessageBytes = 4 * 1024 * 1024;
    // A mailbox that lists more messages than one visit reads is read in
    // several visits (each QUIT makes its deletions final); at most this many.
    static constexpr int kMaxVisits = 20;

    using Progress = std::function<void(int done, int total)>;

    BounceSummary process(SqliteDb& db, const BounceMailboxSettings& mailbox, const QString& unsubscribeMailbox,
                          const Progress& progress = {});
    // Stops process() as soon as it can, also before it has begun; rearm()
    // makes the processor ready for the next visit.
    void cancel();
    void rearm() { cancel_ = false; }

    int32_t timeoutMs = 30000;
    // The day a temporary failure counts for when the message has no dated
    // Received line; invalid: today.
    QDate visitDate;
    // Messages one visit reads (the POP3 list's limit).
    size_t listLimit = Pop3Session::kMaxListedMessages;

private:
    struct Visit;
    // One logon to QUIT; false when it failed (the summary says why) or was cancelled.
    bool visit(SqliteDb& db, const BounceMailboxSettings& mailbox, const QString& unsubscribeMailbox,
               const Progress& progress, Visit& state, BounceSummary& summary);
    Pop3Session pop_;
    std::atomic<bool> cancel_{false};
};

}  // namespace tarnwick
