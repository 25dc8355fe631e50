/*
 * Plays a list of queued steps against a real socket client on a background thread. play() accepts
 * a connection, runs the steps in order and stops at the first failure, whose number and message
 * become the result of played(). Reads go from readLine() through fillSome() into the LinePeer
 * buffer and are recorded on the way. The script thread alone uses peer_ until it is joined; other
 * threads follow progress through atomics and members guarded by mutex_. Add all steps before
 * start(), because play() walks steps_ without a lock.
 */
#include "support/scripted_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <regex>
#include <stdexcept>

#include "support/server_core.h"
#include "support/test_support.h"

namespace testsupport {

namespace {
// It also bounds the wait for a connection in acceptClient().
constexpr int kIdleLimitMs = 20000;  // a client that sends nothing for this long fails the step
}

ScriptedServer::ScriptedServer() {
    ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must fail a step, not end the process
    // A failure to listen is kept in error_ instead of thrown; play() then skips accepting and
    // played() reports it.
    try {
        listenFd_ = listenTcp("127.0.0.1", 0, port_);
    } catch (const std::runtime_error&) {
        error_ = "cannot listen";
    }
}

// The order matters: stop_ ends the polling loops, shutdown() wakes a read or write blocked on the
// socket, and only after the join may this thread touch peer_ through closeClient().
ScriptedServer::~ScriptedServer() {
    stop_ = true;
    int fd = clientFd_.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    closeClient();
    if (listenFd_ >= 0) ::close(listenFd_);
}

// `what` is the label play() puts in failure messages. `run` returns false to fail the step, and
// should leave the error string empty on success, since play() treats any text in it as a failure.
ScriptedServer& ScriptedServer::add(std::string what, std::function<bool(ScriptedServer&, std::string&)> run) {
    steps_.push_back(Step{std::move(what), std::move(run)});
    return *this;
}

// The bytes are put together now and sent later in a single write: {"250-a", "250 b"} becomes
// "250-a\r\n250 b\r\n", and the step is labelled "reply 250-a" after its first line.
ScriptedServer& ScriptedServer::reply(std::initializer_list<std::string> lines) {
    std::string bytes;
    for (const std::string& l : lines) bytes += l + "\r\n";
    return add("reply " + (lines.size() ? *lines.begin() : std::string()), [bytes](ScriptedServer& s, std::string& err) {
        if (s.writeBytes(bytes)) return true;
        err = "client gone before reply";
        return false;
    });
}

ScriptedServer& ScriptedServer::sendRaw(std::string bytes) {
    return add("send raw bytes", [bytes](ScriptedServer& s, std::string& err) {
        if (s.writeBytes(bytes)) return true;
        err = "client gone before raw bytes";
        return false;
    });
}

// The pause comes before every piece but the first, so three pieces with 100 ms take about 200 ms.
// It blocks the script thread and is not cut short by stop_.
ScriptedServer& ScriptedServer::sendSplit(std::vector<std::string> pieces, int pauseMs) {
    return add("send split reply", [pieces, pauseMs](ScriptedServer& s, std::string& err) {
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            if (!s.writeBytes(pieces[i])) {
                err = "client gone during split reply";
                return false;
            }
        }
        return true;
    });
}

namespace {
// Shared body of the expect steps: read a line, test it, and describe a mismatch. Everything is
// captured by copy because the step runs after the builder call has returned. `reader` is handed
// in because readLine() is private: a lambda written inside a member function may call it, this
// free function may not.
std::function<bool(ScriptedServer&, std::string&)> makeExpect(
        std::function<bool(const std::string&)> match, std::string shown,
        std::function<bool(ScriptedServer&, std::string&, std::string&)> reader) {
    return [=](ScriptedServer& s, std::string& err) {
        std::string line;
        if (!reader(s, line, err)) return false;
        if (match(line)) return true;
        err = "expected " + shown + ", got \"" + line + "\"";
        return false;
    };
}
}  // namespace

ScriptedServer& ScriptedServer::expect(std::string line) {
    auto reader = [](ScriptedServer& s, std::string& l, std::string& e) { return s.readLine(l, e); };
    return add("expect " + line, makeExpect([line](const std::string& got) { return got == line; },
                                            "\"" + line + "\"", reader));
}

// rfind with position 0 can match only at the start of the line, so the rest of a long line is not
// searched.
ScriptedServer& ScriptedServer::expectPrefix(std::string prefix) {
    auto reader = [](ScriptedServer& s, std::string& l, std::string& e) { return s.readLine(l, e); };
    return add("expect prefix " + prefix,
               makeExpect([prefix](const std::string& got) { return got.rfind(prefix, 0) == 0; },
                          "prefix \"" + prefix + "\"", reader));
}

ScriptedServer& ScriptedServer::expectRegex(std::string pattern) {
    auto reader = [](ScriptedServer& s, std::string& l, std::string& e) { return s.readLine(l, e); };
    // Compiled while the script is being built, so a malformed pattern throws in the test itself
    // and not on the script thread.
    std::regex re(pattern);
    return add("expect /" + pattern + "/",
               makeExpect([re](const std::string& got) { return std::regex_match(got, re); },
                          "/" + pattern + "/", reader));
}

// readLine() strips the line end, so CR LF is put back after each line. Dot-stuffing is left in
// place: a line sent as "..x" is stored as "..x". data_ is replaced only once the final "." has
// arrived, so a broken transfer leaves the earlier value.
ScriptedServer& ScriptedServer::readData() {
    return add("read DATA", [](ScriptedServer& s, std::string& err) {
        std::string raw;
        for (;;) {
            std::string line;
            if (!s.readLine(line, err)) return false;
            if (line == ".") break;
            raw += line + "\r\n";
        }
        std::lock_guard<std::mutex> lock(s.mutex_);
        s.data_ = std::move(raw);
        return true;
    });
}

ScriptedServer& ScriptedServer::startTls(std::string certFile, std::string keyFile, bool clientMustRefuse) {
    return add("TLS handshake", [=](ScriptedServer& s, std::string& err) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (ctx == nullptr || SSL_CTX_use_certificate_file(ctx, certFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            SSL_CTX_free(ctx);
            err = "cannot load server certificate";
            return false;
        }
        const bool ok = s.peer_->startTls(ctx);
        // The SSL object made in the handshake holds its own reference to the context, so ours can
        // go at once.
        SSL_CTX_free(ctx);
        // The step fails when the outcome is the unwanted one: a completed handshake with
        // clientMustRefuse set, or a failed one without it.
        if (ok == clientMustRefuse) {
            err = ok ? "client accepted a certificate it should refuse" : "TLS handshake failed";
            return false;
        }
        return true;
    });
}

ScriptedServer& ScriptedServer::closeNow() {
    return add("close", [](ScriptedServer& s, std::string&) {
        s.closeClient();
        return true;
    });
}

// Reading goes on in slices of about 50 ms, so a stop or a hang-up ends the wait early. A silent
// slice is the normal case here, and its message stays in a local string because text in the
// step's own error would fail the step.
ScriptedServer& ScriptedServer::stall(int ms) {
    return add("stall", [ms](ScriptedServer& s, std::string&) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!s.stop_ && std::chrono::steady_clock::now() < until) {
            // Keep what the client sends (it is recorded) and stop when it hangs up.
            std::string readErr;
            if (!s.fillSome(readErr, 50) && readErr != "client sent nothing") break;
        }
        return true;
    });
}

ScriptedServer& ScriptedServer::expectClose() {
    return add("expect close", [](ScriptedServer& s, std::string& err) {
        std::string line;
        std::string readErr;
        if (s.readLine(line, readErr)) {
            err = "expected the client to close, got \"" + line + "\"";
            return false;
        }
        // Being closed is the one read error wanted here. Others, such as the idle limit running
        // out, fail the step with their own text.
        if (readErr != "client closed") {
            err = readErr;
            return false;
        }
        return true;
    });
}

ScriptedServer& ScriptedServer::acceptNext() {
    return add("accept the next connection", [](ScriptedServer& s, std::string& err) {
        // This must come first: it resets clientFd_ to -1, and acceptClient() judges success by
        // that value, so an old descriptor would pass for a new connection.
        s.closeClient();
        if (s.acceptClient()) return true;
        err = "no second client connected";
        return false;
    });
}

bool ScriptedServer::acceptClient() {
    // Polling, so that the destructor can stop a test that never connects.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIdleLimitMs);
    while (!stop_ && std::chrono::steady_clock::now() < until) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            clientFd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (clientFd_.load() >= 0) peer_ = std::make_unique<LinePeer>(clientFd_.load());
            break;
        }
    }
    return clientFd_.load() >= 0;
}

void ScriptedServer::start() {
    thread_ = std::thread([this] { play(); });
}

// Runs on the script thread. done_ is set last on each path, after error_ is written and the
// connection is closed, so whoever sees it true finds the final result.
void ScriptedServer::play() {
    std::string err;
    if (error_.empty()) acceptClient();
    if (clientFd_.load() < 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (error_.empty()) error_ = "no client connected";
        done_ = true;
        return;
    }
    for (size_t i = 0; i < steps_.size(); ++i) {
        if (stop_) {
            err = "stopped";
        } else if (!steps_[i].run(*this, err) && err.empty()) {
            err = "failed";
        }
        if (!err.empty()) {
            std::lock_guard<std::mutex> lock(mutex_);
            // Steps are counted from 1. If the third step is expect("QUIT") and the client sends
            // NOOP, this gives: step 3 (expect QUIT): expected "QUIT", got "NOOP".
            error_ = "step " + std::to_string(i + 1) + " (" + steps_[i].what + "): " + err;
            break;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        stepsPlayed_ = i + 1;
    }
    closeClient();
    done_ = true;
}

// Polls done_ rather than joining at once, so a hung script becomes a test failure after waitMs.
// In that case the thread is left running for the destructor to stop. Once it has been joined,
// further calls return the same result.
testing::AssertionResult ScriptedServer::played(int waitMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!done_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!done_) {
        std::lock_guard<std::mutex> lock(mutex_);
        return testing::AssertionFailure() << "script still running after step " << stepsPlayed_;
    }
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_.empty()) return testing::AssertionFailure() << error_;
    return testing::AssertionSuccess();
}

namespace {
bool waitFor(const std::function<bool()>& reached, const std::atomic<bool>& done, int waitMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (reached()) return true;
        // The condition is tested once more because the script may have met it and ended between
        // the first test and the look at done.
        if (done.load() || std::chrono::steady_clock::now() >= until) return reached();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
}  // namespace

bool ScriptedServer::waitForLines(size_t count, int waitMs) const {
    return waitFor([&] {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_.size() >= count;
    }, done_, waitMs);
}

bool ScriptedServer::waitForSteps(size_t steps, int waitMs) const {
    return waitFor([&] {
        std::lock_guard<std::mutex> lock(mutex_);
        return stepsPlayed_ >= steps;
    }, done_, waitMs);
}

std::string ScriptedServer::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<std::string> ScriptedServer::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::string ScriptedServer::data() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
}

// Makes one read into the peer's buffer, waiting up to about waitMs for data. The error texts are
// part of the contract: stall() and expectClose() compare them.
bool ScriptedServer::fillSome(std::string& error, int waitMs) {
    if (peer_ == nullptr) {
        error = "no connection";
        return false;
    }
    // Bytes that OpenSSL has already decrypted no longer show up in poll() on the socket, so
    // waiting for them there could time out with data at hand.
    if (!peer_->pending()) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            if (stop_) {
                error = "stopped";
                return false;
            }
            pollfd p{peer_->fd(), POLLIN, 0};
            // Short polls let stop_ be noticed while the client is silent. A hang-up also makes
            // the socket readable and is then found by fill().
            if (::poll(&p, 1, 50) > 0) break;
            if (std::chrono::steady_clock::now() >= until) {
                error = "client sent nothing";
                return false;
            }
        }
    }
    // Only what this read adds is recorded; bytes left in the buffer from earlier reads are
    // already in received_.
    const size_t before = peer_->in.size();
    if (!peer_->fill()) {
        error = "client closed";
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    received_.append(peer_->in, before, std::string::npos);
    return true;
}

// Takes one line from the buffer, reading more until there is an LF. Bytes after it stay for the
// next call, so commands sent together in one packet are handed out one at a time.
bool ScriptedServer::readLine(std::string& line, std::string& error) {
    if (peer_ == nullptr) {
        error = "no connection";
        return false;
    }
    for (;;) {
        size_t end = peer_->in.find('\n');
        if (end != std::string::npos) {
            line.assign(peer_->in, 0, end);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            peer_->in.erase(0, end + 1);
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
            return true;
        }
        if (!fillSome(error, kIdleLimitMs)) return false;
    }
}

bool ScriptedServer::writeBytes(const std::string& bytes) { return peer_ != nullptr && peer_->send(bytes); }

// The TLS goodbye needs the socket, so it goes out before the descriptor is closed. The exchange
// with -1 makes a repeated call harmless and keeps a descriptor from being closed twice.
void ScriptedServer::closeClient() {
    if (peer_ != nullptr) {
        peer_->endTls();
        peer_.reset();
    }
    int fd = clientFd_.exchange(-1);
    if (fd >= 0) ::close(fd);
}

// Adds three steps to the script, which counts for waitForSteps(). In a multi-line reply the last
// line has a space after the code and the others a hyphen: {"STARTTLS", "AUTH LOGIN"} gives
// "250-fake.test", "250-STARTTLS", "250 AUTH LOGIN".
void greetEhlo(ScriptedServer& s, const std::string& clientName, const std::vector<std::string>& keywords) {
    s.reply("220 fake.test ESMTP").expect("EHLO " + clientName);
    if (keywords.empty()) {
        s.reply("250 fake.test");
        return;
    }
    std::string bytes = "250-fake.test\r\n";
    for (size_t i = 0; i < keywords.size(); ++i)
        bytes += (i + 1 == keywords.size() ? "250 " : "250-") + keywords[i] + "\r\n";
    s.sendRaw(bytes);
}

}  // namespace testsupport
