#include "transport/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "transport/address_helpers.h"

namespace tarnwick {

namespace {

using Clock = std::chrono::steady_clock;

std::mutex& extraCaMutex() {
    static std::mutex m;
    return m;
}
std::string& extraCaPath() {
    static std::string path;
    return path;
}

// One client context per extra-CA setting, shared by every connection: loading the
// system's trust store for each message would cost more than the handshake itself.
struct SharedContext {
    // Guards both fields below. caFile is the setting ctx was built with; a different current
    // setting triggers a rebuild.
    std::mutex mutex;
    SSL_CTX* ctx = nullptr;
    std::string caFile;
};

SharedContext& sharedContext() {
    static SharedContext shared;
    return shared;
}

// The session cache of a handshake under way, reached from OpenSSL's callback.
int cacheIndex() {
    // The slot number is registered once per process; startTls() stores the cache pointer under it
    // and keepNewSession() reads it back.
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// A session the server gave (during the handshake, or in TLS 1.3 with the
// first reply read after it) goes to the connection's cache, if it has one.
int keepNewSession(SSL* ssl, SSL_SESSION* session) {
    auto* cache = static_cast<TlsSessionCache*>(SSL_get_ex_data(ssl, cacheIndex()));
    // Returning 0 tells OpenSSL that no reference was taken, so it releases the session itself.
    if (cache == nullptr || SSL_get_verify_result(ssl) != X509_V_OK) return 0;
    cache->keep(session);
    return 1;  // the cache owns the reference now
}

// Returns a context with one reference owned by the caller, or nullptr.
SSL_CTX* acquireClientContext() {
    std::string caFile;
    {
        // The path is copied under its own lock, which is released before the context lock is
        // taken, so the two are never held together.
        std::lock_guard<std::mutex> lock(extraCaMutex());
        caFile = extraCaPath();
    }
    SharedContext& shared = sharedContext();
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (shared.ctx == nullptr || shared.caFile != caFile) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        if (ctx == nullptr) return nullptr;
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_default_verify_paths(ctx);
        // The extra file adds to the system's trust store. If it can't be loaded, the previous
        // context and its caFile stay in place, so the next call sees the mismatch and tries
        // again.
        if (!caFile.empty() && SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) != 1) {
            SSL_CTX_free(ctx);
            ERR_clear_error();
            return nullptr;
        }
        // Lets a write report success after part of the data; writeAll() then advances by the
        // count written.
        SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE);
        // Sessions are kept per server by the connections' caches, not here.
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(ctx, keepNewSession);
        // This drops only the shared reference. Connections still using the old context hold their
        // own through their SSL object.
        if (shared.ctx != nullptr) SSL_CTX_free(shared.ctx);
        shared.ctx = ctx;
        shared.caFile = caFile;
    }
    // Taken while the lock is held, so another thread can't replace and free the context before
    // the caller has its reference.
    SSL_CTX_up_ref(shared.ctx);
    return shared.ctx;
}

int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, because poll() takes a negative timeout as "wait forever". A passed deadline
    // gives 0, which still polls once without waiting.
    if (left <= 0) return 0;
    return left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

bool isIpAddress(const std::string& host) {
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

struct Connection::Impl {
    std::mutex fdMutex;  // guards fd against abort() from another thread
    int fd = -1;
    int wakeFd = -1;     // eventfd: abort() makes it readable so a poll wakes at once
    std::atomic<bool> aborted{false};
    SSL* ssl = nullptr;
    std::shared_ptr<TlsSessionCache> sessionCache;
    bool resumed = false;
    std::string buffer;  // bytes received but not yet returned as lines
    bool dropLeadingLf = false;  // the last line ended at a CR: a following LF belongs to it

    // Waits until fd is ready for `events`, the deadline passes or abort() is called.
    Status wait(short events, Clock::time_point deadline) {
        for (;;) {
            if (aborted.load()) return Status::Aborted;
            pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
            int rc = ::poll(fds, 2, remainingMs(deadline));
            if (aborted.load()) return Status::Aborted;
            if (rc < 0) {
                if (errno == EINTR) continue;
                return Status::IoError;
            }
            if (rc == 0) return Status::Timeout;
            if (fds[0].revents != 0) return Status::Ok;
            // A wake-up left over from an abort that a new connection has
            // already forgotten: drop it, or poll would return at once again.
            if (fds[1].revents != 0) drainWake();
        }
    }

    void drainWake() {
        uint64_t drained = 0;
        while (::read(wakeFd, &drained, sizeof drained) > 0) {
        }
    }

    // Waits as OpenSSL asks after a non-blocking call returned `err`.
    Status waitSsl(int err, Clock::time_point deadline, Status otherwise) {
        // The direction comes from OpenSSL, not from the caller: under TLS a read may have to send
        // first, and a write may have to receive.
        if (err == SSL_ERROR_WANT_READ) return wait(POLLIN, deadline);
        if (err == SSL_ERROR_WANT_WRITE) return wait(POLLOUT, deadline);
        if (err == SSL_ERROR_ZERO_RETURN) return Status::Closed;
        ERR_clear_error();
        // abort() shuts the socket down, which OpenSSL sees as an ordinary failure; the flag tells
        // the two apart.
        return aborted.load() ? Status::Aborted : otherwise;
    }

    // Reads whatever is available (at least one byte) into buffer.
    // Whether a line can be read at all: the two line readers start with this.
    Status readableState() const {
        if (aborted.load()) return Status::Aborted;
        return fd < 0 ? Status::IoError : Status::Ok;
    }

    // A line that ended at a CR as the last buffered byte may have its LF still to come.
    void skipPendingLf() {
        if (!dropLeadingLf || buffer.empty()) return;
        if (buffer[0] == '\n') buffer.erase(0, 1);
        dropLeadingLf = false;
    }

    // Reads whatever is available (at least one byte) into buffer.
    Status fill(Clock::time_point deadline) {
        char chunk[16384];
        for (;;) {
            if (aborted.load()) return Status::Aborted;
            if (ssl != nullptr) {
                // SSL_get_error() also looks at this thread's error queue, so an entry left by an
                // earlier call would distort its answer.
                ERR_clear_error();
                size_t got = 0;
                if (SSL_read_ex(ssl, chunk, sizeof chunk, &got) == 1) {
                    buffer.append(chunk, got);
                    return Status::Ok;
                }
                int err = SSL_get_error(ssl, 0);
                // A failed system call with nothing in the error queue is taken as the peer ending
                // the connection without a TLS goodbye.
                if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return aborted.load() ? Status::Aborted : Status::Closed;
                Status st = waitSsl(err, deadline, Status::IoError);
                if (st != Status::Ok) return st;
                continue;
            }
            // Reading comes before waiting, so bytes that have already arrived are returned even
            // when the deadline has passed.
            ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got > 0) {
                buffer.append(chunk, static_cast<size_t>(got));
                return Status::Ok;
            }
            if (got == 0) return aborted.load() ? Status::Aborted : Status::Closed;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return aborted.load() ? Status::Aborted : Status::IoError;
            Status st = wait(POLLIN, deadline);
            if (st != Status::Ok) return st;
        }
    }

    void closeFd() {
        // Closing and resetting under the lock keeps abort() from shutting down a descriptor
        // number that the system has since given to something else.
        std::lock_guard<std::mutex> lock(fdMutex);
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

Connection::Connection() : impl_(std::make_unique<Impl>()) {
    // A peer that resets the connection must not kill the process: TLS writes go
    // through plain write(), which would otherwise raise SIGPIPE.
    static const bool sigpipeIgnored = [] {
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)sigpipeIgnored;
    impl_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Connection::~Connection() {
    close();
    if (impl_->wakeFd >= 0) ::close(impl_->wakeFd);
}

namespace {
std::mutex& loopbackCheckMutex() {
    static std::mutex mutex;
    return mutex;
}
std::function<bool(const std::string&)>& loopbackCheck() {
    static std::function<bool(const std::string&)> check;
    return check;
}
}  // namespace

void Connection::setLoopbackCheck(std::function<bool(const std::string& address)> check) {
    std::lock_guard<std::mutex> lock(loopbackCheckMutex());
    loopbackCheck() = std::move(check);
}

std::string Connection::peerAddress() const {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (impl_->fd < 0 || ::getpeername(impl_->fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};
    char text[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&peer), length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
        return {};
    return text;
}

bool Connection::peerIsLoopback() const {
    const std::string address = peerAddress();
    {
        std::lock_guard<std::mutex> lock(loopbackCheckMutex());
        if (loopbackCheck()) return loopbackCheck()(address);
    }
    return isLoopbackAddress(address);
}

void Connection::setExtraCaFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(extraCaMutex());
    extraCaPath() = path;
}

Connection::Status Connection::connect(const std::string& host, uint16_t port, int timeoutMs) {
    close();
    // A fresh connection forgets an earlier abort (no read when there was none).
    if (impl_->aborted.exchange(false)) impl_->drainWake();
    if (impl_->wakeFd < 0) return Status::IoError;

    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // An address as such needs no look-up; AI_ADDRCONFIG asks the kernel for
    // the host's addresses (a netlink socket) on every call.
    hints.ai_flags = isIpAddress(host) ? AI_NUMERICHOST | AI_NUMERICSERV : AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (host.empty() || ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) {
        return Status::ConnectFailed;
    }
    Status result = Status::ConnectFailed;
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (s < 0) continue;
        {
            std::lock_guard<std::mutex> lock(impl_->fdMutex);
            impl_->fd = s;
        }
        if (impl_->aborted.load()) {
            result = Status::Aborted;
            impl_->closeFd();
            break;
        }
        int rc = ::connect(s, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            Status st = impl_->wait(POLLOUT, deadline);
            if (st == Status::Ok) {
                int err = 0;
                socklen_t len = sizeof err;
                rc = (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) ? 0 : -1;
            } else {
                rc = -1;
                if (st == Status::Aborted) result = Status::Aborted;
            }
        }
        if (rc == 0) {
            int one = 1;
            ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            result = Status::Ok;
            break;
        }
        impl_->closeFd();
        if (result == Status::Aborted || remainingMs(deadline) == 0) break;
    }
    ::freeaddrinfo(list);
    return result;
}

Connection::Status Connection::startTls(const std::string& host, int timeoutMs, bool verifyPeer) {
    if (impl_->aborted.load()) return Status::Aborted;
    if (impl_->fd < 0) return Status::IoError;
    // Whatever the peer sent before the handshake was not protected: never let it
    // pass for a reply that came through TLS.
    impl_->buffer.clear();
    impl_->dropLeadingLf = false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);

    SSL_CTX* ctx = acquireClientContext();
    if (ctx == nullptr) return Status::TlsFailed;
    SSL* ssl = SSL_new(ctx);
    SSL_CTX_free(ctx);  // the SSL object keeps its own reference
    if (ssl == nullptr) return Status::TlsFailed;
    // impl_->ssl is set only after success, so a failed handshake frees the local object, isTls()
    // stays false and the descriptor is left for close().
    auto fail = [&](Status st) {
        SSL_free(ssl);
        ERR_clear_error();
        return st;
    };
    SSL_set_fd(ssl, impl_->fd);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // Refuses certificate names with a wildcard inside a label, such as "f*.example.com";
    // "*.example.com" still matches.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (!verifyPeer) {
        SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
        // The server name extension carries host names only, so it is left out for an IP address.
        if (!host.empty() && !isIpAddress(host)) SSL_set_tlsext_host_name(ssl, host.c_str());
    } else if (isIpAddress(host)) {
        // An address is checked against the certificate's IP entries, a name against its host
        // names. An empty host can't be checked and fails.
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) return fail(Status::TlsFailed);
    } else {
        if (host.empty() || X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1) return fail(Status::TlsFailed);
        SSL_set_tlsext_host_name(ssl, host.c_str());
    }
    impl_->resumed = false;
    // Only a verified handshake offers or keeps a session: an unverified
    // one must not stand in for a check later.
    if (verifyPeer && impl_->sessionCache) {
        SSL_set_ex_data(ssl, cacheIndex(), impl_->sessionCache.get());
        if (SSL_SESSION* kept = impl_->sessionCache->take1()) {
            // SSL_set_session() takes its own reference, so the one from take1() is released right
            // after.
            SSL_set_session(ssl, kept);
            SSL_SESSION_free(kept);
        }
    }
    for (;;) {
        ERR_clear_error();
        int rc = SSL_connect(ssl);
        if (rc == 1) break;
        int err = SSL_get_error(ssl, rc);
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
            return fail(impl_->aborted.load() ? Status::Aborted : Status::TlsFailed);
        }
        Status st = impl_->waitSsl(err, deadline, Status::TlsFailed);
        // A timeout during the handshake is reported as TlsFailed; only an abort keeps its own
        // status.
        if (st != Status::Ok) return fail(st == Status::Aborted ? st : Status::TlsFailed);
    }
    // The verify result also reads as OK when the peer sent no certificate at all, hence the
    // second test.
    if (verifyPeer && (SSL_get_verify_result(ssl) != X509_V_OK || SSL_get0_peer_certificate(ssl) == nullptr)) {
        return fail(Status::TlsFailed);
    }
    impl_->resumed = SSL_session_reused(ssl) == 1;
    impl_->ssl = ssl;
    return Status::Ok;
}

Connection::Status Connection::writeAll(std::string_view data, int timeoutMs) {
    if (impl_->aborted.load()) return Status::Aborted;
    if (impl_->fd < 0) return Status::IoError;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!data.empty()) {
        if (impl_->aborted.load()) return Status::Aborted;
        if (impl_->ssl != nullptr) {
            ERR_clear_error();
            size_t written = 0;
            // After a wait the loop repeats the call with the same pointer and length, as OpenSSL
            // requires of a retried write; data moves on only after success.
            if (SSL_write_ex(impl_->ssl, data.data(), data.size(), &written) == 1) {
                data.remove_prefix(written);
                continue;
            }
            int err = SSL_get_error(impl_->ssl, 0);
            Status st = impl_->waitSsl(err, deadline, Status::IoError);
            if (st != Status::Ok) return st;
            continue;
        }
        ssize_t n = ::send(impl_->fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            Status st = impl_->wait(POLLOUT, deadline);
            if (st != Status::Ok) return st;
            continue;
        }
        return impl_->aborted.load() ? Status::Aborted : Status::IoError;
    }
    return Status::Ok;
}

Connection::Status Connection::writeLine(std::string_view line, int timeoutMs) {
    // Joined into one buffer so that the text and its line end go out in the same write.
    std::string bytes;
    bytes.reserve(line.size() + 2);
    bytes.append(line);
    bytes += "\r\n";
    return writeAll(bytes, timeoutMs);
}

Connection::Status Connection::readLine(std::string& line, int timeoutMs) {
    line.clear();
    if (Status st = impl_->readableState(); st != Status::Ok) return st;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string& buf = impl_->buffer;
    size_t scanned = 0;
    for (;;) {
        impl_->skipPendingLf();
        size_t end = buf.find_first_of("\r\n", scanned);
        if (end != std::string::npos) {
            if (end > kMaxLineLength) break;
            size_t consumed = end + 1;
            if (buf[end] == '\r') {
                if (consumed < buf.size()) {
                    if (buf[consumed] == '\n') ++consumed;
                } else {
                    impl_->dropLeadingLf = true;
                }
            }
            line.assign(buf, 0, end);
            buf.erase(0, consumed);
            return Status::Ok;
        }
        scanned = buf.size();
        if (buf.size() > kMaxLineLength) break;
        Status st = impl_->fill(deadline);
        if (st != Status::Ok) return st;
    }
    // The stream cannot be resynchronised after an oversized line.
    buf.clear();
    return Status::LineTooLong;
}

Connection::Status Connection::readDataLine(std::string& line, int timeoutMs) {
    line.clear();
    if (Status st = impl_->readableState(); st != Status::Ok) return st;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string& buf = impl_->buffer;
    size_t scanned = 0;
    bool tooLong = false;
    for (;;) {
        impl_->skipPendingLf();
        const size_t end = buf.find('\n', scanned);
        if (end != std::string::npos) {
            const size_t length = (end > 0 && buf[end - 1] == '\r') ? end - 1 : end;
            if (!tooLong && length <= kMaxLineLength) line.assign(buf, 0, length);
            buf.erase(0, end + 1);
            return tooLong || length > kMaxLineLength ? Status::LineTooLong : Status::Ok;
        }
        if (buf.size() > kMaxLineLength) {
            // Keep the last byte: it may be the CR of the line's end.
            buf.erase(0, buf.size() - 1);
            tooLong = true;
        }
        scanned = buf.size();
        Status st = impl_->fill(deadline);
        if (st != Status::Ok) return st;
    }
}

void Connection::close() {
    if (impl_->ssl != nullptr) {
        // The goodbye needs the socket still open, so it comes before closeFd(). After an abort
        // the socket is already shut down and it is skipped.
        if (!impl_->aborted.load()) {
            ERR_clear_error();
            SSL_shutdown(impl_->ssl);  // one non-blocking close_notify; we do not wait for the peer's
        }
        SSL_free(impl_->ssl);
        impl_->ssl = nullptr;
        ERR_clear_error();
    }
    impl_->closeFd();
    impl_->buffer.clear();
    impl_->dropLeadingLf = false;
}

void Connection::abort() {
    // The flag is set before the wake-up, so a poll that wakes finds it set and returns Aborted.
    impl_->aborted.store(true);
    uint64_t one = 1;
    if (impl_->wakeFd >= 0) {
        ssize_t ignored = ::write(impl_->wakeFd, &one, sizeof one);
        (void)ignored;
    }
    std::lock_guard<std::mutex> lock(impl_->fdMutex);
    // Shut down but not closed: the descriptor stays with the working thread, whose close()
    // releases it.
    if (impl_->fd >= 0) ::shutdown(impl_->fd, SHUT_RDWR);
}

// Tells whether a descriptor is held, not whether the peer is still there: it stays true after a
// read reports Closed, until close().
bool Connection::isOpen() const { return impl_->fd >= 0; }

bool Connection::isTls() const { return impl_->ssl != nullptr; }

void Connection::setTlsSessionCache(std::shared_ptr<TlsSessionCache> cache) { impl_->sessionCache = std::move(cache); }

bool Connection::tlsResumed() const { return impl_->ssl != nullptr && impl_->resumed; }

TlsSessionCache::~TlsSessionCache() {
    if (session_ != nullptr) SSL_SESSION_free(session_);
}

// Takes over the caller's reference and releases the session it replaces, so only the newest is
// held.
void TlsSessionCache::keep(SSL_SESSION* session) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (session_ != nullptr) SSL_SESSION_free(session_);
    session_ = session;
}

SSL_SESSION* TlsSessionCache::take1() const {
    std::lock_guard<std::mutex> guard(mutex_);
    // The session stays in the cache and the caller gets an extra reference to free. The count is
    // raised under the lock, before keep() in another thread could release the session. Null when
    // nothing is kept.
    if (session_ != nullptr) SSL_SESSION_up_ref(session_);
    return session_;
}

}  // namespace tarnwick
