/*
 * Plays POP3 conversations from a script against a real Pop3Session and checks the result codes,
 * the parsed fields and, through played(), that the server got through its script. A scripted test
 * builds the whole script first, starts the server, and only then points the session at it,
 * because the port is read from the running server. logon() covers greeting, CAPA, optional STLS
 * and the login, so the tests of STAT, LIST, RETR, DELE and QUIT assert it before going on. The
 * extra CA file is state shared by all connections and is set and reset around each test.
 */
#include "transport/pop3_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "support/scripted_server.h"
#include "support/test_ca.h"
#include "transport/connection.h"
#include "transport/result_codes.h"

using namespace tarnwick;
using testing::ElementsAre;
using testing::IsEmpty;
using testsupport::ScriptedServer;
using testsupport::TestCa;

namespace {

// The CA setting is static on Connection and so outlives any one session. TearDown replaces it so
// that the test CA does not stay in force for later tests in the same process.
class Pop3Test : public testing::Test {
protected:
    void SetUp() override { Connection::setExtraCaFile(TestCa::instance().caCertFile); }
    void TearDown() override { Connection::setExtraCaFile(""); }

    // Call it after server.start(), as all tests here do, since the port is copied at this moment.
    // Tests whose TLS handshake is to succeed pass "localhost", the host they pair with the CA's
    // local certificate. The time-out keeps a script that falls out of step from hanging the run.
    void point(Pop3Session& pop, const ScriptedServer& server, const char* host = "127.0.0.1") {
        pop.host = host;
        pop.port = server.port();
        pop.timeout = 5000;
        pop.userName = "user";
        pop.password = "secret";
    }
};

TEST_F(Pop3Test, LogonStatAndLogout) {
    ScriptedServer server;
    // Each expect() names the next command the client must send and each reply() what it gets
    // back, so the chain also fixes the order of commands. The list form is a multi-line reply and
    // carries its own closing dot.
    server.reply("+OK POP3 ready")
        .expect("CAPA")
        .reply({"+OK list follows", "USER", "..odd", "TOP", "."})
        .expect("USER user")
        .reply("+OK")
        .expect("PASS secret")
        .reply("+OK logged in")
        .expect("STAT")
        .reply("+OK 3 1520")
        .expect("QUIT")
        .reply("+OK bye")
        .expectClose();
    server.start();
    Pop3Session pop;
    point(pop, server);
    ASSERT_EQ(pop.logon(), rcOk);
    // Neither the +OK line nor the closing dot is kept as a capability, and dot-stuffing is undone
    // here as in a message: "..odd" on the wire becomes ".odd".
    EXPECT_THAT(pop.capabilities, ElementsAre("USER", ".odd", "TOP"));
    ASSERT_EQ(pop.stat(), rcOk);
    EXPECT_EQ(pop.messageCount, 3);
    EXPECT_EQ(pop.mailboxSize, 1520);
    EXPECT_EQ(pop.lastReply, "+OK 3 1520");
    EXPECT_EQ(pop.logout(), rcOk);
    EXPECT_FALSE(pop.isConnected());
    EXPECT_TRUE(server.played());
}

// One logon conversation: the script run by the server, whether the client asks for STLS, and the
// code logon() must return.
struct LogonCase {
    const char* name;
    std::function<void(ScriptedServer&)> script;
    bool useStartTls;
    int code;
};

// GoogleTest finds this by overload when it prints a parameter. Without it the struct, which holds
// a std::function, would be shown as raw bytes.
void PrintTo(const LogonCase& c, std::ostream* os) { *os << c.name; }

// Adds the parameter to the plain fixture, so the CA file is set up for every logon case as well.
class Pop3Logon : public Pop3Test, public testing::WithParamInterface<LogonCase> {};

TEST_P(Pop3Logon, EveryStepHasItsCode) {
    ScriptedServer server;
    GetParam().script(server);
    server.start();
    {
        Pop3Session pop;
        point(pop, server);
        pop.useStartTLS = GetParam().useStartTls;
        EXPECT_EQ(pop.logon(), GetParam().code);
    }  // destroying the client closes what a failed step left open
    // Has to come after the inner block: scripts ending in expectClose() are complete only once
    // the session has dropped its connection.
    EXPECT_TRUE(server.played());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Pop3Logon,
    testing::Values(
        LogonCase{"NegativeGreetingSendsNoUser",
                  [](ScriptedServer& s) { s.reply("-ERR go away").expectClose(); }, false, rcBadReply},
        LogonCase{"SilentGreetingIsAGreetingFailure", [](ScriptedServer& s) { s.closeNow(); }, false, rcBadReply},
        LogonCase{"UserRefusedSendsNoPass",
                  [](ScriptedServer& s) {
                      // A refused CAPA does not stop the logon, but a refused USER does. Because
                      // the script expects QUIT as the very next command, a client that sent PASS
                      // here would break it.
                      s.reply("+OK").expect("CAPA").reply("-ERR what").expect("USER user").reply("-ERR no")
                          .expect("QUIT").reply("+OK bye").expectClose();
                  },
                  false, rcAuthError},
        LogonCase{"PassRefused",
                  [](ScriptedServer& s) {
                      s.reply("+OK").expect("CAPA").reply("-ERR").expect("USER user").reply("+OK")
                          .expect("PASS secret").reply("-ERR bad password").expect("QUIT").reply("+OK bye").expectClose();
                  },
                  false, rcAuthError},
        LogonCase{"NoCapaMeansNoStlsAndPlainLogin",
                  [](ScriptedServer& s) {
                      // The login succeeds and the script still expects no QUIT: the session is
                      // destroyed without logout(), and that only closes the connection.
                      s.reply("+OK").expect("CAPA").reply("-ERR unknown command").expect("USER user").reply("+OK")
                          .expect("PASS secret").reply("+OK").expectClose();
                  },
                  false, rcOk},
        // STLS asked for but not to be had: the password never goes out in clear.
        LogonCase{"StlsWantedButNotOfferedSendsNoUser",
                  [](ScriptedServer& s) {
                      // The close must follow CAPA directly. Neither USER nor QUIT goes out when
                      // the wanted upgrade is missing from the list.
                      s.reply("+OK").expect("CAPA").reply({"+OK", "USER", "."}).expectClose();
                  },
                  true, rcStartTlsError},
        LogonCase{"StlsWantedButCapaUnknownSendsNoUser",
                  [](ScriptedServer& s) {
                      s.reply("+OK").expect("CAPA").reply("-ERR unknown command").expectClose();
                  },
                  true, rcStartTlsError},
        LogonCase{"StlsOfferedButNotWantedIsNotUsed",
                  [](ScriptedServer& s) {
                      // An offer of STLS alone changes nothing. The client's own setting decides,
                      // and the login goes on in clear.
                      s.reply("+OK").expect("CAPA").reply({"+OK", "STLS", "."}).expect("USER user").reply("+OK")
                          .expect("PASS secret").reply("+OK").expectClose();
                  },
                  false, rcOk},
        LogonCase{"StlsRefused",
                  [](ScriptedServer& s) {
                      // The capability comes in lower case on purpose: the client must still
                      // recognise it and send STLS.
                      s.reply("+OK").expect("CAPA").reply({"+OK", "stls", "."}).expect("STLS")
                          .reply("-ERR not now").expectClose();
                  },
                  true, rcStartTlsError},
        LogonCase{"StlsHandshakeWithWrongCertificate",
                  [](ScriptedServer& s) {
                      // The server agrees to STLS, so the failure lies in the handshake with a
                      // certificate the client must not accept. It has the same code as a refused
                      // STLS, and no USER follows.
                      const TestCa& ca = TestCa::instance();
                      s.reply("+OK").expect("CAPA").reply({"+OK", "STLS", "."}).expect("STLS").reply("+OK go")
                          .startTls(ca.otherCertFile, ca.otherKeyFile, true);
                  },
                  true, rcStartTlsError},
        LogonCase{"EndlessCapaReplyIsCutAndNotBelieved",
                  [](ScriptedServer& s) {
                      // The reply has no closing dot and runs 50 lines past the limit, so the
                      // client has to stop by itself. The server answers nothing after USER, which
                      // leaves only surplus "CAP" lines to read. Such a line is no +OK, so the
                      // login ends in rcAuthError and QUIT follows without PASS.
                      std::string flood = "+OK\r\n";
                      for (size_t i = 0; i < Pop3Session::kMaxReplyLines + 50; ++i) flood += "CAP\r\n";
                      s.reply("+OK").expect("CAPA").sendRaw(flood).expect("USER user").expect("QUIT").expectClose();
                  },
                  false, rcAuthError}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused login leaves the server's own -ERR to read, not the reply to
// the QUIT that follows it.
TEST_F(Pop3Test, ARefusedLoginKeepsTheServersReply) {
    ScriptedServer server;
    server.reply("+OK POP3 ready")
        .expect("CAPA")
        .reply("-ERR unknown command")
        .expect("USER user")
        .reply("+OK")
        .expect("PASS secret")
        .reply("-ERR [AUTH] Authentication failed.")
        .expect("QUIT")
        .reply("+OK Logging out")
        .expectClose();
    server.start();
    Pop3Session pop;
    point(pop, server);
    EXPECT_EQ(pop.logon(), rcAuthError);
    // By now the QUIT exchange is over, so this holds only if logon() keeps the reply to PASS
    // across it.
    EXPECT_EQ(pop.lastReply, "-ERR [AUTH] Authentication failed.");
    EXPECT_TRUE(server.played());
}

TEST_F(Pop3Test, StlsUpgradeRereadsCapabilitiesAndIgnoresBytesSentBeforeTheHandshake) {
    const TestCa& ca = TestCa::instance();
    ScriptedServer server;
    // The forged lines leave in the same write as the +OK to STLS, so the client may already hold
    // them when the handshake begins. It must drop them and ask CAPA again inside TLS. If it kept
    // them, they would be read as the answer to that second CAPA.
    server.reply("+OK")
        .expect("CAPA")
        .reply({"+OK", "STLS", "USER", "."})
        .expect("STLS")
        // A forged CAPA answer behind the STLS reply must not be believed.
        .sendRaw("+OK begin TLS\r\n+OK\r\nFORGED\r\n.\r\n")
        .startTls(ca.localCertFile, ca.localKeyFile)
        .expect("CAPA")
        .reply({"+OK", "USER", "SASL PLAIN", "."})
        .expect("USER user")
        .reply("+OK")
        .expect("PASS secret")
        .reply("+OK")
        .expectClose();
    server.start();
    Pop3Session pop;
    point(pop, server, "localhost");
    pop.useStartTLS = true;
    ASSERT_EQ(pop.logon(), rcOk);
    // The list from inside TLS replaces the first one instead of adding to it: STLS is gone, and
    // FORGED never got in.
    EXPECT_THAT(pop.capabilities, ElementsAre("USER", "SASL PLAIN"));
    // The script ends by waiting for the close, so the session has to be closed before played() is
    // asked. close() sends no QUIT.
    pop.close();
    EXPECT_TRUE(server.played());
}

TEST_F(Pop3Test, ImplicitTlsLogon) {
    const TestCa& ca = TestCa::instance();
    ScriptedServer server;
    // With useSSL the handshake comes before the greeting, so startTls() stands first in the
    // script.
    server.startTls(ca.localCertFile, ca.localKeyFile)
        .reply("+OK secure")
        .expect("CAPA")
        .reply({"+OK", "STLS", "."})
        .expect("USER user")  // no STLS inside TLS even when wanted
        .reply("+OK")
        .expect("PASS secret")
        .reply("+OK")
        .expectClose();
    server.start();
    Pop3Session pop;
    point(pop, server, "localhost");
    pop.useSSL = true;
    pop.useStartTLS = false;
    EXPECT_EQ(pop.logon(), rcOk);
    pop.close();
    EXPECT_TRUE(server.played());
}

TEST_F(Pop3Test, ConnectAndImplicitTlsFailuresGive1) {
    {
        Pop3Session pop;
        pop.host = "127.0.0.1";
        pop.port = 1;  // nothing listens there
        pop.timeout = 5000;
        EXPECT_EQ(pop.logon(), rcConnectError);
    }
    const TestCa& ca = TestCa::instance();
    ScriptedServer server;
    // With implicit TLS the handshake counts as part of connecting. The certificate that gives
    // rcStartTlsError after STLS therefore gives rcConnectError here.
    server.startTls(ca.otherCertFile, ca.otherKeyFile, true);
    server.start();
    Pop3Session pop;
    point(pop, server, "localhost");
    pop.useSSL = true;
    EXPECT_EQ(pop.logon(), rcConnectError);
    EXPECT_TRUE(server.played());
}

TEST_F(Pop3Test, LineBreakInCredentialsIsRefusedBeforeConnecting) {
    // Sent as it stands, "user\r\nDELE 1" would reach the server as two commands, USER and DELE.
    // The NUL case passes its length of 7 because a string built from the bare literal would end
    // at "se".
    for (const auto& [user, pass] : {std::pair<std::string, std::string>{"user\r\nDELE 1", "secret"},
                                     {"user", "secret\nDELE 1"},
                                     {"user", std::string("se\0cret", 7)}}) {
        Pop3Session pop;
        pop.host = "127.0.0.1";
        pop.port = 1;
        pop.userName = user;
        pop.password = pass;
        // Nothing listens on the port, so an attempt to connect would give rcConnectError. Getting
        // rcAuthError shows that the check comes first.
        EXPECT_EQ(pop.logon(), rcAuthError);
        EXPECT_FALSE(pop.isConnected());
    }
}

// A reply to STAT with the code and the two numbers that must come out of it.
struct StatCase {
    const char* reply;
    int code;
    int32_t count;
    int32_t size;
};

class Pop3Stat : public Pop3Test, public testing::WithParamInterface<StatCase> {};

TEST_P(Pop3Stat, ParsesCountAndSize) {
    ScriptedServer server;
    server.reply("+OK")
        .expect("CAPA")
        .reply("-ERR")
        .expect("USER user")
        .reply("+OK")
        .expect("PASS secret")
        .reply("+OK")
        .expect("STAT")
        .reply(GetParam().reply)
        .expectClose();
    server.start();
    Pop3Session pop;
    point(pop, server);
    ASSERT_EQ(pop.logon(), rcOk);
    EXPECT_EQ(pop.stat(), GetParam().code);
    EXPECT_EQ(pop.messageCount, GetParam().count);
    EXPECT_EQ(pop.mailboxSize, GetParam().size);
    pop.close();
    EXPECT_TRUE(server.played());
}

// The two numbers are parsed independently, and one that is missing, not numeric or too large
// becomes 0 while the code stays rcOk. So "+OK x 99" gives 0 and 99, "+OK 7" gives 7 and 0, and
// 99999999999, which does not fit an int32_t, gives 0 and is not wrapped. Text after the second
// number is ignored. Only -ERR changes the code.
INSTANTIATE_TEST_SUITE_P(Cases, Pop3Stat,
                         testing::Values(StatCase{"+OK 3 1520", rcOk, 3, 1520}, StatCase{"+OK 0 0", rcOk, 0, 0},
                                         StatCase{"+OK 12 345 octets", rcOk, 12, 345},
                                         StatCase{"+OK x 99", rcOk, 0, 99}, StatCase{"+OK 7", rcOk, 7, 0},
                                         StatCase{"+OK 99999999999 5", rcOk, 0, 5},
                                         StatCase{"-ERR no", rcUnknown, 0, 0}));

// A refused QUIT and a connection lost before its reply give the same code, and in all three cases
// the session ends disconnected.
TEST_F(Pop3Test, LogoutCodes) {
    struct Case {
        std::function<void(ScriptedServer&)> afterQuit;
        int code;
    };
    for (const Case& c : {Case{[](ScriptedServer& s) { s.reply("+OK bye"); }, rcOk},
                          Case{[](ScriptedServer& s) { s.reply("-ERR cannot"); }, rcDataError},
                          Case{[](ScriptedServer& s) { s.closeNow(); }, rcDataError}}) {
        ScriptedServer server;
        server.reply("+OK").expect("CAPA").reply("-ERR").expect("USER user").reply("+OK").expect("PASS secret")
            .reply("+OK").expect("QUIT");
        // Adds the case's ending to the common script, which stops right after QUIT, and does so
        // before the server starts.
        c.afterQuit(server);
        server.start();
        Pop3Session pop;
        point(pop, server);
        ASSERT_EQ(pop.logon(), rcOk);
        EXPECT_EQ(pop.logout(), c.code);
        EXPECT_FALSE(pop.isConnected());
        EXPECT_TRUE(server.played());
    }
}

}  // namespace

namespace {

// Greeting, CAPA and login, as the mailbox tests begin.
void loggedIn(ScriptedServer& server) {
    // Leaves the script open after the accepted PASS, so that a test appends its own commands to
    // the same server.
    server.reply("+OK POP3 ready")
        .expect("CAPA")
        .reply({"+OK", "USER", "UIDL", "."})
        .expect("USER user")
        .reply("+OK")
        .expect("PASS secret")
        .reply("+OK");
}

}  // namespace

TEST_F(Pop3Test, ListsRetrievesUnstuffedAndDeletes) {
    ScriptedServer server;
    loggedIn(server);
    // listMessages() sends two commands, LIST for the sizes and UIDL for the ids, and joins the
    // answers into one entry for each message.
    server.expect("LIST")
        .reply({"+OK 2 messages", "1 120", "2 7", "."})
        .expect("UIDL")
        .reply({"+OK", "1 abc", "2 def", "."})
        .expect("RETR 1")
        // A line that began with a dot comes stuffed; a lone dot ends the message.
        .reply({"+OK 120 octets", "Subject: x", "", "..leading dot", "...", "last", "."})
        .expect("DELE 1")
        .reply("+OK")
        .expect("DELE 2")
        .reply("-ERR no such message")
        .expect("QUIT")
        .reply("+OK")
        .expectClose();
    server.start();
    Pop3Session pop;
    point(pop, server);
    ASSERT_EQ(pop.logon(), rcOk);
    std::vector<Pop3Session::MessageInfo> messages;
    ASSERT_EQ(pop.listMessages(messages), rcOk);
    // An ASSERT, since the lines below index both entries.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].number, 1);
    EXPECT_EQ(messages[0].size, 120);
    EXPECT_EQ(messages[0].uid, "abc");
    EXPECT_EQ(messages[1].uid, "def");
    std::string message;
    ASSERT_EQ(pop.retrieve(1, message, 1000), rcOk);
    // One leading dot is taken off each stuffed line, so "..leading dot" becomes ".leading dot"
    // and "..." becomes "..". Every line, the empty one included, gets its CR LF back. The +OK
    // line and the closing dot are not part of the message.
    EXPECT_EQ(message, "Subject: x\r\n\r\n.leading dot\r\n..\r\nlast\r\n");
    EXPECT_EQ(pop.deleteMessage(1), rcOk);
    // A refused DELE costs only that command. The session remains usable, as the QUIT after it
    // shows.
    EXPECT_EQ(pop.deleteMessage(2), rcBadReply);
    EXPECT_EQ(pop.logout(), rcOk);
    EXPECT_TRUE(server.played());
}

TEST_F(Pop3Test, WithoutUidlTheNumbersServe) {
    ScriptedServer server;
    loggedIn(server);
    // A LIST line that does not parse is skipped without failing the call. UIDL is refused
    // although the script's CAPA reply announced it, and the listing still succeeds with empty
    // ids.
    server.expect("LIST").reply({"+OK", "1 10", "bogus line", "."}).expect("UIDL").reply("-ERR not supported");
    server.start();
    Pop3Session pop;
    point(pop, server);
    ASSERT_EQ(pop.logon(), rcOk);
    std::vector<Pop3Session::MessageInfo> messages;
    ASSERT_EQ(pop.listMessages(messages), rcOk);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].number, 1);
    EXPECT_TRUE(messages[0].uid.empty());
    EXPECT_TRUE(server.played());
}

// A message over the size limit, or with a line over the line limit, is read
// to its final dot and dropped: the next command's reply is read as its own.
TEST_F(Pop3Test, RetrieveSkipsAMessageOrLineTooLargeWholeAndStaysInStep) {
    // Ten characters over the limit for one line. Each body below also holds "+OK not a reply",
    // which a client that stopped reading early would take as the answer to its next command. The
    // first case passes its limit of 20 within the body, as its two digit lines make 24 bytes with
    // their line ends. The others allow 1 MiB, so that the line limit is what they aim at.
    const std::string longLine(Connection::kMaxLineLength + 10, 'x');
    const struct {
        const char* name;
        std::vector<std::string> body;
        size_t limit;
    } cases[] = {
        {"over the size limit", {"+OK", "0123456789", "0123456789", "+OK not a reply", "."}, 20},
        {"line over the line limit", {"+OK", longLine, "+OK not a reply", "."}, 1u << 20},
        {"long line with a bare CR at its end", {"+OK", longLine + "\r", "+OK not a reply", "."}, 1u << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        loggedIn(server);
        std::string bytes;
        for (const std::string& line : c.body) bytes += line + "\r\n";
        server.expect("RETR 3")
            .sendRaw(bytes)
            .expect("RETR 4")
            .reply({"+OK", "Subject: next", "."})
            .expect("QUIT")
            .reply("+OK")
            .expectClose();
        server.start();
        Pop3Session pop;
        point(pop, server);
        ASSERT_EQ(pop.logon(), rcOk);
        std::string message;
        EXPECT_EQ(pop.retrieve(3, message, c.limit), rcFileTooLarge);
        // No part of the dropped message may be left in the caller's string.
        EXPECT_TRUE(message.empty());
        EXPECT_TRUE(pop.isConnected());
        // The same limit applies again: "Subject: next" with its CR LF is 15 bytes and fits even
        // the limit of 20.
        ASSERT_EQ(pop.retrieve(4, message, c.limit), rcOk);
        EXPECT_EQ(message, "Subject: next\r\n");
        EXPECT_EQ(pop.logout(), rcOk);
        EXPECT_TRUE(server.played());
    }
}

// RFC 1939: only CR LF ends a line of a multi-line reply. A message holding
// "\r.\r+OK" is one line of data; what follows is still the message.
TEST_F(Pop3Test, BareCarriageReturnIsDataNotALineEnd) {
    ScriptedServer server;
    loggedIn(server);
    // Sent raw so that the bare CRs arrive exactly as written, next to real CR LF line ends.
    server.expect("RETR 1")
        .sendRaw("+OK\r\nSubject: cr\r\n\r\nbefore\r.\r+OK fake\rafter\r\nsecond line\r\n.\r\n")
        .expect("DELE 1")
        .reply("+OK deleted")
        .expect("QUIT")
        .reply("+OK")
        .expectClose();
    server.start();
    Pop3Session pop;
    point(pop, server);
    ASSERT_EQ(pop.logon(), rcOk);
    std::string message;
    ASSERT_EQ(pop.retrieve(1, message, 1u << 20), rcOk);
    EXPECT_EQ(message, "Subject: cr\r\n\r\nbefore\r.\r+OK fake\rafter\r\nsecond line\r\n");
    EXPECT_EQ(pop.deleteMessage(1), rcOk);
    // The code of DELE alone would not show a slip: had the bare CR ended a line, "+OK fake" would
    // have passed for its reply. Only the text tells the two apart.
    EXPECT_EQ(pop.lastReply, "+OK deleted");
    EXPECT_EQ(pop.logout(), rcOk);
    EXPECT_TRUE(server.played());
}

// More messages than a list keeps: the first ones, the rest read to the end
// so that the conversation stays in step, and the count of all of them.
TEST_F(Pop3Test, ListOfMoreThanTheLimitKeepsTheFirstAndStaysInStep) {
    // One more than the limit is the smallest list that gets cut.
    const size_t count = Pop3Session::kMaxListedMessages + 1;
    std::string list = "+OK\r\n";
    std::string uidl = "+OK\r\n";
    for (size_t i = 1; i <= count; ++i) {
        list += std::to_string(i) + " 100\r\n";
        uidl += std::to_string(i) + " u" + std::to_string(i) + "\r\n";
    }
    list += ".\r\n";
    uidl += ".\r\n";
    ScriptedServer server;
    loggedIn(server);
    server.expect("LIST").sendRaw(list).expect("UIDL").sendRaw(uidl).expect("QUIT").reply("+OK").expectClose();
    server.start();
    Pop3Session pop;
    point(pop, server);
    ASSERT_EQ(pop.logon(), rcOk);
    std::vector<Pop3Session::MessageInfo> messages;
    ASSERT_EQ(pop.listMessages(messages), rcOk);
    EXPECT_EQ(messages.size(), Pop3Session::kMaxListedMessages);
    EXPECT_TRUE(pop.listTruncated);
    // With a limit of N, N entries are kept and N + 1 are reported, so a caller can tell how many
    // it did not get.
    EXPECT_EQ(pop.listedTotal, static_cast<int64_t>(count));
    // The last entry kept is number N with its own id, so the cut falls at the end of the list and
    // the ids still match their numbers.
    EXPECT_EQ(messages.back().uid, "u" + std::to_string(Pop3Session::kMaxListedMessages));
    EXPECT_EQ(pop.logout(), rcOk);
    EXPECT_TRUE(server.played());
}

TEST_F(Pop3Test, RefusedRetrieveIsABadReply) {
    ScriptedServer server;
    loggedIn(server);
    // An -ERR has no lines after it, so retrieve() must return at once and not wait for a closing
    // dot.
    server.expect("RETR 9").reply("-ERR no such message");
    server.start();
    Pop3Session pop;
    point(pop, server);
    ASSERT_EQ(pop.logon(), rcOk);
    std::string message;
    EXPECT_EQ(pop.retrieve(9, message, 100), rcBadReply);
    EXPECT_TRUE(server.played());
}
