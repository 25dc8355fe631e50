// A loopback SMTP sink for tests that need many connections at once (the
// sending pool, the address checker): it answers every command of a plain
// conversation, and a rule decides per recipient what RCPT TO gets.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class FakeSmtpSink {
public:
    // The reply line to RCPT TO for an address; an empty line makes the sink
    // go silent until the client closes the connection (a stalled server).
    using Rule = std::function<std::string(const std::string& address)>;

    // Listens on 127.0.0.1 (or `host`, another loopback address) at `port`
    // (0: an ephemeral one); without a rule every recipient is accepted.
    explicit FakeSmtpSink(Rule rule = {}, const std::string& host = "127.0.0.1", uint16_t port = 0);
    ~FakeSmtpSink();
    FakeSmtpSink(const FakeSmtpSink&) = delete;
    FakeSmtpSink& operator=(const FakeSmtpSink&) = delete;

    uint16_t port() const { return port_; }
    // Every RCPT TO address, in arrival order.
    std::vector<std::string> recipients() const;
    // Keep the text of every message taken (off by default: a benchmark
    // sends many). Set before the first connection.
    void keepMessages(bool keep) { keep_.store(keep); }
    // The kept messages (header and body lines joined by CR LF), in arrival order.
    std::vector<std::string> messageTexts() const;
    // Messages taken (250 after the final ".").
    int messages() const { return messages_.load(); }
    int connections() const { return connections_.load(); }
    // Connections now waiting silently after an empty rule answer.
    int stalled() const { return stalled_.load(); }

private:
    void acceptLoop();
    void serve(int fd);

    Rule rule_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::vector<std::thread> sessions_;
    std::vector<int> openFds_;
    std::vector<std::string> recipients_;
    std::vector<std::string> texts_;
    std::atomic<bool> keep_{false};
    std::atomic<int> messages_{0};
    std::atomic<int> connections_{0};
    std::atomic<int> stalled_{0};
};

}  // namespace testsupport
