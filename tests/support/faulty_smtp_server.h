// A loopback SMTP server for fault tests of clients that open many
// connections (the sending pool). Every connection plays the whole
// conversation: greeting, EHLO offering STARTTLS and AUTH LOGIN, the TLS
// upgrade with the test CA's "localhost" certificate, AUTH LOGIN, MAIL, RCPT,
// DATA with the message, QUIT. One step of it fails the same way on every
// connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "support/server_core.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace testsupport {

class FaultySmtpServer {
public:
    // The reply that fails: Auth is the answer to the password, EndOfData the
    // answer to the final ".".
    enum class Step { Greeting, Ehlo, StartTls, Auth, Mail, Rcpt, Data, EndOfData, Quit };
    enum class Fault {
        None,
        Close,      // hang up instead of answering
        Stall,      // say nothing until the client hangs up
        Temporary,  // a 4xx reply
        Permanent,  // a 5xx reply
        Garbage,    // a line that is no reply (no code, control bytes)
        LongLine,   // the step's success code followed by 64 KB on one line
    };

    FaultySmtpServer(Step step, Fault fault);
    ~FaultySmtpServer();
    FaultySmtpServer(const FaultySmtpServer&) = delete;
    FaultySmtpServer& operator=(const FaultySmtpServer&) = delete;

    // The reply of a Permanent fault (set before the first client connects),
    // e.g. a relay's own words for a refused login.
    void setPermanentReply(std::string reply) { permanentReply_ = std::move(reply); }

    uint16_t port() const { return core_.port(); }
    int connections() const { return core_.connections(); }
    // Messages taken (250 after the final ".").
    int messages() const { return messages_.load(); }
    // Every RCPT TO address, in arrival order.
    std::vector<std::string> recipients() const;
    // Each message as it came over the wire between the 354 and the final
    // "." line (still dot-stuffed), and the same with the stuffing undone.
    std::vector<std::string> rawMessages() const;
    std::vector<std::string> messageData() const;
    // Waits until every conversation has ended (the client hung up or the
    // server ended it); false when one is still going after `waitMs`.
    bool waitAllClosed(int waitMs) const { return core_.waitAllClosed(waitMs); }

private:
    void serve(int fd);
    std::string permanentReply_ = "554 5.3.0 fault injected";
    // Sends `normal`, or plays the fault when `step` is the faulty one; false
    // when the conversation is over.
    bool answer(LinePeer& peer, Step step, const std::string& normal);

    Step step_;
    Fault fault_;
    SSL_CTX* tls_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<std::string> recipients_;
    std::vector<std::string> raw_;
    std::atomic<int> messages_{0};
    ConnectionServer core_;
};

}  // namespace testsupport
