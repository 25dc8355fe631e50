/*
 * Plays one SMTP client session, the fixture's msg, against a scripted server that holds the exact
 * lines it expects and the replies it gives. A test first queues the whole dialogue, then sets the
 * session's fields, starts the server and drives the session through open, send, close, probe or
 * abort. It checks the returned code and that the script was played to its end, so a right code
 * reached through the wrong dialogue still fails. Value-parameterised suites carry the reply
 * tables, and single tests cover what needs its own sequence, such as aborts and TLS. The last
 * suite adds a second scripted server that must accept a POP3 login before SMTP is tried.
 */
#include "transport/smtp_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "support/scripted_server.h"
#include "support/smtp_session_fixture.h"
#include "support/test_ca.h"
#include "transport/connection.h"
#include "transport/mime_writer.h"
#include "transport/result_codes.h"

using namespace tarnwick;
using testsupport::ScriptedServer;
using testsupport::TestCa;

namespace {

using Script = std::function<void(ScriptedServer&)>;
using Setup = std::function<void(SmtpSession&)>;

// Leaves the EHLO to the caller, for cases that refuse it, split its answer or never answer it.
void greet(ScriptedServer& s) { s.reply("220 fake.test ESMTP"); }

// Greeting and an EHLO from "tester" answered with these keyword lines.
void greetEhlo(ScriptedServer& s, std::vector<std::string> keywords) { testsupport::greetEhlo(s, "tester", keywords); }

// Ends the script of a session that is closed normally. It must be the last step queued, since it
// matches the QUIT that close() brings about.
void quit(ScriptedServer& s) { s.expect("QUIT").reply("221 bye"); }

using SmtpSessionTest = testsupport::SmtpSessionFixture;

// ---------------------------------------------------------------- Open

struct OpenCase {
    // Becomes part of the test's name, so it must be unique in its suite and hold only letters,
    // digits and underscores.
    const char* name;
    Script script;  // everything after connect; ends with QUIT when Open succeeds
    // Changes the session before the server starts; nullptr leaves the fixture's values as they
    // are.
    Setup setup;
    // Also decides whether the test goes on to close(): only rcOk leaves a session open to be
    // closed.
    int code;
};

// Joins the session fixture with a case value, so each case runs as a separate test with its own
// fixture object.
class SmtpOpen : public SmtpSessionTest, public testing::WithParamInterface<OpenCase> {};

// Runs one row of the table: queue the script, adjust the session, open it, and compare the code.
TEST_P(SmtpOpen, ReplyGivesResultCode) {
    const OpenCase& c = GetParam();
    ScriptedServer server;
    c.script(server);
    if (c.setup) c.setup(msg);
    start(server);
    EXPECT_EQ(msg.open(), c.code);
    // The scripts of successful cases end with QUIT, which only close() sends. Failing cases end
    // earlier, several of them with the client hanging up, so a close() there would have nothing
    // to match.
    if (c.code == rcOk) {
        EXPECT_EQ(msg.close(), rcOk);
    }
    // Catches a client that returns the right code but stops short of the scripted dialogue, or
    // strays from it.
    EXPECT_TRUE(server.played());
}

// Called from inside the script lambdas, so the certificates are asked for when a case runs and
// not while the table is being registered.
const TestCa& ca() { return TestCa::instance(); }

INSTANTIATE_TEST_SUITE_P(
    Cases, SmtpOpen,
    testing::Values(
        OpenCase{"Greeting554", [](ScriptedServer& s) { s.reply("554 go away").expectClose(); }, nullptr, rcBadReply},
        OpenCase{"GreetingSplitAcrossPackets",
                 [](ScriptedServer& s) {
                     // The cuts fall inside the reply code and again before the line end: "22",
                     // then "0 fake", then ".test". The client must gather bytes up to the line
                     // break before it reads the code; judging the first packet would see 22 and
                     // not 220.
                     s.sendSplit({"22", "0 fake", ".test\r\n"}, 30).expect("EHLO tester").reply("250 ok");
                     quit(s);
                 },
                 nullptr, rcOk},
        OpenCase{"GreetingTimesOut", [](ScriptedServer& s) { s.stall(5000); },
                 [](SmtpSession& m) { m.timeout = 200; }, rcBadReply},
        OpenCase{"GreetingLineTooLong",
                 [](ScriptedServer& s) { s.sendRaw("220 " + std::string(20000, 'x') + "\r\n").expectClose(); },
                 nullptr, rcBadReply},
        OpenCase{"EhloAnswered252",
                 [](ScriptedServer& s) {
                     greet(s);
                     // A code other than 250 from the 2xx range is accepted here, so testing for
                     // exactly 250 would break this case.
                     s.expect("EHLO tester").reply("252 fine");
                     quit(s);
                 },
                 nullptr, rcOk},
        OpenCase{"EhloRefusedHeloAcceptedSkipsAuth",
                 [](ScriptedServer& s) {
                     greet(s);
                     // A refused EHLO is followed by HELO on the same connection. The HELO answer
                     // lists no extensions, so no AUTH mechanism is known afterwards.
                     s.expect("EHLO tester").reply("500 what").expect("HELO tester").reply("250 hello");
                     quit(s);
                 },
                 [](SmtpSession& m) {
                     // The credentials are set to show that they are not used: the script has QUIT
                     // straight after the HELO reply, and open() still succeeds.
                     m.login = "u";
                     m.password = "p";
                 },
                 rcOk},
        OpenCase{"EhloAndHeloRefused",
                 [](ScriptedServer& s) {
                     greet(s);
                     // With both greetings refused the session hangs up by itself, without a QUIT.
                     s.expect("EHLO tester").reply("500 what").expect("HELO tester").reply("501 no").expectClose();
                 },
                 nullptr, rcBadReply},
        OpenCase{"EndlessContinuationLinesFailTheRead",
                 [](ScriptedServer& s) {
                     greet(s);
                     std::string flood;
                     // Each line has a dash after 250, which marks more lines to come, so the
                     // reply never reaches a last line. The 3000 lines make 49,890 bytes, after
                     // which the script stalls; open() has to give up with rcBadReply instead of
                     // collecting keywords without end.
                     for (int i = 0; i < 3000; ++i) flood += "250-KEYWORD" + std::to_string(i) + "\r\n";
                     s.expect("EHLO tester").sendRaw(flood).stall(5000);
                 },
                 nullptr, rcBadReply},
        // STARTTLS that was asked for is required: no AUTH goes out in clear.
        OpenCase{"StartTlsNotOfferedEndsBeforeAuth",
                 [](ScriptedServer& s) {
                     // AUTH LOGIN is offered and credentials are set, so the only thing that holds
                     // the password back is the missing STARTTLS keyword.
                     greetEhlo(s, {"SIZE 1000", "AUTH LOGIN"});
                     s.expectClose();
                 },
                 [](SmtpSession& m) {
                     m.useStartTLS = true;
                     m.login = "u";
                     m.password = "p";
                 },
                 rcStartTlsError},
        OpenCase{"StartTlsWantedAfterHeloEndsBeforeAuth",
                 [](ScriptedServer& s) {
                     greet(s);
                     // The script goes from the refused EHLO straight to the hang-up, with no HELO
                     // in between. A HELO answer could not offer STARTTLS, so falling back would
                     // gain nothing when TLS is required.
                     s.expect("EHLO tester").reply("500 what").expectClose();
                 },
                 [](SmtpSession& m) {
                     m.useStartTLS = true;
                     m.login = "u";
                     m.password = "p";
                 },
                 rcStartTlsError},
        OpenCase{"StartTlsRefused454",
                 [](ScriptedServer& s) {
                     greetEhlo(s, {"STARTTLS", "AUTH LOGIN"});
                     // A temporary 4xx refusal counts like a missing offer: the session ends,
                     // although AUTH LOGIN was announced and could be used in clear.
                     s.expect("STARTTLS").reply("454 not now").expectClose();
                 },
                 [](SmtpSession& m) {
                     m.useStartTLS = true;
                     m.login = "u";
                     m.password = "p";
                 },
                 rcStartTlsError},
        OpenCase{"StartTlsCertificateForAnotherHost",
                 [](ScriptedServer& s) {
                     greetEhlo(s, {"STARTTLS"});
                     // The server agrees with 220 and the failure comes only in the handshake,
                     // where the certificate does not fit the host. It is still reported as
                     // rcStartTlsError, while the same mismatch under useSSL gives rcSslError.
                     s.expect("STARTTLS").reply("220 go").startTls(ca().otherCertFile, ca().otherKeyFile, true);
                 },
                 [](SmtpSession& m) { m.useStartTLS = true; }, rcStartTlsError},
        OpenCase{"EhloRefusedAfterStartTls",
                 [](ScriptedServer& s) {
                     greetEhlo(s, {"STARTTLS"});
                     s.expect("STARTTLS").reply("220 go").startTls(ca().localCertFile, ca().localKeyFile);
                     // After the handshake a refused EHLO is final: the client hangs up and does
                     // not try HELO, unlike on a plain connection without STARTTLS.
                     s.expect("EHLO tester").reply("554 no").expectClose();
                 },
                 [](SmtpSession& m) { m.useStartTLS = true; }, rcBadReply},
        OpenCase{"ImplicitTlsCertificateForAnotherHost",
                 [](ScriptedServer& s) { s.startTls(ca().otherCertFile, ca().otherKeyFile, true); },
                 [](SmtpSession& m) { m.useSSL = true; }, rcSslError},
        OpenCase{"ImplicitTlsSendsNoStartTls",
                 [](ScriptedServer& s) {
                     // With useSSL the handshake is the first step and the 220 greeting already
                     // comes through TLS, so startTls must stand before the greeting in the
                     // script.
                     s.startTls(ca().localCertFile, ca().localKeyFile);
                     greetEhlo(s, {"STARTTLS"});
                     quit(s);
                 },
                 [](SmtpSession& m) {
                     // Both flags are set and the server even offers STARTTLS, yet useSSL wins:
                     // the connection is encrypted already, and the next line after EHLO is QUIT.
                     m.useSSL = true;
                     m.useStartTLS = true;
                 },
                 rcOk},
        OpenCase{"AuthOfferingOnlyPlainSendsNoAuth",
                 [](ScriptedServer& s) {
                     // Having no mechanism in common is not an error for open(). A caller that
                     // needs a login must therefore not take rcOk alone as proof of one.
                     greetEhlo(s, {"AUTH PLAIN"});
                     quit(s);
                 },
                 [](SmtpSession& m) {
                     m.login = "u";
                     m.password = "p";
                 },
                 rcOk},
        OpenCase{"LoginWithoutPasswordSendsNoAuth",
                 [](ScriptedServer& s) {
                     // A login without a password counts as no credentials, so the offered AUTH
                     // LOGIN is left alone and open() succeeds.
                     greetEhlo(s, {"AUTH LOGIN"});
                     quit(s);
                 },
                 [](SmtpSession& m) { m.login = "u"; }, rcOk},
        OpenCase{"CramRefusedThenLoginAccepted",
                 [](ScriptedServer& s) {
                     // LOGIN is listed first, but CRAM-MD5 is tried first: the client's own
                     // preference decides, not the order of the keywords.
                     greetEhlo(s, {"AUTH LOGIN CRAM-MD5"});
                     // Any base64 text will do as the response here. Its exact value is checked in
                     // CramMd5ResponseIsHmacOfChallenge.
                     s.expect("AUTH CRAM-MD5").reply("334 PDEyMzQ+").expectRegex("[A-Za-z0-9+/=]+");
                     // The 535 ends only this mechanism. The next one starts on the same
                     // connection, and its success makes the whole open() succeed.
                     s.reply("535 no").expect("AUTH LOGIN").reply("334 VXNlcm5hbWU6");
                     s.expect("dXNlcg==").reply("334 UGFzc3dvcmQ6").expect("c2VjcmV0").reply("235 ok");
                     quit(s);
                 },
                 [](SmtpSession& m) {
                     m.login = "user";
                     m.password = "secret";
                 },
                 rcOk},
        OpenCase{"LoginPasswordRefused",
                 [](ScriptedServer& s) {
                     // The keyword is written with an equals sign, an old form that must be
                     // understood like "AUTH LOGIN".
                     greetEhlo(s, {"AUTH=LOGIN"});
                     s.expect("AUTH LOGIN").reply("334 VXNlcm5hbWU6").expect("dXNlcg==").reply("334 UGFzc3dvcmQ6");
                     // No mechanism is left after this refusal, so the session hangs up without
                     // QUIT and reports rcAuthError.
                     s.expect("c2VjcmV0").reply("535 bad").expectClose();
                 },
                 [](SmtpSession& m) {
                     m.login = "user";
                     m.password = "secret";
                 },
                 rcAuthError}),
    [](const testing::TestParamInfo<OpenCase>& info) { return info.param.name; });

// Both names end up in commands or headers, so a line break in either could start a line of its
// own. open() has to refuse them before it connects.
TEST_F(SmtpSessionTest, ClientOrHeloNameWithLineBreakWritesNothing) {
    // The member pointer runs the same check on each field. Every round uses a new server and
    // resets both names first, so just one of them is bad at a time.
    for (std::string SmtpSession::*field : {&SmtpSession::clientName, &SmtpSession::heloName}) {
        ScriptedServer server;
        server.reply("220 hi");
        msg.clientName = "Mailer";
        msg.heloName = "tester";
        msg.*field = "tester\nRSET";
        start(server);
        EXPECT_EQ(msg.open(), rcBadReply);
        // The unplayed script shows that not even the greeting was delivered, so the refusal came
        // before the connection and not after it.
        EXPECT_FALSE(server.played(300));  // nobody connected
        EXPECT_TRUE(server.received().empty());
    }
}

TEST_F(SmtpSessionTest, ConnectFailureGivesConnectError) {
    uint16_t port;
    {
        // The server object lives only for this block. Its port number is kept, and by the time
        // open() runs the server is gone, so nothing of this test listens there.
        ScriptedServer unused;
        port = unused.port();
    }
    msg.port = port;
    EXPECT_EQ(msg.open(), rcConnectError);
}

TEST_F(SmtpSessionTest, MultiLineEhloFillsCapabilities) {
    ScriptedServer server;
    greet(server);
    // The cut falls between the text "250-b" and its line break, so the end of a line arrives in a
    // later packet than the line itself.
    server.expect("EHLO tester").sendSplit({"250-a\r\n250-b", "\r\n250 c\r\n"}, 30);
    quit(server);
    start(server);
    ASSERT_EQ(msg.open(), rcOk);
    // The first line of an EHLO answer names the server and is no capability, so "a" is left out
    // and only "b" and "c" remain.
    EXPECT_EQ(msg.capabilities, (std::vector<std::string>{"b", "c"}));
    // replyText keeps every line with its code but joins them without a line break or other
    // separator. Code that takes it apart cannot rely on finding one.
    EXPECT_EQ(msg.replyText, "250-a250-b250 c");
    // The search ignores case, while the result keeps the spelling the server sent.
    EXPECT_EQ(msg.findCapability("C"), "c");
    EXPECT_EQ(msg.close(), rcOk);
    EXPECT_TRUE(server.played());
}

TEST_F(SmtpSessionTest, CramMd5ResponseIsHmacOfChallenge) {
    // The worked example of RFC 2195.
    ScriptedServer server;
    greetEhlo(server, {"AUTH CRAM-MD5"});
    server.expect("AUTH CRAM-MD5").reply("334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+");
    // Login, password and challenge are all fixed, so the response is too and can be compared as a
    // whole line. CRAM-MD5 sends the login and the hex digest keyed with the password, both in one
    // base64 text.
    server.expect("dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw").reply("235 ok");
    quit(server);
    msg.login = "tim";
    msg.password = "tanstaaftanstaaf";
    start(server);
    EXPECT_EQ(msg.open(), rcOk);
    EXPECT_TRUE(msg.authenticated);
    EXPECT_EQ(msg.close(), rcOk);
    EXPECT_TRUE(server.played());
}

TEST_F(SmtpSessionTest, StartTlsRereadsCapabilitiesAndIgnoresForgedReply) {
    // The server slips a forged EHLO answer behind its 220 to STARTTLS; only the
    // answer that comes through TLS may count.
    ScriptedServer server;
    greetEhlo(server, {"STARTTLS"});
    // One raw write carries the 220 and the two forged lines, so these may already sit in the
    // client's plain-text buffer when TLS starts. Unless that buffer is emptied, they would be
    // read as the answer to the second EHLO.
    server.expect("STARTTLS")
        .sendRaw("220 go ahead\r\n250-forged\r\n250 AUTH PLAIN\r\n")
        .startTls(ca().localCertFile, ca().localKeyFile)
        .expect("EHLO tester")
        .reply({"250-fake.test", "250 AUTH LOGIN"})
        .expect("AUTH LOGIN")
        .reply("334 VXNlcm5hbWU6")
        .expect("dQ==")
        .reply("334 UGFzc3dvcmQ6")
        .expect("cA==")
        .reply("235 ok");
    quit(server);
    msg.host = "localhost";
    msg.useStartTLS = true;
    msg.login = "u";
    msg.password = "p";
    start(server);
    EXPECT_EQ(msg.open(), rcOk);
    // The list is replaced and not extended: STARTTLS from the first EHLO is gone, and so is the
    // forged AUTH PLAIN. Had the forged answer been taken, LOGIN would not have been known and no
    // AUTH would have followed.
    EXPECT_EQ(msg.capabilities, std::vector<std::string>{"AUTH LOGIN"});
    EXPECT_TRUE(msg.authenticated);
    EXPECT_EQ(msg.close(), rcOk);
    EXPECT_TRUE(server.played());
}

// ---------------------------------------------------------------- Send

// With PIPELINING the server reads MAIL and both RCPTs before it answers any
// of them: a client that waited for each reply would time out here. DATA
// follows only once both recipients were accepted: a server that would open
// the data after a refusal never sees DATA, so the accepted recipient gets no
// empty message.
struct PipelineCase {
    const char* name;
    // Sent in this order, one for each command, after the server has read all three.
    std::vector<std::string> replies;  // to MAIL, RCPT, RCPT
    std::string dataReply;             // empty: the client must not send DATA
    // Also tells the test whether the server should read a message after DATA.
    int expected;
    std::string reportedReply;         // the reply the session keeps for the report
};

class PipelinedEnvelopeTest : public SmtpSessionTest, public testing::WithParamInterface<PipelineCase> {};

// Builds the dialogue from the case: the envelope in one go, then its three replies, then DATA
// only where the case has an answer for it.
TEST_P(PipelinedEnvelopeTest, RepliesAreReadInOrderAndDataFollowsOnlyWhenAllWereAccepted) {
    const PipelineCase& c = GetParam();
    ScriptedServer server;
    greetEhlo(server, {"PIPELINING"});
    // Three expects in a row without a reply between them are what force pipelining.
    server.expect("MAIL FROM:<sender@x.test>").expect("RCPT TO:<a@y.test>").expect("RCPT TO:<b@y.test>");
    for (const std::string& r : c.replies) server.reply(r);
    if (!c.dataReply.empty()) {
        server.expect("DATA").reply(c.dataReply);
        // Only the accepted case reads a message. In "data refused" DATA is answered with 451, so
        // no text may follow and QUIT comes next.
        if (c.expected == rcOk) server.readData().reply("250 queued");
    }
    quit(server);  // after a refusal the next line is QUIT, never DATA
    msg.recipients = {"a@y.test", "b@y.test"};
    start(server);
    ASSERT_EQ(msg.open(), rcOk);
    EXPECT_EQ(msg.send(), c.expected);
    // The first refusal is the one that counts. For "sender refused" the replies are 550, 503,
    // 503: the two 503 follow from the 550, and replyText must still hold "550 sender refused".
    EXPECT_EQ(msg.replyText, c.reportedReply);
    // All three replies must have been read, even after a refusal. One left unread would be taken
    // for the answer to QUIT, and close() would not return rcOk.
    EXPECT_EQ(msg.close(), rcOk);
    ASSERT_TRUE(server.played());
    if (c.expected == rcOk) {
        // The test sets no body or subject itself, so the text looked for belongs to the message
        // the fixture provides.
        EXPECT_NE(server.data().find("hello"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PipelinedEnvelopeTest,
    testing::Values(
        PipelineCase{"accepted", {"250 ok", "250 ok", "250 ok"}, "354 go", rcOk, "250 queued"},
        PipelineCase{"sender refused", {"550 sender refused", "503 need MAIL", "503 need MAIL"}, "",
                     rcSenderError, "550 sender refused"},
        PipelineCase{"second recipient unknown", {"250 ok", "250 ok", "550 no such user"}, "", rcNoSuchUser,
                     "550 no such user"},
        PipelineCase{"first recipient deferred", {"250 ok", "451 try later", "250 ok"}, "", rcRecipientError,
                     "451 try later"},
        PipelineCase{"data refused", {"250 ok", "250 ok", "250 ok"}, "451 busy", rcMessageError, "451 busy"}),
    [](const testing::TestParamInfo<PipelineCase>& info) {
        // Spaces are not allowed in test names, so "sender refused" becomes "sender_refused".
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

// One recipient: DATA rides in the same write. A server that opens the data
// although it refused the recipient gets no final ".": the client hangs up,
// so no message is completed.
TEST_F(SmtpSessionTest, DataOpenedAfterTheOnlyRecipientWasRefusedIsNeverEnded) {
    ScriptedServer server;
    greetEhlo(server, {"PIPELINING"});
    // With a single recipient DATA need not wait for the replies, unlike with the two recipients
    // of PipelinedEnvelopeTest. The price is the case below, in which a server opens the data
    // after its own refusal.
    server.expect("MAIL FROM:<sender@x.test>").expect("RCPT TO:<rcpt@y.test>").expect("DATA");
    server.reply("250 ok").reply("550 no such user").reply("354 go anyway");
    server.expectClose();
    start(server);
    ASSERT_EQ(msg.open(), rcOk);
    // The refused recipient decides the result, although the 354 to DATA is read after it.
    EXPECT_EQ(msg.send(), rcNoSuchUser);
    EXPECT_EQ(msg.replyText, "550 no such user");
    // send() itself has dropped the connection. Ending the data with "." would complete an empty
    // message, and a QUIT would be taken as message text.
    EXPECT_FALSE(msg.isConnected());
    msg.close();
    ASSERT_TRUE(server.played());
    EXPECT_EQ(server.data(), "");
}

// A message's final "." and the next message's MAIL, RCPT and DATA leave
// together: the server reads the next envelope before it answers the "."
// (a client that waited for that reply first would time out here). Each
// send() still gives its own message's outcome and reply: a refused next
// envelope fails the next message only, a refused "." the previous one only.
struct JoinCase {
    const char* name;
    std::string endReply;                // to the first message's "."
    std::vector<std::string> envelope;   // to the next MAIL, RCPT, DATA
    // What the first send() returns; it depends on endReply alone.
    int first;
    // What the second send() returns; rcOk also makes the server read a second message.
    int next;
    std::string nextReply;               // the reply the next send() keeps
};

class JoinedEnvelopeTest : public SmtpSessionTest, public testing::WithParamInterface<JoinCase> {};

// Two messages over one connection, with the second envelope written during the first send() and
// its replies read in the second.
TEST_P(JoinedEnvelopeTest, NextEnvelopeRidesWithTheEndAndEachMessageKeepsItsOutcome) {
    const JoinCase& c = GetParam();
    ScriptedServer server;
    greetEhlo(server, {"PIPELINING"});
    server.expect("MAIL FROM:<sender@x.test>").expect("RCPT TO:<rcpt@y.test>").expect("DATA");
    server.reply("250 ok").reply("250 ok").reply("354 go").readData();
    // Stands before the reply to the first ".", so the script moves on only if the client sends
    // the next envelope without waiting.
    server.expect("MAIL FROM:<sender@x.test>").expect("RCPT TO:<next@y.test>").expect("DATA");
    server.reply(c.endReply);
    for (const std::string& r : c.envelope) server.reply(r);
    if (c.next == rcOk) server.readData().reply("250 queued 2");
    quit(server);
    int asked = 0;
    // The session calls this in the middle of the first send(). It overwrites recipients, subject
    // and body in place and returns true to say that a message is ready; the sender stays the
    // same, so both MAIL lines are equal.
    msg.takeNextMessage = [&] {
        ++asked;
        msg.recipients = {"next@y.test"};
        msg.subject = "Second";
        msg.body = {"second body"};
        return true;
    };
    start(server);
    ASSERT_EQ(msg.open(), rcOk);
    // By now msg describes the second message, yet the code returned is still that of the first.
    EXPECT_EQ(msg.send(), c.first);
    EXPECT_EQ(msg.replyText, c.endReply);
    // The second envelope is on its way and its replies are still unread. The owner must call
    // send() to collect them before it does anything else with the session.
    EXPECT_TRUE(msg.envelopeInFlight());
    // Without this the second send() would ask for a third message, and asked would no longer be
    // 1. The callback also refers to a local variable of this test.
    msg.takeNextMessage = nullptr;
    // Reads the waiting replies instead of sending the envelope again. For "next recipient
    // refused" these are 250, 550 and 503: the result is rcNoSuchUser with the 550 kept, and no
    // message text is sent.
    EXPECT_EQ(msg.send(), c.next);
    EXPECT_EQ(msg.replyText, c.nextReply);
    EXPECT_FALSE(msg.envelopeInFlight());
    EXPECT_EQ(msg.close(), rcOk);
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(server.played());
    if (c.next == rcOk) {
        EXPECT_NE(server.data().find("second body"), std::string::npos);
        EXPECT_NE(server.data().find("Subject: Second"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinedEnvelopeTest,
    testing::Values(
        JoinCase{"both accepted", "250 queued 1", {"250 ok", "250 ok", "354 go"}, rcOk, rcOk, "250 queued 2"},
        JoinCase{"next recipient refused", "250 queued 1", {"250 ok", "550 no such user", "503 no recipients"},
                 rcOk, rcNoSuchUser, "550 no such user"},
        JoinCase{"next sender refused", "250 queued 1", {"553 bad sender", "503 need MAIL", "503 need MAIL"},
                 rcOk, rcSenderError, "553 bad sender"},
        JoinCase{"previous message refused", "554 rejected", {"250 ok", "250 ok", "354 go"}, rcMessageError, rcOk,
                 "250 queued 2"}),
    [](const testing::TestParamInfo<JoinCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

// A message that is not joined goes out alone: where the server does not
// offer PIPELINING the owner is never asked for the next message and the "."
// waits for its reply alone; a next message that cannot be prepared (a line
// break in its recipient) has nothing of it written, and its own send() fails
// as it would alone.
struct NotJoinedCase {
    const char* name;
    bool pipelining;
    std::string nextRecipient;  // empty: no next message is ever prepared
    int asked;                  // times the owner is asked for the next message
    int next;                   // the next send()'s outcome; -1: none is sent
};

class NotJoinedTest : public SmtpSessionTest, public testing::WithParamInterface<NotJoinedCase> {};

// Covers both reasons for not joining; in each the first message must still be delivered normally.
TEST_P(NotJoinedTest, MessageGoesOutAlone) {
    const NotJoinedCase& c = GetParam();
    ScriptedServer server;
    greetEhlo(server, {c.pipelining ? "PIPELINING" : "SIZE 100000"});
    // Pipelining changes the order within the envelope too: all three commands before the replies,
    // or one reply after each command.
    if (c.pipelining) {
        server.expect("MAIL FROM:<sender@x.test>").expect("RCPT TO:<rcpt@y.test>").expect("DATA");
        server.reply("250 ok").reply("250 ok").reply("354 go");
    } else {
        server.expect("MAIL FROM:<sender@x.test>").reply("250 ok");
        server.expect("RCPT TO:<rcpt@y.test>").reply("250 ok");
        server.expect("DATA").reply("354 go");
    }
    server.readData().reply("250 queued");
    quit(server);
    int asked = 0;
    // Returns true in either case. Without pipelining it must never be called, which the count in
    // asked proves.
    msg.takeNextMessage = [&] {
        ++asked;
        if (!c.nextRecipient.empty()) msg.recipients = {c.nextRecipient};
        return true;
    };
    start(server);
    ASSERT_EQ(msg.open(), rcOk);
    EXPECT_EQ(msg.send(), rcOk);
    EXPECT_EQ(asked, c.asked);
    // Nothing of the next message was sent, so no replies are outstanding and the session is free
    // for QUIT or a new envelope.
    EXPECT_FALSE(msg.envelopeInFlight());
    msg.takeNextMessage = nullptr;
    // msg still holds the recipient with the line break. Its send() gives rcRecipientError and
    // writes nothing, as the script has QUIT directly after "250 queued".
    if (c.next >= 0) {
        EXPECT_EQ(msg.send(), c.next);
    }
    EXPECT_EQ(msg.close(), rcOk);
    EXPECT_TRUE(server.played());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotJoinedTest,
    testing::Values(NotJoinedCase{"WithoutPipelining", false, "", 0, -1},
                    NotJoinedCase{"NextMessageThatCannotBePrepared", true, "bad@y.test\r\nRCPT TO:<other@y.test>", 1,
                                  rcRecipientError}),
    [](const testing::TestParamInfo<NotJoinedCase>& info) { return std::string(info.param.name); });

// The last message of a connection takes QUIT along with its final ".": the
// server reads QUIT before it answers the "." (a client waiting for that
// reply first would time out), and close() only reads the 221. Without
// PIPELINING QUIT waits for the reply to the "." as always.
TEST_F(SmtpSessionTest, QuitRidesWithTheLastMessagesEnd) {
    // The same session object runs both rounds, so it must be usable again after close().
    for (const bool pipelining : {true, false}) {
        ScriptedServer server;
        greetEhlo(server, {pipelining ? "PIPELINING" : "SIZE 1000000"});
        server.expect("MAIL FROM:<sender@x.test>");
        if (!pipelining) server.reply("250 ok");
        server.expect("RCPT TO:<rcpt@y.test>");
        if (!pipelining) server.reply("250 ok");
        server.expect("DATA");
        if (pipelining) server.reply("250 ok").reply("250 ok");
        server.reply("354 go").readData();
        // The order is the whole point: with pipelining the server reads QUIT first and then gives
        // both replies, without it the 250 comes before QUIT is read.
        if (pipelining) server.expect("QUIT").reply("250 queued").reply("221 bye");
        else server.reply("250 queued").expect("QUIT").reply("221 bye");
        // Must be set before send(), since QUIT has to leave with the final ".".
        msg.quitWithLastMessage = true;
        start(server);
        ASSERT_EQ(msg.open(), rcOk);
        EXPECT_EQ(msg.send(), rcOk) << pipelining;
        // Even where the 221 follows at once, the reply kept after send() is the one to the
        // message.
        EXPECT_EQ(msg.replyText, "250 queued");
        EXPECT_EQ(msg.close(), rcOk) << pipelining;
        EXPECT_TRUE(server.played()) << pipelining;
    }
}

// A reply is held to one deadline, all its lines together: a server that
// drips a continuation line well within the time-out each time cannot stretch
// one reply past it.
TEST_F(SmtpSessionTest, OneDeadlineHoldsForAllLinesOfAReply) {
    ScriptedServer server;
    std::vector<std::string> pieces;
    for (int i = 0; i < 12; ++i) pieces.push_back("220-still greeting " + std::to_string(i) + "\r\n");
    pieces.push_back("220 fake.test ESMTP\r\n");
    // 12 pauses of 250 ms: three times the time-out in all, a quarter of it per line.
    server.sendSplit(pieces, 250).expect("EHLO tester").reply("250 fake.test");
    msg.timeout = 1000;
    start(server);
    // The fourth pause already brings the total to 1000 ms. A timer started afresh for each line
    // would see only 250 ms at a time and accept the greeting. The script is not checked for
    // completion, since the client leaves in the middle of it.
    EXPECT_EQ(msg.open(), rcBadReply);
    EXPECT_FALSE(msg.isConnected());
}

TEST_F(SmtpSessionTest, DeliversMessageWithDotStuffedBody) {
    ScriptedServer server;
    greetEhlo(server, {"SIZE 100000"});
    server.expect("MAIL FROM:<sender@x.test>").reply("250 ok");
    server.expect("RCPT TO:<rcpt@y.test>").reply("250 ok");
    server.expect("DATA").reply("354 go").readData().reply("250 queued");
    quit(server);
    // The envelope takes only the address between the brackets, while the From header keeps the
    // display name; both forms are checked.
    msg.from = "Sender Name <sender@x.test>";
    // The brackets are part of the input and must not be doubled in RCPT TO.
    msg.recipients = {"<rcpt@y.test>"};
    // Covers a lone dot, dots at the start and end of a line, an empty line, and entries with a
    // bare LF or CR inside.
    msg.body = {"first", ".", ".hidden", "", "..two", "last.", "lone\n.lf", "lone\r.cr"};
    start(server);
    ASSERT_EQ(msg.open(), rcOk);
    EXPECT_EQ(msg.send(), rcOk);
    EXPECT_EQ(msg.close(), rcOk);
    ASSERT_TRUE(server.played());
    const std::string data = server.data();
    EXPECT_NE(data.find("From: Sender Name <sender@x.test>\r\n"), std::string::npos) << data;
    // A dot is added only at the start of a line: "." becomes "..", "..two" becomes "...two", and
    // "last." stays. Bare LF and CR are turned into CRLF before the dots are doubled, so
    // "lone\n.lf" gives two lines, the second being "..lf". In the opposite order a dot after a
    // bare break would go out single.
    EXPECT_NE(data.find("\r\n\r\nfirst\r\n..\r\n..hidden\r\n\r\n...two\r\nlast.\r\nlone\r\n..lf\r\nlone\r\n..cr\r\n"),
              std::string::npos)
        << data;
}

struct SendCase {
    const char* name;
    Script script;  // after the EHLO; ends where the client must send QUIT
    // Applied before the session is opened; nullptr sends the fixture's message unchanged.
    Setup setup;
    int code;
};

class SmtpSend : public SmtpSessionTest, public testing::WithParamInterface<SendCase> {};

TEST_P(SmtpSend, ReplyGivesResultCode) {
    const SendCase& c = GetParam();
    ScriptedServer server;
    // No keywords, so no PIPELINING: each command waits for its reply, and the scripts can answer
    // line by line.
    greetEhlo(server, {});
    c.script(server);
    // QUIT follows every case, so a failed send() must leave the connection in step and ready to
    // be closed. For the cases with an empty script it also proves that not one envelope line was
    // written: the line after EHLO is QUIT.
    quit(server);
    if (c.setup) c.setup(msg);
    start(server);
    ASSERT_EQ(msg.open(), rcOk);
    EXPECT_EQ(msg.send(), c.code);
    EXPECT_EQ(msg.close(), rcOk);
    EXPECT_TRUE(server.played());
}

// The accepted envelope of the fixture's default message, for cases that go wrong later.
void mailRcpt(ScriptedServer& s) {
    s.expect("MAIL FROM:<sender@x.test>").reply("250 ok").expect("RCPT TO:<rcpt@y.test>").reply("250 ok");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SmtpSend,
    testing::Values(
        SendCase{"MailFromRefused", [](ScriptedServer& s) { s.expect("MAIL FROM:<sender@x.test>").reply("553 no"); },
                 nullptr, rcSenderError},
        SendCase{"RecipientUnknown550",
                 [](ScriptedServer& s) {
                     // Only 550 is read as an unknown user. Other refusals of a recipient, such as
                     // the 554 and 451 below, give the general rcRecipientError.
                     s.expect("MAIL FROM:<sender@x.test>").reply("250 ok").expect("RCPT TO:<rcpt@y.test>").reply("550 no such user");
                 },
                 nullptr, rcNoSuchUser},
        SendCase{"RecipientRefusedOther5xx",
                 [](ScriptedServer& s) {
                     s.expect("MAIL FROM:<sender@x.test>").reply("250 ok").expect("RCPT TO:<rcpt@y.test>").reply("554 relay denied");
                 },
                 nullptr, rcRecipientError},
        SendCase{"RefusedSecondRecipientEndsTransaction",
                 [](ScriptedServer& s) {
                     mailRcpt(s);
                     // The first recipient was accepted, but one refusal stops the whole message.
                     // The transaction is left without DATA, so nobody gets it.
                     s.expect("RCPT TO:<two@y.test>").reply("550 unknown");  // no DATA follows
                 },
                 [](SmtpSession& m) { m.recipients = {"rcpt@y.test", "two@y.test"}; }, rcNoSuchUser},
        SendCase{"RecipientDeferred451",
                 [](ScriptedServer& s) {
                     s.expect("MAIL FROM:<sender@x.test>").reply("250 ok").expect("RCPT TO:<rcpt@y.test>").reply("451 try later");
                 },
                 nullptr, rcRecipientError},
        SendCase{"DataDeferred451",
                 [](ScriptedServer& s) {
                     mailRcpt(s);
                     // Temporary and permanent refusals of DATA share one code; a caller that
                     // wants to retry must look at the reply text.
                     s.expect("DATA").reply("451 try later");
                 },
                 nullptr, rcMessageError},
        SendCase{"DataRefused",
                 [](ScriptedServer& s) {
                     mailRcpt(s);
                     s.expect("DATA").reply("554 no data");
                 },
                 nullptr, rcMessageError},
        SendCase{"MessageRefusedAfterDot",
                 [](ScriptedServer& s) {
                     mailRcpt(s);
                     // The text was transferred in full, so this is a refusal of the message and
                     // not a failed transfer.
                     s.expect("DATA").reply("354 go").readData().reply("552 too big");
                 },
                 nullptr, rcMessageError},
        SendCase{"EmptySenderWritesNothing", [](ScriptedServer&) {}, [](SmtpSession& m) { m.from = "<> "; }, rcSenderError},
        SendCase{"NoRecipientWritesNothing", [](ScriptedServer&) {},
                 [](SmtpSession& m) { m.recipients = {"<>", " "}; }, rcRecipientError},
        SendCase{"NoSenderWinsOverNoRecipient", [](ScriptedServer&) {},
                 [](SmtpSession& m) {
                     // Both are missing, and the sender is checked first, so its code is the one
                     // returned.
                     m.from = "";
                     m.recipients = {};
                 },
                 rcSenderError},
        SendCase{"LineBreakInSenderWritesNothing", [](ScriptedServer&) {},
                 [](SmtpSession& m) { m.from = "sender@x.test>\r\nRCPT TO:<victim@z.test"; }, rcSenderError},
        SendCase{"LineBreakInRecipientWritesNothing", [](ScriptedServer&) {},
                 [](SmtpSession& m) { m.recipients = {"rcpt@y.test\nDATA"}; }, rcRecipientError},
        SendCase{"NulInRecipientWritesNothing", [](ScriptedServer&) {},
                 [](SmtpSession& m) { m.recipients = {std::string("rcpt@y.test\0x", 13)}; }, rcRecipientError},
        SendCase{"LineBreakInSubjectWritesNothing", [](ScriptedServer&) {},
                 [](SmtpSession& m) { m.subject = "Hi\r\nBcc: victim@z.test"; }, rcMessageError},
        SendCase{"LineBreakInExtraHeaderWritesNothing", [](ScriptedServer&) {},
                 [](SmtpSession& m) { m.headers = {"X-Tag: a\rb"}; }, rcMessageError}),
    [](const testing::TestParamInfo<SendCase>& info) { return info.param.name; });

// A server that gives up while the message is still coming: it hangs up,
// or answers 421 and reads the rest without taking it. The message is far
// larger than the socket buffers, so the client is still writing when the
// server gives up. Body writes are not checked one by one: a break there
// shows as the missing reply to the final "." (rcMessageError); a write of
// attachment content that fails ends the message at once (rcDataError).
struct DataFaultCase {
    const char* name;
    Script giveUp;  // after two message lines were read
    bool bigAttachment;  // else a big body
    int code;
};

class SmtpDataFault : public SmtpSessionTest, public testing::WithParamInterface<DataFaultCase> {};

// The server breaks off during DATA, and the code tells which kind of content was being written.
TEST_P(SmtpDataFault, SendReportsTheFailedTransfer) {
    ScriptedServer server;
    greetEhlo(server, {});
    mailRcpt(server);
    // Waits for two lines of the message, so the server gives up while the data is flowing and not
    // before it has begun.
    server.expect("DATA").reply("354 go").expectRegex(".*").expectRegex(".*");
    GetParam().giveUp(server);
    if (GetParam().bigAttachment) {
        // HOME must be set, since a std::string cannot be built from a null pointer.
        const std::string file = std::string(std::getenv("HOME")) + "/big.bin";
        // Writes 4,194,304 bytes. The stream is a temporary, so the file is flushed and closed at
        // the end of this statement, before it is attached.
        std::ofstream(file, std::ios::binary) << std::string(4 << 20, 'a');
        msg.attachments.addFile(file);
    } else {
        // 40,000 lines of 100 characters, about 4 MB, to match the size of the attachment.
        msg.body.assign(40000, std::string(100, 'x'));
    }
    start(server);
    ASSERT_EQ(msg.open(), rcOk);
    EXPECT_EQ(msg.send(), GetParam().code);
    msg.close();  // the server is gone or going: its result does not matter here
    EXPECT_TRUE(server.played());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SmtpDataFault,
    testing::Values(DataFaultCase{"ServerClosesDuringBody", [](ScriptedServer& s) { s.closeNow(); }, false,
                                  rcMessageError},
                    DataFaultCase{"ServerClosesDuringAttachment", [](ScriptedServer& s) { s.closeNow(); }, true,
                                  rcDataError},
                    DataFaultCase{"ServerAnswers421DuringBody",
                                  [](ScriptedServer& s) { s.reply("421 shutting down").readData().closeNow(); },
                                  false, rcMessageError}),
    [](const testing::TestParamInfo<DataFaultCase>& info) { return info.param.name; });

// A file that cannot be opened must not lead to a message that looks complete to the server.
TEST_F(SmtpSessionTest, MissingAttachmentLeavesMessageUnterminated) {
    ScriptedServer server;
    greetEhlo(server, {});
    mailRcpt(server);
    // DATA is already open when the missing file is noticed, so send() can no longer withdraw the
    // message with a command.
    server.expect("DATA").reply("354 go").stall(20000);
    msg.attachments.addFile("/nonexistent/file.bin");
    start(server);
    ASSERT_EQ(msg.open(), rcOk);
    EXPECT_EQ(msg.send(), rcFileOpenError);
    msg.abort();  // drop the connection instead of QUIT inside DATA
    // After abort() there is no connection left to close, which gives the same code as close()
    // without any open().
    EXPECT_EQ(msg.close(), rcDataError);
    EXPECT_TRUE(server.played());
    // The end mark was never sent, so the server cannot take the partial text for a finished
    // message.
    EXPECT_EQ(server.received().find("\r\n.\r\n"), std::string::npos);
}

// ---------------------------------------------------------------- Close

struct CloseCase {
    const char* name;
    const char* reply;
    int code;
};

class SmtpClose : public SmtpSessionTest, public testing::WithParamInterface<CloseCase> {};

// Only 221 counts as a proper answer to QUIT. With 250 the result is rcUnknown, but the connection
// is dropped all the same.
TEST_P(SmtpClose, QuitReplyGivesResultCode) {
    ScriptedServer server;
    greetEhlo(server, {});
    server.expect("QUIT").reply(GetParam().reply).expectClose();
    start(server);
    ASSERT_EQ(msg.open(), rcOk);
    EXPECT_EQ(msg.close(), GetParam().code);
    EXPECT_FALSE(msg.isConnected());
    EXPECT_TRUE(server.played());
}

INSTANTIATE_TEST_SUITE_P(Cases, SmtpClose,
                         testing::Values(CloseCase{"Answered221", "221 bye", rcOk},
                                         CloseCase{"Answered250", "250 bye", rcUnknown}),
                         [](const testing::TestParamInfo<CloseCase>& info) { return info.param.name; });

TEST_F(SmtpSessionTest, CloseWithoutConnectionGivesDataError) { EXPECT_EQ(msg.close(), rcDataError); }

// ---------------------------------------------------------------- Abort

TEST_F(SmtpSessionTest, AbortDuringBlockedReadEndsOpenAsAborted) {
    ScriptedServer server;
    greet(server);
    // The EHLO stays unanswered, which leaves open() blocked in a read.
    server.expect("EHLO tester").stall(20000);
    // Longer than the 20-second stall, so the time-out cannot be what ends the read.
    msg.timeout = 30000;
    start(server);
    const int rc = runAbortedWhileBlocked(server, 1, [this] { return msg.open(); });
    EXPECT_EQ(rc, rcAborted);
    EXPECT_TRUE(server.played());
}

TEST_F(SmtpSessionTest, AbortDuringRecipientEndsSendAsAbortedAndWritesNoMore) {
    ScriptedServer server;
    greetEhlo(server, {});
    server.expect("MAIL FROM:<sender@x.test>").reply("250 ok").expect("RCPT TO:<rcpt@y.test>").stall(20000);
    msg.timeout = 30000;
    // The second recipient is there to show that nothing more is written once the first RCPT has
    // been cut short.
    msg.recipients = {"rcpt@y.test", "two@y.test"};
    start(server);
    ASSERT_EQ(msg.open(), rcOk);
    // When the server stalls it has read three lines: EHLO, MAIL and RCPT. That is the point at
    // which send() sits waiting.
    const int rc = runAbortedWhileBlocked(server, 3, [this] { return msg.send(); });
    EXPECT_EQ(rc, rcAborted);
    EXPECT_TRUE(server.played());
    EXPECT_EQ(server.received().find("two@y.test"), std::string::npos);
}

TEST_F(SmtpSessionTest, AbortDuringProbeGivesCodeOfTheStepCutShort) {
    // Unlike Open/Send/Close, Probe reports the step that failed: EHLO and the
    // HELO after it get no reply, so the result is rcBadReply.
    ScriptedServer server;
    greet(server);
    server.expect("EHLO tester").stall(20000);
    msg.timeout = 30000;
    start(server);
    const int rc = runAbortedWhileBlocked(server, 1, [this] { return msg.probe(); });
    EXPECT_EQ(rc, rcBadReply);
    // The code looks like that of any bad reply, so this flag is how a caller of probe() can tell
    // an abort.
    EXPECT_TRUE(msg.aborted);
    EXPECT_TRUE(server.played());
}

// ---------------------------------------------------------------- Probe

struct ProbeCase {
    const char* name;
    Script script;  // after EHLO
    int code;
};

class SmtpProbe : public SmtpSessionTest, public testing::WithParamInterface<ProbeCase> {};

// probe() connects, asks about the recipient and hangs up in one call, so the test needs neither
// open() nor close().
TEST_P(SmtpProbe, RecipientReplyGivesResultCodeAndConnectionIsDropped) {
    ScriptedServer server;
    // Both extensions are offered and the session below is set up for both, yet the script has
    // MAIL right after EHLO: probe() uses neither TLS nor login.
    greetEhlo(server, {"STARTTLS", "AUTH LOGIN"});
    GetParam().script(server);
    server.expectClose();  // no DATA, no QUIT
    msg.from = "probe@x.test";
    msg.recipients = {" who@y.test\r\n"};
    msg.useStartTLS = true;
    msg.login = "u";
    msg.password = "p";
    start(server);
    EXPECT_EQ(msg.probe(), GetParam().code);
    EXPECT_TRUE(server.played());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SmtpProbe,
    testing::Values(
        ProbeCase{"Accepted", [](ScriptedServer& s) {
                      s.expect("MAIL FROM:<probe@x.test>").reply("250 ok").expect("RCPT TO:<who@y.test>").reply("250 ok");
                  }, rcOk},
        ProbeCase{"Unknown550", [](ScriptedServer& s) {
                      s.expect("MAIL FROM:<probe@x.test>").reply("250 ok").expect("RCPT TO:<who@y.test>").reply("550 5.1.1 unknown");
                  }, rcNoSuchUser},
        ProbeCase{"Greylisted", [](ScriptedServer& s) {
                      // A temporary refusal is kept apart from an unknown user, so greylisting
                      // does not make an address look invalid.
                      s.expect("MAIL FROM:<probe@x.test>").reply("250 ok").expect("RCPT TO:<who@y.test>").reply("450 later");
                  }, rcRecipientError},
        ProbeCase{"SenderRefused", [](ScriptedServer& s) {
                      // No RCPT follows a refused sender, so this result says nothing about the
                      // recipient.
                      s.expect("MAIL FROM:<probe@x.test>").reply("553 no");
                  }, rcSenderError}),
    [](const testing::TestParamInfo<ProbeCase>& info) { return info.param.name; });

TEST_F(SmtpSessionTest, ProbeLeavesRecipientReplyInReplyText) {
    ScriptedServer server;
    greetEhlo(server, {});
    server.expect("MAIL FROM:<sender@x.test>").reply("250 ok");
    // The probe must read the reply to its last line, for replyText has to hold both.
    server.expect("RCPT TO:<rcpt@y.test>").reply({"550-5.1.1 mailbox", "550 5.1.1 unknown"}).expectClose();
    start(server);
    EXPECT_EQ(msg.probe(), rcNoSuchUser);
    EXPECT_EQ(msg.replyText, "550-5.1.1 mailbox550 5.1.1 unknown");
    EXPECT_TRUE(server.played());
}

}  // namespace

// ---------------------------------------------------------------- POP3 before SMTP

namespace {

struct Pop3Case {
    const char* name;
    Script pop3;
    Script smtp;  // null: the SMTP server must never be contacted
    // The result of open() as a whole, whichever of the two servers decided it.
    int code;
};

// The refused CAPA is no failure: the client goes on with USER and PASS. The script stops after
// the login, so each case adds its own STAT.
void pop3Login(ScriptedServer& s) {
    s.reply("+OK ready").expect("CAPA").reply("-ERR unknown");
    s.expect("USER u").reply("+OK").expect("PASS p").reply("+OK");
}

class SmtpPop3First : public SmtpSessionTest, public testing::WithParamInterface<Pop3Case> {};

// Runs the POP3 and SMTP servers side by side and checks both scripts, since open() talks to the
// two of them in one call.
TEST_P(SmtpPop3First, LoginResultDecidesOpen) {
    const Pop3Case& c = GetParam();
    ScriptedServer pop3;
    c.pop3(pop3);
    // Started directly, because the fixture's start() is kept for the SMTP server and the POP3
    // port is set by hand below.
    pop3.start();
    ScriptedServer smtp;
    if (c.smtp) {
        c.smtp(smtp);
        start(smtp);
    } else {
        msg.port = smtp.port();  // never started: connecting would fail with 1
    }
    msg.pop3AuthBeforeSMTP = true;
    // These credentials serve the POP3 login. The SMTP scripts offer no AUTH, so they are not sent
    // a second time.
    msg.login = "u";
    msg.password = "p";
    msg.pop3Port = pop3.port();
    EXPECT_EQ(msg.open(), c.code);
    if (c.code == rcOk) {
        EXPECT_EQ(msg.close(), rcOk);
    }
    EXPECT_TRUE(pop3.played());
    if (c.smtp) {
        EXPECT_TRUE(smtp.played());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SmtpPop3First,
    testing::Values(
        Pop3Case{"LoggedInThenQuitAfterGreeting",
                 [](ScriptedServer& s) {
                     pop3Login(s);
                     // A login counts only once STAT has been answered with +OK as well; the
                     // mailbox numbers have no effect on the result.
                     s.expect("STAT").reply("+OK 3 1520").expect("QUIT").reply("+OK bye");
                 },
                 [](ScriptedServer& s) {
                     greetEhlo(s, {});
                     quit(s);
                 },
                 rcOk},
        Pop3Case{"StatRefusedSkipsSmtp",
                 [](ScriptedServer& s) {
                     pop3Login(s);
                     // The password was accepted, yet the refused STAT stops open() before SMTP,
                     // with rcUnknown and not rcAuthError.
                     s.expect("STAT").reply("-ERR no");
                 },
                 nullptr, rcUnknown},
        Pop3Case{"PasswordRefusedSkipsSmtp",
                 [](ScriptedServer& s) {
                     s.reply("+OK ready").expect("CAPA").reply("-ERR unknown");
                     // Only a refused password is reported as rcAuthError.
                     s.expect("USER u").reply("+OK").expect("PASS p").reply("-ERR bad");
                 },
                 nullptr, rcAuthError},
        Pop3Case{"SmtpGreetingRefusedStillEndsPop3",
                 [](ScriptedServer& s) {
                     pop3Login(s);
                     // The POP3 session still gets its QUIT when SMTP refuses the greeting, so a
                     // failed open() does not leave it hanging.
                     s.expect("STAT").reply("+OK 0 0").expect("QUIT").reply("+OK bye");
                 },
                 [](ScriptedServer& s) { s.reply("554 no").expectClose(); }, rcBadReply}),
    [](const testing::TestParamInfo<Pop3Case>& info) { return info.param.name; });

}  // namespace
