#include "support/faulty_smtp_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <stdexcept>

#include "support/test_ca.h"

namespace testsupport {

namespace {

// Drops one leading dot per line: "..a" becomes ".a". A last line without CR LF gets one; pos then
// passes the end and the loop stops.
std::string unstuffed(const std::string& raw) {
    std::string out;
    size_t pos = 0;
    while (pos < raw.size()) {
        size_t end = raw.find("\r\n", pos);
        if (end == std::string::npos) end = raw.size();
        const size_t from = raw.compare(pos, 1, ".") == 0 ? pos + 1 : pos;
        out.append(raw, from, end - from);
        out += "\r\n";
        pos = end + 2;
    }
    return out;
}

}  // namespace

FaultySmtpServer::FaultySmtpServer(Step step, Fault fault) : step_(step), fault_(fault) {
    const TestCa& ca = TestCa::instance();
    tls_ = SSL_CTX_new(TLS_server_method());
    // The context is complete before core_ starts, so a connection never meets a half-built one,
    // and a bad certificate fails the test at construction.
    if (tls_ == nullptr || SSL_CTX_use_certificate_file(tls_, ca.localCertFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_, ca.localKeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("faulty SMTP server: certificate");
    core_.start([this](int fd, int) { serve(fd); });
}

FaultySmtpServer::~FaultySmtpServer() {
    // Connections use tls_ for STARTTLS, so the server is stopped before the context is freed.
    core_.stop();
    SSL_CTX_free(tls_);
}

std::vector<std::string> FaultySmtpServer::recipients() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return recipients_;
}

std::vector<std::string> FaultySmtpServer::rawMessages() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return raw_;
}

std::vector<std::string> FaultySmtpServer::messageData() const {
    std::vector<std::string> out;
    for (const std::string& raw : rawMessages()) out.push_back(unstuffed(raw));
    return out;
}

bool FaultySmtpServer::answer(LinePeer& peer, Step step, const std::string& normal) {
    if (step != step_ || fault_ == Fault::None) return peer.send(normal + "\r\n");
    switch (fault_) {
        case Fault::Close:
            return false;
        case Fault::Stall:
            // Whatever the client still sends is read and dropped; the
            // conversation ends when it hangs up.
            while (!core_.stopping() && peer.fill()) peer.in.clear();
            return false;
        case Fault::Temporary:
            return peer.send("451 4.3.0 fault injected\r\n");
        case Fault::Permanent:
            return peer.send(permanentReply_ + "\r\n");
        case Fault::Garbage:
            return peer.send(std::string("\x16\x03\x01 no reply here \x00\xff\x7f", 20) + "\r\n");
        case Fault::LongLine:
            return peer.send(normal.substr(0, 4) + std::string(64 * 1024, 'x') + "\r\n");
        case Fault::None:
            break;
    }
    return false;
}

void FaultySmtpServer::serve(int fd) {
    LinePeer peer(fd);
    std::string line;
    bool open = answer(peer, Step::Greeting, "220 faulty.test ESMTP");
    bool ehloSeen = false;
    while (open && !core_.stopping() && peer.readLine(line)) {
        const std::string verb = upperCase(line.substr(0, 4));
        if (verb == "EHLO") {
            std::string reply = "250-faulty.test\r\n";
            // Offered only while the connection is still plain; the EHLO that follows the
            // handshake no longer lists it.
            if (!peer.secure()) reply += "250-STARTTLS\r\n";
            reply += "250 AUTH LOGIN";
            // Only the first EHLO of a connection is the faulty step.
            open = ehloSeen ? peer.send(reply + "\r\n") : answer(peer, Step::Ehlo, reply);
            ehloSeen = true;
        } else if (verb == "HELO") {
            open = peer.send("250 faulty.test\r\n");
        } else if (upperCase(line) == "STARTTLS" && !peer.secure()) {
            // An injected reply also leaves `open` true, so the fault has to be remembered: the
            // handshake starts only after a real 220.
            const bool faulty = step_ == Step::StartTls && fault_ != Fault::None;
            open = answer(peer, Step::StartTls, "220 go ahead");
            if (open && !faulty) open = peer.startTls(tls_);
        } else if (upperCase(line) == "AUTH LOGIN") {
            std::string user, password;
            // User and password are read but not compared with anything. The && chain stops at the
            // first failed send or read, which ends the conversation.
            open = peer.send("334 VXNlcm5hbWU6\r\n") && peer.readLine(user) &&
                   peer.send("334 UGFzc3dvcmQ6\r\n") && peer.readLine(password) &&
                   answer(peer, Step::Auth, "235 2.7.0 authenticated");
        } else if (verb == "MAIL") {
            open = answer(peer, Step::Mail, "250 2.1.0 ok");
        } else if (verb == "RCPT") {
            {
                std::lock_guard<std::mutex> guard(mutex_);
                // Recorded before the reply, so recipients() also lists addresses that the fault
                // then refuses.
                recipients_.push_back(bracketed(line));
            }
            open = answer(peer, Step::Rcpt, "250 2.1.5 ok");
        } else if (verb == "DATA") {
            const bool faulty = step_ == Step::Data && fault_ != Fault::None;
            open = answer(peer, Step::Data, "354 go ahead");
            // With a fault at DATA no message is read: either the loop ends, or the next line is
            // taken as a command.
            if (!open || faulty) continue;
            std::string raw, rawLine;
            bool ended = false;
            while (peer.readLine(line, &rawLine)) {
                if (line == ".") {
                    ended = true;
                    break;
                }
                // The raw line is kept, stuffing dot included, for rawMessages() to show what the
                // client really sent.
                raw += rawLine;
            }
            // The client went away before the final ".", so the partial message is not stored.
            if (!ended) break;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                raw_.push_back(std::move(raw));
            }
            // With a fault at this step the message is already in rawMessages() but is not counted
            // in messages_, so a test can tell received from accepted.
            const bool taken = step_ != Step::EndOfData || fault_ == Fault::None;
            open = answer(peer, Step::EndOfData, "250 2.0.0 queued");
            if (taken) messages_.fetch_add(1);
        } else if (verb == "QUIT") {
            // The result does not matter, as the connection ends here with or without the fault.
            answer(peer, Step::Quit, "221 2.0.0 bye");
            break;
        } else if (verb == "RSET" || verb == "NOOP") {
            open = peer.send("250 2.0.0 ok\r\n");
        } else {
            open = peer.send("500 5.5.2 unknown command\r\n");
        }
    }
    peer.endTls();
}

}  // namespace testsupport
