// The settings file "Tarnwick.ini" in the data folder: read once when the
// main window is created, written once when it closes. Server passwords go
// to the credential store, never newly into the file.
#pragma once

#include <QString>

#include <stdexcept>

#include "base/errors.h"
#include "settings/credential_store.h"
#include "settings/ini_file.h"
#include "settings/settings_state.h"

namespace tarnwick {

// dataFolderPath() + "Tarnwick.ini".
QString settingsFilePath();

// Section and key names.
namespace settings_keys {
inline const QString kUserInformation = QStringLiteral("UserInformation");
inline const QString kAdditionalHeaders = QStringLiteral("AdditionalHeaders");
inline const QString kSendTestMail = QStringLiteral("SendTestMail");
inline const QString kEmailTemplate = QStringLiteral("EmailTemplate");
inline const QString kSettings = QStringLiteral("Settings");
inline const QString kEmailServer = QStringLiteral("EmailServer");
inline const QString kBounceMailbox = QStringLiteral("BounceMailbox");
// Keys of the sender's DKIM signature (section UserInformation).
inline const QString kDkimDomain = QStringLiteral("DkimDomain");
inline const QString kDkimSelector = QStringLiteral("DkimSelector");
inline const QString kDkimKeyFile = QStringLiteral("DkimKeyFile");
// Key of the one-click unsubscribe address (section AdditionalHeaders).
inline const QString kUnsubscribeUrl = QStringLiteral("UnsubscribeUrl");
// Server sections: entries sent over one session (absent: 1).
inline const QString kMessagesPerConnection = QStringLiteral("MessagesPerConnection");
// Server sections: the server's quota (messages per hour, per 24 hours); absent: none.
inline const QString kMaxPerHour = QStringLiteral("MaxPerHour");
inline const QString kMaxPerDay = QStringLiteral("MaxPerDay");
// The operator allowed a login without TLS to another machine (server and mailbox).
inline const QString kAllowPlainPassword = QStringLiteral("AllowPlainPassword");
// The pace per recipient domain: Connections and PerMinute for every domain,
// DomainN, ConnectionsN and PerMinuteN (from 1) for one domain each.
inline const QString kDomainPace = QStringLiteral("DomainPace");
// The send window: Enabled, From and To ("HH:MM"), WorkingDaysOnly,
// ContactZone, ZoneColumn (a column letter) and FallbackZone.
inline const QString kSendWindow = QStringLiteral("SendWindow");
// Section Settings: refusals in a row after which a server counts as refusing us.
inline const QString kServerRefusalLimit = QStringLiteral("ServerRefusalLimit");
// Section Settings: server passwords kept in the encrypted contact database.
inline const QString kPasswordsInDatabase = QStringLiteral("PasswordsInDatabase");
}  // namespace settings_keys

// A Secure value that names no known mode: %1 the section, %2 the value.
inline const QString kMsgUnknownSecure =
    QStringLiteral("Неизвестное значение Secure=\"%2\" в разделе [%1]: сервер будет использовать STARTTLS.");

// Reads the state from an INI content; missing or unreadable values take
// their defaults, so any file gives a usable state. Codes, numbers and
// switches are read without the blanks around them, Secure without regard to
// case; free text stays exact. A Secure value that names no known mode gives
// STARTTLS and a text in loadWarnings.
SettingsState loadSettings(const IniFile& ini, ICredentialStore& store);
// Reads the file (a missing file gives every default).
SettingsState loadSettings(const QString& path, ICredentialStore& store);
// The servers' and the bounce mailbox's passwords that have a login but no
// password yet, from `store` (the encrypted database's, opened after the file).
void fillMissingPasswords(SettingsState& settings, ICredentialStore& store);

// Writes the state into the INI content, leaving other sections (column
// widths) alone.
void saveSettings(IniFile& ini, const SettingsState& state, ICredentialStore& store);

// The message being composed alone (section EmailTemplate: subject, format,
// text, attached files), as saveSettings writes it.
void saveMessage(IniFile& ini, const MessageState& message);

class SettingsWriteError : public AppError {
public:
    explicit SettingsWriteError(const QString& path);
};

// Reads the current file, writes the state into it, saves it (mode 0600,
// whole file at once). Throws SettingsWriteError "Unable to write to <file>".
void saveSettings(const QString& path, const SettingsState& state, ICredentialStore& store);

// Reads the current file, writes only the message into it and saves it as
// saveSettings does; the other sections and the credential store are left
// alone. Throws SettingsWriteError.
void saveMessageSettings(const QString& path, const MessageState& message);

// The body the editor gets from a stored message text (step 6 of loading).
QString previewHtmlFromStored(bool isHtml, const QString& encodedText);

}  // namespace tarnwick
