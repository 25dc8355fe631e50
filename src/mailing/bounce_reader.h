// Reads one message of the bounce mailbox (with GMime) and says what it is:
// a delivery status notification (RFC 3464), a bounce in one of the common
// plain-text forms, a complaint (ARF, RFC 5965), an unsubscribe request that
// brings a token back, or anything else, which is left alone. It also
// collects the token-shaped strings from where such a message brings back
// what we sent; only the caller's ReturnTokens says which are ours.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include "contacts/bounce_marks.h"

namespace tarnwick {

struct ReturnedMail {
    enum class Kind { Other, Report, TextBounce, Complaint, Unsubscribe };
    Kind kind = Kind::Other;
    // One notice per failed recipient, as the report says (at most
    // kMaxNotices); a complaint's one notice (the address it names, if any).
    // A report whose recipients were all delivered has none and stays Other.
    // An unsubscribe request has none: only its token names the contact.
    std::vector<BounceNotice> notices;
    // Token candidates (lower case, each once, at most kMaxTokens): for a
    // report or bounce from the address it was sent to and the returned
    // original (its Message-ID, its envelope sender, the report's
    // X-Postfix-Sender/Original-Mail-From); for an unsubscribe request from
    // the address it was sent to and its subject. Never from the returned
    // message's own Message-ID or References.
    QStringList tokens;
    // When the mailbox's server took the message (its topmost Received
    // line); invalid when that line has no date.
    QDate received;

    static constexpr int kMaxNotices = 20;
    static constexpr int kMaxTokens = 4;
};

// `unsubscribeMailbox`: the address of the List-Unsubscribe mailto header
// (empty: none, so no message counts as an unsubscribe request). A token in
// the subject counts only in a message to that address; a token in the
// address itself ("local+unsubscribe-TOKEN@domain") always.
ReturnedMail readReturnedMail(const std::string& raw, const QString& unsubscribeMailbox);

}  // namespace tarnwick
