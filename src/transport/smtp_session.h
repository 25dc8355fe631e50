// SmtpSession: our SMTP client. One object holds the settings of one outgoing
// server, one connection to it and the fields of one outgoing message.
// Every operation blocks and returns a delivery result code (result_codes.h);
// only abort() may be called from another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "transport/dkim_signer.h"
#include "transport/mime_writer.h"
#include "transport/pop3_session.h"
#include "transport/result_codes.h"
#include "transport/smtp_server.h"

namespace tarnwick {

class Connection;
class TlsSessionCache;

// The fully qualified name of this host ("" when it has none: a bare name
// without a dot, or a localhost name). Looked up once per process.
std::string localFqdn();
// EHLO name: `fqdn` when it is a usable host name, else the domain of the
// address in `from`, else `fqdn` as it is, else "localhost".
std::string defaultHeloName(std::string_view fqdn, std::string_view from);

class SmtpSession : public MessageFields {
public:
    SmtpSession();
    ~SmtpSession();
    SmtpSession(const SmtpSession&) = delete;
    SmtpSession& operator=(const SmtpSession&) = delete;

    // --- Connection settings (set before open() or probe()) ---
    std::string host;
    uint16_t port = 25;
    std::string login;
    std::string password;          // authentication only when Login and Password are both set
    bool useSSL = false;           // TLS from the first byte
    bool useStartTLS = false;      // STARTTLS required: not offered or refused ends open() with rcStartTlsError; ignored with useSSL
    // Direct delivery to an exchanger: STARTTLS whenever it is offered, the
    // certificate not verified (exchangers' rarely match their names); a
    // refusal or a failed handshake ends open() with rcStartTlsError. Ignored with useSSL
    // or useStartTLS, whose strict rule holds.
    bool opportunisticTls = false;
    bool pop3AuthBeforeSMTP = false;
    // AUTH (and the POP3 login before sending) over a connection without TLS
    // to a peer that is not this machine: refused with rcPlainPassword
    // unless this is set.
    bool allowPlainPassword = false;
    int32_t timeout = 30000;       // longest wait for one reply line, milliseconds
    std::string clientName = "dAdeved";  // X-Mailer text; never the EHLO argument
    // Argument of EHLO and HELO; empty: the host's fully qualified name, or
    // the domain of From when the host has none (defaultHeloName).
    std::string heloName;
    // Port of the POP3 login before sending; 0: the standard one (995 with
    // useSSL, else 110).
    uint16_t pop3Port = 0;
    // DKIM signature of every message; off while dkim.enabled() is false.
    DkimSettings dkim;
    // TLS sessions of this server, shared with the other sessions to it: a
    // new connection resumes the last one instead of a full handshake. Null:
    // every connection does a full handshake.
    std::shared_ptr<TlsSessionCache> tlsSessions;
    // The connection settings above as `server` gives them (host, port,
    // login, password, STARTTLS, SSL, POP3 login; not opportunisticTls).
    void useServer(const SmtpServer& server);

    // --- Operations; each returns a result code (rcOk = success) ---
    // Optional POP3 login, connect, greeting, EHLO/HELO, optional STARTTLS and AUTH.
    [[nodiscard]] ResultCode open();
    // One mail transaction for the current message fields.
    [[nodiscard]] ResultCode send();
    // QUIT and close the connection. Its code is for those who care: a
    // session being ended has nothing left to lose.
    ResultCode close();
    // RSET: the server forgets the transaction under way, the session stays
    // (rcBadReply when the reply is not 250, rcAborted after abort()).
    [[nodiscard]] ResultCode resetTransaction();
    // Closes the connection without a word: for a session the server ended
    // or that no longer follows the conversation.
    void disconnect();
    // The message as send() writes it between DATA and the final ".", before
    // dot-stuffing, DKIM-signed when signing is set; nothing is connected to.
    // For the checks that look at a message as it will leave.
    [[nodiscard]] ResultCode renderMessage(std::string& bytes);
    // Address check: connect, greeting, EHLO/HELO, MAIL FROM, RCPT TO, then drop.
    [[nodiscard]] ResultCode probe();
    // Thread-safe: the running operation (and every later step of it) ends with rcAborted.
    void abort();
    // Thread-safe, for a stop that lets the message in flight arrive: a
    // transaction under way (from MAIL FROM to the reply to the final ".")
    // runs to its end, and no transaction starts afterwards (send() gives rcAborted
    // without a word). False when none is under way: the caller may abort.
    bool finishTransactionThenStop();

    // Called on the session's thread right before the final "." of a message,
    // the moment from which the server may deliver it (the message's last
    // piece, up to 64 KB, is still to go: it leaves with the "." in one
    // write); false leaves the message unfinished (the connection is closed,
    // so the server drops it) and send() gives rcAborted.
    std::function<bool()> beforeEndOfData;
    // Called after beforeEndOfData where the server offers PIPELINING: the
    // owner may put the next message's fields into the session (this
    // message's are no longer read) and return true. Its envelope then leaves
    // in one write with this message's final "." (RFC 2920), send() still
    // gives this message's outcome, and the next send() reads the envelope's
    // replies instead of writing it. A next message that cannot be prepared
    // is not joined: its own send() then fails as it would alone.
    std::function<bool()> takeNextMessage;
    // The last message of a connection: where the server offers PIPELINING,
    // QUIT leaves with its final "." (RFC 2920 allows it last in a group),
    // and close() then only reads the reply. Nothing may be sent after it.
    bool quitWithLastMessage = false;
    // The next message's envelope went out with the last final ".": the
    // server is inside its transaction, so the session can only go on with
    // send() or be dropped (a QUIT would be read as message data).
    bool envelopeInFlight() const { return joined_ != nullptr; }
    // MAIL FROM's address: envelopeFrom when set, else the From address.
    std::string envelopeSender() const;

    // --- Readable after an operation ---
    std::vector<std::string> replyLines;    // lines of the last reply, without line ends
    std::string replyText;                  // the same lines joined with nothing between
    std::vector<std::string> capabilities;  // EHLO keyword lines (reply lines 2.., from the 5th char)
    bool authenticated = false;             // an AUTH exchange succeeded during the last open()
    std::atomic<bool> aborted{false};       // set by abort(), read at every step boundary

    // Code of the last reply read (0 when the read failed).
    int replyCode() const { return replyCode_; }
    // First capability line whose upper-cased text begins with `keyword` (upper-cased), as received.
    std::string findCapability(std::string_view keyword) const;
    bool isConnected() const;
    // The TLS handshake of the connection resumed an earlier session.
    bool tlsResumed() const;
    // The owned POP3 client of the login before sending. open() copies host, timeout,
    // useSSL, useStartTLS, login and password into it, and the port (see pop3Port).
    Pop3Session& pop3Client() { return *pop3_; }
    // The name EHLO carries: heloName, or defaultHeloName(localFqdn(), From).
    std::string effectiveHeloName() const;

private:
    ResultCode connectStep();
    int readReply();
    int command(std::string_view line);  // writes line + CR LF in one write, then readReply
    bool writeLine(std::string_view line);
    int ehlo();
    ResultCode helo();
    void rebuildCapabilities();
    ResultCode startTls(bool verifyPeer = true);
    ResultCode authenticate();
    ResultCode authCramMd5();
    ResultCode authLogin();
    ResultCode openSteps(bool& pop3Active);
    ResultCode sendSteps();
    ResultCode probeSteps();
    ResultCode pop3Login();
    void pop3Logout();
    struct Prepared;
    ResultCode prepareSteps(Prepared& prepared);
    ResultCode envelopeStepByStep();
    std::string pipelinedEnvelope() const;
    ResultCode readPipelinedEnvelope();
    ResultCode signedStream(const std::vector<std::string>& headerBlock, std::string& stream);

    std::unique_ptr<Connection> conn_;
    std::unique_ptr<Pop3Session> pop3_;
    int replyCode_ = 0;
    // The next message, prepared, whose envelope left with the last final ".".
    std::unique_ptr<Prepared> joined_;
    bool quitSent_ = false;  // QUIT left with the last final "."
    std::mutex transactionMutex_;  // guards the two flags below
    bool inTransaction_ = false;
    bool noNewTransaction_ = false;
};

}  // namespace tarnwick
