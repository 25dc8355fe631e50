// The plumbing under the loopback test servers: a listener that gives every
// accepted connection a thread of its own, and a peer that reads lines and
// writes replies, plain or under TLS. The servers keep only their protocol.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace testsupport {

// One accepted connection, plain or (after startTls) under TLS. It does not
// own the socket.
class LinePeer {
public:
    explicit LinePeer(int fd) : fd_(fd) {}
    ~LinePeer();
    LinePeer(const LinePeer&) = delete;
    LinePeer& operator=(const LinePeer&) = delete;

    int fd() const { return fd_; }
    bool secure() const { return ssl_ != nullptr; }
    // TLS bytes already read from the socket and not yet taken by fill().
    bool pending() const;
    // Writes all of `bytes`; false when the client is gone.
    bool send(const std::string& bytes);
    // Reads what has arrived (blocking) and appends it to `in`; false when
    // the client closed the connection.
    bool fill();
    // One line without its CR LF; `raw` gets it with the line end as it came.
    bool readLine(std::string& line, std::string* raw = nullptr);
    // The server side of a TLS handshake; bytes the client sent before it are
    // dropped (they are not part of it). False when the handshake fails.
    bool startTls(SSL_CTX* context);
    // Sends the TLS close notice, when under TLS.
    void endTls();

    std::string in;  // read and not yet taken

private:
    int fd_;
    SSL* ssl_ = nullptr;
};

// Listens on `host`:`port` (0: an ephemeral port) at once, so port() is
// known; start() accepts connections and runs `serve` for each on a thread of
// its own, closing the socket when it returns. An owner whose `serve` uses
// its members calls stop() first thing in its destructor.
class ConnectionServer {
public:
    // `connection` counts from 1 in the order of acceptance.
    using Serve = std::function<void(int fd, int connection)>;

    explicit ConnectionServer(const std::string& host = "127.0.0.1", uint16_t port = 0);
    ~ConnectionServer() { stop(); }
    ConnectionServer(const ConnectionServer&) = delete;
    ConnectionServer& operator=(const ConnectionServer&) = delete;

    void start(Serve serve);
    // Stops accepting, hangs up every open connection and waits for their threads.
    void stop();

    uint16_t port() const { return port_; }
    bool stopping() const { return stop_.load(); }
    int connections() const { return connections_.load(); }
    // Waits until every conversation has ended; false when one is still
    // going after `waitMs`.
    bool waitAllClosed(int waitMs) const;

private:
    void acceptLoop();

    Serve serve_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::vector<std::thread> sessions_;
    std::vector<int> openFds_;
    std::atomic<int> connections_{0};
};

// SMTP helpers the servers share.
std::string upperCase(std::string s);
// The address between "<" and ">" of a MAIL FROM / RCPT TO line.
std::string bracketed(const std::string& line);

}  // namespace testsupport
