// The List-Unsubscribe header lines of one message: the mailbox address and,
// when set, a personalised https address for one-click unsubscribe (RFC 8058).
#pragma once

#include <QString>
#include <QStringList>

#include "compose/personalize.h"
#include "settings/settings_state.h"

namespace tarnwick {

// Checks an unsubscribe web address as typed: empty (none) is fine; anything
// else must be an https address with a host. Throws AppError otherwise.
void checkUnsubscribeUrl(const QString& url);

// The header lines for the contact at which `row` stands, in order:
// with the switch on and an https address set,
//   "List-Unsubscribe: <https://...>, <mailto:...>" (the mailto part only when
//   a mailbox is set) and "List-Unsubscribe-Post: List-Unsubscribe=One-Click";
// with only a mailbox, "List-Unsubscribe: <mailto:...>"; otherwise nothing.
// The address's column markers are filled with the contact's values,
// percent-encoded (UTF-8), so a value can neither end the address nor add a
// parameter. Throws AppError when the address is not https.
// With a token the mailto names it ("local+unsubscribe-TOKEN@domain" with
// plus addressing, else "?subject=unsubscribe-TOKEN") and the address's
// ((TOKEN)) marker is the token; without one the marker is empty.
QStringList unsubscribeHeaderLines(const AdditionalHeaders& headers, const QStringList& columnFields,
                                   const ContactValues& row, const QString& token = {},
                                   bool plusAddressing = true);

}  // namespace tarnwick
