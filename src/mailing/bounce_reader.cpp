// Before any Qt header: GLib's headers use the word "signals", which Qt
// defines as a macro.
#include <gmime/gmime.h>

#include "mailing/bounce_reader.h"

#include "mailing/return_addresses.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>

#include <memory>
#include <mutex>

namespace tarnwick {

namespace {

void initGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

struct Unref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref>;

QString fromUtf8(const char* s) { return s ? QString::fromUtf8(s) : QString(); }

bool isType(GMimeObject* object, const char* type, const char* subtype) {
    GMimeContentType* ct = g_mime_object_get_content_type(object);
    return ct && g_mime_content_type_is_type(ct, type, subtype);
}

std::string decodedBytes(GMimePart* part) {
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    if (!wrapper) return {};
    Owned<GMimeStream> out(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(wrapper, out.get());  // undoes the transfer encoding
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// The leaves below `object`, multiparts opened, attached messages not: the
// returned original must not speak for the report that carries it.
void leaves(GMimeObject* object, std::vector<GMimeObject*>& out) {
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multi = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(multi); ++i) leaves(g_mime_multipart_get_part(multi, i), out);
    } else if (GMIME_IS_PART(object)) {
        out.push_back(object);
    }
}

// A multipart/report of this report-type at or below `object` (delivery-status,
// RFC 3464; feedback-report, RFC 5965).
bool isReport(GMimeObject* object, const char* reportType) {
    if (GMIME_IS_MULTIPART(object) && isType(object, "multipart", "report")) {
        const char* type = g_mime_object_get_content_type_parameter(object, "report-type");
        if (type && g_ascii_strcasecmp(type, reportType) == 0) return true;
    }
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multi = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(multi); ++i)
            if (isReport(g_mime_multipart_get_part(multi, i), reportType)) return true;
    }
    return false;
}

bool isDeliveryReport(GMimeObject* object) { return isReport(object, "delivery-status"); }

// What a report or bounce returns of the message we sent, as text: the
// report's machine-readable parts, returned headers (text/rfc822-headers)
// and the header block of a returned message (message/rfc822). Not the
// returned message's body, not the report's own headers.
void returnedText(GMimeObject* object, QString& out) {
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multi = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(multi); ++i) returnedText(g_mime_multipart_get_part(multi, i), out);
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (!inner) return;
        char* headers = g_mime_object_get_headers(GMIME_OBJECT(inner), nullptr);
        out += fromUtf8(headers) + QLatin1Char('\n');
        g_free(headers);
    } else if (GMIME_IS_PART(object)) {
        if (isType(object, "message", "delivery-status") || isType(object, "message", "global-delivery-status") ||
            isType(object, "message", "feedback-report") || isType(object, "text", "rfc822-headers") ||
            isType(object, "message", "rfc822-headers")) {
            const std::string bytes = decodedBytes(GMIME_PART(object));
            out += QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())) + QLatin1Char('\n');
        }
    }
}

// The values of every header of this name, in order.
QStringList headerValues(GMimeObject* object, const char* name) {
    QStringList values;
    GMimeHeaderList* list = g_mime_object_get_header_list(object);
    if (!list) return values;
    for (int i = 0; i < g_mime_header_list_get_count(list); ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
        if (header && g_ascii_strcasecmp(g_mime_header_get_name(header), name) == 0)
            values << fromUtf8(g_mime_header_get_raw_value(header));
    }
    return values;
}

// The addresses a message was delivered to, as the mailbox's own server wrote
// them (and the visible ones): where the envelope's VERP address shows.
QString recipientText(GMimeMessage* message) {
    QStringList texts;
    for (const char* name : {"Delivered-To", "X-Original-To", "Envelope-To", "X-Envelope-To", "To", "Cc"})
        texts += headerValues(GMIME_OBJECT(message), name);
    return texts.join(QLatin1Char('\n'));
}

// The date of the topmost Received line (the mailbox's own server).
QDate receivedDate(GMimeMessage* message) {
    const QStringList received = headerValues(GMIME_OBJECT(message), "Received");
    if (received.isEmpty()) return {};
    const qsizetype semicolon = received.front().lastIndexOf(QLatin1Char(';'));
    if (semicolon < 0) return {};
    const QByteArray text = received.front().mid(semicolon + 1).simplified().toUtf8();
    GDateTime* when = g_mime_utils_header_decode_date(text.constData());
    if (!when) return {};
    const QDate date(g_date_time_get_year(when), g_date_time_get_month(when), g_date_time_get_day_of_month(when));
    g_date_time_unref(when);
    return date;
}

// Feedback types that say the recipient did not want the message.
bool isComplaintType(const QString& type) {
    for (const char* t : {"abuse", "fraud", "virus", "other"})
        if (type.compare(QLatin1String(t), Qt::CaseInsensitive) == 0) return true;
    return false;
}

const QRegularExpression& lineBreak() {
    static const QRegularExpression re(QStringLiteral("\r\n|\n|\r"));
    return re;
}

// Field groups of a message/delivery-status body (RFC 3464 section 2.1):
// header-style fields, continuation lines folded in, groups apart by blank
// lines. The first group is about the message, each further one about a
// recipient.
std::vector<std::vector<std::pair<QString, QString>>> dsnGroups(const std::string& body) {
    std::vector<std::vector<std::pair<QString, QString>>> groups(1);
    const QStringList lines = QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size()))
                                  .split(lineBreak());
    for (const QString& line : lines) {
        if (line.trimmed().isEmpty()) {
            if (!groups.back().empty()) groups.emplace_back();
            continue;
        }
        if ((line.startsWith(QLatin1Char(' ')) || line.startsWith(QLatin1Char('\t'))) && !groups.back().empty()) {
            groups.back().back().second += QLatin1Char(' ') + line.trimmed();
            continue;
        }
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon <= 0) continue;
        groups.back().emplace_back(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    if (groups.back().empty()) groups.pop_back();
    return groups;
}

QString field(const std::vector<std::pair<QString, QString>>& group, const char* name) {
    const QString wanted = QString::fromLatin1(name);
    for (const auto& [key, value] : group)
        if (key == wanted) return value;
    return {};
}

// "rfc822; user@example.org" -> "user@example.org".
QString typedAddress(const QString& value) {
    const qsizetype semicolon = value.indexOf(QLatin1Char(';'));
    if (semicolon < 0) return {};
    const QString type = value.left(semicolon).trimmed().toLower();
    if (type != QStringLiteral("rfc822") && type != QStringLiteral("utf-8")) return {};
    QString address = value.mid(semicolon + 1).trimmed();
    if (address.startsWith(QLatin1Char('<')) && address.endsWith(QLatin1Char('>'))) address = address.mid(1, address.size() - 2);
    return address.contains(QLatin1Char('@')) ? address : QString();
}

const QRegularExpression& statusPattern() {
    static const QRegularExpression re(QStringLiteral("^([245])\\.\\d{1,3}\\.\\d{1,3}$"));
    return re;
}

QString diagnosticText(const QString& value) {
    const qsizetype semicolon = value.indexOf(QLatin1Char(';'));
    return (semicolon >= 0 ? value.mid(semicolon + 1) : value).trimmed();
}

std::vector<BounceNotice> reportNotices(GMimeObject* top, const QDate& date) {
    std::vector<BounceNotice> notices;
    std::vector<GMimeObject*> parts;
    leaves(top, parts);
    for (GMimeObject* part : parts) {
        if (!isType(part, "message", "delivery-status") && !isType(part, "message", "global-delivery-status"))
            continue;
        const auto groups = dsnGroups(decodedBytes(GMIME_PART(part)));
        for (size_t i = 1; i < groups.size(); ++i) {
            const auto& group = groups[i];
            const QString address = typedAddress(field(group, "final-recipient"));
            const QString action = field(group, "action").toLower();
            // "5.1.1 (bad mailbox)": a comment may follow the code.
            const QString status = field(group, "status").section(QLatin1Char(' '), 0, 0);
            const auto match = statusPattern().match(status);
            if (address.isEmpty() || !match.hasMatch()) continue;
            BounceNotice notice;
            notice.email = address;
            notice.status = status;
            notice.date = date;
            notice.reason = diagnosticText(field(group, "diagnostic-code"));
            if (notice.reason.isEmpty()) notice.reason = status;
            const QChar cls = match.captured(1).at(0);
            if (action == QStringLiteral("failed") && cls == QLatin1Char('5')) {
                notice.kind = BounceNotice::Kind::Permanent;
            } else if ((action == QStringLiteral("failed") || action == QStringLiteral("delayed")) &&
                       cls == QLatin1Char('4')) {
                notice.kind = BounceNotice::Kind::Temporary;
            } else {
                continue;  // delivered, relayed, expanded, or a code that does not fit the action
            }
            notices.push_back(notice);
        }
    }
    return notices;
}

// The text bounces of mail servers that write no report: a sentence that
// says the following addresses failed, each address on a line of its own,
// then the remote server's reply. Conservative: an address counts only with
// an SMTP reply code (4xx or 5xx) between it and the next address.
const QRegularExpression& textTrigger() {
    static const QRegularExpression re(
        QStringLiteral("the following address\\(es\\) failed:|could not be delivered to:|"
                       "delivery has failed to these recipients or groups:"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

std::vector<BounceNotice> textNotices(const QString& text, const QDate& date) {
    std::vector<BounceNotice> notices;
    const auto trigger = textTrigger().match(text);
    if (!trigger.hasMatch()) return notices;
    static const QRegularExpression addressLine(
        QStringLiteral("^\\s*<?([^\\s<>@]+@[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?)>?\\s*(?:\\(.*\\))?\\s*$"));
    static const QRegularExpression reply(QStringLiteral("(?:^|[\\s:'\"])([45])\\d\\d(?:[ -]+(([45])\\.\\d{1,3}\\.\\d{1,3}))?\\b"));
    static const QRegularExpression endOfReport(
        QStringLiteral("^\\s*(-{3,}|={3,}|original message|this is a copy of)"), QRegularExpression::CaseInsensitiveOption);
    const QStringList lines = text.mid(trigger.capturedEnd()).split(lineBreak());
    BounceNotice current;
    auto finish = [&] {
        if (!current.email.isEmpty() && !current.status.isEmpty()) notices.push_back(current);
        current = BounceNotice();
    };
    for (const QString& line : lines) {
        if (endOfReport.match(line).hasMatch()) break;
        if (const auto a = addressLine.match(line); a.hasMatch()) {
            finish();
            current.email = a.captured(1);
            current.date = date;
            continue;
        }
        if (current.email.isEmpty() || !current.status.isEmpty()) continue;
        const auto r = reply.match(line);
        if (!r.hasMatch()) continue;
        const QChar cls = r.captured(1).at(0);
        // An enhanced code of another class than the reply is not believed.
        const QString enhanced = (!r.captured(2).isEmpty() && r.captured(3).at(0) == cls) ? r.captured(2) : QString();
        current.status = !enhanced.isEmpty() ? enhanced : QString(cls) + QStringLiteral(".0.0");
        current.kind = cls == QLatin1Char('5') ? BounceNotice::Kind::Permanent : BounceNotice::Kind::Temporary;
        current.reason = line.mid(r.capturedStart(1)).trimmed();
    }
    finish();
    return notices;
}

// Only what a mail server sends about delivery is read as a text bounce:
// from the mailer daemon or the postmaster, or with the empty return path.
bool fromMailSystem(GMimeMessage* message) {
    const char* returnPath = g_mime_object_get_header(GMIME_OBJECT(message), "Return-Path");
    if (returnPath && QString::fromUtf8(returnPath).remove(QLatin1Char(' ')) == QStringLiteral("<>")) return true;
    InternetAddressList* from = g_mime_message_get_from(message);
    if (!from || internet_address_list_length(from) < 1) return false;
    InternetAddress* first = internet_address_list_get_address(from, 0);
    if (!INTERNET_ADDRESS_IS_MAILBOX(first)) return false;
    const QString local = fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(first)))
                              .section(QLatin1Char('@'), 0, 0)
                              .toLower();
    return local == QStringLiteral("mailer-daemon") || local == QStringLiteral("postmaster");
}

QString firstPlainText(GMimeObject* top) {
    std::vector<GMimeObject*> parts;
    leaves(top, parts);
    for (GMimeObject* part : parts) {
        if (!GMIME_IS_TEXT_PART(part) || !isType(part, "text", "plain")) continue;
        char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));  // converted to UTF-8
        const QString out = fromUtf8(text);
        g_free(text);
        return out;
    }
    return {};
}

// Every mailbox of the list, lower-cased.
void addMailboxes(InternetAddressList* list, QStringList& out) {
    if (!list) return;
    for (int i = 0; i < internet_address_list_length(list); ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(address))
            out << fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))).toLower();
        else if (INTERNET_ADDRESS_IS_GROUP(address))
            addMailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out);
    }
}

// The feedback-report part's fields (RFC 5965 section 3.1): one notice for a
// complaint type, none otherwise.
std::vector<BounceNotice> complaintNotices(GMimeObject* top, const QDate& date) {
    std::vector<GMimeObject*> parts;
    leaves(top, parts);
    for (GMimeObject* part : parts) {
        if (!isType(part, "message", "feedback-report")) continue;
        const auto groups = dsnGroups(decodedBytes(GMIME_PART(part)));
        if (groups.empty()) return {};
        const QString type = field(groups.front(), "feedback-type").section(QLatin1Char(' '), 0, 0);
        if (!isComplaintType(type)) return {};
        BounceNotice notice;
        notice.kind = BounceNotice::Kind::Complaint;
        notice.email = field(groups.front(), "original-rcpt-to");
        notice.status = type.toLower();
        const QString agent = field(groups.front(), "user-agent");
        notice.reason = QStringLiteral("Feedback-Type: ") + type + (agent.isEmpty() ? QString() : QStringLiteral("; ") + agent);
        notice.date = date;
        return {notice};
    }
    return {};
}

}  // namespace

ReturnedMail readReturnedMail(const std::string& raw, const QString& unsubscribeMailbox) {
    initGMime();
    ReturnedMail result;
    Owned<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
    Owned<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    Owned<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message) return result;
    GMimeObject* top = g_mime_message_get_mime_part(message.get());
    if (!top) return result;

    QDate date = QDate::currentDate();
    if (GDateTime* sent = g_mime_message_get_date(message.get())) {
        const QDate d(g_date_time_get_year(sent), g_date_time_get_month(sent), g_date_time_get_day_of_month(sent));
        if (d.isValid()) date = d;
    }
    result.received = receivedDate(message.get());
    const QString recipients = recipientText(message.get());
    auto collectTokens = [&](const QString& returned) {
        result.tokens = tokenCandidates(recipients + QLatin1Char('\n') + returned, ReturnedMail::kMaxTokens);
    };
    auto bound = [](std::vector<BounceNotice> notices) {
        if (notices.size() > static_cast<size_t>(ReturnedMail::kMaxNotices)) notices.resize(ReturnedMail::kMaxNotices);
        return notices;
    };

    if (isReport(top, "feedback-report")) {
        result.notices = complaintNotices(top, date);
        if (result.notices.empty()) return result;
        result.kind = ReturnedMail::Kind::Complaint;
        QString returned;
        returnedText(top, returned);
        collectTokens(returned);
        return result;
    }
    if (isDeliveryReport(top)) {
        result.notices = bound(reportNotices(top, date));
        if (result.notices.empty()) return result;  // a report is never read as anything else
        result.kind = ReturnedMail::Kind::Report;
        QString returned;
        returnedText(top, returned);
        collectTokens(returned);
        return result;
    }
    if (fromMailSystem(message.get())) {
        // The quoted original of a text bounce is its text, after the failure.
        const QString text = firstPlainText(top);
        result.notices = bound(textNotices(text, date));
        if (result.notices.empty()) return result;
        result.kind = ReturnedMail::Kind::TextBounce;
        QString returned;
        returnedText(top, returned);
        collectTokens(text + QLatin1Char('\n') + returned);
        return result;
    }

    // An answer a machine wrote (out of office, RFC 3834) asks for nothing.
    const char* autoSubmitted = g_mime_object_get_header(GMIME_OBJECT(message.get()), "Auto-Submitted");
    if (autoSubmitted && QString::fromUtf8(autoSubmitted).trimmed().section(QLatin1Char(';'), 0, 0).trimmed().compare(
                             QStringLiteral("no"), Qt::CaseInsensitive) != 0)
        return result;
    const QString mailbox = unsubscribeMailbox.trimmed().toLower();
    if (mailbox.isEmpty()) return result;
    QStringList tokens = unsubscribeTokenCandidates(recipients, ReturnedMail::kMaxTokens);
    QStringList addressed;
    addMailboxes(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_TO), addressed);
    addMailboxes(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_CC), addressed);
    for (const char* name : {"Delivered-To", "X-Original-To"})
        for (const QString& value : headerValues(GMIME_OBJECT(message.get()), name))
            addressed << value.trimmed().remove(QLatin1Char('<')).remove(QLatin1Char('>')).toLower();
    if (addressed.contains(mailbox)) {
        const QString subject = fromUtf8(g_mime_message_get_subject(message.get()));
        for (const QString& token : unsubscribeTokenCandidates(subject, ReturnedMail::kMaxTokens))
            if (tokens.size() < ReturnedMail::kMaxTokens && !tokens.contains(token)) tokens << token;
    }
    if (tokens.isEmpty()) return result;  // a reply, not a request: left alone
    result.tokens = tokens;
    result.kind = ReturnedMail::Kind::Unsubscribe;
    return result;
}

}  // namespace tarnwick
