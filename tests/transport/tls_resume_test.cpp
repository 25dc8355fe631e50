// Reconnecting to the same server resumes the TLS session of the last
// handshake (a session ticket) instead of a full handshake. The server here
// keeps one TLS context for all its connections, as a real server keeps its
// ticket key: a context per connection could never resume anything.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/pump.h"
#include "support/test_ca.h"
#include "transport/connection.h"
#include "transport/result_codes.h"
#include "transport/sending_pool.h"

namespace tarnwick {
namespace {

using testsupport::TestCa;

// TLS from the first byte, then a plain mail conversation that takes every
// command: greeting, 250 to anything, 354 to DATA, 250 to the final ".",
// 221 to QUIT. Serves its connections one after another.
class TlsSmtpServer {
public:
    TlsSmtpServer() {
        const TestCa& ca = TestCa::instance();
        ctx_ = SSL_CTX_new(TLS_server_method());
        EXPECT_EQ(SSL_CTX_use_certificate_file(ctx_, ca.localCertFile.c_str(), SSL_FILETYPE_PEM), 1);
        EXPECT_EQ(SSL_CTX_use_PrivateKey_file(ctx_, ca.localKeyFile.c_str(), SSL_FILETYPE_PEM), 1);
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd_, 8), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~TlsSmtpServer() {
        stop_.store(true);
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        SSL_CTX_free(ctx_);
    }
    uint16_t port() const { return port_; }
    // Whether each connection's handshake resumed a session, in order.
    std::vector<bool> resumed() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return resumed_;
    }

private:
    void serve() {
        while (!stop_.load()) {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, client);
            if (SSL_accept(ssl) == 1) {
                {
                    std::lock_guard<std::mutex> guard(mutex_);
                    resumed_.push_back(SSL_session_reused(ssl) == 1);
                }
                converse(ssl);
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            ERR_clear_error();
            ::close(client);
        }
    }
    static void converse(SSL* ssl) {
        auto say = [ssl](const std::string& line) { SSL_write(ssl, line.data(), static_cast<int>(line.size())); };
        say("220 tls.test ESMTP\r\n");
        std::string in;
        bool data = false;
        char buf[4096];
        for (;;) {
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) return;
            in.append(buf, static_cast<size_t>(n));
            size_t lf;
            while ((lf = in.find('\n')) != std::string::npos) {
                std::string line = in.substr(0, lf);
                in.erase(0, lf + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (data) {
                    if (line == ".") {
                        data = false;
                        say("250 queued\r\n");
                    }
                } else if (line.rfind("DATA", 0) == 0) {
                    data = true;
                    say("354 go\r\n");
                } else if (line.rfind("QUIT", 0) == 0) {
                    say("221 bye\r\n");
                    return;
                } else {
                    say("250 ok\r\n");
                }
            }
        }
    }

    SSL_CTX* ctx_ = nullptr;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<bool> resumed_;
};

class TlsResumeTest : public testing::Test {
protected:
    void SetUp() override { Connection::setExtraCaFile(TestCa::instance().caCertFile); }
    void TearDown() override { Connection::setExtraCaFile(""); }

    // One connection: handshake, the greeting read (in TLS 1.3 the tickets
    // arrive with it), closed; whether the client saw its session resumed.
    bool connectOnce(TlsSmtpServer& server, std::shared_ptr<TlsSessionCache> cache, bool verify = true) {
        Connection conn;
        conn.setTlsSessionCache(std::move(cache));
        EXPECT_EQ(conn.connect("localhost", server.port(), 5000), Connection::Status::Ok);
        EXPECT_EQ(conn.startTls("localhost", 5000, verify), Connection::Status::Ok);
        std::string line;
        EXPECT_EQ(conn.readLine(line, 5000), Connection::Status::Ok);
        EXPECT_EQ(line, "220 tls.test ESMTP");
        const bool resumed = conn.tlsResumed();
        conn.writeAll("QUIT\r\n", 5000);
        conn.readLine(line, 5000);
        conn.close();
        return resumed;
    }
};

TEST_F(TlsResumeTest, ConnectionsSharingACacheResumeTheFirstHandshake) {
    TlsSmtpServer server;
    auto cache = std::make_shared<TlsSessionCache>();
    EXPECT_FALSE(connectOnce(server, cache));
    EXPECT_TRUE(connectOnce(server, cache));
    EXPECT_TRUE(connectOnce(server, cache));
    // Without a cache every handshake is a full one.
    EXPECT_FALSE(connectOnce(server, nullptr));
    EXPECT_EQ(server.resumed(), (std::vector<bool>{false, true, true, false}));
}

// An unverified handshake (to an exchanger) neither offers nor keeps a
// session: it must not stand in for a verified one later.
TEST_F(TlsResumeTest, UnverifiedHandshakesLeaveTheCacheAlone) {
    TlsSmtpServer server;
    auto cache = std::make_shared<TlsSessionCache>();
    EXPECT_FALSE(connectOnce(server, cache, false));
    EXPECT_FALSE(connectOnce(server, cache, true));
    EXPECT_FALSE(connectOnce(server, cache, false));
    EXPECT_EQ(server.resumed(), (std::vector<bool>{false, false, false}));
}

// The pool keeps the sessions per server: with a session per message, every
// connection after the first resumes, from worker to worker and run to run.
TEST_F(TlsResumeTest, PoolReconnectsResumeTheServersSession) {
    TlsSmtpServer server;
    QueuedDispatcher mainThread;
    SendingPool pool(&mainThread);
    pool.synchronizeEvents = true;
    pool.sender = "Sender <sender@example.com>";
    pool.subject = "Hello";
    pool.bodyText = "line one";
    SmtpServerRecord r;
    r.address = "localhost";
    r.port = server.port();
    r.useSSL = true;
    r.threads = 1;
    pool.serverList().add(r);
    pool.addressList().setMaxTries(1);
    std::vector<bool> resumed;
    pool.onBeforeSend = [](SmtpWorker& worker, const DeliveryEntry& entry) {
        worker.session().recipients = {"user" + std::to_string(entry.index) + "@example.com"};
    };
    pool.onAfterSend = [&](SmtpWorker& worker, const DeliveryEntry& entry) {
        EXPECT_TRUE(entry.sent);
        resumed.push_back(worker.session().tlsResumed());
    };
    auto run = [&](int entries) {
        pool.addressList().clear();
        pool.addressList().setCount(entries);
        ASSERT_EQ(pool.start(), rcOk);
        ASSERT_TRUE(testsupport::pumpUntil(mainThread, [&] { return pool.state() == SendingPool::Idle; }));
    };
    run(3);
    run(1);
    EXPECT_EQ(resumed, (std::vector<bool>{false, true, true, true}));
    EXPECT_EQ(server.resumed(), (std::vector<bool>{false, true, true, true}));
}

}  // namespace
}  // namespace tarnwick
