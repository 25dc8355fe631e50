/*
 * Turns the run's shared texts and one contact's row into the fields of a single SMTP message. The
 * fields are set one after the other on the caller's object, so an exception from personalising or
 * from a missing contact file leaves it partly filled.
 */
#include "mailing/run_fill.h"

#include "base/mail_header.h"
#include "compose/contact_files.h"
#include "compose/personalize.h"
#include "contacts/schema.h"
#include "mailing/mailing_steps.h"
#include "mailing/return_addresses.h"
#include "transport/smtp_session.h"

namespace tarnwick {

void fillPersonalMessage(SmtpSession& message, const RunTexts& texts, const SettingsState& settings,
                         const ColumnList& columns, const RowValues& values, const QString& token) {
    const QString email = values.fieldText(kColEmail);
    // Replaces the whole recipient list with this one contact, so none of an earlier contact stays
    // in it.
    message.recipients.assign(
        1, formatAddress(email, encodeHeaderWord(values.fieldText(QStringLiteral("Field0")))).toStdString());
    message.subject = encodeHeaderText(personalize(texts.subject, columns, values)).toStdString();
    // The body is converted with the message's charset, which therefore has to be set before this
    // function is called.
    message.body = bodyLines(personalize(texts.body, columns, values, texts.isHtml ? ValueForm::Html : ValueForm::Text),
                             message.charset);
    if (texts.isHtml && texts.inlineImages) {
        message.inlineImages.assign(*texts.inlineImages);
        message.imagesTaken = true;
    }
    addExtraHeaders(message, settings, columns, values, token);
    message.envelopeFrom = envelopeSenderFor(settings, token).toStdString();
    message.messageId = tokenMessageId(token, settings.user.email.trimmed()).toStdString();
    // A contact's own files are found here, in the contact's own step.
    for (const QString& path : contactAttachments(texts.attachments, columns, values))
        message.attachments.addFile(path.toStdString());
}

}  // namespace tarnwick
