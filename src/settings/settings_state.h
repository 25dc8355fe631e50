// Plain state that the settings file fills at start-up and reads back at
// close, before the windows that show it exist: the sender identity, the
// extra headers, the test message, the message being composed and the
// outgoing servers.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick {

struct UserInformation {
    QString name;
    QString organization;
    QString email;
    QString replyTo;
    // DKIM signature of the sender's mail: all three empty means unsigned.
    QString dkimDomain;
    QString dkimSelector;
    QString dkimKeyFile;  // path of the PEM file holding the RSA private key
    bool operator==(const UserInformation&) const = default;
};

struct AdditionalHeaders {
    QString xMailer;           // empty: messages carry "Tarnwick"
    bool precedence = true;    // "Precedence: bulk"
    bool unsubscribe = true;   // List-Unsubscribe; off disables the address field
    QString unsubscribeEmail;
    // Optional https address for one-click unsubscribe, with column markers
    // filled per contact (unsubscribeHeaderLines).
    QString unsubscribeUrl;
    bool operator==(const AdditionalHeaders&) const = default;
};

struct TestMailState {
    QString emailAddress;  // "Name <addr>" or a bare address
    QString subject;
    QString body;          // lines joined by CR LF
    bool operator==(const TestMailState&) const = default;
};

// The message being composed. On load: `isHtml` true means the editor starts
// in Formatted mode, false in PlainText; `previewHtml` is the body the
// window's first showing puts into the editor. On save the owner fills
// `isHtml` (mode is not PlainText) and `body` (messageHtml() when isHtml,
// messageText() otherwise).
struct MessageState {
    QString subject;
    bool isHtml = true;
    QString previewHtml = QStringLiteral("<DIV></DIV>");
    QString body;             // what saveSettings writes as EmailText
    QStringList attachments;  // full paths in list order
    // The views may load the message's pictures from the internet (RemotePictures).
    bool remotePictures = false;
    bool operator==(const MessageState&) const = default;
};

// One outgoing SMTP server of the list (what engineServer gives the engine).
struct ServerSettings {
    QString displayName;
    QString address;           // at most 250 characters
    int threads = 10;
    std::uint16_t port = 25;
    QString login;             // at most 250 characters; empty: no authentication
    QString password;          // at most 250 characters
    bool useSSL = false;
    bool useTLS = false;
    bool pop3AuthBeforeSmtp = false;
    // The login may go without TLS to another machine (AllowPlainPassword).
    bool allowPlainPassword = false;
    int messagesPerConnection = 1;  // 1: a session per message
    // Messages the server takes in a clock hour and in the last 24 hours; 0: no limit.
    int maxPerHour = 0;
    int maxPerDay = 0;
    // The Password key found in the file, kept so that it is written back as
    // it was while no credential store takes the password. Never set by the UI.
    std::optional<QString> passwordInFile;
    bool operator==(const ServerSettings&) const = default;
};

// At most `connections` sessions at once and `perMinute` messages a minute to
// one recipient domain; 0: no limit.
struct DomainPaceSettings {
    QString domain;  // lower case; empty for the default of every other domain
    int connections = 0;
    int perMinute = 0;
    bool operator==(const DomainPaceSettings&) const = default;
};

struct PaceState {
    DomainPaceSettings defaults;
    std::vector<DomainPaceSettings> domains;  // one line per domain, in the operator's order
    bool operator==(const PaceState&) const = default;
};

// Send only between two times of day (and, optionally, only Monday to
// Friday), by the desktop's clock or by each contact's own. Times are
// minutes after midnight; `to` is the first minute outside the window. A
// `to` before `from` closes the window the next morning (22:00 to 06:00);
// `to` equal to `from` leaves the whole day open. A working day is the
// local date of the moment itself: 22:00 to 06:00 on working days sends
// late on Friday, not early on Saturday.
struct SendWindowSettings {
    bool enabled = false;
    int fromMinutes = 9 * 60;
    int toMinutes = 18 * 60;
    bool workingDaysOnly = false;
    // By the contact's zone: the column (its letter) holds an IANA name or a
    // UTC offset; `fallbackZone` stands for an empty or unknown value (empty:
    // the desktop's zone, which is also the zone without `contactZone`).
    bool contactZone = false;
    QString zoneColumn;
    QString fallbackZone;
    bool operator==(const SendWindowSettings&) const = default;
};

// The POP3 mailbox that bounces and unsubscribe requests come back to.
struct BounceMailboxSettings {
    QString host;              // empty: no mailbox set
    int port = 995;            // a new mailbox starts on POP3 over TLS
    bool useSSL = true;        // TLS right after connect (usually port 995)
    bool useTLS = false;       // STLS required
    QString login;
    QString password;          // in the credential store, never in the file
    bool allowPlainPassword = false;  // USER/PASS may go without TLS to another machine
    // The address that delivers into this mailbox; empty: the sender's address.
    QString address;
    // The mailbox takes "local+anything@domain" (plus addressing): the
    // envelope sender and the unsubscribe address carry each message's token.
    // Off: the plain address, the token only in the Message-ID and in the
    // unsubscribe subject.
    bool plusAddressing = true;
    bool operator==(const BounceMailboxSettings&) const = default;
};

inline constexpr int kDirectDeliveryThreads = 20;
inline constexpr int kDefaultServerRefusalLimit = 20;
inline constexpr int kServerTextLength = 250;

// The Settings step's last tab as `SettingsState::settingsPage` counts them
// (2 the first, 5 the pace per domain, 6 the send window).
inline constexpr int kLastSettingsPage = 6;

struct SettingsState {
    UserInformation user;
    AdditionalHeaders headers;
    TestMailState testMail;
    MessageState message;
    int settingsPage = 2;          // 2 to kLastSettingsPage: the Settings step's tab, the first being 2
    bool directDelivery = false;   // record with 20 threads, Direct set
    std::vector<ServerSettings> servers;  // sorted by display name, case ignored
    BounceMailboxSettings bounceMailbox;
    // A server that refuses this many messages in a row with the same reply
    // at the same step is refusing us, not the recipients (ServerRefusalLimit).
    int serverRefusalLimit = kDefaultServerRefusalLimit;
    // Without a credential store, server passwords are kept in the contact
    // database while it is encrypted (PasswordsInDatabase; the operator's choice).
    bool passwordsInDatabase = false;
    PaceState pace;  // section DomainPace
    SendWindowSettings sendWindow;  // section SendWindow
    // Operator texts (already translated) about values loadSettings could not
    // take as written; shown once at start. saveSettings ignores them.
    QStringList loadWarnings;
    bool operator==(const SettingsState&) const = default;
};

// Inserts `server` keeping the list sorted by display name (case ignored).
void insertServerSorted(std::vector<ServerSettings>& servers, ServerSettings server);

}  // namespace tarnwick
