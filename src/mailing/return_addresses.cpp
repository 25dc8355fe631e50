/*
 * Writes a contact's token into outgoing addresses and message ids, and picks strings of the same
 * shape out of text that comes back. envelopeSenderFor() puts the tag on the address that
 * bounceAddress() chooses, by way of plusAddress(). Both searches share one pattern for the
 * token's length and alphabet and give lower-case candidates without duplicates, so a change to an
 * outgoing form has to be matched in the search patterns.
 */
#include "mailing/return_addresses.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include "contacts/return_tokens.h"
#include "settings/settings_state.h"

namespace tarnwick {

namespace {

QStringList matches(const QRegularExpression& re, const QString& text, int limit) {
    QStringList out;
    for (auto it = re.globalMatch(text); it.hasNext() && out.size() < limit;) {
        const QString token = it.next().captured(1).toLower();
        if (!out.contains(token)) out << token;
    }
    return out;
}

// Base32 runs of a token's length; the lookarounds keep a longer run from
// yielding a piece of itself.
#define TOKEN_RUN "([A-Za-z2-7]{16,40})"

}  // namespace

QString plusAddress(const QString& address, const QString& tag) {
    const QString bare = address.trimmed();
    const qsizetype at = bare.lastIndexOf(QLatin1Char('@'));
    if (at <= 0 || tag.isEmpty()) return bare;
    return bare.left(at) + QLatin1Char('+') + tag + bare.mid(at);
}

QString bounceAddress(const SettingsState& settings) {
    const QString own = settings.bounceMailbox.address.trimmed();
    return own.isEmpty() ? settings.user.email.trimmed() : own;
}

QString envelopeSenderFor(const SettingsState& settings, const QString& token) {
    if (token.isEmpty()) return {};
    const QString base = bounceAddress(settings);
    return settings.bounceMailbox.plusAddressing ? plusAddress(base, token) : base;
}

QString tokenMessageId(const QString& token, const QString& fromAddress) {
    if (token.isEmpty()) return {};
    QString domain = fromAddress.section(QLatin1Char('@'), -1).trimmed();
    static const QRegularExpression plainDomain(QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?$"));
    if (!fromAddress.contains(QLatin1Char('@')) || !plainDomain.match(domain).hasMatch())
        domain = QStringLiteral("localhost");
    // The random part keeps two messages to the same row (a later run, a
    // resend) apart.
    const quint64 random = QRandomGenerator::system()->generate64();
    return QStringLiteral("<%1.%2@%3>").arg(token, QString::number(random, 36), domain);
}

QStringList tokenCandidates(const QString& text, int limit) {
    static const QRegularExpression forms(
        QStringLiteral("(?:\\+(?:unsubscribe-)?" TOKEN_RUN "(?=@))|(?:<" TOKEN_RUN "(?=\\.))"),
        QRegularExpression::CaseInsensitiveOption);
    QStringList found;
    for (auto it = forms.globalMatch(text); it.hasNext() && found.size() < limit;) {
        const auto m = it.next();
        // Each form has its own group, and a match fills just one of them.
        const QString token = (m.captured(1).isEmpty() ? m.captured(2) : m.captured(1)).toLower();
        if (!found.contains(token)) found << token;
    }
    // This pass adds the forms without "+" and "@", such as a subject line, as far as the limit
    // leaves room.
    for (const QString& token : unsubscribeTokenCandidates(text, limit))
        if (found.size() < limit && !found.contains(token)) found << token;
    return found;
}

QStringList unsubscribeTokenCandidates(const QString& text, int limit) {
    static const QRegularExpression forms(
        QStringLiteral("(?<![A-Za-z0-9])unsubscribe-" TOKEN_RUN "(?![A-Za-z0-9])"),
        QRegularExpression::CaseInsensitiveOption);
    return matches(forms, text, limit);
}

}  // namespace tarnwick
