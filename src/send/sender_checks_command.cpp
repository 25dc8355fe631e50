/*
 * Runs two checks that mail nothing, one of the sender's domain and one of a sample message, and
 * turns their reports into lines and exit codes. Results go to `out`, steps and reasons to `err`.
 * A finished check gives 0 or 1 by its verdict, and a spam check that could not be made gives 2. A
 * third function ties the stored domain check to the mailing runs being recorded.
 */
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
#include "send/terminal_text.h"

namespace tarnwick {

int domainCheckCommand(SqliteDb& db, const SettingsState& settings, const QStringList& dnsServers, std::FILE* out,
                       std::FILE* err) {
    DomainCheckOptions options;
    // Trimmed because "a, b" split at the comma leaves a space before b.
    for (const QString& server : dnsServers) options.dns.servers.push_back(server.trimmed().toStdString());
    const DomainCheckReport report = checkSenderDomain(settings, options, [err](int done, int total, const QString& step) {
        // `done` counts from 0, so the first of 8 steps reads [1/8]. Calls without a step name
        // print nothing.
        if (!step.isEmpty()) sayLine(err, QStringLiteral("[%1/%2] %3").arg(done + 1).arg(total).arg(step));
    });
    for (const CheckLine& line : report.lines)
        sayLine(out, QStringLiteral("%1: %2. %3").arg(line.title, verdictText(line.verdict), line.text));
    sayLine(out, report.summary);
    try {
        // Failing to store the report is only mentioned: the exit code still follows the check.
        saveLastDomainCheck(db, report);
    } catch (const StorageError& error) {
        sayLine(err, QStringLiteral("tarnwick-send: ") + error.message());
    }
    return report.allPassed() ? kExitAllSent : kExitSomeFailed;
}

int spamCheckCommand(SqliteDb& db, const ContactCursor& view, const ColumnList& columns, const SettingsState& settings,
                     std::FILE* out, std::FILE* err) {
    const ContactSnapshot rows(db, view);
    // The first contact in the view's order serves as the sample; row 0 is asked for only when
    // there is one.
    const QHash<QString, QVariant> row = rows.size() > 0 ? rows.row(0) : QHash<QString, QVariant>();
    if (row.isEmpty()) {
        sayLine(err, QStringLiteral("tarnwick-send: ") + translate("В группе нет контактов"));
        return kExitNotStarted;
    }
    const RowValues values(row);
    const MessageState& message = settings.message;
    std::string bytes;
    try {
        // Rendered with this contact's values, so a message that cannot be built ends here, before
        // SpamAssassin is called.
        bytes = renderContactMessage(settings, {message.subject, message.body, message.isHtml, message.attachments, nullptr},
                                     columns, values);
    } catch (const AppError& error) {
        sayLine(err, QStringLiteral("tarnwick-send: ") + error.message());
        return kExitNotStarted;
    }
    const SpamReport report = checkMessageForSpam(bytes);
    if (report.status == SpamReport::Status::NotInstalled) {
        sayLine(err, QStringLiteral("tarnwick-send: ") +
                     translate("SpamAssassin не установлен: установите пакет %1").arg(QLatin1String(kSpamAssassinPackage)));
        return kExitNotStarted;
    }
    if (report.status != SpamReport::Status::Scored) {
        sayLine(err, QStringLiteral("tarnwick-send: ") + report.error);
        return kExitNotStarted;
    }
    sayLine(out, translate("Письмо для %1").arg(values.fieldText(QStringLiteral("Email"))));  // notr
    // The report's own line breaks stay; whatever SpamAssassin said is shown as \xNN.
    for (const QString& line : spamReportText(report).split(QLatin1Char('\n'))) sayLine(out, line);
    // 1 means that the check worked and the message counts as spam.
    return report.isSpam() ? kExitSomeFailed : kExitAllSent;
}

void keepDomainCheckWith(RunHistoryRecorder& history, SqliteDb& db) {
    // The recorder is sender and context at once, so the connection ends with it. `db` is held by
    // reference and has to outlive the recorder.
    QObject::connect(&history, &RunHistoryRecorder::recorded, &history, [&db](qint64 runId) {
        try {
            keepDomainCheckWithRun(db, runId);
        } catch (const StorageError& error) {
            std::fprintf(stderr, "tarnwick-send: %s\n", error.message().toLocal8Bit().constData());
        }
    });
}

}  // namespace tarnwick
