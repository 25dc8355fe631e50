#include "support/fake_smtp_sink.h"
#include "support/test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace testsupport {

namespace {

bool sendAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// The address between "<" and ">" of a MAIL FROM / RCPT TO line.
std::string bracketed(const std::string& line) {
    const size_t lt = line.find('<');
    const size_t gt = line.rfind('>');
    if (lt == std::string::npos || gt == std::string::npos || gt < lt) return {};
    return line.substr(lt + 1, gt - lt - 1);
}

}  // namespace

FakeSmtpSink::FakeSmtpSink(Rule rule, const std::string& host, uint16_t port) : rule_(std::move(rule)) {
    listenFd_ = testsupport::listenTcp(host, port, port_);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

FakeSmtpSink::~FakeSmtpSink() {
    stop_.store(true);
    acceptThread_.join();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : sessions_) t.join();
    ::close(listenFd_);
}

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

void FakeSmtpSink::acceptLoop() {
    while (!stop_.load()) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) continue;
        const int connection = connections_.fetch_add(1) + 1;
        std::lock_guard<std::mutex> guard(mutex_);
        openFds_.push_back(fd);
        sessions_.emplace_back([this, fd, connection] { serve(fd, connection); });
    }
}

void FakeSmtpSink::serve(int fd, int connection) {
    std::string buffer;
    auto readLine = [&](std::string& line) {
        for (;;) {
            const size_t lf = buffer.find('\n');
            if (lf != std::string::npos) {
                line = buffer.substr(0, lf);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                buffer.erase(0, lf + 1);
                return true;
            }
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<size_t>(n));
        }
    };
    std::string line;
    int taken = 0;     // messages on this connection
    int accepted = 0;  // recipients accepted in the open transaction
    std::vector<std::string> acceptedTo;
    const int closeAfter = closeAfter_.load();
    bool open = sendAll(fd, "220 fake sink ready\r\n");
    while (open && !stop_.load() && readLine(line)) {
        const std::string verb = upper(line.substr(0, 4));
        if (closeAfter >= 0 && taken >= closeAfter && verb != "QUIT") {
            if (say421_.load()) sendAll(fd, "421 too many messages, closing\r\n");
            break;
        }
        if (verb == "EHLO") {
            // Like most real servers it takes pipelined commands.
            open = sendAll(fd, "250-fake sink\r\n250 PIPELINING\r\n");
        } else if (verb == "HELO") {
            open = sendAll(fd, "250 fake sink\r\n");
        } else if (verb == "MAIL" || verb == "RSET" || verb == "NOOP") {
            if (verb != "NOOP") {
                accepted = 0;
                acceptedTo.clear();
            }
            open = sendAll(fd, "250 OK\r\n");
        } else if (verb == "RCPT") {
            const std::string address = bracketed(line);
            {
                std::lock_guard<std::mutex> guard(mutex_);
                recipients_.push_back(address);
            }
            const std::string reply = rule_ ? rule_(address) : std::string("250 OK");
            if (reply.empty()) {
                stalled_.fetch_add(1);
                char c;
                while (::recv(fd, &c, 1, 0) > 0) {
                }
                stalled_.fetch_sub(1);
                open = false;
            } else {
                if (reply.rfind("250", 0) == 0) {
                    ++accepted;
                    acceptedTo.push_back(address);
                }
                open = sendAll(fd, reply + "\r\n");
            }
        } else if (verb == "DATA" && accepted == 0) {
            // A pipelining client sends DATA after refused recipients too.
            open = sendAll(fd, "554 no valid recipients\r\n");
        } else if (verb == "DATA") {
            DataPlan plan;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                plan = dataPlan_;
            }
            open = sendAll(fd, plan.dataReply + "\r\n");
            if (plan.dataReply.rfind("354", 0) != 0) continue;
            bool ended = false;
            int lines = 0;
            std::string message;
            while (open && readLine(line)) {
                if (line == ".") {
                    ended = true;
                    break;
                }
                if (lines++ == plan.faultAfterLines) {
                    if (plan.faultReply.empty()) break;  // hang up mid-message
                    open = sendAll(fd, plan.faultReply + "\r\n");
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
                std::lock_guard<std::mutex> guard(mutex_);
                if (keep_.load()) data_.push_back(std::move(message));
                messageConnections_.push_back(connection);
                deliveredTo_.insert(deliveredTo_.end(), acceptedTo.begin(), acceptedTo.end());
            }
            ++taken;
            messages_.fetch_add(1);
            if (holdEndOfData_.load()) {
                held_.fetch_add(1);
                // Until released, or the client hangs up (it reads nothing more from us).
                while (holdEndOfData_.load() && !stop_.load()) {
                    pollfd p{fd, POLLIN, 0};
                    if (::poll(&p, 1, 20) > 0) {
                        char c;
                        if (::recv(fd, &c, 1, MSG_PEEK) <= 0) {
                            open = false;
                            break;
                        }
                    }
                }
                held_.fetch_sub(1);
                if (!open) break;
            }
            open = sendAll(fd, "250 queued\r\n");
        } else if (verb == "QUIT") {
            sendAll(fd, "221 bye\r\n");
            break;
        } else {
            open = sendAll(fd, "500 unknown command\r\n");
        }
    }
    std::lock_guard<std::mutex> guard(mutex_);
    openFds_.erase(std::find(openFds_.begin(), openFds_.end(), fd));
    ::close(fd);
}

}  // namespace testsupport
