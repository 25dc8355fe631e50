// Attachments of their own per contact: an entry of the attachment list that
// says "the file named in column ((D)), from this folder". The entry is kept
// like any attachment, as a path: the folder, "/" and the column's marker
// ("/srv/invoices/((D))"), so the settings file, the templates and a run's
// stored message carry it unchanged.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "base/errors.h"
#include "contacts/column_list.h"

namespace tarnwick {

class ContactValues;

struct ContactFileEntry {
    QString folder;  // absolute, without the trailing "/"
    int letter = 0;  // the column's position, 0 for A
};

// The entry an attachment path holds, if it is one: its last part is exactly
// a marker "((x))" (either case).
std::optional<ContactFileEntry> contactFileEntry(const QString& path);
// The attachment path of an entry.
QString contactFileEntryPath(const QString& folder, int letter);
// "((D)) из папки invoices": the entry as the attachment list shows it.
QString contactFileEntryCaption(const ContactFileEntry& entry);

// One contact's file of an entry, or why there is none (the operator's text,
// translated). The column's value must be a file name of that folder: no
// "/" or "\", not "." or "..", and the file, with every link resolved, must
// be a readable regular file inside the folder (one too large fails when its
// message is written, for that contact too).
struct ContactFile {
    QString path;   // the resolved path, when found
    QString error;  // "Файл вложения «…» не найден…", when not
    bool found() const { return error.isEmpty(); }
};
ContactFile resolveContactFile(const ContactFileEntry& entry, const ColumnList& columns, const ContactValues& row);

// The attachment paths of one contact's message: fixed files as they are,
// per-contact entries resolved. Throws ContactFileMissing for the first
// entry without a file.
QStringList contactAttachments(const QStringList& entries, const ColumnList& columns, const ContactValues& row);

// Whether any entry is a per-contact one.
bool hasContactFileEntries(const QStringList& entries);
// The fixed files of a list: the ones every message carries.
QStringList fixedAttachments(const QStringList& entries);

// A contact whose own attachment cannot be found: that contact's message is
// not sent, the others are.
class ContactFileMissing : public AppError {
public:
    explicit ContactFileMissing(const QString& text) : AppError(text) {}
    QString operatorText() const { return message(); }
};

}  // namespace tarnwick
