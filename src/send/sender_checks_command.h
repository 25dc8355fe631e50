// --check and --spam-check: the sender-domain check and the spam check of
// the group's first contact's message, printed for a terminal.
#pragma once

#include <QStringList>

#include <cstdio>

#include "contacts/column_list.h"

namespace tarnwick {

class ContactCursor;
class RunHistoryRecorder;
class SqliteDb;
struct SettingsState;

// Prints every check's line and the summary; keeps the report as the last
// check. 0 when nothing failed or stayed unchecked (warnings allowed), 1
// otherwise. `dnsServers` empty: the host's resolver configuration.
int domainCheckCommand(SqliteDb& db, const SettingsState& settings, const QStringList& dnsServers, std::FILE* out,
                       std::FILE* err);

// Builds the message of the first contact in `view` as the run would and
// prints SpamAssassin's report. 0 below the threshold, 1 at or above it, 2
// when no check could be made (no contact, no SpamAssassin, a bad setting).
int spamCheckCommand(SqliteDb& db, const ContactCursor& view, const ColumnList& columns, const SettingsState& settings,
                     std::FILE* out, std::FILE* err);

// The run `history` records keeps the last sender-domain check beside it.
void keepDomainCheckWith(RunHistoryRecorder& history, SqliteDb& db);

}  // namespace tarnwick
