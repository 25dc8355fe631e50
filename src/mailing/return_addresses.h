// The places where a message's token goes out, so that what returns brings
// it back: the envelope sender (VERP, "local+TOKEN@domain" of the bounce
// address), the Message-ID ("<TOKEN.random@domain>") and the unsubscribe
// mailto ("local+unsubscribe-TOKEN@domain", or the subject
// "unsubscribe-TOKEN" where the mailbox takes no "+" addresses). The reader
// of the bounce mailbox finds tokens in the same forms (tokenCandidates).
#pragma once

#include <QString>
#include <QStringList>

namespace tarnwick {

struct SettingsState;

// The tag before the token of an unsubscribe address or subject.
inline const QString kUnsubscribeTag = QStringLiteral("unsubscribe-");  // notr
// The marker of the one-click unsubscribe address that the contact's token replaces.
inline const QString kTokenMarker = QStringLiteral("((TOKEN))");  // notr

// "local+tag@domain"; the address unchanged when it has no "@" or tag is empty.
QString plusAddress(const QString& address, const QString& tag);

// The bare address bounces go to: the bounce mailbox's address, else the sender's.
QString bounceAddress(const SettingsState& settings);

// The envelope sender of the contact's message: VERP with plus addressing on,
// else the bounce address; empty without a token (the sender's own address
// stays the envelope sender).
QString envelopeSenderFor(const SettingsState& settings, const QString& token);

// "<TOKEN.random@domain>", the domain that of `fromAddress`; empty without a token.
QString tokenMessageId(const QString& token, const QString& fromAddress);

// The strings in `text` that have the shape of one of our tokens where the
// forms above put one (after "+" or "+unsubscribe-" before "@", after "<"
// before ".", after "unsubscribe-"), lower case, each once, at most `limit`.
// Only ReturnTokens::check says whether one is ours.
QStringList tokenCandidates(const QString& text, int limit);
// The same, only in the unsubscribe forms ("+unsubscribe-TOKEN@", "unsubscribe-TOKEN").
QStringList unsubscribeTokenCandidates(const QString& text, int limit);

}  // namespace tarnwick
