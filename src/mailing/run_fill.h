// One contact's message of a mailing: the run's texts personalised with the
// contact's row, the extra header lines and the attachments. The run and the
// headless command's dry run fill their messages through this one function.
#pragma once
#include <QString>
#include <QStringList>

#include "contacts/column_list.h"
#include "transport/attachments.h"

namespace tarnwick {


class RowValues;
class SmtpSession;
struct SettingsState;

struct RunTexts {
    QString subject;
    QString body;  // HTML when isHtml, the plain text otherwise
    bool isHtml = true;
    QStringList attachments;
    // The pictures of the operator's HTML body, taken before personalising.
    const AttachmentList* inlineImages = nullptr;
};

// Fills recipients, subject, body, extra headers, attachments (and the
// pictures) of `message` for the contact `values`. Throws
// PersonalizedTooLarge when a personalised text passes the limit, and
// ContactFileMissing when the contact's own attachment is not found.
// `token` (ReturnTokens) goes into the envelope sender, the Message-ID and
// the unsubscribe lines (return_addresses.h); empty: none of them has one.
void fillPersonalMessage(SmtpSession& message, const RunTexts& texts, const SettingsState& settings,
                         const ColumnList& columns, const RowValues& values, const QString& token = {});

}  // namespace tarnwick
