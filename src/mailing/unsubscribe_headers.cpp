/*
 * Builds the unsubscribe header lines of one message from the settings, the contact's values and
 * an optional token. The web address passes through fixed stages: it is checked as typed, the
 * token marker is replaced, the column markers are filled with percent-encoded values, and the
 * remaining unsuitable characters are encoded last. The mailto part is built separately and either
 * follows the web address or stands alone.
 */
#include "mailing/unsubscribe_headers.h"

#include <QUrl>

#include "base/errors.h"
#include "base/translation.h"
#include "mailing/return_addresses.h"

namespace tarnwick {

namespace {

// The contact's values as they go into an address: percent-encoded.
class UrlEncodedValues : public ContactValues {
public:
    // Keeps only a reference, so the wrapped row must outlive this object.
    explicit UrlEncodedValues(const ContactValues& row) : row_(row) {}
    bool pastEnd() const override { return row_.pastEnd(); }
    bool hasField(const QString& field) const override { return row_.hasField(field); }
    QString fieldText(const QString& field) const override {
        // Encoding each value before it is inserted turns "a&b=c" into "a%26b%3Dc", so it stays
        // one parameter's value.
        return QString::fromLatin1(QUrl::toPercentEncoding(row_.fieldText(field)));
    }

private:
    const ContactValues& row_;
};

// Characters outside printable ASCII (and those that would end the address
// in angle brackets) typed into the address are percent-encoded too.
QString encodeRest(const QString& url) {
    // A percent sign passes unchanged, so "%26" from an encoded value is not encoded a second
    // time, while a typed blank becomes "%20".
    QString out;
    for (const QChar c : url) {
        const ushort u = c.unicode();
        if (u > 0x20 && u < 0x7f && c != QLatin1Char('<') && c != QLatin1Char('>') && c != QLatin1Char('"')) {
            out += c;
        } else {
            out += QString::fromLatin1(QUrl::toPercentEncoding(QString(c)));
        }
    }
    return out;
}

}  // namespace

void checkUnsubscribeUrl(const QString& url) {
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty()) return;
    const QUrl parsed(trimmed, QUrl::TolerantMode);
    if (!trimmed.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive) || !parsed.isValid() ||
        parsed.host().isEmpty()) {
        throw AppError(translate(QStringLiteral("Адрес отписки в интернете должен начинаться с https://")) +
                       QStringLiteral(": ") + trimmed);
    }
}

QStringList unsubscribeHeaderLines(const AdditionalHeaders& headers, const QStringList& columnFields,
                                   const ContactValues& row, const QString& token, bool plusAddressing) {
    QStringList lines;
    if (!headers.unsubscribe) return lines;
    const QString mailbox = headers.unsubscribeEmail.trimmed();
    QString web = headers.unsubscribeUrl.trimmed();
    QString mailto;
    if (!mailbox.isEmpty()) {
        QString target = mailbox;
        if (!token.isEmpty()) {
            target = plusAddressing ? plusAddress(mailbox, kUnsubscribeTag + token)
                                    : mailbox + QStringLiteral("?subject=") + kUnsubscribeTag + token;
        }
        mailto = QStringLiteral("<mailto:") + target + QStringLiteral(">");
    }
    // The one-click line is left out here, since it applies only to an https address.
    if (web.isEmpty()) {
        if (!mailto.isEmpty()) lines << QStringLiteral("List-Unsubscribe: ") + mailto;
        return lines;
    }
    checkUnsubscribeUrl(web);
    // The token is base32: nothing in it needs encoding.
    web.replace(kTokenMarker, token, Qt::CaseInsensitive);
    const QString personal = encodeRest(personalize(web, columnFields, UrlEncodedValues(row)));
    QString value = QStringLiteral("<") + personal + QStringLiteral(">");
    if (!mailto.isEmpty()) value += QStringLiteral(", ") + mailto;
    lines << QStringLiteral("List-Unsubscribe: ") + value
          << QStringLiteral("List-Unsubscribe-Post: List-Unsubscribe=One-Click");
    return lines;
}

}  // namespace tarnwick
