// One TCP connection with optional TLS (POSIX sockets + OpenSSL 3): connect
// with a time-out, write all bytes, read one line with the time-out counted
// over the whole line, upgrade to TLS, and abort from another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

typedef struct ssl_session_st SSL_SESSION;

namespace tarnwick {

// The latest TLS session with one server, offered on the next handshake with
// it so that the server can resume it (a session ticket) instead of doing a
// full handshake. One per server, shared by the connections to it; only
// sessions of verified handshakes are kept. Thread-safe.
class TlsSessionCache {
public:
    TlsSessionCache() = default;
    ~TlsSessionCache();
    TlsSessionCache(const TlsSessionCache&) = delete;
    TlsSessionCache& operator=(const TlsSessionCache&) = delete;

    // Replaces the kept session (takes one reference of `session`).
    void keep(SSL_SESSION* session);
    // The kept session with a reference for the caller, or nullptr.
    SSL_SESSION* take1() const;

private:
    mutable std::mutex mutex_;
    SSL_SESSION* session_ = nullptr;
};

class Connection {
public:
    enum class Status {
        Ok,
        Timeout,        // nothing (or not a whole line) within the time-out
        Closed,         // peer closed the connection
        Aborted,        // abort() was called
        LineTooLong,    // a line longer than kMaxLineLength
        ConnectFailed,  // name resolution or TCP connect failed
        TlsFailed,      // handshake or certificate/host-name verification failed
        IoError,        // any other socket or TLS error
    };

    // A reply line longer than this fails the read: a hostile peer cannot grow memory.
    static constexpr size_t kMaxLineLength = 8192;

    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Status connect(const std::string& host, uint16_t port, int timeoutMs);
    // TLS client handshake on the open socket. Verifies the chain against the
    // system's trusted certificates (plus the extra CA file, if set) and the
    // host name or IP address; TLS 1.2 or newer. Bytes read but not yet
    // consumed before the handshake are discarded.
    // With `verifyPeer` false the certificate is not checked at all: only for
    // opportunistic encryption between mail servers, never towards a relay.
    Status startTls(const std::string& host, int timeoutMs, bool verifyPeer = true);
    Status writeAll(std::string_view data, int timeoutMs);
    // `line` and CR LF in one write.
    Status writeLine(std::string_view line, int timeoutMs);
    // Reads one line ending at CR LF, lone CR or lone LF; `line` gets it without the end.
    Status readLine(std::string& line, int timeoutMs);
    // Reads one line of a multi-line reply's data: only LF (after CR or
    // alone) ends it, a bare CR is part of the line (RFC 1939); the trailing
    // CR is taken off. A line longer than kMaxLineLength is read to its end
    // and dropped (`line` empty, LineTooLong), so the stream stays in step.
    Status readDataLine(std::string& line, int timeoutMs);
    // Orderly close (TLS close_notify, then the socket). Safe to call twice.
    void close();
    // Callable from any thread: a blocked or later read/write/connect fails with Aborted
    // until the next connect() starts a fresh connection.
    void abort();
    bool isOpen() const;
    bool isTls() const;
    // Verified handshakes offer the cache's session and keep the one the
    // server gives; null (the default) always does a full handshake.
    void setTlsSessionCache(std::shared_ptr<TlsSessionCache> cache);
    // The last handshake resumed an earlier session.
    bool tlsResumed() const;
    // The connected peer's address in numeric form ("" when not connected).
    std::string peerAddress() const;
    // The peer is this machine (isLoopbackAddress of peerAddress, or the
    // test hook's word): a password sent to it crosses no network.
    bool peerIsLoopback() const;

    // Test hook: an extra CA certificate file trusted besides the system's.
    // Production never sets it.
    static void setExtraCaFile(const std::string& path);
    // Test hook: decides peerIsLoopback from the peer's address instead of
    // isLoopbackAddress, so a test on 127.0.0.1 can stand for a remote host.
    // An empty function restores the real check. Production never sets it.
    static void setLoopbackCheck(std::function<bool(const std::string& address)> check);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarnwick
