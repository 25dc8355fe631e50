/*
 * Plays a POP3 server on a loopback TCP socket. A background thread runs serve(), which accepts
 * one client at a time and hands it to session(), where command lines are cut from a buffer and
 * answered until QUIT, a disconnect or shutdown. Deletion has two stages: DELE marks a message
 * within the session, and QUIT after a login carries the marks over to gone_, which remaining()
 * and later sessions read. messages_ never changes after construction, so its indexes stay valid;
 * mutex_ guards gone_ and commands_.
 */
#include "support/fake_pop3_mailbox.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {

// send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished client
// into an error return instead of a SIGPIPE that would end the test process. The rest is then
// dropped silently.
void sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

// The message as the wire carries it: CR LF lines, dot-stuffed, no end line.
std::string onTheWire(const std::string& message) {
    // getline() splits at LF and a CR before it is removed, so both kinds of line ending give the
    // same result. ".hi\n" becomes "..hi\r\n", 6 bytes.
    std::string out;
    std::istringstream in(message);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Without the extra dot, a line holding only "." would end the message early for the
        // client.
        if (!line.empty() && line[0] == '.') out += '.';
        out += line + "\r\n";
    }
    return out;
}

}  // namespace

std::string readFixture(const std::string& path) {
    // Binary mode keeps the bytes, CR LF included, as they are on disk.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// gone_ takes its size from the member messages_, not the parameter, which has been moved from by
// then. This relies on messages_ being declared before gone_.
FakePop3Mailbox::FakePop3Mailbox(std::vector<std::string> messages, std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)), messages_(std::move(messages)),
      gone_(messages_.size(), false) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 4) != 0)
        throw std::runtime_error("fake POP3 mailbox cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

FakePop3Mailbox::~FakePop3Mailbox() {
    // Both serve() and session() look at the flag at least every 50 ms while they wait, so the
    // join also ends a session whose client is idle.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listenFd_);
}

// Messages marked by DELE in a session that has not reached QUIT are still included.
std::vector<std::string> FakePop3Mailbox::remaining() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (size_t i = 0; i < messages_.size(); ++i)
        if (!gone_[i]) out.push_back(messages_[i]);
    return out;
}

std::vector<std::string> FakePop3Mailbox::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

void FakePop3Mailbox::serve() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        // The timeout lets the loop see stop_; a bare accept() would block until a client came.
        // Further clients wait in the listen queue while a session runs.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) continue;
        session(fd);
        ::close(fd);
    }
}

void FakePop3Mailbox::session(int fd) {
    // The messages of this session: those not deleted before it began.
    std::vector<size_t> visible;
    {
        // visible maps this session's numbers to indexes in messages_. If the first of three
        // messages was deleted earlier, visible is {1, 2} and the client's message 1 is
        // messages_[1]. marked uses the same positions as visible.
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < messages_.size(); ++i)
            if (!gone_[i]) visible.push_back(i);
    }
    std::vector<bool> marked(visible.size(), false);
    bool userOk = false;
    bool loggedIn = false;
    sendAll(fd, "+OK fake POP3 mailbox ready\r\n");
    std::string buffer;
    while (!stop_) {
        // One recv() may bring half a line or several commands. Only a complete line is taken out,
        // and the remainder waits for the next pass.
        const size_t eol = buffer.find("\r\n");
        if (eol == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return;  // dropped without QUIT: nothing is deleted
            buffer.append(chunk, static_cast<size_t>(n));
            continue;
        }
        const std::string line = buffer.substr(0, eol);
        buffer.erase(0, eol + 2);
        // Without a space find() returns npos, and the whole line becomes the verb. Verbs match in
        // upper case only.
        const std::string verb = line.substr(0, line.find(' '));
        const std::string arg = line.find(' ') == std::string::npos ? std::string() : line.substr(line.find(' ') + 1);
        {
            std::lock_guard lock(mutex_);
            commands_.push_back(verb == "PASS" ? "PASS ***" : line);
        }
        // Turns a client's number, counted from 1, into a position in visible, or -1. Text that is
        // no number becomes 0 in atoi() and is refused, as are messages already marked.
        auto message = [&](const std::string& number) -> int {
            const int n = std::atoi(number.c_str());
            if (n < 1 || n > static_cast<int>(visible.size()) || marked[n - 1]) return -1;
            return n - 1;
        };
        if (verb == "CAPA") {
            sendAll(fd, "+OK\r\nUSER\r\nUIDL\r\n.\r\n");
        } else if (verb == "USER") {
            // The reply is the same for an unknown user; the login fails only at PASS.
            userOk = arg == user_;
            sendAll(fd, "+OK\r\n");
        } else if (verb == "PASS") {
            loggedIn = userOk && arg == password_;
            sendAll(fd, loggedIn ? "+OK logged in\r\n" : "-ERR wrong login\r\n");
        } else if (verb == "QUIT") {
            // Without a login nothing is deleted. This is the only place that writes to gone_.
            if (loggedIn) {
                std::lock_guard lock(mutex_);
                for (size_t k = 0; k < visible.size(); ++k)
                    if (marked[k]) gone_[visible[k]] = true;
            }
            sendAll(fd, "+OK bye\r\n");
            return;
        } else if (!loggedIn) {
            // The branches above work without a login; those below can rely on one.
            sendAll(fd, "-ERR log in first\r\n");
        } else if (verb == "STAT") {
            size_t count = 0, size = 0;
            for (size_t k = 0; k < visible.size(); ++k)
                if (!marked[k]) ++count, size += onTheWire(messages_[visible[k]]).size();
            sendAll(fd, "+OK " + std::to_string(count) + " " + std::to_string(size) + "\r\n");
        } else if (verb == "LIST" || verb == "UIDL") {
            std::string out = "+OK\r\n";
            for (size_t k = 0; k < visible.size(); ++k) {
                if (marked[k]) continue;
                // The unique id comes from the index in messages_, so it stays the same when
                // earlier deletions shift the numbers: messages_[2] is "uid-2" even when listed as
                // message 1. Sizes count the dot-stuffed form without the end line.
                const std::string value = verb == "LIST" ? std::to_string(onTheWire(messages_[visible[k]]).size())
                                                         : "uid-" + std::to_string(visible[k]);
                out += std::to_string(k + 1) + " " + value + "\r\n";
            }
            sendAll(fd, out + ".\r\n");
        } else if (verb == "RETR") {
            const int k = message(arg);
            if (k < 0) sendAll(fd, "-ERR no such message\r\n");
            else sendAll(fd, "+OK\r\n" + onTheWire(messages_[visible[k]]) + ".\r\n");
        } else if (verb == "DELE") {
            const int k = message(arg);
            if (k < 0) {
                sendAll(fd, "-ERR no such message\r\n");
            } else {
                // The other messages keep their numbers for the rest of the session.
                marked[k] = true;
                sendAll(fd, "+OK deleted\r\n");
            }
        } else if (verb == "RSET") {
            marked.assign(visible.size(), false);
            sendAll(fd, "+OK\r\n");
        } else if (verb == "NOOP") {
            sendAll(fd, "+OK\r\n");
        } else {
            sendAll(fd, "-ERR unknown command\r\n");
        }
    }
}

}  // namespace testsupport
