// Encryption of the database file: the password prompt logic used while
// opening, the check of the encryption dialog, and the change of password,
// which writes the re-encrypted copy into a separate file and only then
// renames it over the old one, so the file opens with either the old or the
// new password whatever happens on the way. Windows live in contacts/ui; the
// logic here takes them as callbacks so it runs without a display.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

#include "contacts/database.h"

namespace tarnwick {

// --- Passwords ---------------------------------------------------------------

// Characters 32..126 and those with windows-1251 codes 128..255 (single-byte,
// so Cyrillic letters too); anything else is refused.
bool isPasswordCharacter(QChar c);
// The key bytes of a password (each character is its windows-1251 byte).
QByteArray passwordKey(const QString& password);

// --- Start-up prompt ---------------------------------------------------------

enum class PasswordPromptChoice { Ok, Cancel, CreateNew };

struct PasswordPromptReply {
    PasswordPromptChoice choice = PasswordPromptChoice::Cancel;
    QString password;  // with Ok
};

struct DatabasePasswordUi {
    std::function<PasswordPromptReply()> prompt;  // DbPasswordDialog, modal
    std::function<bool()> confirmCreateNew;       // the "all data will be lost" question; true = Yes
};

// One round of the prompt. Ok: `password` becomes the typed one, try again.
// CreateNew confirmed: deletes the database file (and its journal files),
// do not try again. CreateNew declined: try again (the prompt returns).
// Cancel: do not try again, the file stays untouched.
bool askDatabasePassword(const DatabasePasswordUi& ui, const QString& databaseFile, QByteArray& password);

// The callback ContactDatabase::setAskPassword wants, built on `ui`.
ContactDatabase::AskPasswordFn makeAskPassword(DatabasePasswordUi ui, QString databaseFile);

// --- Encryption dialog -------------------------------------------------------

inline const QString kMsgPasswordRequired = QStringLiteral("Пароль должен быть задан!");
inline const QString kMsgPasswordMismatch =
    QStringLiteral("Пароль подтвержден неверно!\nПароль и подтверждение должны совпадать.");
inline const QString kMsgCreateNewDatabase = QStringLiteral(
    "Будьте внимательны!\nПри создании новой базы все старые данные будут безвозвратно утеряны."
    "\n\nВы действительно хотите создать новую базу данных?");

enum class DbSettingsCheck { Ok, EmptyPassword, ConfirmationMismatch };

// The check of "ОК": with the box ticked the password must be set and the
// confirmation must match; without it anything goes.
DbSettingsCheck checkDbSettings(bool encrypt, const QString& password, const QString& confirmation);
// The message for a failed check (empty for Ok).
QString dbSettingsCheckMessage(DbSettingsCheck check);

struct DbSettingsRequest {
    bool encrypt = false;
    QString password;
    bool rememberForCommand = false;  // keep the password in the desktop's store for tarnwick-send
};

// --- Changing the password ---------------------------------------------------

enum class ReEncryptStage {
    CopyWritten,   // the separate file holds the complete copy, synced
    OldClosed,     // the connection to the old file is closed
    Replaced,      // the copy has been renamed over the old file
};
using ReEncryptProgress = std::function<void(ReEncryptStage)>;

// Rewrites the open database under `newPassword` (empty: unencrypted).
// Returns an empty text on success, else the failure text; on failure the
// old file and its password stay, and the separate file is removed. The
// connection is open again afterwards in either case (unless reopening
// itself failed), and the database's reopened handler has been called.
QString reEncryptDatabase(ContactDatabase& db, const QByteArray& newPassword,
                          const ReEncryptProgress& progress = {});

// What start-up found of a password change that a crash cut short.
enum class InterruptedChange { None, RolledBack, Finished };

// Run at start-up before anything opens the data folder's files. A separate
// copy ("<file>.rekey") beside an existing database file means the switch
// never happened: the copy (perhaps a full unencrypted one) is removed and the
// file stays with its old password. A complete copy without the database file
// beside it is the only data left: it is put in the file's place. A copy still
// being written (its rollback journal is there) is removed either way.
InterruptedChange recoverInterruptedEncryptionChange(const QString& databaseFile);

// The whole operation behind the "Шифрование..." button: `showDialog` gets
// whether the database is encrypted now and returns the operator's choice, or
// nothing for "Отмена". Returns an empty text when nothing failed.
QString changeEncryption(ContactDatabase& db,
                         const std::function<std::optional<DbSettingsRequest>(bool encrypted)>& showDialog);

}  // namespace tarnwick
