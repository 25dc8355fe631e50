#include "support/faulty_smtp_server.h"
#include "support/test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

#include "support/test_ca.h"

namespace testsupport {

namespace {

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

std::string bracketed(const std::string& line) {
    const size_t lt = line.find('<');
    const size_t gt = line.rfind('>');
    if (lt == std::string::npos || gt == std::string::npos || gt < lt) return {};
    return line.substr(lt + 1, gt - lt - 1);
}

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

// One accepted connection, plain or (after STARTTLS) under TLS.
struct FaultySmtpServer::Peer {
    int fd = -1;
    SSL* ssl = nullptr;
    std::string in;

    ~Peer() {
        if (ssl != nullptr) SSL_free(ssl);
        ERR_clear_error();
    }
    bool send(const std::string& bytes) {
        if (ssl != nullptr) {
            const bool ok = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) ==
                            static_cast<int>(bytes.size());
            ERR_clear_error();
            return ok;
        }
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    bool fill() {
        char chunk[16384];
        int n;
        if (ssl != nullptr) {
            n = SSL_read(ssl, chunk, sizeof chunk);
            ERR_clear_error();
        } else {
            n = static_cast<int>(::recv(fd, chunk, sizeof chunk, 0));
        }
        if (n <= 0) return false;
        in.append(chunk, static_cast<size_t>(n));
        return true;
    }
    // One line without its CR LF; `raw` gets it with the line end as it came.
    bool readLine(std::string& line, std::string* raw = nullptr) {
        for (;;) {
            const size_t lf = in.find('\n');
            if (lf != std::string::npos) {
                if (raw != nullptr) raw->assign(in, 0, lf + 1);
                line.assign(in, 0, lf);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                in.erase(0, lf + 1);
                return true;
            }
            if (!fill()) return false;
        }
    }
};

FaultySmtpServer::FaultySmtpServer(Step step, Fault fault) : step_(step), fault_(fault) {
    ::signal(SIGPIPE, SIG_IGN);
    const TestCa& ca = TestCa::instance();
    tls_ = SSL_CTX_new(TLS_server_method());
    if (tls_ == nullptr || SSL_CTX_use_certificate_file(tls_, ca.localCertFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_, ca.localKeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("faulty SMTP server: certificate");
    listenFd_ = testsupport::listenTcp("127.0.0.1", 0, port_);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

FaultySmtpServer::~FaultySmtpServer() {
    stop_.store(true);
    acceptThread_.join();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : sessions_) t.join();
    ::close(listenFd_);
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

bool FaultySmtpServer::waitAllClosed(int waitMs) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (openFds_.empty()) return true;
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void FaultySmtpServer::acceptLoop() {
    while (!stop_.load()) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        connections_.fetch_add(1);
        std::lock_guard<std::mutex> guard(mutex_);
        openFds_.push_back(fd);
        sessions_.emplace_back([this, fd] { serve(fd); });
    }
}

bool FaultySmtpServer::answer(Peer& peer, Step step, const std::string& normal) {
    if (step != step_ || fault_ == Fault::None) return peer.send(normal + "\r\n");
    switch (fault_) {
        case Fault::Close:
            return false;
        case Fault::Stall:
            // Whatever the client still sends is read and dropped; the
            // conversation ends when it hangs up.
            while (!stop_.load() && peer.fill()) peer.in.clear();
            return false;
        case Fault::Temporary:
            return peer.send("451 4.3.0 fault injected\r\n");
        case Fault::Permanent:
            return peer.send("554 5.3.0 fault injected\r\n");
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
    Peer peer;
    peer.fd = fd;
    std::string line;
    bool open = answer(peer, Step::Greeting, "220 faulty.test ESMTP");
    bool ehloSeen = false;
    while (open && !stop_.load() && peer.readLine(line)) {
        const std::string verb = upper(line.substr(0, 4));
        if (verb == "EHLO") {
            std::string reply = "250-faulty.test\r\n";
            if (peer.ssl == nullptr) reply += "250-STARTTLS\r\n";
            reply += "250 AUTH LOGIN";
            // Only the first EHLO of a connection is the faulty step.
            open = ehloSeen ? peer.send(reply + "\r\n") : answer(peer, Step::Ehlo, reply);
            ehloSeen = true;
        } else if (verb == "HELO") {
            open = peer.send("250 faulty.test\r\n");
        } else if (upper(line) == "STARTTLS" && peer.ssl == nullptr) {
            const bool faulty = step_ == Step::StartTls && fault_ != Fault::None;
            open = answer(peer, Step::StartTls, "220 go ahead");
            if (open && !faulty) {
                peer.in.clear();
                peer.ssl = SSL_new(tls_);
                SSL_set_fd(peer.ssl, fd);
                open = SSL_accept(peer.ssl) == 1;
                ERR_clear_error();
                if (!open) {
                    SSL_free(peer.ssl);
                    peer.ssl = nullptr;
                }
            }
        } else if (upper(line) == "AUTH LOGIN") {
            std::string user, password;
            open = peer.send("334 VXNlcm5hbWU6\r\n") && peer.readLine(user) &&
                   peer.send("334 UGFzc3dvcmQ6\r\n") && peer.readLine(password) &&
                   answer(peer, Step::Auth, "235 2.7.0 authenticated");
        } else if (verb == "MAIL") {
            open = answer(peer, Step::Mail, "250 2.1.0 ok");
        } else if (verb == "RCPT") {
            {
                std::lock_guard<std::mutex> guard(mutex_);
                recipients_.push_back(bracketed(line));
            }
            open = answer(peer, Step::Rcpt, "250 2.1.5 ok");
        } else if (verb == "DATA") {
            const bool faulty = step_ == Step::Data && fault_ != Fault::None;
            open = answer(peer, Step::Data, "354 go ahead");
            if (!open || faulty) continue;
            std::string raw, rawLine;
            bool ended = false;
            while (peer.readLine(line, &rawLine)) {
                if (line == ".") {
                    ended = true;
                    break;
                }
                raw += rawLine;
            }
            if (!ended) break;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                raw_.push_back(std::move(raw));
            }
            const bool taken = step_ != Step::EndOfData || fault_ == Fault::None;
            open = answer(peer, Step::EndOfData, "250 2.0.0 queued");
            if (taken) messages_.fetch_add(1);
        } else if (verb == "QUIT") {
            answer(peer, Step::Quit, "221 2.0.0 bye");
            break;
        } else if (verb == "RSET" || verb == "NOOP") {
            open = peer.send("250 2.0.0 ok\r\n");
        } else {
            open = peer.send("500 5.5.2 unknown command\r\n");
        }
    }
    if (peer.ssl != nullptr) {
        SSL_shutdown(peer.ssl);
        ERR_clear_error();
    }
    std::lock_guard<std::mutex> guard(mutex_);
    openFds_.erase(std::find(openFds_.begin(), openFds_.end(), fd));
    ::close(fd);
}

}  // namespace testsupport
