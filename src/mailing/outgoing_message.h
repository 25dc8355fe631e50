// One contact's message exactly as a mailing sends it (personalised, with its
// attachments, pictures, extra headers and DKIM signature), as bytes, for the
// checks that look at what will leave: the spam check and the header check.
#pragma once

#include <QString>

#include <string>

#include "contacts/column_list.h"
#include "mailing/run_fill.h"

namespace tarnwick {

class RowValues;
struct SettingsState;

// The From of every message of a run ("Name <address>", the name encoded).
// Throws AppError "Адрес отправителя не задан.".
std::string runSender(const SettingsState& settings);

// The whole message for the contact `row` (header block and body, CR LF line
// ends, not dot-stuffed). Throws AppError with the operator's text when the
// settings, a file or the personalised text stop it, as they would stop the run.
std::string renderContactMessage(const SettingsState& settings, const RunTexts& texts, const ColumnList& columns,
                                 const RowValues& row);

}  // namespace tarnwick
