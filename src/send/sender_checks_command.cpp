#include "send/sender_checks_command.h"

#include "base/errors.h"
#include "base/translation.h"
#include "contacts/contact_cursor.h"
#include "contacts/sqlite_db.h"
#include "mailing/domain_check.h"
#include "mailing/mailing_steps.h"
#include "mailing/outgoing_message.h"
#include "mailing/run_history.h"
#include "mailing/run_fill.h"
#include "mailing/spam_check.h"
#include "send/send_command.h"

namespace tarnwick {

namespace {

void say(std::FILE* stream, const QString& text) {
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stream);
}

}  // namespace

int domainCheckCommand(SqliteDb& db, const SettingsState& settings, const QStringList& dnsServers, std::FILE* out,
                       std::FILE* err) {
    DomainCheckOptions options;
    for (const QString& server : dnsServers) options.dns.servers.push_back(server.trimmed().toStdString());
    const DomainCheckReport report = checkSenderDomain(settings, options, [err](int done, int total, const QString& step) {
        if (!step.isEmpty()) say(err, QStringLiteral("[%1/%2] %3").arg(done + 1).arg(total).arg(step));
    });
    for (const CheckLine& line : report.lines)
        say(out, QStringLiteral("%1: %2. %3").arg(line.title, verdictText(line.verdict), line.text));
    say(out, report.summary);
    try {
        saveLastDomainCheck(db, report);
    } catch (const StorageError& error) {
        say(err, QStringLiteral("tarnwick-send: ") + error.message());
    }
    return report.allPassed() ? kExitAllSent : kExitSomeFailed;
}

int spamCheckCommand(SqliteDb& db, const ContactCursor& view, const ColumnList& columns, const SettingsState& settings,
                     std::FILE* out, std::FILE* err) {
    const ContactSnapshot rows(db, view);
    const QHash<QString, QVariant> row = rows.size() > 0 ? rows.row(0) : QHash<QString, QVariant>();
    if (row.isEmpty()) {
        say(err, QStringLiteral("tarnwick-send: ") + translate("В группе нет контактов"));
        return kExitNotStarted;
    }
    const RowValues values(row);
    const MessageState& message = settings.message;
    std::string bytes;
    try {
        bytes = renderContactMessage(settings, {message.subject, message.body, message.isHtml, message.attachments, nullptr},
                                     columns, values);
    } catch (const AppError& error) {
        say(err, QStringLiteral("tarnwick-send: ") + error.message());
        return kExitNotStarted;
    }
    const SpamReport report = checkMessageForSpam(bytes);
    if (report.status == SpamReport::Status::NotInstalled) {
        say(err, QStringLiteral("tarnwick-send: ") +
                     translate("SpamAssassin не установлен: установите пакет %1").arg(QLatin1String(kSpamAssassinPackage)));
        return kExitNotStarted;
    }
    if (report.status != SpamReport::Status::Scored) {
        say(err, QStringLiteral("tarnwick-send: ") + report.error);
        return kExitNotStarted;
    }
    say(out, translate("Письмо для %1").arg(values.fieldText(QStringLiteral("Email"))));  // notr
    say(out, spamReportText(report));
    return report.isSpam() ? kExitSomeFailed : kExitAllSent;
}

void keepDomainCheckWith(RunHistoryRecorder& history, SqliteDb& db) {
    QObject::connect(&history, &RunHistoryRecorder::recorded, &history, [&db](qint64 runId) {
        try {
            keepDomainCheckWithRun(db, runId);
        } catch (const StorageError& error) {
            std::fprintf(stderr, "tarnwick-send: %s\n", error.message().toLocal8Bit().constData());
        }
    });
}

}  // namespace tarnwick
