#include "mailing/outgoing_message.h"

#include "base/errors.h"
#include "base/mail_header.h"
#include "base/translation.h"
#include "mailing/dkim_key.h"
#include "mailing/mailing_steps.h"
#include "mailing/unsubscribe_headers.h"
#include "settings/settings_state.h"
#include "transport/result_codes.h"
#include "transport/smtp_session.h"

namespace tarnwick {

std::string runSender(const SettingsState& settings) {
    const QString sender = settings.user.email.trimmed();
    if (sender.isEmpty()) throw AppError(translate("Адрес отправителя не задан."));
    return formatAddress(sender, encodeHeaderWord(settings.user.name)).toStdString();
}

std::string renderContactMessage(const SettingsState& settings, const RunTexts& texts, const ColumnList& columns,
                                 const RowValues& row) {
    SmtpSession message;
    message.from = runSender(settings);
    message.bodyFormat = texts.isHtml ? BodyFormat::Html : BodyFormat::PlainText;
    message.charset = Charset::Windows1251;
    message.dkim = dkimSettingsFor(settings.user);
    if (settings.headers.unsubscribe) checkUnsubscribeUrl(settings.headers.unsubscribeUrl);
    if (const QString unreadable = unreadableAttachmentText(texts.attachments); !unreadable.isEmpty())
        throw AppError(unreadable);
    fillPersonalMessage(message, texts, settings, columns, row);
    std::string bytes;
    const ResultCode rc = message.renderMessage(bytes);
    if (rc != rcOk) {
        const QString text = resultCodeText(rc);
        throw AppError(text.isEmpty() ? translate("Ошибка") + QLatin1Char(' ') + QString::number(rc) : text);
    }
    return bytes;
}

}  // namespace tarnwick
