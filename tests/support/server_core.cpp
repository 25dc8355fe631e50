/*
 * Provides buffered line reading and writing over a socket, in plain text or TLS, and a server
 * that runs each accepted connection on its own thread. LinePeer switches to TLS once startTls()
 * succeeds, and it never closes the descriptor, which stays with its user. ConnectionServer lists
 * a descriptor in openFds_ while its conversation runs; stop() and waitAllClosed() rely on that
 * list, which mutex_ guards.
 */
#include "support/server_core.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "support/test_support.h"

namespace testsupport {

LinePeer::~LinePeer() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    ERR_clear_error();
}

bool LinePeer::pending() const { return ssl_ != nullptr && SSL_pending(ssl_) > 0; }

bool LinePeer::send(const std::string& bytes) {
    if (ssl_ != nullptr) {
        const bool ok = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
        ERR_clear_error();
        return ok;
    }
    size_t done = 0;
    // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a lost client
    // into a false result; SSL_write has no such flag and relies on SIGPIPE being ignored.
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool LinePeer::fill() {
    char chunk[16384];
    int n;
    if (ssl_ != nullptr) {
        n = SSL_read(ssl_, chunk, sizeof chunk);
        ERR_clear_error();
    } else {
        n = static_cast<int>(::recv(fd_, chunk, sizeof chunk, 0));
    }
    if (n <= 0) return false;
    in.append(chunk, static_cast<size_t>(n));
    return true;
}

bool LinePeer::readLine(std::string& line, std::string* raw) {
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

bool LinePeer::startTls(SSL_CTX* context) {
    // Plaintext that arrived before the handshake must not be read later as if it had come through
    // TLS.
    in.clear();
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd_);
    const bool ok = SSL_accept(ssl) == 1;
    ERR_clear_error();
    if (ok) {
        ssl_ = ssl;
    } else {
        SSL_free(ssl);
    }
    return ok;
}

// Sends the close notice without waiting for the client's; the SSL object lives on until the
// destructor.
void LinePeer::endTls() {
    if (ssl_ == nullptr) return;
    SSL_shutdown(ssl_);
    ERR_clear_error();
}

ConnectionServer::ConnectionServer(const std::string& host, uint16_t port) {
    ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up ends its conversation, not the process
    listenFd_ = listenTcp(host, port, port_);
}

void ConnectionServer::start(Serve serve) {
    serve_ = std::move(serve);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

// The accept thread is joined first, so no session can be added afterwards. The lock is released
// before the sessions are joined, because each one needs it to remove its descriptor.
void ConnectionServer::stop() {
    if (stop_.exchange(true)) return;
    if (acceptThread_.joinable()) acceptThread_.join();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : sessions_) t.join();
    ::close(listenFd_);
}

bool ConnectionServer::waitAllClosed(int waitMs) const {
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

void ConnectionServer::acceptLoop() {
    while (!stop_.load()) {
        pollfd p{listenFd_, POLLIN, 0};
        // The 50 ms limit is what lets the loop see stop_ when nobody connects.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int connection = connections_.fetch_add(1) + 1;
        std::lock_guard<std::mutex> guard(mutex_);
        // Listed before the thread starts, so the session is sure to find its entry when it ends.
        // Connections are numbered from 1.
        openFds_.push_back(fd);
        sessions_.emplace_back([this, fd, connection] {
            serve_(fd, connection);
            std::lock_guard<std::mutex> guard(mutex_);
            openFds_.erase(std::find(openFds_.begin(), openFds_.end(), fd));
            ::close(fd);
        });
    }
}

std::string upperCase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

std::string bracketed(const std::string& line) {
    const size_t lt = line.find('<');
    const size_t gt = line.rfind('>');
    if (lt == std::string::npos || gt == std::string::npos || gt < lt) return {};
    return line.substr(lt + 1, gt - lt - 1);
}

}  // namespace testsupport
