// A POP3 mailbox on 127.0.0.1 with an ephemeral port, for the bounce
// processing: USER/PASS, CAPA, STAT, LIST, UIDL, RETR, DELE, RSET, NOOP and
// QUIT (RFC 1939), one connection at a time. Deletions take effect only at
// QUIT, as on a real server.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class FakePop3Mailbox {
public:
    // Each message as stored, lines ending in LF or CR LF.
    explicit FakePop3Mailbox(std::vector<std::string> messages, std::string user = "user",
                             std::string password = "secret");
    ~FakePop3Mailbox();
    FakePop3Mailbox(const FakePop3Mailbox&) = delete;
    FakePop3Mailbox& operator=(const FakePop3Mailbox&) = delete;

    uint16_t port() const { return port_; }
    // The messages still in the mailbox, in their first order.
    std::vector<std::string> remaining() const;
    // Every command line the clients sent (the password masked).
    std::vector<std::string> commands() const;

private:
    void serve();
    void session(int fd);

    std::string user_;
    std::string password_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
    std::vector<bool> gone_;
    std::vector<std::string> commands_;
};

// The file's bytes (a fixture).
std::string readFixture(const std::string& path);

}  // namespace testsupport
