/*
 * Plays the receiving side of SMTP and records what clients deliver. The constructor gives core_ a
 * handler that runs serve() for a connection; the state of a transaction lives in local variables
 * there, and results go into shared lists under mutex_. Counters and switches are atomics, so
 * tests can read or flip them while a conversation is under way. openDomain() and closeDomains()
 * keep the per-domain numbers from which the peaks are taken.
 */
#include "support/fake_smtp_sink.h"

#include <poll.h>
#include <sys/socket.h>

#include <cctype>

namespace testsupport {

FakeSmtpSink::FakeSmtpSink(Rule rule, const std::string& host, uint16_t port)
    : rule_(std::move(rule)), core_(host, port) {
    core_.start([this](int fd, int connection) { serve(fd, connection); });
}

// Stopped here, while the members that serve() uses still exist.
FakeSmtpSink::~FakeSmtpSink() { core_.stop(); }

void FakeSmtpSink::setDataPlan(DataPlan plan) {
    std::lock_guard<std::mutex> guard(mutex_);
    dataPlan_ = std::move(plan);
}

std::vector<std::string> FakeSmtpSink::messageData() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return data_;
}

std::vector<int> FakeSmtpSink::messageConnections() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return messageConnections_;
}

std::vector<std::string> FakeSmtpSink::deliveredTo() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return deliveredTo_;
}

std::vector<std::string> FakeSmtpSink::recipients() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return recipients_;
}

std::map<std::string, int> FakeSmtpSink::peakSessionsPerDomain() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return peakPerDomain_;
}

void FakeSmtpSink::openDomain(const std::string& address, std::set<std::string>& open) {
    std::string domain = address.substr(address.find('@') + 1);
    for (char& c : domain) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!open.insert(domain).second) return;
    std::lock_guard<std::mutex> guard(mutex_);
    const int now = ++openPerDomain_[domain];
    int& peak = peakPerDomain_[domain];
    if (now > peak) peak = now;
}

// Emptying the set makes a repeated call harmless: the Closer in serve() subtracts nothing after a
// transaction that was already closed.
void FakeSmtpSink::closeDomains(std::set<std::string>& open) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const std::string& domain : open) --openPerDomain_[domain];
    open.clear();
}

void FakeSmtpSink::serve(int fd, int connection) {
    std::set<std::string> openDomains;  // of the transaction under way
    // Gives the domains back however serve() is left. It is declared after openDomains, so it runs
    // before that set is destroyed.
    struct Closer {
        FakeSmtpSink& sink;
        std::set<std::string>& open;
        ~Closer() { sink.closeDomains(open); }
    } closer{*this, openDomains};
    LinePeer peer(fd);
    std::string line;
    int taken = 0;     // messages on this connection
    int accepted = 0;  // recipients accepted in the open transaction
    std::vector<std::string> acceptedTo;
    // Read once, so a later change affects new connections only.
    const int closeAfter = closeAfter_.load();
    bool open = peer.send("220 fake sink ready\r\n");
    while (open && !core_.stopping() && peer.readLine(line)) {
        const std::string verb = upperCase(line.substr(0, 4));
        // With a limit of 2, the first command after the second message ends the connection,
        // unless it is QUIT. A negative limit turns this off.
        if (closeAfter >= 0 && taken >= closeAfter && verb != "QUIT") {
            if (say421_.load()) peer.send("421 too many messages, closing\r\n");
            break;
        }
        if (verb == "EHLO") {
            // Like most real servers it takes pipelined commands.
            open = peer.send("250-fake sink\r\n250 PIPELINING\r\n");
        } else if (verb == "HELO") {
            open = peer.send("250 fake sink\r\n");
        } else if (verb == "MAIL" || verb == "RSET" || verb == "NOOP") {
            // MAIL and RSET both discard the transaction so far; NOOP must leave it alone.
            if (verb != "NOOP") {
                closeDomains(openDomains);
                accepted = 0;
                acceptedTo.clear();
            }
            open = peer.send("250 OK\r\n");
        } else if (verb == "RCPT") {
            const std::string address = bracketed(line);
            {
                // Recorded before the rule decides, so refused recipients are listed too. The lock
                // ends with this block, so the rule runs without it and may take its time.
                std::lock_guard<std::mutex> guard(mutex_);
                recipients_.push_back(address);
            }
            const std::string reply = rule_ ? rule_(address) : std::string("250 OK");
            if (reply.empty()) {
                // From here the client's input is read and thrown away, with no answer; the
                // connection ends afterwards.
                stalled_.fetch_add(1);
                while (peer.fill()) peer.in.clear();
                stalled_.fetch_sub(1);
                open = false;
            } else {
                // Any reply that starts with 250 accepts the recipient; others, such as a 550, are
                // only passed on. The domain is counted before the reply leaves, so the peak is up
                // to date when the client reads it.
                if (reply.rfind("250", 0) == 0) {
                    openDomain(address, openDomains);
                    ++accepted;
                    acceptedTo.push_back(address);
                }
                open = peer.send(reply + "\r\n");
            }
        } else if (verb == "DATA" && accepted == 0) {
            // A pipelining client sends DATA after refused recipients too.
            open = peer.send("554 no valid recipients\r\n");
        } else if (verb == "DATA") {
            DataPlan plan;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                // A copy, so the lock is not held while the message comes in.
                plan = dataPlan_;
            }
            open = peer.send(plan.dataReply + "\r\n");
            // No message text follows a refusal, so the next line is read as a command again.
            if (plan.dataReply.rfind("354", 0) != 0) continue;
            bool ended = false;
            int lines = 0;
            std::string message;
            while (open && peer.readLine(line)) {
                if (line == ".") {
                    ended = true;
                    break;
                }
                // lines counts those already read: with faultAfterLines 3, three lines pass and
                // the fourth triggers the fault. The default of -1 never matches.
                if (lines++ == plan.faultAfterLines) {
                    if (plan.stallAtFault) {
                        stalled_.fetch_add(1);
                        while (!core_.stopping()) {
                            // POLLRDHUP reports the client's hang-up without reading anything, so
                            // unread data stays in the socket and the client's writes can fill up.
                            // The 20 ms timeout lets the loop see that the sink is stopping.
                            pollfd p{fd, POLLRDHUP, 0};
                            if (::poll(&p, 1, 20) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) break;
                        }
                        stalled_.fetch_sub(1);
                        open = false;
                        break;
                    }
                    if (plan.faultReply.empty()) break;  // hang up mid-message
                    // lines has moved past the threshold, so this reply goes out once while the
                    // loop reads on to the ".".
                    open = peer.send(plan.faultReply + "\r\n");
                }
                // Dot-stuffing undone: the message as its sender wrote it.
                if (keep_.load()) {
                    message += (!line.empty() && line[0] == '.') ? line.substr(1) : line;
                    message += "\r\n";
                }
            }
            // A message the sink gave up on is not taken, and the connection ends.
            if (!ended || plan.faultAfterLines >= 0) break;
            {
                // One lock for all three lists, so a reader never finds a message only partly
                // recorded.
                std::lock_guard<std::mutex> guard(mutex_);
                if (keep_.load()) data_.push_back(std::move(message));
                messageConnections_.push_back(connection);
                deliveredTo_.insert(deliveredTo_.end(), acceptedTo.begin(), acceptedTo.end());
            }
            ++taken;
            // Raised after the lists are filled, so a test that has seen the new count finds the
            // message in them.
            messages_.fetch_add(1);
            if (holdEndOfData_.load()) {
                held_.fetch_add(1);
                // Until released, or the client hangs up (it reads nothing more from us).
                while (holdEndOfData_.load() && !core_.stopping()) {
                    pollfd p{fd, POLLIN, 0};
                    if (::poll(&p, 1, 20) > 0) {
                        char c;
                        // Peeking leaves a command sent ahead, such as QUIT, for readLine(). A
                        // result of 0 or less means the client is gone.
                        if (::recv(fd, &c, 1, MSG_PEEK) <= 0) {
                            open = false;
                            break;
                        }
                    }
                }
                held_.fetch_sub(1);
                if (!open) break;
            }
            open = peer.send("250 queued\r\n");
            // Closed only after the reply, so a transaction whose reply is held back still counts
            // towards the peak.
            closeDomains(openDomains);
        } else if (verb == "QUIT") {
            peer.send("221 bye\r\n");
            break;
        } else {
            open = peer.send("500 unknown command\r\n");
        }
    }
}

}  // namespace testsupport
