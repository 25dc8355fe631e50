#include "mailing/mailing_steps.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

#include "base/errors.h"
#include "base/mail_header.h"
#include "base/translation.h"
#include "transport/address_helpers.h"
#include "transport/result_codes.h"
#include "compose/contact_files.h"
#include "contacts/bounce_marks.h"
#include "contacts/schema.h"
#include "contacts/sqlite_db.h"
#include "mailing/dkim_key.h"
#include "mailing/group_lock.h"
#include "mailing/unsubscribe_headers.h"
#include "transport/sending_pool.h"

namespace tarnwick {

namespace {
std::string toUtf8String(const QString& text) { return text.toStdString(); }
}  // namespace

QString resultCodeText(int code) {
    const QString text = QString::fromStdString(resultText(code)).trimmed();
    // The engine's texts are the catalogue's Russian ones.
    return text.isEmpty() ? text : translate(text);
}

SmtpServer engineServer(const ServerSettings& server) {
    SmtpServer engine;
    engine.address = toUtf8String(server.address.left(kServerTextLength));
    engine.port = server.port;
    engine.login = toUtf8String(server.login.left(kServerTextLength));
    engine.password = toUtf8String(server.password.left(kServerTextLength));
    engine.useTLS = server.useTLS;
    engine.useSSL = server.useSSL;
    engine.pop3AuthBeforeSMTP = server.pop3AuthBeforeSmtp;
    engine.allowPlainPassword = server.allowPlainPassword;
    engine.threads = server.threads;
    engine.messagesPerConnection = server.messagesPerConnection;
    engine.maxPerHour = std::max(0, server.maxPerHour);
    engine.maxPerDay = std::max(0, server.maxPerDay);
    return engine;
}

QStringList plainPasswordWarnings(const SettingsState& settings) {
    QStringList lines;
    for (const ServerSettings& server : settings.servers) {
        if (server.login.isEmpty() || server.useSSL || server.useTLS || server.allowPlainPassword) continue;
        const QString host = server.address.trimmed().toLower();
        // The engine decides on the address it reached; a name of this
        // machine is taken at its word here.
        if (host == QStringLiteral("localhost") || host.endsWith(QStringLiteral(".localhost")) ||
            isLoopbackAddress(toUtf8String(host)))
            continue;
        lines << translate("Сервер %1: соединение без шифрования, пароль на него не отправляется. Если так и нужно, "
                           "отметьте «разрешить пароль без шифрования» в настройках сервера.")
                     .arg(server.displayName.isEmpty() ? server.address : server.displayName);
    }
    return lines;
}

PaceSettings enginePace(const PaceState& pace) {
    PaceSettings engine;
    engine.defaults = {std::max(0, pace.defaults.connections), std::max(0, pace.defaults.perMinute)};
    for (const DomainPaceSettings& line : pace.domains) {
        const QString domain = line.domain.trimmed().toLower();
        if (domain.isEmpty()) continue;
        engine.domains.emplace(toUtf8String(domain),
                               DomainPace{std::max(0, line.connections), std::max(0, line.perMinute)});
    }
    return engine;
}

SmtpServerRecord serverRecord(const ServerSettings& server) {
    SmtpServerRecord record;
    static_cast<SmtpServer&>(record) = engineServer(server);
    record.name = toUtf8String(server.displayName);
    return record;
}

void prepareSendingPool(SendingPool& pool, const SettingsState& settings, bool forMailing, bool isHtml,
                        int selectedServer) {
    pool.synchronizeEvents = true;
    pool.eventsOnOwnThread = false;
    pool.serverList().clear();
    if (forMailing) {
        for (const ServerSettings& server : settings.servers) pool.serverList().add(serverRecord(server));
        if (settings.directDelivery) {
            SmtpServerRecord direct;
            direct.threads = kDirectDeliveryThreads;
            direct.direct = true;
            direct.name = kDirectDeliveryServerName;
            pool.serverList().add(direct);
        }
    } else if (selectedServer >= 0 && selectedServer < static_cast<int>(settings.servers.size())) {
        // The operator's one test message waits for no quota window.
        SmtpServerRecord record = serverRecord(settings.servers[static_cast<size_t>(selectedServer)]);
        record.maxPerHour = 0;
        record.maxPerDay = 0;
        pool.serverList().add(record);
    }
    if (pool.serverList().count() == 0) throw AppError(translate("Почтовый сервер не задан."));
    // A test message is one message: no domain's pace concerns it.
    pool.pace = forMailing ? enginePace(settings.pace) : PaceSettings{};
    pool.bodyFormat = isHtml ? BodyFormat::Html : BodyFormat::PlainText;
    pool.charset = Charset::Windows1251;
    const QString sender = settings.user.email.trimmed();
    if (sender.isEmpty()) throw AppError(translate("Адрес отправителя не задан."));
    pool.sender = toUtf8String(formatAddress(sender, encodeHeaderWord(settings.user.name)));
    pool.dkim = dkimSettingsFor(settings.user);
    if (settings.headers.unsubscribe) checkUnsubscribeUrl(settings.headers.unsubscribeUrl);
}

// Fills forRun with a copy of the settings plus the passwords asked for, and returns false as soon
// as one is refused or left empty. A password reaches the lasting settings only if the answer says
// to remember it; those remembered before a later refusal stay there. Example: of three servers,
// only the second has a login without a password, so a mailing asks once.
bool askMissingPasswords(SettingsState& settings, SettingsState& forRun, bool forMailing, int selectedServer,
                         const ServerPasswordPrompt& ask) {
    forRun = settings;
    for (size_t i = 0; i < settings.servers.size(); ++i) {
        // Outside a mailing just the selected server matters, so the others are not asked about.
        if (!forMailing && static_cast<int>(i) != selectedServer) continue;
        const ServerSettings& server = settings.servers[i];
        if (server.login.isEmpty() || !server.password.isEmpty()) continue;
        const ServerPasswordAnswer answer = ask ? ask(server) : ServerPasswordAnswer();
        if (!answer.given || answer.password.isEmpty()) return false;
        // The copy was made from the same list, so index i means the same server in both.
        forRun.servers[i].password = answer.password.left(kServerTextLength);
        if (answer.remember) settings.servers[i].password = forRun.servers[i].password;
    }
    return true;
}

void addExtraHeaders(SmtpSession& message, const SettingsState& settings, const ColumnList& columns,
                     const ContactValues& row, const QString& token) {
    const QString replyTo = settings.user.replyTo.trimmed();
    if (!replyTo.isEmpty() && replyTo != settings.user.email.trimmed())
        message.headers.push_back("Reply-To: " +
                                  toUtf8String(formatAddress(replyTo, encodeHeaderWord(settings.user.name))));
    const QString mailer = settings.headers.xMailer.trimmed();
    // A header value outside ASCII goes out as an encoded word.
    bool ascii = true;
    for (QChar c : mailer) ascii = ascii && c.unicode() < 0x80;
    message.clientName = mailer.isEmpty() ? std::string("Tarnwick")
                                          : toUtf8String(ascii ? mailer : encodeHeaderWord(mailer));
    if (settings.headers.precedence) message.headers.push_back("Precedence: bulk");
    QStringList fields;
    for (const ColumnEntry& column : columns) fields << column.fieldName;
    for (const QString& line :
         unsubscribeHeaderLines(settings.headers, fields, row, token, settings.bounceMailbox.plusAddressing))
        message.headers.push_back(toUtf8String(line));
}

std::vector<std::string> bodyLines(const QString& text, Charset& charset) {
    // Every message of a run comes through here: the usual text (all of it
    // in windows-1251) is split and converted in one pass, without the
    // copies of the general way below.
    {
        std::vector<std::string> lines;
        const char16_t* in = reinterpret_cast<const char16_t*>(text.constData());
        const qsizetype size = text.size();
        bool whole = true;
        for (qsizetype start = 0; whole;) {
            // "\r\n", a lone "\r" and "\n" each end a line.
            qsizetype end = start;
            while (end < size && in[end] != u'\r' && in[end] != u'\n') ++end;
            std::string line(static_cast<size_t>(end - start), '\0');
            for (qsizetype i = start; i < end; ++i) {
                const std::optional<char> b = windows1251Byte(in[i]);
                if (!b) {
                    whole = false;
                    break;
                }
                line[static_cast<size_t>(i - start)] = *b;
            }
            if (!whole) break;
            lines.push_back(std::move(line));
            if (end == size) break;
            start = end + (in[end] == u'\r' && end + 1 < size && in[end + 1] == u'\n' ? 2 : 1);
        }
        if (whole) {
            charset = Charset::Windows1251;
            return lines;
        }
    }
    QString normal = text;
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Decided for the whole text after personalising: one charset per part.
    const std::optional<QByteArray> cp1251 = toWindows1251(normal);
    charset = cp1251 ? Charset::Windows1251 : Charset::Utf8;
    const QByteArray bytes = cp1251 ? *cp1251 : normal.toUtf8();
    std::vector<std::string> lines;
    const QList<QByteArray> parts = bytes.split('\n');
    lines.reserve(static_cast<size_t>(parts.size()));
    for (const QByteArray& line : parts) lines.push_back(line.toStdString());
    return lines;
}

QString unreadableAttachmentText(const QStringList& paths) {
    for (const QString& path : paths) {
        // A contact's own file is looked for in its contact's message; its folder now.
        if (const std::optional<ContactFileEntry> entry = contactFileEntry(path)) {
            if (!QFileInfo(entry->folder).isDir() || !QFileInfo(entry->folder).isReadable())
                return translate("Не удается прочитать папку вложений") + QStringLiteral(":\n") + entry->folder;
            continue;
        }
        const QFileInfo info(path);
        QFile file(path);
        if (!info.isFile() || !file.open(QIODevice::ReadOnly))
            return translate("Не удается прочитать вложение") + QStringLiteral(":\n") + path;
        if (file.size() > kMaxAttachmentFileSize)
            return translate("Вложение слишком большое") + QStringLiteral(":\n") + path;
    }
    return QString();
}

// The exact name wins; only without it is the row walked for a name differing in case, and the
// first such match is taken. An unknown field gives an invalid variant, so use hasField to tell it
// from a field holding null.
QVariant RowValues::value(const QString& field) const {
    auto found = row_.constFind(field);
    if (found != row_.constEnd()) return found.value();
    for (auto it = row_.constBegin(); it != row_.constEnd(); ++it)
        if (it.key().compare(field, Qt::CaseInsensitive) == 0) return it.value();
    return {};
}

bool RowValues::hasField(const QString& field) const {
    if (row_.contains(field)) return true;
    for (auto it = row_.constBegin(); it != row_.constEnd(); ++it)
        if (it.key().compare(field, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// An unknown field and a null value both come out as an empty string.
QString RowValues::fieldText(const QString& field) const {
    const QVariant v = value(field);
    return v.isNull() ? QString() : v.toString();
}

InterruptedMailing findInterruptedMailing(SqliteDb& db, const QString& table) {
    InterruptedMailing answer;
    if (isGroupLocked(table)) return answer;
    SendState rows(db, table);
    answer.hasPending = rows.hasPending();
    // Rows marked pending are a run to go on with, whether or not it wrote an
    // outcome before it stopped: a stop before the first one, too.
    answer.interrupted = answer.hasPending;
    if (!answer.hasPending) return answer;
    // Rows cut off between their final "." and its reply: each may have arrived.
    answer.inDoubtContacts = rows.inDoubtContacts();
    for (const InDoubtContact& contact : answer.inDoubtContacts) answer.inDoubtAddresses << contact.email;
    answer.inDoubt = static_cast<qint64>(answer.inDoubtContacts.size());
    return answer;
}

// The subject matters only once the body proves empty; a text without a subject gives No. Example:
// the HTML body "<p>&nbsp;</p>" shrinks to a single space and counts as empty, so with the subject
// "News" the answer is Body.
EmptyMessage findEmptyMessage(const QString& subject, const QString& body, bool isHtml) {
    QString text = body;
    if (isHtml) {
        // A picture is content even without a word.
        if (text.contains(QRegularExpression(QStringLiteral("<\\s*img\\b"), QRegularExpression::CaseInsensitiveOption)))
            return EmptyMessage::No;
        text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        text.replace(QRegularExpression(QStringLiteral("&(nbsp|#160|#xa0);"), QRegularExpression::CaseInsensitiveOption),
                     QStringLiteral(" "));
    }
    text.replace(QChar(0xA0), QLatin1Char(' '));
    if (!text.trimmed().isEmpty()) return EmptyMessage::No;
    QString heading = subject;
    // Markup is dropped from the subject even for a plain-text message, so a subject made only of
    // tags counts as empty.
    heading.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    return heading.trimmed().isEmpty() ? EmptyMessage::SubjectAndBody : EmptyMessage::Body;
}

QString emptyMessageQuestion(EmptyMessage kind) {
    return kind == EmptyMessage::SubjectAndBody
               ? translate("У сообщения нет ни темы, ни текста. Все равно отправить его?")
               : translate("У сообщения нет текста. Все равно отправить его?");
}

QString runEndLine(bool stopped, qint64 sent, qint64 failed, qint64 total) {
    if (!stopped) return translate("Рассылка закончена") + QLatin1Char('.');
    return translate("Рассылка остановлена: отправлено сообщений: %L1, не отправлено: %L2, ждут продолжения: %L3.")
        .arg(sent)
        .arg(failed)
        .arg(qMax<qint64>(0, total - sent - failed));
}

QString longTimeText(const QTime& time) {
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    // The long format may name a time zone, which a span of time has not.
    format.remove(QLatin1Char('t'));
    return QLocale().toString(time, format.trimmed());
}

// A start at exactly midnight is shown as a bare date.
QString scheduledLine(const QDateTime& start) {
    QString text = QLocale().toString(start.date(), QLocale::ShortFormat);
    if (start.time() != QTime(0, 0)) text += QLatin1Char(' ') + longTimeText(start.time());
    return translate("Рассылка запланирована на") + QLatin1Char(' ') + text;
}

// A moment already past shows as zero. Example: 90061000 ms is one whole day with 3661000 ms over,
// shown as 1 day and 1:01:01 in the locale's format.
QString countdownText(qint64 remainingMs) {
    constexpr qint64 kDay = 86400000;
    const qint64 ms = std::max<qint64>(remainingMs, 0);
    // The remainder stays below 86400000, so it fits an int.
    const QTime rest = QTime(0, 0).addMSecs(static_cast<int>(ms % kDay));
    QString text = translate("До начала рассылки осталось") + QLatin1Char(' ');
    if (ms > kDay)
        text += QString::number(ms / kDay) + QLatin1Char(' ') + translate("суток") + QStringLiteral(", ");
    return text + longTimeText(rest);
}

}  // namespace tarnwick
