/*
 * Drives a real Connection against a ScriptedServer on the loopback and checks the status each
 * call returns. A test queues the server's steps first, then connectTo() starts the server and
 * connects, and the reads and writes follow. The cases cover line splitting, the length cap,
 * timeouts, closing, aborting from another thread, and the TLS handshake with its certificate
 * checks.
 */
#include "transport/connection.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/scripted_server.h"
#include "support/test_ca.h"

using tarnwick::Connection;
using testsupport::ScriptedServer;
using testsupport::TestCa;
using Status = Connection::Status;

namespace {

// The extra CA file is a static setting of Connection, shared by all its objects, so TearDown
// resets it for the tests that follow.
class ConnectionTest : public testing::Test {
protected:
    void SetUp() override { Connection::setExtraCaFile(TestCa::instance().caCertFile); }
    void TearDown() override { Connection::setExtraCaFile(""); }

    Status connectTo(ScriptedServer& server, const char* host = "127.0.0.1") {
        server.start();
        return conn.connect(host, server.port(), 5000);
    }

    // Stops at the first read that is not Ok, so a missing line shows up as a shorter list in the
    // caller's comparison.
    std::vector<std::string> readAll(int count, int timeoutMs = 5000) {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) {
            std::string line;
            if (conn.readLine(line, timeoutMs) != Status::Ok) break;
            out.push_back(line);
        }
        return out;
    }

    Connection conn;
};

// `packets` are the pieces the server sends; `lines` is what the client must read, however the
// pieces were cut.
struct LineEndCase {
    const char* name;
    std::vector<std::string> packets;
    std::vector<std::string> lines;
};

class ConnectionLineEnds : public ConnectionTest, public testing::WithParamInterface<LineEndCase> {};

TEST_P(ConnectionLineEnds, SplitsLinesAtCrLfLoneCrAndLoneLf) {
    ScriptedServer server;
    server.sendSplit(GetParam().packets, 20).stall(3000);
    ASSERT_EQ(connectTo(server), Status::Ok);
    EXPECT_EQ(readAll(static_cast<int>(GetParam().lines.size())), GetParam().lines);
}

// In "CrLfAcrossPackets" the LF that opens the second packet belongs to the CR before it and must
// not yield an empty line. "EmptyLines" splits as CR LF, LF, CR, CR LF and then "x", which gives
// four empty lines before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionLineEnds,
    testing::Values(
        LineEndCase{"Mixed", {"a\r\nb\rc\nd\r\n"}, {"a", "b", "c", "d"}},
        LineEndCase{"CrLfAcrossPackets", {"250 ok\r", "\n251 next\r\n"}, {"250 ok", "251 next"}},
        LineEndCase{"LineInPieces", {"25", "0-first ", "part\r\n", "250 end\n"}, {"250-first part", "250 end"}},
        LineEndCase{"EmptyLines", {"\r\n\n\r\r\nx\r\n"}, {"", "", "", "", "x"}}),
    [](const testing::TestParamInfo<LineEndCase>& info) { return info.param.name; });

TEST_F(ConnectionTest, LineLongerThanCapFailsWithoutGrowing) {
    ScriptedServer server;
    // The line does have an end here, but ten characters past the cap; the call must fail and
    // leave `line` empty rather than return a shortened text.
    server.sendRaw(std::string(Connection::kMaxLineLength + 10, 'x') + "\r\n").stall(3000);
    ASSERT_EQ(connectTo(server), Status::Ok);
    std::string line;
    EXPECT_EQ(conn.readLine(line, 5000), Status::LineTooLong);
    EXPECT_TRUE(line.empty());
}

// With no line end at all, the reader has to give up on length alone instead of collecting bytes
// until the timeout.
TEST_F(ConnectionTest, LineLongerThanCapWithoutEndFails) {
    ScriptedServer server;
    server.sendRaw(std::string(Connection::kMaxLineLength * 3, 'x')).stall(3000);
    ASSERT_EQ(connectTo(server), Status::Ok);
    std::string line;
    EXPECT_EQ(conn.readLine(line, 5000), Status::LineTooLong);
}

TEST_F(ConnectionTest, IncompleteLineTimesOutAndReturnsNothing) {
    ScriptedServer server;
    server.sendRaw("220 half a li").stall(3000);
    ASSERT_EQ(connectTo(server), Status::Ok);
    std::string line;
    // The 300 ms limit is far below the server's stall, so the result is Timeout and not Closed,
    // and the partial text is not handed out.
    EXPECT_EQ(conn.readLine(line, 300), Status::Timeout);
    EXPECT_TRUE(line.empty());
}

TEST_F(ConnectionTest, PeerCloseEndsRead) {
    ScriptedServer server;
    server.reply("220 bye").closeNow();
    ASSERT_EQ(connectTo(server), Status::Ok);
    // A line sent before the close must still be delivered; Closed is reported by the read after
    // it.
    EXPECT_EQ(readAll(1), std::vector<std::string>{"220 bye"});
    std::string line;
    EXPECT_EQ(conn.readLine(line, 5000), Status::Closed);
}

TEST_F(ConnectionTest, ConnectToClosedPortFails) {
    uint16_t port;
    {
        // The server goes out of scope at once, which leaves a port number that was free a moment
        // ago and has no listener.
        ScriptedServer unused;
        port = unused.port();
    }
    EXPECT_EQ(conn.connect("127.0.0.1", port, 2000), Status::ConnectFailed);
    // The .invalid domain is reserved and never resolves, so this covers the failing name lookup.
    EXPECT_EQ(conn.connect("no-such-host.invalid", 25, 2000), Status::ConnectFailed);
}

TEST_F(ConnectionTest, AbortFromAnotherThreadEndsBlockedRead) {
    ScriptedServer server;
    server.expect("NOOP").stall(20000);
    ASSERT_EQ(connectTo(server), Status::Ok);
    ASSERT_EQ(conn.writeAll("NOOP\r\n", 5000), Status::Ok);
    // Once the server has the line, the client waits for an answer that never comes.
    std::thread aborter([this, &server] {
        EXPECT_TRUE(server.waitForLines(1));
        conn.abort();
    });
    std::string line;
    // The read's own limit is longer than the server's stall, so only abort() can produce Aborted
    // here.
    Status st = conn.readLine(line, 30000);
    // Joined before the checks, because destroying a thread that is still joinable ends the
    // program.
    aborter.join();
    EXPECT_EQ(st, Status::Aborted);
    // Later calls keep failing until a new connect.
    EXPECT_EQ(conn.writeAll("NOOP\r\n", 1000), Status::Aborted);
}

TEST_F(ConnectionTest, WriteReachesPeer) {
    ScriptedServer server;
    server.expect("EHLO me").reply("250 hi");
    ASSERT_EQ(connectTo(server), Status::Ok);
    EXPECT_EQ(conn.writeAll("EHLO me\r\n", 5000), Status::Ok);
    EXPECT_EQ(readAll(1), std::vector<std::string>{"250 hi"});
    EXPECT_TRUE(server.played());
}

// `otherCert` picks the certificate for mail.other.test instead of the local one; `ok` tells
// whether the handshake must succeed for `host`.
struct TlsCase {
    const char* name;
    const char* host;
    bool otherCert;
    bool ok;
};

class ConnectionTls : public ConnectionTest, public testing::WithParamInterface<TlsCase> {};

TEST_P(ConnectionTls, VerifiesChainAndHostName) {
    const TestCa& ca = TestCa::instance();
    const TlsCase& c = GetParam();
    ScriptedServer server;
    // The last argument is true in the cases where the client refuses the certificate; played()
    // must hold at the end in those cases too.
    server.startTls(c.otherCert ? ca.otherCertFile : ca.localCertFile,
                    c.otherCert ? ca.otherKeyFile : ca.localKeyFile, !c.ok);
    if (c.ok) server.reply("220 secure");
    // The TCP connection succeeds in every case; a wrong certificate shows only in startTls().
    ASSERT_EQ(connectTo(server, c.host), Status::Ok);
    EXPECT_EQ(conn.startTls(c.host, 5000), c.ok ? Status::Ok : Status::TlsFailed);
    EXPECT_EQ(conn.isTls(), c.ok);
    if (c.ok) {
        EXPECT_EQ(readAll(1), std::vector<std::string>{"220 secure"});
    }
    EXPECT_TRUE(server.played());
}

// Both certificates come from the trusted test CA, so the two refused cases fail on the name
// alone: one for a DNS name, one for an IP address.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionTls,
    testing::Values(TlsCase{"HostName", "localhost", false, true},
                    TlsCase{"IpAddress", "127.0.0.1", false, true},
                    TlsCase{"CertificateForAnotherHost", "localhost", true, false},
                    TlsCase{"IpNotInCertificate", "127.0.0.1", true, false}),
    [](const testing::TestParamInfo<TlsCase>& info) { return info.param.name; });

TEST_F(ConnectionTest, UntrustedCaFailsHandshake) {
    // Takes back the trust set in SetUp. The certificate does match "localhost", so the unknown
    // issuer is what makes the handshake fail.
    Connection::setExtraCaFile("");
    const TestCa& ca = TestCa::instance();
    ScriptedServer server;
    server.startTls(ca.localCertFile, ca.localKeyFile, true);
    ASSERT_EQ(connectTo(server, "localhost"), Status::Ok);
    EXPECT_EQ(conn.startTls("localhost", 5000), Status::TlsFailed);
    EXPECT_TRUE(server.played());
}

// Plain text that arrives ahead of the handshake must not be taken for a reply received under TLS.
TEST_F(ConnectionTest, BytesBeforeHandshakeAreDiscarded) {
    const TestCa& ca = TestCa::instance();
    ScriptedServer server;
    server.reply({"220 go ahead", "250 forged"})
        .startTls(ca.localCertFile, ca.localKeyFile)
        .expect("EHLO me")
        .reply("250 real");
    ASSERT_EQ(connectTo(server, "localhost"), Status::Ok);
    std::string line;
    // Wait until the forged line is surely in our buffer too: on the
    // loopback, bytes the server has sent are already at our end.
    ASSERT_TRUE(server.waitForSteps(1));
    // Takes just the first line, so "250 forged" is still unread when startTls() runs.
    ASSERT_EQ(conn.readLine(line, 5000), Status::Ok);
    EXPECT_EQ(line, "220 go ahead");
    ASSERT_EQ(conn.startTls("localhost", 5000), Status::Ok);
    ASSERT_EQ(conn.writeAll("EHLO me\r\n", 5000), Status::Ok);
    ASSERT_EQ(conn.readLine(line, 5000), Status::Ok);
    // Had the old bytes survived the handshake, this read would return "250 forged".
    EXPECT_EQ(line, "250 real");
    EXPECT_TRUE(server.played());
}

}  // namespace
