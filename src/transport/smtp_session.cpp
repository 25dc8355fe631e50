#include "transport/smtp_session.h"

#include <netdb.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>

#include "transport/address_helpers.h"
#include "transport/connection.h"
#include "transport/mime_encoding.h"
#include "transport/result_codes.h"

// The conversation, in its only legal order:
//
//   connect [TLS at once when useSSL] -> greeting 220
//   -> EHLO (250..259; else HELO and stop there: no AUTH, and rcStartTlsError when STARTTLS was wanted)
//   -> [STARTTLS 220 -> TLS handshake -> EHLO again, capabilities re-read;
//       wanted but not offered or refused: rcStartTlsError, nothing more is written;
//       to an exchanger whenever offered, certificate unverified]
//   -> [AUTH CRAM-MD5 334/235, or AUTH LOGIN 334/334/235]          (Open)
//   -> [message built and DKIM-signed when signing is set; rcDkimError when it cannot be]
//   -> MAIL FROM 250 -> RCPT TO 250 (each) -> DATA 354 -> message -> "." 250   (Send)
//      [with PIPELINING the next message's MAIL, RCPT, DATA (or QUIT after the
//       connection's last message) leave in the same write as the "."]
//   -> QUIT 221                                                    (Close)
//
// Every step answers with its own result code, so the reason of a failure is
// visible where it happens. Nothing is written after abort(): each step checks
// `aborted` first.

namespace tarnwick {

namespace {

// The steps of one operation; whatever they throw (memory, a library) is
// the unknown result, since the transport reports codes and never throws.
template <typename Steps>
ResultCode guarded(Steps steps) {
    try {
        return steps();
    } catch (const std::exception&) {
        return rcUnknown;
    }
}

constexpr uint16_t kPop3Port = 110;
constexpr uint16_t kPop3sPort = 995;

// A hostile server must not grow a reply without bound: more continuation
// lines (or bytes) than any real EHLO reply fails the read like a time-out.
constexpr size_t kMaxReplyLines = 256;
constexpr size_t kMaxReplyBytes = 64 * 1024;

// Strict base64 decoding (RFC 2045 alphabet, "=" padding); false on anything else.
bool base64Decode(std::string_view in, std::string& out) {
    out.clear();
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    while (!in.empty() && (in.back() == ' ' || in.back() == '\t')) in.remove_suffix(1);
    if (in.size() % 4 != 0) return false;
    for (size_t i = 0; i < in.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = in[i + static_cast<size_t>(k)];
            if (c == '=' && i + 4 == in.size() && k >= 2) {
                v[k] = 0;
                ++pad;
            } else {
                if (pad > 0) return false;
                v[k] = value(c);
                if (v[k] < 0) return false;
            }
        }
        uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        out.push_back(static_cast<char>((n >> 16) & 0xff));
        if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
        if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
    }
    return true;
}

std::string hmacMd5Hex(std::string_view key, std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &len) == nullptr) {
        return {};
    }
    std::string out;
    out.reserve(2 * len);
    for (unsigned int i = 0; i < len; ++i) appendHexByte(out, digest[i], HexCase::lower);
    return out;
}

// The message goes through this sink: every line that begins with "." gets a
// second one, and any line end reaches the wire as CR LF. What it takes is
// gathered and written in pieces of at least kFlushBytes; the rest waits for
// the final "." (and whatever rides with it), so a message of ordinary size
// leaves in one write with its end: no cork, no small writes.
class DotStuffingSink : public LineSink {
public:
    static constexpr size_t kFlushBytes = 64 * 1024;

    DotStuffingSink(Connection& conn, int timeoutMs) : conn_(conn), timeoutMs_(timeoutMs) {}

    bool write(std::string_view bytes) override {
        if (failed_) return false;
        out_.reserve(out_.size() + bytes.size() + 16);
        const char* p = bytes.data();
        const size_t n = bytes.size();
        size_t i = 0;
        while (i < n) {
            const char c = p[i];
            if (pendingCr_) {
                pendingCr_ = false;
                if (c == '\n') {  // second half of a CR LF already written
                    ++i;
                    continue;
                }
            }
            if (c == '\r' || c == '\n') {
                out_ += "\r\n";
                atLineStart_ = true;
                pendingCr_ = (c == '\r');
                ++i;
                continue;
            }
            if (atLineStart_ && c == '.') out_.push_back('.');
            atLineStart_ = false;
            // The rest of the line goes as it is, in one append.
            size_t end = i + 1;
            while (end < n && p[end] != '\r' && p[end] != '\n') ++end;
            out_.append(p + i, end - i);
            i = end;
        }
        if (out_.size() < kFlushBytes) return true;
        failed_ = conn_.writeAll(out_, timeoutMs_) != Connection::Status::Ok;
        out_.clear();
        return !failed_;
    }
    // A write failed: the message did not reach the server whole.
    bool failed() const { return failed_; }
    // The message's last bytes, still to be written: the caller appends the
    // end and writes them in one go.
    std::string& rest() { return out_; }

private:
    Connection& conn_;
    int timeoutMs_;
    std::string out_;
    bool atLineStart_ = true;
    bool pendingCr_ = false;
    bool failed_ = false;
};

// Collects the whole message, for signing before it is sent.
class StringSink : public LineSink {
public:
    bool write(std::string_view b) override {
        bytes.append(b);
        return true;
    }
    std::string bytes;
};

// A collected message goes out in pieces of whole lines, about as large as
// the writer's own batches; rcDataError when a write fails, rcAborted when aborted.
ResultCode writeInPieces(std::string_view stream, LineSink& sink, const std::atomic<bool>& aborted) {
    constexpr size_t kPiece = 16 * 1024;
    size_t pos = 0;
    while (pos < stream.size()) {
        if (aborted.load()) return rcAborted;
        size_t end = std::min(stream.size(), pos + kPiece);
        if (end < stream.size()) {
            const size_t lf = stream.find('\n', end);
            end = lf == std::string_view::npos ? stream.size() : lf + 1;
        }
        if (!sink.write(stream.substr(pos, end - pos))) return rcDataError;
        pos = end;
    }
    return rcOk;
}

bool isHostNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// A name worth putting into EHLO: host-name characters, a dot inside, and
// not one of the local names that say nothing about the sender.
bool isUsableFqdn(std::string_view name) {
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.') return false;
    if (name.find('.') == std::string_view::npos) return false;
    for (char c : name) {
        if (!isHostNameChar(c)) return false;
    }
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower != "localhost.localdomain" && lower.rfind("localhost.", 0) != 0 &&
           lower.find(".localdomain") == std::string::npos;
}

}  // namespace

std::string localFqdn() {
    static const std::string fqdn = [] {
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) != 0) return std::string();
        std::string name = host;
        addrinfo hints{};
        hints.ai_flags = AI_CANONNAME;
        hints.ai_family = AF_UNSPEC;
        addrinfo* res = nullptr;
        if (::getaddrinfo(host, nullptr, &hints, &res) == 0 && res != nullptr) {
            if (res->ai_canonname != nullptr) name = res->ai_canonname;
            ::freeaddrinfo(res);
        }
        return isUsableFqdn(name) ? name : std::string();
    }();
    return fqdn;
}

std::string defaultHeloName(std::string_view fqdn, std::string_view from) {
    if (isUsableFqdn(fqdn)) return std::string(fqdn);
    const std::string address = extractEnvelopeAddress(from);
    const size_t at = address.rfind('@');
    if (at != std::string::npos) {
        const std::string domain = address.substr(at + 1);
        if (isUsableFqdn(domain)) return domain;
    }
    bool plain = !fqdn.empty();
    for (char c : fqdn) plain = plain && isHostNameChar(c);
    return plain ? std::string(fqdn) : std::string("localhost");
}

std::string SmtpSession::effectiveHeloName() const {
    return heloName.empty() ? defaultHeloName(localFqdn(), from) : heloName;
}

SmtpSession::SmtpSession() : conn_(std::make_unique<Connection>()), pop3_(std::make_unique<Pop3Session>()) {}

SmtpSession::~SmtpSession() = default;

void SmtpSession::useServer(const SmtpServer& server) {
    host = server.address;
    port = server.port;
    login = server.login;
    password = server.password;
    useStartTLS = server.useTLS;
    useSSL = server.useSSL;
    pop3AuthBeforeSMTP = server.pop3AuthBeforeSMTP;
    allowPlainPassword = server.allowPlainPassword;
}

bool SmtpSession::isConnected() const { return conn_->isOpen(); }

bool SmtpSession::tlsResumed() const { return conn_->tlsResumed(); }

void SmtpSession::abort() {
    aborted.store(true);
    conn_->abort();
}

bool SmtpSession::finishTransactionThenStop() {
    std::lock_guard<std::mutex> guard(transactionMutex_);
    noNewTransaction_ = true;
    return inTransaction_;
}

std::string SmtpSession::findCapability(std::string_view keyword) const {
    return findCapabilityLine(capabilities, keyword);
}

bool SmtpSession::writeLine(std::string_view line) {
    return conn_->writeLine(line, timeout) == Connection::Status::Ok;
}

int SmtpSession::readReply() {
    if (aborted.load()) {
        replyCode_ = 0;
        return 0;
    }
    replyLines.clear();
    replyText.clear();
    bool failed = false;
    std::string line;
    // One deadline for the whole reply, all its lines: a server that drips
    // continuation lines cannot hold the session longer than the time-out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout, 0));
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // Past the deadline a line that has already arrived is still taken.
        if (conn_->readLine(line, static_cast<int>(std::clamp<long long>(left, 0, 0x7fffffff))) !=
            Connection::Status::Ok) {
            failed = true;
            line.clear();
        }
        replyText += line;
        replyLines.push_back(line);
        if (failed || line.find('-') != 3) break;
        if (replyLines.size() >= kMaxReplyLines || replyText.size() > kMaxReplyBytes) {
            failed = true;
            break;
        }
    }
    // An incomplete reply is never taken for an answer: the next reply would be
    // read out of step with the commands.
    const std::string& first = replyLines.front();
    if (failed || first.size() < 3 || !std::isdigit(static_cast<unsigned char>(first[0])) ||
        !std::isdigit(static_cast<unsigned char>(first[1])) || !std::isdigit(static_cast<unsigned char>(first[2]))) {
        replyCode_ = 0;
    } else {
        replyCode_ = (first[0] - '0') * 100 + (first[1] - '0') * 10 + (first[2] - '0');
    }
    return replyCode_;
}

int SmtpSession::command(std::string_view line) {
    writeLine(line);  // a failed write shows as a failed reply read
    return readReply();
}

ResultCode SmtpSession::connectStep() {
    joined_.reset();
    quitSent_ = false;
    conn_->close();
    conn_->setTlsSessionCache(tlsSessions);
    if (aborted.load()) return rcConnectError;
    if (conn_->connect(host, port, timeout) != Connection::Status::Ok) return rcConnectError;
    if (useSSL && conn_->startTls(host, timeout) != Connection::Status::Ok) return rcSslError;
    return rcOk;
}

int SmtpSession::ehlo() { return command("EHLO " + effectiveHeloName()); }

ResultCode SmtpSession::helo() {
    int code = command("HELO " + effectiveHeloName());
    return (code >= 250 && code <= 259) ? rcOk : rcBadReply;
}

void SmtpSession::rebuildCapabilities() {
    capabilities.clear();
    for (size_t i = 1; i < replyLines.size(); ++i) {
        capabilities.push_back(replyLines[i].size() > 4 ? replyLines[i].substr(4) : std::string());
    }
}

ResultCode SmtpSession::startTls(bool verifyPeer) {
    if (command("STARTTLS") != 220) return rcStartTlsError;
    if (conn_->startTls(host, timeout, verifyPeer) != Connection::Status::Ok) return rcStartTlsError;
    // What the server said before TLS cannot be trusted; only the new EHLO counts.
    capabilities.clear();
    int code = ehlo();
    if (code < 250 || code > 259) return rcBadReply;
    rebuildCapabilities();
    return rcOk;
}

ResultCode SmtpSession::authCramMd5() {
    if (command("AUTH CRAM-MD5") != 334) return rcAuthError;
    std::string challenge;
    if (!base64Decode(replyText.size() > 4 ? std::string_view(replyText).substr(4) : std::string_view(), challenge)) {
        command("*");  // cancel the exchange (RFC 4954) so the next command is read as a command
        return rcAuthError;
    }
    const std::string digest = hmacMd5Hex(password, challenge);
    if (digest.empty()) {
        command("*");
        return rcAuthError;
    }
    return command(base64Encode(login + " " + digest)) == 235 ? rcOk : rcAuthError;
}

ResultCode SmtpSession::authLogin() {
    if (command("AUTH LOGIN") != 334) return rcAuthError;
    if (command(base64Encode(login)) != 334) return rcAuthError;
    return command(base64Encode(password)) == 235 ? rcOk : rcAuthError;
}

ResultCode SmtpSession::authenticate() {
    std::string line = findCapability("AUTH ");
    if (line.empty()) line = findCapability("AUTH=");
    if (line.empty()) return rcOk;
    // CRAM-MD5 as much as LOGIN: what crosses in clear can be guessed at
    // offline, so a network without TLS gets neither without the operator's word.
    if (!conn_->isTls() && !allowPlainPassword && !conn_->peerIsLoopback()) return rcPlainPassword;
    line = asciiUpper(line);
    ResultCode result = rcOk;
    if (line.find("CRAM-MD5") != std::string::npos) {
        result = authCramMd5();
        authenticated = (result == rcOk);
    }
    if (line.find("LOGIN") != std::string::npos && !authenticated) {
        result = authLogin();
        authenticated = (result == rcOk);
    }
    return result;
}

// Login before sending: the same host, user and security settings, then the
// mailbox status. abort() does not reach it; it runs to its end.
ResultCode SmtpSession::pop3Login() {
    pop3_->host = host;
    pop3_->port = pop3Port != 0 ? pop3Port : (useSSL ? kPop3sPort : kPop3Port);
    pop3_->timeout = timeout;
    pop3_->useSSL = useSSL;
    pop3_->useStartTLS = useStartTLS;
    pop3_->userName = login;
    pop3_->password = password;
    pop3_->allowPlainPassword = allowPlainPassword;
    ResultCode rc = pop3_->logon();
    if (rc == rcOk) rc = pop3_->stat();
    // The POP3 server's own reply stands for the step that failed.
    if (rc != rcOk) {
        replyLines = {pop3_->lastReply};
        replyText = pop3_->lastReply;
    }
    return rc;
}

void SmtpSession::pop3Logout() { pop3_->logout(); }  // its result is not used

ResultCode SmtpSession::openSteps(bool& pop3Active) {
    ResultCode rc = connectStep();
    if (rc == rcOk && readReply() != 220) rc = rcBadReply;
    if (pop3Active) {
        pop3Active = false;
        pop3Logout();
    }
    if (rc != rcOk) return rc;

    int code = ehlo();
    if (code < 250 || code > 259) {
        // HELO knows no STARTTLS: with TLS required the session ends here.
        if (!useSSL && useStartTLS) return rcStartTlsError;
        return helo();  // after HELO: no AUTH
    }
    rebuildCapabilities();

    if (!useSSL && useStartTLS) {
        // STARTTLS that was asked for is required: a server (or anyone on the
        // path) that hides the capability must not get AUTH or mail in clear.
        if (findCapability("STARTTLS").empty()) return rcStartTlsError;
        rc = startTls();
        if (rc != rcOk) return rc;
    } else if (!useSSL && opportunisticTls && !findCapability("STARTTLS").empty()) {
        rc = startTls(false);
        if (rc != rcOk) return rc;
    }
    if (!login.empty() && !password.empty()) return authenticate();
    return rcOk;
}

ResultCode SmtpSession::open() {
    aborted.store(false);
    capabilities.clear();
    authenticated = false;
    // What a failed open leaves to read is its own, never an earlier message's reply.
    replyLines.clear();
    replyText.clear();
    replyCode_ = 0;
    // The names go into EHLO/HELO and a header: a line break in one would
    // smuggle a command.
    if (hasLineBreakOrNul(clientName) || hasLineBreakOrNul(heloName)) return rcBadReply;

    bool pop3Active = false;
    if (pop3AuthBeforeSMTP) {
        ResultCode rc = pop3Login();
        if (rc != rcOk) return rc;
        pop3Active = true;
    }

    ResultCode rc = guarded([&] { return openSteps(pop3Active); });
    if (pop3Active) pop3Logout();
    if (rc != rcOk) conn_->close();
    if (aborted.load()) rc = rcAborted;
    return rc;
}

// A message ready to go: its header block, and the whole signed stream when
// it is signed.
struct SmtpSession::Prepared {
    std::vector<std::string> headerBlock;
    std::string signedMessage;
    bool sign = false;
};

ResultCode SmtpSession::prepareSteps(Prepared& prepared) {
    // Values that would put a line break into MAIL FROM or RCPT TO are refused
    // before anything is written.
    if (hasLineBreakOrNul(from) || hasLineBreakOrNul(envelopeFrom)) return rcSenderError;
    if (hasLineBreakOrNul(messageId)) return rcMessageError;
    for (const std::string& r : recipients) {
        if (hasLineBreakOrNul(r)) return rcRecipientError;
    }
    ResultCode rc = prepareMessage(*this, clientName, prepared.headerBlock);
    if (rc != rcOk) return rc;

    from = trimChars(true, true, "<> ", from);
    std::vector<std::string> kept;
    for (const std::string& r : recipients) {
        std::string t = trimChars(true, true, "<> ", r);
        if (!t.empty()) kept.push_back(std::move(t));
    }
    recipients = std::move(kept);
    if (from.empty()) return rcSenderError;
    if (recipients.empty()) return rcRecipientError;

    // A signed message is complete before the envelope: the signature covers
    // the body, and a message that cannot be signed is not sent at all.
    prepared.sign = dkim.enabled();
    if (prepared.sign) return signedStream(prepared.headerBlock, prepared.signedMessage);
    return rcOk;
}

ResultCode SmtpSession::sendSteps() {
    // A message joined to the last one has its envelope on the wire already.
    std::unique_ptr<Prepared> prepared = std::move(joined_);
    const bool envelopeSent = prepared != nullptr;
    if (!envelopeSent) {
        prepared = std::make_unique<Prepared>();
        const ResultCode rc = prepareSteps(*prepared);
        if (rc != rcOk) return rc;
    }

    if (aborted.load()) return rcAborted;
    // From MAIL FROM on, a stop that lets messages in flight arrive waits for
    // this transaction; before it, such a stop keeps the transaction from starting.
    {
        std::lock_guard<std::mutex> guard(transactionMutex_);
        if (noNewTransaction_) return rcAborted;
        inTransaction_ = true;
    }
    struct TransactionEnd {
        std::mutex& mutex;
        bool& flag;
        ~TransactionEnd() {
            std::lock_guard<std::mutex> guard(mutex);
            flag = false;
        }
    } transactionEnd{transactionMutex_, inTransaction_};
    const bool pipelining = !findCapability("PIPELINING").empty();
    ResultCode rc;
    if (envelopeSent) {
        rc = readPipelinedEnvelope();
    } else if (pipelining) {
        conn_->writeAll(pipelinedEnvelope(), timeout);  // a failed write shows as a failed reply read
        rc = readPipelinedEnvelope();
    } else {
        rc = envelopeStepByStep();
    }
    if (rc != rcOk) return rc;

    {
        DotStuffingSink sink(*conn_, timeout);
        if (prepared->sign) {
            rc = writeInPieces(prepared->signedMessage, sink, aborted);
        } else {
            rc = writePreparedMessage(*this, prepared->headerBlock, sink, &aborted);
        }
        if (rc != rcOk) return rc;  // no "." : the server drops the unfinished message
        // Only a message written whole may be ended: one whose text was cut
        // short never reached the server and is simply not sent.
        if (sink.failed()) {
            conn_->close();
            replyCode_ = 0;
            return rcMessageError;
        }
        if (beforeEndOfData && !beforeEndOfData()) {
            // The server is inside the message and would read a QUIT as
            // part of it: hanging up is what makes it drop the message.
            conn_->close();
            replyCode_ = 0;
            return rcAborted;
        }
        // The message's tail, its "." and what rides with them leave in one write.
        std::string& end = sink.rest();
        end += ".\r\n";
        // The next message's envelope rides with this one's end: its replies
        // follow the reply to the ".", so one wait serves both.
        if (pipelining && takeNextMessage && takeNextMessage()) {
            auto next = std::make_unique<Prepared>();
            if (guarded([&] { return prepareSteps(*next); }) == rcOk && !aborted.load()) {
                end += pipelinedEnvelope();
                joined_ = std::move(next);
            }
        }
        if (pipelining && !joined_ && quitWithLastMessage) {
            end += "QUIT\r\n";
            quitSent_ = true;
        }
        conn_->writeAll(end, timeout);  // a failed write shows as a failed reply read
    }
    return readReply() == 250 ? rcOk : rcMessageError;
}

namespace {

ResultCode recipientRefusal(int code) { return code == 550 ? rcNoSuchUser : rcRecipientError; }

}  // namespace

std::string SmtpSession::envelopeSender() const {
    return envelopeFrom.empty() ? extractEnvelopeAddress(from) : extractEnvelopeAddress(envelopeFrom);
}

ResultCode SmtpSession::envelopeStepByStep() {
    if (command("MAIL FROM:<" + envelopeSender() + ">") != 250) return rcSenderError;
    for (const std::string& r : recipients) {
        if (aborted.load()) return rcAborted;
        const int code = command("RCPT TO:<" + extractEnvelopeAddress(r) + ">");
        if (code != 250) return recipientRefusal(code);  // the first refusal ends the transaction
    }
    if (aborted.load()) return rcAborted;
    return command("DATA") == 354 ? rcOk : rcMessageError;
}

// With PIPELINING (RFC 2920) MAIL and every RCPT leave in one write and
// their replies are read in order, which saves a round trip per command. The
// first refusal decides the result and keeps its reply for the report, as
// without pipelining. DATA goes only after every recipient was accepted: a
// server may open the data after a refusal, and the accepted recipients
// would get an empty message. With one recipient DATA rides in the same
// write, since a server without an accepted recipient refuses it (RFC 2920);
// with several the client waits for the RCPT replies first. A reply that
// does not come ends the reading.
std::string SmtpSession::pipelinedEnvelope() const {
    std::string batch = "MAIL FROM:<" + envelopeSender() + ">\r\n";
    for (const std::string& r : recipients) batch += "RCPT TO:<" + extractEnvelopeAddress(r) + ">\r\n";
    if (recipients.size() == 1) batch += "DATA\r\n";
    return batch;
}

ResultCode SmtpSession::readPipelinedEnvelope() {
    const bool dataRides = recipients.size() == 1;
    ResultCode rc = rcOk;
    int refusedCode = 0;
    std::vector<std::string> refusedLines;
    std::string refusedText;
    auto keepRefusal = [&](ResultCode result) {
        rc = result;
        refusedCode = replyCode_;
        refusedLines = replyLines;
        refusedText = replyText;
    };
    auto finish = [&](ResultCode result, bool replyMissing) {
        if (rc == rcOk) return result;
        replyLines = std::move(refusedLines);
        replyText = std::move(refusedText);
        // After a missing reply the stream is out of step: never reuse it.
        replyCode_ = replyMissing ? 0 : refusedCode;
        return rc;
    };

    int code = readReply();
    if (code == 0) return rcSenderError;
    if (code != 250) keepRefusal(rcSenderError);
    for (size_t i = 0; i < recipients.size(); ++i) {
        code = readReply();
        if (code == 0) return finish(rcRecipientError, true);
        if (code != 250 && rc == rcOk) keepRefusal(recipientRefusal(code));
    }
    if (!dataRides) {
        if (rc != rcOk) return finish(rc, false);
        if (aborted.load()) return rcAborted;
        return command("DATA") == 354 ? rcOk : rcMessageError;
    }
    code = readReply();
    if (code == 0) return finish(rcMessageError, true);
    if (code != 354) return finish(rcMessageError, false);
    if (rc == rcOk) return rcOk;
    // A server that opened the data after a refusal: hang up without the
    // final ".", so that no message, not even an empty one, is completed.
    conn_->close();
    return finish(rc, true);
}

ResultCode SmtpSession::signedStream(const std::vector<std::string>& headerBlock, std::string& stream) {
    StringSink whole;
    const ResultCode rc = writePreparedMessage(*this, headerBlock, whole, &aborted);
    if (rc != rcOk) return rc;
    std::string signature;
    if (dkimSign(dkim, whole.bytes, signature) != rcOk) return rcDkimError;
    stream.reserve(signature.size() + 2 + whole.bytes.size());
    stream = std::move(signature);
    stream += "\r\n";
    stream += whole.bytes;
    return rcOk;
}

ResultCode SmtpSession::renderMessage(std::string& bytes) {
    bytes.clear();
    std::vector<std::string> headerBlock;
    const ResultCode rc = prepareMessage(*this, clientName, headerBlock);
    if (rc != rcOk) return rc;
    if (dkim.enabled()) return signedStream(headerBlock, bytes);
    StringSink whole;
    const ResultCode written = writePreparedMessage(*this, headerBlock, whole, &aborted);
    bytes = std::move(whole.bytes);
    return written;
}

ResultCode SmtpSession::send() {
    aborted.store(false);
    ResultCode rc = guarded([this] { return sendSteps(); });
    if (aborted.load()) rc = rcAborted;
    return rc;
}

ResultCode SmtpSession::close() {
    aborted.store(false);
    joined_.reset();
    ResultCode rc;
    if (!quitSent_ && !writeLine("QUIT")) {
        rc = rcDataError;
    } else {
        rc = readReply() == 221 ? rcOk : rcUnknown;
    }
    quitSent_ = false;
    conn_->close();
    if (aborted.load()) rc = rcAborted;
    return rc;
}

ResultCode SmtpSession::resetTransaction() {
    if (aborted.load()) return rcAborted;
    ResultCode rc = guarded([this] { return command("RSET") == 250 ? rcOk : rcBadReply; });
    if (aborted.load()) rc = rcAborted;
    return rc;
}

void SmtpSession::disconnect() {
    joined_.reset();
    quitSent_ = false;
    conn_->close();
}

ResultCode SmtpSession::probeSteps() {
    std::string all;
    for (size_t i = 0; i < recipients.size(); ++i) {
        if (i > 0) all += "\r\n";
        all += recipients[i];
    }
    const std::string recipient = trimChars(true, true, " \r\n", all);
    if (hasLineBreakOrNul(clientName) || hasLineBreakOrNul(heloName)) return rcBadReply;
    if (hasLineBreakOrNul(from)) return rcSenderError;
    if (hasLineBreakOrNul(recipient)) return rcRecipientError;

    ResultCode rc = connectStep();
    if (rc != rcOk) return rc;
    if (readReply() != 220) return rcBadReply;
    int code = ehlo();
    if ((code < 250 || code > 259) && helo() != rcOk) return rcBadReply;
    if (command("MAIL FROM:<" + from + ">") != 250) return rcSenderError;
    code = command("RCPT TO:<" + recipient + ">");
    if (code == 250) return rcOk;
    return code == 550 ? rcNoSuchUser : rcRecipientError;
}

ResultCode SmtpSession::probe() {
    const ResultCode rc = guarded([this] { return probeSteps(); });
    // Drop the connection: no DATA, no QUIT.
    conn_->abort();
    conn_->close();
    return rc;
}

}  // namespace tarnwick
