/*
 * Turns the settings INI file into a SettingsState and back. The loading and saving functions work
 * on an IniFile in memory, and the overloads that take a path add reading and writing the file
 * around them. Saving edits a freshly loaded file, so sections it does not know survive, while
 * lists are erased and written anew. Numbered entries count from 1 and end at the first gap, so
 * both directions must keep the numbering dense. Passwords travel through the credential store,
 * and a server's password from the file is only a substitute for a missing store entry.
 */
#include "settings/settings_file.h"

#include <algorithm>

#include "base/data_folder.h"
#include "base/text_routines.h"
#include "base/translation.h"

namespace tarnwick {

using namespace settings_keys;

// The name is appended without a separator, so the folder path has to end with one.
QString settingsFilePath() { return dataFolderPath() + QStringLiteral("Tarnwick.ini"); }

SettingsWriteError::SettingsWriteError(const QString& path)
    : AppError(QStringLiteral("Unable to write to %1").arg(path)) {}

namespace {

const QString kXMailer = QStringLiteral("XMailer");
const QString kPassword = QStringLiteral("Password");

QString serverSection(int n) { return kEmailServer + QString::number(n); }

QString cut(const QString& text, int limit) { return text.size() > limit ? text.left(limit) : text; }

const QString kConnections = QStringLiteral("Connections");
const QString kPerMinute = QStringLiteral("PerMinute");
const QString kDomain = QStringLiteral("Domain");

// Negative numbers become 0, which savePace treats as not set for the defaults. The list ends at
// the first missing number: with Domain1, Domain2 and Domain4 in the file, only the first two are
// read.
PaceState loadPace(const IniFile& ini) {
    PaceState pace;
    pace.defaults.connections = std::max(0, ini.intValue(kDomainPace, kConnections, 0));
    pace.defaults.perMinute = std::max(0, ini.intValue(kDomainPace, kPerMinute, 0));
    for (int n = 1; ini.hasKey(kDomainPace, kDomain + QString::number(n)); ++n) {
        DomainPaceSettings line;
        line.domain = ini.value(kDomainPace, kDomain + QString::number(n)).trimmed().toLower();
        line.connections = std::max(0, ini.intValue(kDomainPace, kConnections + QString::number(n), 0));
        line.perMinute = std::max(0, ini.intValue(kDomainPace, kPerMinute + QString::number(n), 0));
        // The comparison comes after trimming and lower-casing, so "Example.org" and "example.org
        // " are one domain. The first line for a domain wins and later ones are dropped.
        const bool known = std::any_of(pace.domains.begin(), pace.domains.end(),
                                       [&line](const DomainPaceSettings& d) { return d.domain == line.domain; });
        if (!line.domain.isEmpty() && !known) pace.domains.push_back(line);
    }
    return pace;
}

void savePace(IniFile& ini, const PaceState& pace) {
    // Cleared first, so that a list which became shorter leaves no old numbered keys behind.
    ini.removeSection(kDomainPace);
    // A file without a pace keeps no section of it.
    if (pace.defaults.connections > 0) ini.setInt(kDomainPace, kConnections, pace.defaults.connections);
    if (pace.defaults.perMinute > 0) ini.setInt(kDomainPace, kPerMinute, pace.defaults.perMinute);
    int n = 1;
    for (const DomainPaceSettings& line : pace.domains) {
        if (line.domain.trimmed().isEmpty()) continue;
        // The number advances only for lines that are written. With a blank domain second of
        // three, the others become Domain1 and Domain2; a gap would make loadPace stop early.
        const QString number = QString::number(n++);
        ini.setValue(kDomainPace, kDomain + number, line.domain.trimmed().toLower());
        ini.setInt(kDomainPace, kConnections + number, std::max(0, line.connections));
        ini.setInt(kDomainPace, kPerMinute + number, std::max(0, line.perMinute));
    }
}

// "HH:MM" as minutes after midnight; anything else gives `fallback`.
int minutesOf(const QString& text, int fallback) {
    const QStringList parts = text.trimmed().split(QLatin1Char(':'));
    if (parts.size() != 2) return fallback;
    bool hoursOk = false, minutesOk = false;
    const int hours = parts[0].trimmed().toInt(&hoursOk);
    const int minutes = parts[1].trimmed().toInt(&minutesOk);
    // Only a time within one day passes: "8:05" gives 8 * 60 + 5 = 485, while "24:00" gives the
    // fallback.
    if (!hoursOk || !minutesOk || hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return fallback;
    return hours * 60 + minutes;
}

QString minutesText(int minutes) {
    // The upper limit is 1439, written as "23:59". A plain 1440 would become "24:00", which
    // minutesOf does not accept when the file is read back.
    minutes = std::clamp(minutes, 0, 24 * 60 - 1);
    return QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

SendWindowSettings loadSendWindow(const IniFile& ini) {
    SendWindowSettings w;
    w.enabled = ini.boolValue(kSendWindow, QStringLiteral("Enabled"), false);
    // The struct's own default serves as the fallback: a missing key gives an empty text, which
    // has no two parts around a colon.
    w.fromMinutes = minutesOf(ini.value(kSendWindow, QStringLiteral("From")), w.fromMinutes);
    w.toMinutes = minutesOf(ini.value(kSendWindow, QStringLiteral("To")), w.toMinutes);
    w.workingDaysOnly = ini.boolValue(kSendWindow, QStringLiteral("WorkingDaysOnly"), false);
    w.contactZone = ini.boolValue(kSendWindow, QStringLiteral("ContactZone"), false);
    // The column name is brought to upper case, but the zone name below keeps its case and is only
    // trimmed.
    w.zoneColumn = ini.value(kSendWindow, QStringLiteral("ZoneColumn")).trimmed().toUpper();
    w.fallbackZone = ini.value(kSendWindow, QStringLiteral("FallbackZone")).trimmed();
    return w;
}

void saveSendWindow(IniFile& ini, const SendWindowSettings& w) {
    // Removed as a whole before the test, so going back to the defaults also clears a section
    // written earlier, and an emptied zone column or fallback zone does not linger.
    ini.removeSection(kSendWindow);
    // A file that never had a window keeps no section of it.
    if (w == SendWindowSettings{}) return;
    ini.setBool(kSendWindow, QStringLiteral("Enabled"), w.enabled);
    ini.setValue(kSendWindow, QStringLiteral("From"), minutesText(w.fromMinutes));
    ini.setValue(kSendWindow, QStringLiteral("To"), minutesText(w.toMinutes));
    ini.setBool(kSendWindow, QStringLiteral("WorkingDaysOnly"), w.workingDaysOnly);
    ini.setBool(kSendWindow, QStringLiteral("ContactZone"), w.contactZone);
    if (!w.zoneColumn.isEmpty()) ini.setValue(kSendWindow, QStringLiteral("ZoneColumn"), w.zoneColumn);
    if (!w.fallbackZone.isEmpty()) ini.setValue(kSendWindow, QStringLiteral("FallbackZone"), w.fallbackZone);
}

}  // namespace

QString previewHtmlFromStored(bool isHtml, const QString& encodedText) {
    // Takes the text still encoded as in the file. An empty HTML body becomes an empty DIV, so the
    // preview has an element to show; plain text gets its line breaks back before it is converted.
    if (isHtml) {
        const QString html = IniFile::decodeMultiLine(encodedText);
        return html.isEmpty() ? QStringLiteral("<DIV></DIV>") : html;
    }
    return plainToHtml(encodedText.split(QStringLiteral("<CR>")).join(QStringLiteral("\r\n")));
}

// Builds the state from defaults plus whatever the file holds, without changing the file. The
// store is asked for a password only where a login is set, since the key needs one.
SettingsState loadSettings(const IniFile& ini, ICredentialStore& store) {
    SettingsState s;
    // 1. Sender identity.
    s.user.name = ini.value(kUserInformation, QStringLiteral("Name"));
    s.user.organization = ini.value(kUserInformation, QStringLiteral("Organization"));
    s.user.email = ini.value(kUserInformation, QStringLiteral("Email"));
    s.user.replyTo = ini.value(kUserInformation, QStringLiteral("ReplyTo"));
    s.user.dkimDomain = ini.value(kUserInformation, kDkimDomain);
    s.user.dkimSelector = ini.value(kUserInformation, kDkimSelector);
    s.user.dkimKeyFile = ini.value(kUserInformation, kDkimKeyFile);
    // 2. X-Mailer: the newer place wins even when empty.
    s.headers.xMailer = ini.hasKey(kAdditionalHeaders, kXMailer) ? ini.value(kAdditionalHeaders, kXMailer)
                                                                 : ini.value(kUserInformation, kXMailer);
    // 3. Header switches.
    s.headers.precedence = ini.boolValue(kAdditionalHeaders, QStringLiteral("Precedence"), true);
    s.headers.unsubscribe = ini.boolValue(kAdditionalHeaders, QStringLiteral("Unsubscribe"), true);
    s.headers.unsubscribeEmail = ini.value(kAdditionalHeaders, QStringLiteral("UnsubscribeEmail"));
    s.headers.unsubscribeUrl = ini.value(kAdditionalHeaders, kUnsubscribeUrl);
    // 4. Test message.
    s.testMail.emailAddress = ini.value(kSendTestMail, QStringLiteral("EmailAddress"));
    s.testMail.subject = ini.value(kSendTestMail, QStringLiteral("Subject"));
    s.testMail.body = ini.multiLineValue(kSendTestMail, QStringLiteral("Body"));
    // 5.-7. The message being composed.
    s.message.subject = ini.value(kEmailTemplate, QStringLiteral("Subject"));
    s.message.isHtml = ini.boolValue(kEmailTemplate, QStringLiteral("IsHTML"), true);
    s.message.remotePictures = ini.boolValue(kEmailTemplate, QStringLiteral("RemotePictures"), false);
    // Kept encoded because previewHtmlFromStored decodes it itself; passing the decoded body would
    // decode it twice.
    const QString stored = ini.value(kEmailTemplate, QStringLiteral("EmailText"));
    s.message.body = IniFile::decodeMultiLine(stored);
    s.message.previewHtml = previewHtmlFromStored(s.message.isHtml, stored);
    // Attachments are File1, File2 and so on up to the first missing number, which is why
    // saveMessage writes them without gaps.
    for (int n = 1; ini.hasKey(kEmailTemplate, QStringLiteral("File%1").arg(n)); ++n)
        s.message.attachments << ini.value(kEmailTemplate, QStringLiteral("File%1").arg(n));
    // 8. Settings page: a value without its tab opens page 2.
    const int page = ini.intValue(kSettings, QStringLiteral("SettingsPage"), 2);
    // 2 opens the first tab, each next number the next one (5: the pace per domain, 6: the send window).
    s.settingsPage = (page >= 3 && page <= kLastSettingsPage) ? page : 2;
    // A streak of one is any failure: the rule needs at least two.
    s.serverRefusalLimit = std::max(2, ini.intValue(kSettings, kServerRefusalLimit, kDefaultServerRefusalLimit));
    s.passwordsInDatabase = ini.boolValue(kSettings, kPasswordsInDatabase, false);
    s.pace = loadPace(ini);
    s.sendWindow = loadSendWindow(ini);
    // 9. Servers.
    s.directDelivery = ini.hasSection(kEmailServer) && ini.intValue(kEmailServer, QStringLiteral("Threads"), 20) != 0;
    // The list ends at the first missing section. A section that is present but unusable, having
    // no address or fewer than one thread, is passed over and the count goes on.
    for (int n = 1; ini.hasSection(serverSection(n)); ++n) {
        const QString sec = serverSection(n);
        ServerSettings server;
        // Address and login are cut before the credential key is made from them, so saveSettings,
        // which starts from the same cut texts, arrives at the same key.
        server.address = cut(ini.value(sec, QStringLiteral("Address")), kServerTextLength);
        server.threads = ini.intValue(sec, QStringLiteral("Threads"), 10);
        if (server.address.isEmpty() || server.threads < 1) continue;
        server.displayName = ini.value(sec, QStringLiteral("Name"), server.address);
        server.port = static_cast<std::uint16_t>(ini.intValue(sec, QStringLiteral("Port"), 25));
        server.login = cut(ini.value(sec, QStringLiteral("Login")), kServerTextLength);
        // Whether the key was in the file is remembered apart from its value, and the text is kept
        // uncut, so that saveSettings can put back exactly what the operator wrote.
        if (ini.hasKey(sec, kPassword)) server.passwordInFile = ini.value(sec, kPassword);
        bool found = false;
        if (!server.login.isEmpty()) {
            const auto r = store.read(serverCredentialKey(server.address, server.login));
            // NotFound and Unavailable are treated alike here: both leave the password from the
            // file, if there is one, to be used.
            if (r.status == ICredentialStore::Status::Found) {
                server.password = cut(r.password, kServerTextLength);
                found = true;
            }
        }
        // The store wins over the file: with "new" in the store and "old" in the file, the server
        // gets "new".
        if (!found && server.passwordInFile) server.password = cut(*server.passwordInFile, kServerTextLength);
        const QString secure = ini.codeValue(sec, QStringLiteral("Secure"));
        server.useSSL = secure.compare(QStringLiteral("SSL"), Qt::CaseInsensitive) == 0;
        server.useTLS = secure.compare(QStringLiteral("TLS"), Qt::CaseInsensitive) == 0;
        // An empty or missing word is left alone and means a plain connection; only a word other
        // than SSL or TLS gets here.
        if (!secure.isEmpty() && !server.useSSL && !server.useTLS) {
            // The word still asked for security: take STARTTLS rather than a
            // silent plain connection, and say so.
            server.useTLS = true;
            s.loadWarnings << translate(kMsgUnknownSecure).arg(sec, secure);
        }
        server.pop3AuthBeforeSmtp = ini.boolValue(sec, QStringLiteral("POP3AuthBeforeSMTP"), false);
        server.allowPlainPassword = ini.boolValue(sec, kAllowPlainPassword, false);
        // At least one message goes through a connection, so 0 or a negative number reads as 1.
        // For the two limits below, 0 is the value that saveSettings does not write.
        server.messagesPerConnection = std::max(1, ini.intValue(sec, kMessagesPerConnection, 1));
        server.maxPerHour = std::max(0, ini.intValue(sec, kMaxPerHour, 0));
        server.maxPerDay = std::max(0, ini.intValue(sec, kMaxPerDay, 0));
        // The server is moved into its sorted place, so the local variable must not be read after
        // this. saveSettings later numbers the sections in that order.
        insertServerSorted(s.servers, std::move(server));
    }
    // 10. The bounce mailbox.
    BounceMailboxSettings& box = s.bounceMailbox;
    // No section: no mailbox yet, and a new one starts on POP3 over TLS.
    if (!ini.hasSection(kBounceMailbox)) return s;
    // The return above ends the function for a file without this section, so the mailbox has to
    // stay the last step: anything loaded after it would be skipped for such files.
    box.host = cut(ini.value(kBounceMailbox, QStringLiteral("Host")).trimmed(), kServerTextLength);
    box.allowPlainPassword = ini.boolValue(kBounceMailbox, kAllowPlainPassword, false);
    box.login = cut(ini.value(kBounceMailbox, QStringLiteral("Login")), kServerTextLength);
    const QString boxSecure = ini.codeValue(kBounceMailbox, QStringLiteral("Secure"));
    box.useSSL = boxSecure.compare(QStringLiteral("SSL"), Qt::CaseInsensitive) == 0;
    // Any other word still asked for security: STLS rather than clear text.
    box.useTLS = !boxSecure.isEmpty() && !box.useSSL;
    // The default port follows the security mode, so that has to be read first: 995 for SSL, 110
    // otherwise. A number out of range, such as 0 or 70000, gives the same default.
    const int boxPort = ini.intValue(kBounceMailbox, QStringLiteral("Port"), box.useSSL ? 995 : 110);
    box.port = (boxPort >= 1 && boxPort <= 65535) ? boxPort : (box.useSSL ? 995 : 110);
    box.address = cut(ini.value(kBounceMailbox, QStringLiteral("Address")).trimmed(), kServerTextLength);
    box.plusAddressing = ini.boolValue(kBounceMailbox, QStringLiteral("PlusAddressing"), true);
    if (!box.host.isEmpty() && !box.login.isEmpty()) {
        // Unlike a server, the mailbox has no password key in the file to fall back on, so without
        // a store entry the password stays empty.
        const auto r = store.read(bounceMailboxCredentialKey(box.host, box.login));
        if (r.status == ICredentialStore::Status::Found) box.password = cut(r.password, kServerTextLength);
    }
    return s;
}

// Asks the store again for passwords that are still empty, which helps when it could not answer
// while the settings were loaded. A password already present is kept, even if the store holds a
// different one.
void fillMissingPasswords(SettingsState& settings, ICredentialStore& store) {
    // The password is taken by reference, so a found one lands directly in the settings; any other
    // answer leaves it empty.
    const auto fill = [&store](const QString& login, QString& password, const QString& key) {
        if (login.isEmpty() || !password.isEmpty()) return;
        const ICredentialStore::ReadResult read = store.read(key);
        if (read.status == ICredentialStore::Status::Found) password = read.password;
    };
    for (ServerSettings& server : settings.servers)
        fill(server.login, server.password, serverCredentialKey(server.address, server.login));
    BounceMailboxSettings& box = settings.bounceMailbox;
    fill(box.login, box.password, bounceMailboxCredentialKey(box.host, box.login));
}

SettingsState loadSettings(const QString& path, ICredentialStore& store) {
    IniFile ini;
    ini.load(path);  // a missing or unreadable file gives the defaults
    return loadSettings(ini, store);
}

// Changes only the message's keys in the given file object; writing it to disk is left to the
// caller.
void saveMessage(IniFile& ini, const MessageState& message) {
    ini.setValue(kEmailTemplate, QStringLiteral("Subject"), message.subject);
    ini.setBool(kEmailTemplate, QStringLiteral("IsHTML"), message.isHtml);
    ini.setMultiLineValue(kEmailTemplate, QStringLiteral("EmailText"), message.body);
    // Loading takes a missing key as false, so removing it stores the same setting.
    if (message.remotePictures) ini.setBool(kEmailTemplate, QStringLiteral("RemotePictures"), true);
    else ini.removeKey(kEmailTemplate, QStringLiteral("RemotePictures"));
    // The counter runs on after the last attachment to erase leftovers. If the file had three and
    // the message now has one, File1 is overwritten and File2 and File3 are removed; otherwise
    // they would come back at the next load.
    int n = 1;
    for (const QString& file : message.attachments) ini.setValue(kEmailTemplate, QStringLiteral("File%1").arg(n++), file);
    while (ini.hasKey(kEmailTemplate, QStringLiteral("File%1").arg(n))) ini.removeKey(kEmailTemplate, QStringLiteral("File%1").arg(n++));
}

void saveMessageSettings(const QString& path, const MessageState& message) {
    IniFile ini;
    // The file is read first so that its other sections are written back unchanged. The result is
    // ignored, because a missing file simply means starting from an empty one.
    ini.load(path);
    saveMessage(ini, message);
    if (!ini.save(path)) throw SettingsWriteError(path);
}

// Brings the file object and the store into line with the state. Keys that loading fills with the
// same default are often left out or removed, so a change of a default in loadSettings has to be
// matched here.
void saveSettings(IniFile& ini, const SettingsState& s, ICredentialStore& store) {
    // 1. Sender identity; the old X-Mailer place goes away.
    ini.setValue(kUserInformation, QStringLiteral("Name"), s.user.name);
    ini.setValue(kUserInformation, QStringLiteral("Organization"), s.user.organization);
    ini.setValue(kUserInformation, QStringLiteral("Email"), s.user.email);
    ini.setValue(kUserInformation, QStringLiteral("ReplyTo"), s.user.replyTo);
    ini.removeKey(kUserInformation, kXMailer);
    // Written only when set, so that files of senders who do not sign stay as they were.
    auto setOrRemove = [&ini](const QString& section, const QString& key, const QString& value) {
        if (value.isEmpty()) ini.removeKey(section, key);
        else ini.setValue(section, key, value);
    };
    setOrRemove(kUserInformation, kDkimDomain, s.user.dkimDomain);
    setOrRemove(kUserInformation, kDkimSelector, s.user.dkimSelector);
    setOrRemove(kUserInformation, kDkimKeyFile, s.user.dkimKeyFile);
    // 2. Headers.
    ini.setValue(kAdditionalHeaders, kXMailer, s.headers.xMailer);
    ini.setBool(kAdditionalHeaders, QStringLiteral("Precedence"), s.headers.precedence);
    ini.setBool(kAdditionalHeaders, QStringLiteral("Unsubscribe"), s.headers.unsubscribe);
    ini.setValue(kAdditionalHeaders, QStringLiteral("UnsubscribeEmail"), s.headers.unsubscribeEmail);
    setOrRemove(kAdditionalHeaders, kUnsubscribeUrl, s.headers.unsubscribeUrl);
    // 3. Test message.
    ini.setValue(kSendTestMail, QStringLiteral("EmailAddress"), s.testMail.emailAddress);
    ini.setValue(kSendTestMail, QStringLiteral("Subject"), s.testMail.subject);
    // An INI value is a single line, so the line breaks are encoded; loadSettings decodes them
    // with multiLineValue.
    ini.setMultiLineValue(kSendTestMail, QStringLiteral("Body"), s.testMail.body);
    // 4.-5. The message.
    saveMessage(ini, s.message);
    // 6. Settings page.
    ini.setInt(kSettings, QStringLiteral("SettingsPage"), s.settingsPage);
    // Written only when changed by hand, so a default file stays as it was.
    if (s.serverRefusalLimit != kDefaultServerRefusalLimit) ini.setInt(kSettings, kServerRefusalLimit, s.serverRefusalLimit);
    else ini.removeKey(kSettings, kServerRefusalLimit);
    if (s.passwordsInDatabase) ini.setBool(kSettings, kPasswordsInDatabase, true);
    else ini.removeKey(kSettings, kPasswordsInDatabase);
    // 7. Servers: erase, then write the list in display order.
    ini.removeSection(kEmailServer);
    // Removing a section does not renumber the others, so counting up reaches each one until the
    // first gap. Five old servers and three new ones thus leave three sections, and no key of an
    // old server, its password included, passes to another.
    for (int i = 1; ini.hasSection(serverSection(i)); ++i) ini.removeSection(serverSection(i));
    // Loading takes a section with a non-zero thread count as direct delivery, so leaving the
    // section out is how it is stored as off.
    if (s.directDelivery) ini.setInt(kEmailServer, QStringLiteral("Threads"), kDirectDeliveryThreads);
    int i = 1;
    for (const ServerSettings& server : s.servers) {
        const QString sec = serverSection(i++);
        ini.setValue(sec, QStringLiteral("Address"), server.address);
        ini.setInt(sec, QStringLiteral("Threads"), server.threads);
        ini.setValue(sec, QStringLiteral("Name"), server.displayName);
        ini.setInt(sec, QStringLiteral("Port"), server.port);
        ini.setValue(sec, QStringLiteral("Login"), server.login);
        // Stays false without a login, because there is no key to store the password under. A
        // store that keeps the password only in memory also reports false, so the operator's own
        // entry is not lost from the file.
        bool taken = false;
        // An empty password asks the store to remove its entry. If that succeeds it counts as
        // taken, and an old password in the file is then dropped as well.
        if (!server.login.isEmpty()) taken = store.write(serverCredentialKey(server.address, server.login), server.password);
        // Never written anew in clear: only the operator's own key goes back,
        // as it was, while no store has taken the password.
        if (!taken && server.passwordInFile) ini.setValue(sec, kPassword, *server.passwordInFile);
        if (server.useSSL) ini.setValue(sec, QStringLiteral("Secure"), QStringLiteral("SSL"));
        else if (server.useTLS) ini.setValue(sec, QStringLiteral("Secure"), QStringLiteral("TLS"));
        ini.setBool(sec, QStringLiteral("POP3AuthBeforeSMTP"), server.pop3AuthBeforeSmtp);
        // Left out when false: the sections were erased above, so there is no earlier key to
        // remove.
        if (server.allowPlainPassword) ini.setBool(sec, kAllowPlainPassword, true);
        // Written only when set, so that the files of those who keep one
        // message per connection stay as they were.
        if (server.messagesPerConnection > 1) ini.setInt(sec, kMessagesPerConnection, server.messagesPerConnection);
        if (server.maxPerHour > 0) ini.setInt(sec, kMaxPerHour, server.maxPerHour);
        if (server.maxPerDay > 0) ini.setInt(sec, kMaxPerDay, server.maxPerDay);
    }
    // Both helpers erase their own section before writing, so their place among the other steps
    // does not matter.
    savePace(ini, s.pace);
    saveSendWindow(ini, s.sendWindow);
    // 8. The bounce mailbox: a section only when one is set (or its
    // addressing differs from the default).
    const BounceMailboxSettings& box = s.bounceMailbox;
    // Rebuilt from nothing, so cleared fields vanish. With no address, no host and plus addressing
    // on, no section remains, and the next load keeps the struct's defaults.
    ini.removeSection(kBounceMailbox);
    if (!box.address.isEmpty()) ini.setValue(kBounceMailbox, QStringLiteral("Address"), box.address);
    // Loading assumes true when the key is missing, so only false has to be written.
    if (!box.plusAddressing) ini.setBool(kBounceMailbox, QStringLiteral("PlusAddressing"), false);
    // Port, security, login and password belong to a host and are saved only with one; the address
    // and its addressing mode are kept without it.
    if (!box.host.isEmpty()) {
        ini.setValue(kBounceMailbox, QStringLiteral("Host"), box.host);
        ini.setInt(kBounceMailbox, QStringLiteral("Port"), box.port);
        if (box.useSSL) ini.setValue(kBounceMailbox, QStringLiteral("Secure"), QStringLiteral("SSL"));
        else if (box.useTLS) ini.setValue(kBounceMailbox, QStringLiteral("Secure"), QStringLiteral("TLS"));
        ini.setValue(kBounceMailbox, QStringLiteral("Login"), box.login);
        if (box.allowPlainPassword) ini.setBool(kBounceMailbox, kAllowPlainPassword, true);
        // The password goes to the store alone, and this section gets no key for it.
        if (!box.login.isEmpty()) store.write(bounceMailboxCredentialKey(box.host, box.login), box.password);
    }
}

void saveSettings(const QString& path, const SettingsState& state, ICredentialStore& store) {
    IniFile ini;
    ini.load(path);
    // The store is updated here, before the file is written. If the save below fails and throws,
    // passwords already handed to the store stay changed while the file keeps its old content.
    saveSettings(ini, state, store);
    if (!ini.save(path)) throw SettingsWriteError(path);
}

}  // namespace tarnwick
