// Delivery result codes: every transport operation returns one; rcOk is
// success. The numbers are stored in the contact rows and shown: never
// renumber them.
#pragma once

#include <cstdint>
#include <string>

namespace tarnwick {

enum ResultCode : int32_t {
    rcOk = 0,
    rcConnectError = 1,
    rcAuthError = 2,
    rcBadReply = 3,
    rcStartTlsError = 4,
    rcSslError = 5,
    rcSenderError = 6,
    rcRecipientError = 7,
    rcMessageError = 8,
    rcDataError = 9,
    rcFileOpenError = 10,
    rcFileTooLarge = 11,
    rcFileReadError = 12,
    rcBusy = 13,
    rcNoAddresses = 14,
    rcNoServers = 15,
    rcAborted = 16,
    rcNoMX = 17,
    rcNoSuchUser = 18,
    rcDkimError = 19,  // the message could not be signed: nothing was sent
    rcNotPrepared = 20,  // the owner could not fill the message: nothing was sent
    rcPlainPassword = 21,  // the password would cross the network without TLS: not sent
    rcContactFileMissing = 22,  // the contact's own attachment was not found: nothing was sent
    rcUnknown = 65535,
};

// The owner could not fill the entry's message: no server saw it, and the
// outcome says nothing of the server.
inline bool isPreparationFailure(int code) { return code == rcNotPrepared || code == rcContactFileMissing; }

// Operator text of a code (UTF-8); empty for rcNoMX and for codes not in the table.
std::string resultText(int code);

// The enhanced status code (RFC 3463, "5.1.1") at the start of a reply's text,
// after its reply code when the text carries it; empty when it has none.
std::string replyEnhancedStatus(int code, const std::string& text);
// A permanent refusal of the recipient's address itself, as a reply to RCPT
// gives it: an enhanced status 5.1.x about the recipient (5.1.0 to 5.1.6,
// 5.1.9, 5.1.10) or 5.2.1 (mailbox disabled), or a 550 or 553 whose text says
// that the mailbox does not exist. Such an address will not take mail on a
// retry either; other permanent replies may come from a policy of the moment.
bool isAddressRefusal(int code, const std::string& text);

}  // namespace tarnwick
