// SmtpSession: our SMTP client. One object holds the settings of one outgoing
// server, one connection to it and the fields of one outgoing message.
// Every operation blocks and returns a delivery result code (result_codes.h);
// only Abort may be called from another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "transport/dkim_signer.h"
#include "transport/mime_writer.h"
#include "transport/pop3_session.h"

namespace tarnwick {

class Connection;

// The fully qualified name of this host ("" when it has none: a bare name
// without a dot, or a localhost name). Looked up once per process.
std::string LocalFqdn();
// EHLO name: `fqdn` when it is a usable host name, else the domain of the
// address in `from`, else `fqdn` as it is, else "localhost".
std::string DefaultHeloName(std::string_view fqdn, std::string_view from);

class SmtpSession : public MessageFields {
public:
    SmtpSession();
    ~SmtpSession();
    SmtpSession(const SmtpSession&) = delete;
    SmtpSession& operator=(const SmtpSession&) = delete;

    // --- Connection settings (set before Open or Probe) ---
    std::string Host;
    uint16_t Port = 25;
    std::string Login;
    std::string Password;          // authentication only when Login and Password are both set
    bool UseSSL = false;           // TLS from the first byte
    bool UseStartTLS = false;      // STARTTLS required: not offered or refused ends Open with 4; ignored with UseSSL
    bool POP3AuthBeforeSMTP = false;
    int32_t Timeout = 30000;       // longest wait for one reply line, milliseconds
    std::string ClientName = "dAdeved";  // X-Mailer text; never the EHLO argument
    // Argument of EHLO and HELO; empty: the host's fully qualified name, or
    // the domain of From when the host has none (DefaultHeloName).
    std::string HeloName;
    // Port of the POP3 login before sending; 0: the standard one (995 with
    // UseSSL, else 110).
    uint16_t POP3Port = 0;
    // DKIM signature of every message; off while Dkim.Enabled() is false.
    DkimSettings Dkim;

    // --- Operations; each returns a result code (0 = success) ---
    // Optional POP3 login, connect, greeting, EHLO/HELO, optional STARTTLS and AUTH.
    int Open();
    // One mail transaction for the current message fields.
    int Send();
    // QUIT and close the connection.
    int Close();
    // RSET: the server forgets the transaction under way, the session stays
    // (3 when the reply is not 250, 16 after Abort).
    int resetTransaction();
    // Closes the connection without a word: for a session the server ended
    // or that no longer follows the conversation.
    void disconnect();
    // Address check: connect, greeting, EHLO/HELO, MAIL FROM, RCPT TO, then drop.
    int Probe();
    // Thread-safe: the running operation (and every later step of it) ends with 16.
    void Abort();

    // --- Readable after an operation ---
    std::vector<std::string> ReplyLines;    // lines of the last reply, without line ends
    std::string ReplyText;                  // the same lines joined with nothing between
    std::vector<std::string> Capabilities;  // EHLO keyword lines (reply lines 2.., from the 5th char)
    bool Authenticated = false;             // an AUTH exchange succeeded during the last Open
    std::atomic<bool> Aborted{false};       // set by Abort, read at every step boundary

    // Code of the last reply read (0 when the read failed).
    int ReplyCode() const { return replyCode_; }
    // First capability line whose upper-cased text begins with `keyword` (upper-cased), as received.
    std::string FindCapability(std::string_view keyword) const;
    bool IsConnected() const;
    // The owned POP3 client of the login before sending. Open copies Host, Timeout,
    // UseSSL, UseStartTLS, Login and Password into it, and the port (see POP3Port).
    Pop3Session& POP3Client() { return *pop3_; }
    // The name EHLO carries: HeloName, or DefaultHeloName(LocalFqdn(), From).
    std::string EffectiveHeloName() const;

private:
    int ConnectStep();
    int ReadReply();
    int Command(std::string_view line);  // writes line + CR LF in one write, then ReadReply
    bool WriteLine(std::string_view line);
    int Ehlo();
    int Helo();
    void RebuildCapabilities();
    int StartTls();
    int Authenticate();
    int AuthCramMd5();
    int AuthLogin();
    int OpenSteps(bool& pop3Active);
    int SendSteps();
    int ProbeSteps();
    int Pop3Login();
    void Pop3Logout();
    int SignedStream(const std::vector<std::string>& headerBlock, std::string& stream);

    std::unique_ptr<Connection> conn_;
    std::unique_ptr<Pop3Session> pop3_;
    int replyCode_ = 0;
};

}  // namespace tarnwick
