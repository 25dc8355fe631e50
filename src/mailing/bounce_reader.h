// Reads one message of the bounce mailbox (with GMime) and says what it is:
// a delivery status notification (RFC 3464), a bounce in one of the common
// plain-text forms, a reply to the List-Unsubscribe mailbox, or anything
// else, which is left alone.
#pragma once

#include <QString>

#include <string>
#include <vector>

#include "contacts/bounce_marks.h"

namespace tarnwick {

struct ReturnedMail {
    enum class Kind { Other, Report, TextBounce, Unsubscribe };
    Kind kind = Kind::Other;
    // One notice per failed recipient (for an unsubscribe request, the sender).
    // A report whose recipients were all delivered has none and stays Other.
    std::vector<BounceNotice> notices;
};

// `unsubscribeMailbox`: the address of the List-Unsubscribe mailto header
// (empty: none, so no message counts as an unsubscribe request).
ReturnedMail readReturnedMail(const std::string& raw, const QString& unsubscribeMailbox);

}  // namespace tarnwick
