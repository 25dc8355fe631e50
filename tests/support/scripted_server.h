// A scripted line-protocol server (SMTP, POP3) on 127.0.0.1 with an ephemeral
// port. A test lists what the client must send and what the server answers,
// with faults (close, stall, split packets, extra bytes, TLS), starts it, runs
// the client, and checks with played() that every step happened.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class LinePeer;

class ScriptedServer {
public:
    ScriptedServer();  // listens at once, so port() is known before start()
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    uint16_t port() const { return port_; }

    // --- Script steps, played in order on one accepted connection ---
    // Sends each line followed by CR LF, all in one packet.
    ScriptedServer& reply(std::initializer_list<std::string> lines);
    ScriptedServer& reply(const std::string& line) { return reply({line}); }
    // Sends bytes exactly as given (no line end added).
    ScriptedServer& sendRaw(std::string bytes);
    // Sends the pieces one by one with a pause between them.
    ScriptedServer& sendSplit(std::vector<std::string> pieces, int pauseMs);
    // Reads one client line; it must equal `line` / begin with `prefix` / fully match `pattern`.
    ScriptedServer& expect(std::string line);
    ScriptedServer& expectPrefix(std::string prefix);
    ScriptedServer& expectRegex(std::string pattern);
    // Reads client lines up to the "." line; the raw bytes before it go to data().
    ScriptedServer& readData();
    // Server-side TLS handshake now (as the first step: implicit TLS). When
    // `clientMustRefuse`, the step passes only if the handshake fails.
    ScriptedServer& startTls(std::string certFile, std::string keyFile, bool clientMustRefuse = false);
    ScriptedServer& closeNow();
    // Waits `ms` milliseconds, or less when the client closes the connection.
    ScriptedServer& stall(int ms);
    // Waits until the client closes the connection (nothing else may arrive).
    ScriptedServer& expectClose();
    // Drops the connection under way and accepts the client's next one; the
    // steps after it play on the new connection.
    ScriptedServer& acceptNext();

    // Accepts one connection on a thread of its own and plays the script.
    void start();
    // Waits for the script to end; success when every step was played as written.
    testing::AssertionResult played(int waitMs = 15000);
    // While the script runs: waits until the client has sent `count` lines
    // (those read by expect*/readData steps), or `steps` steps were played.
    // False when the deadline passes or the script ends first.
    bool waitForLines(size_t count, int waitMs = 15000) const;
    bool waitForSteps(size_t steps, int waitMs = 15000) const;

    // What the client sent (decrypted under TLS), in order; valid after played().
    std::string received() const;
    std::vector<std::string> lines() const;  // every line read by expect*/readData steps
    std::string data() const;                // bytes of the last readData step, without the "." line

private:
    struct Step {
        std::string what;
        std::function<bool(ScriptedServer&, std::string& error)> run;
    };
    ScriptedServer& add(std::string what, std::function<bool(ScriptedServer&, std::string&)> run);
    void play();
    bool readLine(std::string& line, std::string& error);
    bool fillSome(std::string& error, int waitMs);
    bool writeBytes(const std::string& bytes);
    void closeClient();
    bool acceptClient();

    int listenFd_ = -1;
    std::atomic<int> clientFd_{-1};
    uint16_t port_ = 0;
    std::unique_ptr<LinePeer> peer_;  // the connection under way
    std::vector<Step> steps_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    mutable std::mutex mutex_;
    std::string received_;
    std::vector<std::string> lines_;
    std::string data_;
    std::string error_;
    size_t stepsPlayed_ = 0;
};

// The greeting "220 fake.test ESMTP", then an EHLO from `clientName`
// answered with the server's name and these keyword lines.
void greetEhlo(ScriptedServer& s, const std::string& clientName, const std::vector<std::string>& keywords);

}  // namespace testsupport
