// What a mailing does once the pool reports an attempt: whether the contact's
// row is written now, held back while its server may be refusing us, or left
// as it was, and which lines the status list shows. A pure function of the
// attempt and the run's state, so that every case is one line of a table; the
// run's handler only carries it out.
#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <string>

#include "contacts/send_state.h"

namespace tarnwick {

// One attempt as the pool reported it, with what the run knew of it.
struct AttemptReport {
    qint64 contactId = 0;
    QString display;  // the address and name shown for the contact
    QDateTime at;     // when the outcome is written
    bool serverFault = false;  // the relay's own fault: the contact loses no try
    bool sent = false;
    bool finished = false;  // the pool's word: no try is left (or it was sent)
    int result = 0;         // the result code of the attempt
    bool dataEnded = false;  // the final "." was written in this attempt
    bool relay = false;      // through a server of the list, not direct delivery
    int replyCode = 0;       // the server's last reply (0: none came)
    std::string replyText;
    QString preparationError;  // the text of a message that could not be filled
};

// The run's state as the decision needs it.
struct RunView {
    bool stopRequested = false;
    // The attempt's server is (now) known to refuse us: asked of the
    // refusal watch only when needsServerVerdict() says so.
    bool serverRefuses = false;
};

// An outcome as the run writes it: the row's columns and, for a refusal of
// the address itself, the bounce mark it brings.
struct RunOutcome {
    RowOutcome row;
    bool addressRefused = false;  // the contact is marked bounced in every group
    QString email;
    QString status;  // "5.1.1", or the reply code
    QString reply;
};

struct AfterSend {
    // Lines for the status list, in order (after the one naming the address).
    QStringList lines;
    // The row's "in doubt" mark goes back: the message is known not to have arrived.
    bool clearInDoubt = false;
    // The message is over: its display is dropped and the bar advances.
    bool done = false;
    // The final outcome counts (counts, chart, history).
    bool count = false;
    // The server took a message: its held refusals were the recipients' own.
    bool delivered = false;
    enum class Write {
        None,  // the row stays as it was
        Now,
        Hold,  // written once the server has shown that it takes our mail
    };
    Write write = Write::None;
    RunOutcome outcome;
};

// The line shown first for every attempt.
QString attemptLine(const QString& display);
// The server had the whole message and no answer came: it may have delivered it.
bool mayHaveArrived(const AttemptReport& attempt);
// The attempt failed in a way its relay may be to blame for: the run asks
// its refusal watch before deciding.
bool needsServerVerdict(const AttemptReport& attempt);
AfterSend decideAfterSend(const AttemptReport& attempt, const RunView& run);

}  // namespace tarnwick
