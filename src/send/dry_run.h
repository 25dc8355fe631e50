// --dry-run: every message of the run personalised and built as it would go
// out, nothing connected to and nothing written to the rows.
#pragma once

#include <cstdio>

#include "contacts/column_list.h"

namespace tarnwick {

class ContactCursor;
class SqliteDb;
struct SettingsState;

// `resume`: the pending rows with the stopped run's message, as a resume
// sends them; otherwise every row in `view` with the saved message. Prints
// each contact whose message fails and a summary; returns the exit code.
int dryRun(SqliteDb& db, const ContactCursor& view, const ColumnList& columns, const SettingsState& settings,
           bool resume, qint64 limit, std::FILE* out, std::FILE* err);

}  // namespace tarnwick
