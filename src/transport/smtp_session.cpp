#include "transport/smtp_session.h"

#include <netdb.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <exception>

#include "transport/address_helpers.h"
#include "transport/connection.h"
#include "transport/result_codes.h"

// The conversation, in its only legal order:
//
//   connect [TLS at once when UseSSL] -> greeting 220
//   -> EHLO (250..259; else HELO and stop there: no AUTH, and 4 when STARTTLS was wanted)
//   -> [STARTTLS 220 -> TLS handshake -> EHLO again, capabilities re-read;
//       wanted but not offered or refused: 4, nothing more is written]
//   -> [AUTH CRAM-MD5 334/235, or AUTH LOGIN 334/334/235]          (Open)
//   -> [message built and DKIM-signed when signing is set; 19 when it cannot be]
//   -> MAIL FROM 250 -> RCPT TO 250 (each) -> DATA 354 -> message -> "." 250   (Send)
//   -> QUIT 221                                                    (Close)
//
// Every step answers with its own result code, so the reason of a failure is
// visible where it happens. Nothing is written after Abort: each step checks
// `Aborted` first.

namespace tarnwick {

namespace {

// The steps of one operation; whatever they throw (memory, a library) is
// the unknown result, since the transport reports codes and never throws.
template <typename Steps>
int Guarded(Steps steps) {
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
bool Base64Decode(std::string_view in, std::string& out) {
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

std::string HmacMd5Hex(std::string_view key, std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &len) == nullptr) {
        return {};
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0xf]);
    }
    return out;
}

// The message goes through this sink: every line that begins with "." gets a
// second one, and any line end reaches the wire as CR LF.
class DotStuffingSink : public LineSink {
public:
    DotStuffingSink(Connection& conn, int timeoutMs) : conn_(conn), timeoutMs_(timeoutMs) {}

    bool write(std::string_view bytes) override {
        out_.clear();
        out_.reserve(bytes.size() + 16);
        for (char c : bytes) {
            if (pendingCr_) {
                pendingCr_ = false;
                if (c == '\n') continue;  // second half of a CR LF already written
            }
            if (c == '\r' || c == '\n') {
                out_ += "\r\n";
                atLineStart_ = true;
                pendingCr_ = (c == '\r');
                continue;
            }
            if (atLineStart_ && c == '.') out_.push_back('.');
            atLineStart_ = false;
            out_.push_back(c);
        }
        return conn_.writeAll(out_, timeoutMs_) == Connection::Status::Ok;
    }

private:
    Connection& conn_;
    int timeoutMs_;
    std::string out_;
    bool atLineStart_ = true;
    bool pendingCr_ = false;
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
// the writer's own batches; 9 when a write fails, 16 when aborted.
int WriteInPieces(std::string_view stream, LineSink& sink, const std::atomic<bool>& aborted) {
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

bool IsHostNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// A name worth putting into EHLO: host-name characters, a dot inside, and
// not one of the local names that say nothing about the sender.
bool IsUsableFqdn(std::string_view name) {
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.') return false;
    if (name.find('.') == std::string_view::npos) return false;
    for (char c : name) {
        if (!IsHostNameChar(c)) return false;
    }
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower != "localhost.localdomain" && lower.rfind("localhost.", 0) != 0 &&
           lower.find(".localdomain") == std::string::npos;
}

}  // namespace

std::string LocalFqdn() {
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
        return IsUsableFqdn(name) ? name : std::string();
    }();
    return fqdn;
}

std::string DefaultHeloName(std::string_view fqdn, std::string_view from) {
    if (IsUsableFqdn(fqdn)) return std::string(fqdn);
    const std::string address = ExtractEnvelopeAddress(from);
    const size_t at = address.rfind('@');
    if (at != std::string::npos) {
        const std::string domain = address.substr(at + 1);
        if (IsUsableFqdn(domain)) return domain;
    }
    bool plain = !fqdn.empty();
    for (char c : fqdn) plain = plain && IsHostNameChar(c);
    return plain ? std::string(fqdn) : std::string("localhost");
}

std::string SmtpSession::EffectiveHeloName() const {
    return HeloName.empty() ? DefaultHeloName(LocalFqdn(), From) : HeloName;
}

SmtpSession::SmtpSession() : conn_(std::make_unique<Connection>()), pop3_(std::make_unique<Pop3Session>()) {}

SmtpSession::~SmtpSession() = default;

bool SmtpSession::IsConnected() const { return conn_->isOpen(); }

void SmtpSession::Abort() {
    Aborted.store(true);
    conn_->abort();
}

std::string SmtpSession::FindCapability(std::string_view keyword) const {
    return FindCapabilityLine(Capabilities, keyword);
}

bool SmtpSession::WriteLine(std::string_view line) {
    return conn_->writeLine(line, Timeout) == Connection::Status::Ok;
}

int SmtpSession::ReadReply() {
    if (Aborted.load()) {
        replyCode_ = 0;
        return 0;
    }
    ReplyLines.clear();
    ReplyText.clear();
    bool failed = false;
    std::string line;
    for (;;) {
        if (conn_->readLine(line, Timeout) != Connection::Status::Ok) {
            failed = true;
            line.clear();
        }
        ReplyText += line;
        ReplyLines.push_back(line);
        if (failed || line.find('-') != 3) break;
        if (ReplyLines.size() >= kMaxReplyLines || ReplyText.size() > kMaxReplyBytes) {
            failed = true;
            break;
        }
    }
    // An incomplete reply is never taken for an answer: the next reply would be
    // read out of step with the commands.
    const std::string& first = ReplyLines.front();
    if (failed || first.size() < 3 || !std::isdigit(static_cast<unsigned char>(first[0])) ||
        !std::isdigit(static_cast<unsigned char>(first[1])) || !std::isdigit(static_cast<unsigned char>(first[2]))) {
        replyCode_ = 0;
    } else {
        replyCode_ = (first[0] - '0') * 100 + (first[1] - '0') * 10 + (first[2] - '0');
    }
    return replyCode_;
}

int SmtpSession::Command(std::string_view line) {
    WriteLine(line);  // a failed write shows as a failed reply read
    return ReadReply();
}

int SmtpSession::ConnectStep() {
    conn_->close();
    if (Aborted.load()) return rcConnectError;
    if (conn_->connect(Host, Port, Timeout) != Connection::Status::Ok) return rcConnectError;
    if (UseSSL && conn_->startTls(Host, Timeout) != Connection::Status::Ok) return rcSslError;
    return rcOk;
}

int SmtpSession::Ehlo() { return Command("EHLO " + EffectiveHeloName()); }

int SmtpSession::Helo() {
    int code = Command("HELO " + EffectiveHeloName());
    return (code >= 250 && code <= 259) ? rcOk : rcBadReply;
}

void SmtpSession::RebuildCapabilities() {
    Capabilities.clear();
    for (size_t i = 1; i < ReplyLines.size(); ++i) {
        Capabilities.push_back(ReplyLines[i].size() > 4 ? ReplyLines[i].substr(4) : std::string());
    }
}

int SmtpSession::StartTls() {
    if (Command("STARTTLS") != 220) return rcStartTlsError;
    if (conn_->startTls(Host, Timeout) != Connection::Status::Ok) return rcStartTlsError;
    // What the server said before TLS cannot be trusted; only the new EHLO counts.
    Capabilities.clear();
    int code = Ehlo();
    if (code < 250 || code > 259) return rcBadReply;
    RebuildCapabilities();
    return rcOk;
}

int SmtpSession::AuthCramMd5() {
    if (Command("AUTH CRAM-MD5") != 334) return rcAuthError;
    std::string challenge;
    if (!Base64Decode(ReplyText.size() > 4 ? std::string_view(ReplyText).substr(4) : std::string_view(), challenge)) {
        Command("*");  // cancel the exchange (RFC 4954) so the next command is read as a command
        return rcAuthError;
    }
    const std::string digest = HmacMd5Hex(Password, challenge);
    if (digest.empty()) {
        Command("*");
        return rcAuthError;
    }
    return Command(Base64Encode(Login + " " + digest)) == 235 ? rcOk : rcAuthError;
}

int SmtpSession::AuthLogin() {
    if (Command("AUTH LOGIN") != 334) return rcAuthError;
    if (Command(Base64Encode(Login)) != 334) return rcAuthError;
    return Command(Base64Encode(Password)) == 235 ? rcOk : rcAuthError;
}

int SmtpSession::Authenticate() {
    std::string line = FindCapability("AUTH ");
    if (line.empty()) line = FindCapability("AUTH=");
    if (line.empty()) return rcOk;
    line = AsciiUpper(line);
    int result = rcOk;
    if (line.find("CRAM-MD5") != std::string::npos) {
        result = AuthCramMd5();
        Authenticated = (result == rcOk);
    }
    if (line.find("LOGIN") != std::string::npos && !Authenticated) {
        result = AuthLogin();
        Authenticated = (result == rcOk);
    }
    return result;
}

// Login before sending: the same host, user and security settings, then the
// mailbox status. Abort does not reach it; it runs to its end.
int SmtpSession::Pop3Login() {
    pop3_->Host = Host;
    pop3_->Port = POP3Port != 0 ? POP3Port : (UseSSL ? kPop3sPort : kPop3Port);
    pop3_->Timeout = Timeout;
    pop3_->UseSSL = UseSSL;
    pop3_->UseStartTLS = UseStartTLS;
    pop3_->UserName = Login;
    pop3_->Password = Password;
    int rc = pop3_->Logon();
    if (rc == rcOk) rc = pop3_->Stat();
    return rc;
}

void SmtpSession::Pop3Logout() { pop3_->Logout(); }  // its result is not used

int SmtpSession::OpenSteps(bool& pop3Active) {
    int rc = ConnectStep();
    if (rc == rcOk && ReadReply() != 220) rc = rcBadReply;
    if (pop3Active) {
        pop3Active = false;
        Pop3Logout();
    }
    if (rc != rcOk) return rc;

    int code = Ehlo();
    if (code < 250 || code > 259) {
        // HELO knows no STARTTLS: with TLS required the session ends here.
        if (!UseSSL && UseStartTLS) return rcStartTlsError;
        return Helo();  // after HELO: no AUTH
    }
    RebuildCapabilities();

    if (!UseSSL && UseStartTLS) {
        // STARTTLS that was asked for is required: a server (or anyone on the
        // path) that hides the capability must not get AUTH or mail in clear.
        if (FindCapability("STARTTLS").empty()) return rcStartTlsError;
        rc = StartTls();
        if (rc != rcOk) return rc;
    }
    if (!Login.empty() && !Password.empty()) return Authenticate();
    return rcOk;
}

int SmtpSession::Open() {
    Aborted.store(false);
    Capabilities.clear();
    Authenticated = false;
    // The names go into EHLO/HELO and a header: a line break in one would
    // smuggle a command.
    if (HasLineBreakOrNul(ClientName) || HasLineBreakOrNul(HeloName)) return rcBadReply;

    bool pop3Active = false;
    if (POP3AuthBeforeSMTP) {
        int rc = Pop3Login();
        if (rc != rcOk) return rc;
        pop3Active = true;
    }

    int rc = Guarded([&] { return OpenSteps(pop3Active); });
    if (pop3Active) Pop3Logout();
    if (rc != rcOk) conn_->close();
    if (Aborted.load()) rc = rcAborted;
    return rc;
}

int SmtpSession::SendSteps() {
    // Values that would put a line break into MAIL FROM or RCPT TO are refused
    // before anything is written.
    if (HasLineBreakOrNul(From)) return rcSenderError;
    for (const std::string& r : Recipients) {
        if (HasLineBreakOrNul(r)) return rcRecipientError;
    }
    std::vector<std::string> headerBlock;
    int rc = PrepareMessage(*this, ClientName, headerBlock);
    if (rc != rcOk) return rc;

    From = TrimChars(true, true, "<> ", From);
    std::vector<std::string> kept;
    for (const std::string& r : Recipients) {
        std::string t = TrimChars(true, true, "<> ", r);
        if (!t.empty()) kept.push_back(std::move(t));
    }
    Recipients = std::move(kept);
    if (From.empty()) return rcSenderError;
    if (Recipients.empty()) return rcRecipientError;

    // A signed message is complete before the envelope: the signature covers
    // the body, and a message that cannot be signed is not sent at all.
    std::string signedStream;
    const bool sign = Dkim.Enabled();
    if (sign) {
        rc = SignedStream(headerBlock, signedStream);
        if (rc != rcOk) return rc;
    }

    if (Aborted.load()) return rcAborted;
    if (Command("MAIL FROM:<" + ExtractEnvelopeAddress(From) + ">") != 250) return rcSenderError;
    for (const std::string& r : Recipients) {
        if (Aborted.load()) return rcAborted;
        int code = Command("RCPT TO:<" + ExtractEnvelopeAddress(r) + ">");
        if (code == 550) return rcNoSuchUser;
        if (code != 250) return rcRecipientError;  // the first refusal ends the transaction
    }
    if (Aborted.load()) return rcAborted;
    if (Command("DATA") != 354) return rcMessageError;

    // The stream is many small writes (one per header or base64 line): let them
    // leave as full packets, and send the rest with the final "." line.
    struct Cork {
        Connection& conn;
        explicit Cork(Connection& c) : conn(c) { conn.setCork(true); }
        ~Cork() { conn.setCork(false); }
    };
    {
        Cork cork(*conn_);
        DotStuffingSink sink(*conn_, Timeout);
        if (sign) {
            rc = WriteInPieces(signedStream, sink, Aborted);
        } else {
            rc = WritePreparedMessage(*this, headerBlock, sink, &Aborted);
        }
        if (rc != rcOk) return rc;  // no "." : the server drops the unfinished message
        WriteLine(".");
    }
    return ReadReply() == 250 ? rcOk : rcMessageError;
}

int SmtpSession::SignedStream(const std::vector<std::string>& headerBlock, std::string& stream) {
    StringSink whole;
    const int rc = WritePreparedMessage(*this, headerBlock, whole, &Aborted);
    if (rc != rcOk) return rc;
    std::string signature;
    if (DkimSign(Dkim, whole.bytes, signature) != rcOk) return rcDkimError;
    stream.reserve(signature.size() + 2 + whole.bytes.size());
    stream = std::move(signature);
    stream += "\r\n";
    stream += whole.bytes;
    return rcOk;
}

int SmtpSession::Send() {
    Aborted.store(false);
    int rc = Guarded([this] { return SendSteps(); });
    if (Aborted.load()) rc = rcAborted;
    return rc;
}

int SmtpSession::Close() {
    Aborted.store(false);
    int rc;
    if (!WriteLine("QUIT")) {
        rc = rcDataError;
    } else {
        rc = ReadReply() == 221 ? rcOk : rcUnknown;
    }
    conn_->close();
    if (Aborted.load()) rc = rcAborted;
    return rc;
}

int SmtpSession::resetTransaction() {
    if (Aborted.load()) return rcAborted;
    int rc = Guarded([this] { return Command("RSET") == 250 ? rcOk : rcBadReply; });
    if (Aborted.load()) rc = rcAborted;
    return rc;
}

void SmtpSession::disconnect() { conn_->close(); }

int SmtpSession::ProbeSteps() {
    std::string all;
    for (size_t i = 0; i < Recipients.size(); ++i) {
        if (i > 0) all += "\r\n";
        all += Recipients[i];
    }
    const std::string recipient = TrimChars(true, true, " \r\n", all);
    if (HasLineBreakOrNul(ClientName) || HasLineBreakOrNul(HeloName)) return rcBadReply;
    if (HasLineBreakOrNul(From)) return rcSenderError;
    if (HasLineBreakOrNul(recipient)) return rcRecipientError;

    int rc = ConnectStep();
    if (rc != rcOk) return rc;
    if (ReadReply() != 220) return rcBadReply;
    int code = Ehlo();
    if ((code < 250 || code > 259) && Helo() != rcOk) return rcBadReply;
    if (Command("MAIL FROM:<" + From + ">") != 250) return rcSenderError;
    code = Command("RCPT TO:<" + recipient + ">");
    if (code == 250) return rcOk;
    return code == 550 ? rcNoSuchUser : rcRecipientError;
}

int SmtpSession::Probe() {
    const int rc = Guarded([this] { return ProbeSteps(); });
    // Drop the connection: no DATA, no QUIT.
    conn_->abort();
    conn_->close();
    return rc;
}

}  // namespace tarnwick
