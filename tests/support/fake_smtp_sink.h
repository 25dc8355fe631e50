// A loopback SMTP sink for tests that need many connections at once (the
// sending pool, the address checker): it answers every command of a plain
// conversation, and a rule decides per recipient what RCPT TO gets.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "support/server_core.h"

namespace testsupport {

class FakeSmtpSink {
public:
    // The reply line to RCPT TO for an address; an empty line makes the sink
    // go silent until the client closes the connection (a stalled server).
    using Rule = std::function<std::string(const std::string& address)>;

    // Listens on 127.0.0.1 (or `host`, another loopback address) at `port`
    // (0: an ephemeral one); without a rule every recipient is accepted.
    explicit FakeSmtpSink(Rule rule = {}, const std::string& host = "127.0.0.1", uint16_t port = 0);

    // How the sink takes a message: `dataReply` answers DATA (anything but a
    // 354 ends the transaction there). With `faultAfterLines` >= 0 the sink
    // gives up after that many message lines: with `faultReply` it answers
    // that line, reads the rest and drops it; without, it hangs up at once.
    struct DataPlan {
        std::string dataReply = "354 go ahead";
        int faultAfterLines = -1;
        std::string faultReply;
        // At the fault the sink reads nothing more (stalled() counts it) until
        // the client hangs up or the sink ends: the client's writes of a large
        // message block, as with a server that stopped reading mid-message.
        bool stallAtFault = false;
    };
    // Set before the first client connects.
    void setDataPlan(DataPlan plan);
    // After `n` messages on one connection the sink answers the next command
    // (but QUIT) with 421 and hangs up, as a server that limits its sessions;
    // without `say421` it hangs up without a word. Set before the first
    // client connects.
    void closeAfterMessages(int n, bool say421 = true) {
        closeAfter_.store(n);
        say421_.store(say421);
    }
    // The reply to a message's final "." waits until releaseEndOfData() or
    // until the client hangs up, as a server that has queued the message and
    // answers late: the message counts as taken when its "." arrives.
    void holdEndOfDataReplies() { holdEndOfData_.store(true); }
    void releaseEndOfData() { holdEndOfData_.store(false); }
    // Connections now holding back the reply to a ".".
    int heldReplies() const { return held_.load(); }
    // The accepted recipients of every message taken, in arrival order.
    std::vector<std::string> deliveredTo() const;
    ~FakeSmtpSink();
    FakeSmtpSink(const FakeSmtpSink&) = delete;
    FakeSmtpSink& operator=(const FakeSmtpSink&) = delete;

    uint16_t port() const { return core_.port(); }
    // Every RCPT TO address, in arrival order.
    std::vector<std::string> recipients() const;
    // The content of every message taken, in arrival order, each line ended
    // by CR LF, dot-stuffing undone; kept unless keepMessages(false) was set
    // before the first connection (a benchmark sends many).
    std::vector<std::string> messageData() const;
    void keepMessages(bool keep) { keep_.store(keep); }
    // Messages taken (250 after the final ".").
    int messages() const { return messages_.load(); }
    // For every message taken, in arrival order: the number of the connection
    // that carried it (1 for the first connection accepted, and so on).
    std::vector<int> messageConnections() const;
    int connections() const { return core_.connections(); }
    // The most transactions that were open at once with a recipient of each
    // domain (from its first accepted RCPT TO to the reply to the final "."
    // or the end of the transaction), by lower-case domain.
    std::map<std::string, int> peakSessionsPerDomain() const;
    // Connections now waiting silently after an empty rule answer, or stalled
    // mid-message (DataPlan::stallAtFault).
    int stalled() const { return stalled_.load(); }

private:
    void serve(int fd, int connection);
    void openDomain(const std::string& address, std::set<std::string>& open);
    void closeDomains(std::set<std::string>& open);

    Rule rule_;
    DataPlan dataPlan_;
    mutable std::mutex mutex_;
    std::vector<std::string> recipients_;
    std::vector<std::string> data_;
    std::vector<int> messageConnections_;
    std::atomic<int> closeAfter_{-1};
    std::atomic<bool> say421_{true};
    std::atomic<bool> keep_{true};
    std::atomic<int> messages_{0};
    std::atomic<int> stalled_{0};
    std::atomic<bool> holdEndOfData_{false};
    std::atomic<int> held_{0};
    std::vector<std::string> deliveredTo_;
    std::map<std::string, int> openPerDomain_;
    std::map<std::string, int> peakPerDomain_;
    ConnectionServer core_;
};

}  // namespace testsupport
