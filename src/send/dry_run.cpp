/*
 * Builds the messages of a run with the steps that fill and write a mail, but lets them end in a
 * sink that only adds up their bytes. The message and the sending pool are settled first, and a
 * failure there returns kExitNotStarted before a contact is looked at. After that a failure
 * belongs to one contact: it is printed with the address and counted, and the loop goes on. The
 * counts give the summary and the exit code.
 */
#include "send/dry_run.h"

#include <optional>

#include "base/errors.h"
#include "base/mail_header.h"
#include "base/translation.h"
#include "compose/contact_files.h"
#include "compose/personalize.h"
#include "contacts/contact_cursor.h"
#include "contacts/schema.h"
#include "contacts/send_state.h"
#include "mailing/mailing_steps.h"
#include "mailing/run_fill.h"
#include "mailing/run_message.h"
#include "send/send_command.h"
#include "send/terminal_text.h"
#include "transport/mime_writer.h"
#include "transport/result_codes.h"
#include "transport/sending_pool.h"
#include "transport/smtp_session.h"

namespace tarnwick {

namespace {

// Counts the bytes of a message instead of sending them.
class CountingSink : public LineSink {
public:
    // Reports success every time, so a failure code from the writer never has its cause here.
    bool write(std::string_view bytes) override {
        size_ += bytes.size();
        return true;
    }
    size_t size() const { return size_; }

private:
    size_t size_ = 0;
};

// Contact values and file names are text from outside.
}  // namespace

int dryRun(SqliteDb& db, const ContactCursor& view, const ColumnList& columns, const SettingsState& settings,
           bool resume, qint64 limit, std::FILE* out, std::FILE* err) {
    const QString table = view.tableName();
    RunMessage message{settings.message.subject, settings.message.isHtml, settings.message.body,
                       settings.message.attachments};
    // When no message was stored for the table, the one from the settings stays.
    if (resume)
        if (const std::optional<RunMessage> stored = loadRunMessage(db, table)) message = *stored;

    // What would stop the real run before its first message stops this one too.
    SendingPool pool;
    try {
        prepareSendingPool(pool, settings, true, message.isHtml);
    } catch (const AppError& error) {
        sayLine(err, QStringLiteral("tarnwick-send: ") + error.message());
        return kExitNotStarted;
    }
    if (const QString unreadable = unreadableAttachmentText(message.attachments); !unreadable.isEmpty()) {
        sayLine(err, QStringLiteral("tarnwick-send: ") + unreadable);
        return kExitNotStarted;
    }

    const ContactSnapshot rows = resume ? ContactSnapshot(db, view, SendState(db, table).pendingIds()) : ContactSnapshot(db, view);
    // A limit of 0 or less means no limit: of 500 rows, limit 200 takes 200 and limit 0 takes 500.
    const qint64 count = limit > 0 ? std::min(rows.size(), limit) : rows.size();
    const RunTexts texts{message.subject, message.body, message.isHtml, message.attachments, nullptr};
    qint64 good = 0;
    qint64 bad = 0;
    qint64 bytes = 0;
    qint64 missingFiles = 0;
    for (qint64 i = 0; i < count; ++i) {
        const QHash<QString, QVariant> row = rows.row(i);
        // A row that comes back empty enters neither total, so good plus bad can be less than
        // count.
        if (row.isEmpty()) continue;
        const RowValues values(row);
        const QString address = formatAddress(values.fieldText(kColEmail), values.fieldText(QStringLiteral("Field0")));
        // A new session for each contact keeps one message's contents out of the next.
        SmtpSession session;
        session.from = pool.sender;
        session.bodyFormat = pool.bodyFormat;
        QString failure;
        try {
            fillPersonalMessage(session, texts, settings, columns, values);
            CountingSink sink;
            const int code = writeMessageStream(session, session.clientName, sink);
            if (code != rcOk) failure = resultCodeText(code);
            else bytes += static_cast<qint64>(sink.size());
            // An empty failure means success further down, so a code without a text of its own
            // must be given one, or the contact would count as good.
            if (code != rcOk && failure.isEmpty()) failure = translate("Ошибка") + QLatin1Char(' ') + QString::number(code);
        } catch (const PersonalizedTooLarge& error) {
            failure = error.operatorText();
        } catch (const ContactFileMissing& error) {
            failure = error.operatorText();
            ++missingFiles;
        }
        if (failure.isEmpty()) {
            ++good;
        } else {
            ++bad;
            sayLine(out, address + QStringLiteral(": ") + translate("сообщение не отправлено") + QStringLiteral(". ") +
                         failure);
        }
    }
    // The size is rounded up to whole KB: 1 byte gives 1, 1024 give 1, 1025 give 2. Failed
    // messages add nothing to it.
    sayLine(out, translate("Проверка без отправки: сообщений к отправке: %1, не удастся отправить: %2, объем: %3 КБ")
                 .arg(good)
                 .arg(bad)
                 .arg((bytes + 1023) / 1024));
    if (missingFiles > 0)
        sayLine(out, translate("Контактов без своего файла вложения: %1").arg(missingFiles));
    std::fflush(out);
    return bad > 0 ? kExitSomeFailed : kExitAllSent;
}

}  // namespace tarnwick
