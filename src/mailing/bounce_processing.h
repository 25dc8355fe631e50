// Fetches what came back to the bounce mailbox over POP3, reads each
// message, marks the contacts it names and deletes the messages it handled;
// anything else stays in the mailbox untouched. Runs on a thread of its own
// with its own database connection; cancel() may be called from any thread.
#pragma once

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
    int left = 0;          // neither, or too large: left in the mailbox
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

    using Progress = std::function<void(int done, int total)>;

    BounceSummary process(SqliteDb& db, const BounceMailboxSettings& mailbox, const QString& unsubscribeMailbox,
                          const Progress& progress = {});
    // Stops process() as soon as it can, also before it has begun; rearm()
    // makes the processor ready for the next visit.
    void cancel();
    void rearm() { cancel_ = false; }

    int32_t timeoutMs = 30000;

private:
    Pop3Session pop_;
    std::atomic<bool> cancel_{false};
};

}  // namespace tarnwick
