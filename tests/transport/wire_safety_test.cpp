// What a peer sees of the session's safety rules: TLS that was asked for is
// never skipped, the EHLO name, the POP3 port, and the DKIM signature.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "support/dkim_verify.h"
#include "support/scripted_server.h"
#include "support/smtp_session_fixture.h"
#include "support/test_ca.h"
#include "transport/connection.h"
#include "transport/dkim_signer.h"
#include "transport/mime_writer.h"
#include "transport/result_codes.h"
#include "transport/smtp_session.h"

using namespace tarnwick;
using testing::HasSubstr;
using testing::Not;
using testsupport::DkimTestKey;
using testsupport::greetEhlo;
using testsupport::ScriptedServer;
using testsupport::TestCa;
using testsupport::verifyDkim;

namespace {

class WireSafety : public testsupport::SmtpSessionFixture {
protected:
    void SetUp() override {
        SmtpSessionFixture::SetUp();
        msg.heloName = "client.example.com";
        msg.from = "Sender <sender@example.com>";
    }

    // The server takes one message from a client that says EHLO `heloName`.
    static void takeOneMessage(ScriptedServer& server, const std::string& heloName) {
        greetEhlo(server, heloName, {"SIZE 1000"});
        server.expect("MAIL FROM:<sender@example.com>").reply("250 ok");
        server.expect("RCPT TO:<rcpt@y.test>").reply("250 ok");
        server.expect("DATA").reply("354 go").readData().reply("250 queued");
        server.expect("QUIT").reply("221 bye");
    }
    // Opens, sends and closes against `server`: each step succeeds and the
    // server's script was played.
    void sendOne(ScriptedServer& server) {
        start(server);
        ASSERT_EQ(msg.open(), rcOk);
        EXPECT_EQ(msg.send(), rcOk);
        EXPECT_EQ(msg.close(), rcOk);
        ASSERT_TRUE(server.played());
    }
};

// ---------------------------------------------------------------- STARTTLS

struct DowngradeCase {
    const char* name;
    std::function<void(ScriptedServer&)> script;  // after connect; ends when the client must close
};

class StartTlsRequired : public WireSafety, public testing::WithParamInterface<DowngradeCase> {};

// Even an owner that goes on after the failed Open gets neither AUTH nor the
// envelope nor a message byte out: the connection is gone.
TEST_P(StartTlsRequired, NoAuthMailOrMessageByteReachesTheWire) {
    ScriptedServer server;
    GetParam().script(server);
    msg.useStartTLS = true;
    msg.login = "user";
    msg.password = "secret";
    start(server);
    EXPECT_EQ(msg.open(), rcStartTlsError);
    EXPECT_NE(msg.send(), rcOk);
    msg.close();
    EXPECT_TRUE(server.played());
    const std::string wire = server.received();
    EXPECT_THAT(wire, Not(HasSubstr("AUTH")));
    EXPECT_THAT(wire, Not(HasSubstr("MAIL")));
    EXPECT_THAT(wire, Not(HasSubstr("hello")));
    EXPECT_THAT(wire, Not(HasSubstr(base64Encode("secret"))));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartTlsRequired,
    testing::Values(
        DowngradeCase{"NotOffered",
                      [](ScriptedServer& s) {
                          greetEhlo(s, "client.example.com", {"AUTH LOGIN PLAIN", "SIZE 1000"});
                          s.expectClose();
                      }},
        DowngradeCase{"Refused454",
                      [](ScriptedServer& s) {
                          greetEhlo(s, "client.example.com", {"STARTTLS", "AUTH LOGIN"});
                          s.expect("STARTTLS").reply("454 TLS not available").expectClose();
                      }},
        DowngradeCase{"EhloRefusedSoNoStartTls",
                      [](ScriptedServer& s) {
                          s.reply("220 fake.test").expect("EHLO client.example.com").reply("502 no");
                          s.expectClose();
                      }}),
    [](const testing::TestParamInfo<DowngradeCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- EHLO name

TEST(HeloName, FullyQualifiedHostFirstThenSenderDomain) {
    struct Case {
        const char* fqdn;
        const char* from;
        const char* expected;
    };
    const Case cases[] = {
        {"mail.example.org", "a@example.com", "mail.example.org"},
        {"", "Sender <a@example.com>", "example.com"},
        {"desktop", "a@example.com", "example.com"},
        {"localhost.localdomain", "a@example.com", "example.com"},
        {"desktop", "no-domain", "desktop"},
        {"", "a@bad domain", "localhost"},
        {"", "", "localhost"},
    };
    for (const Case& c : cases) EXPECT_EQ(defaultHeloName(c.fqdn, c.from), c.expected) << c.fqdn << " " << c.from;
}

TEST_F(WireSafety, EhloCarriesTheHostNameAndNotTheMailerText) {
    msg.heloName.clear();
    msg.clientName = "Tarnwick";
    const std::string expected = defaultHeloName(localFqdn(), msg.from);
    ASSERT_NE(expected, "Tarnwick");
    ScriptedServer server;
    takeOneMessage(server, expected);
    ASSERT_NO_FATAL_FAILURE(sendOne(server));
    EXPECT_THAT(server.data(), HasSubstr("\r\nX-mailer: Tarnwick mailer\r\n"));
}

// ---------------------------------------------------------------- POP3 port

TEST_F(WireSafety, Pop3LoginUsesTheStandardPortOfItsSecurity) {
    for (const bool ssl : {false, true}) {
        SmtpSession s;
        s.host = "127.0.0.1";
        s.timeout = 2000;
        s.useSSL = ssl;
        s.pop3AuthBeforeSMTP = true;
        s.login = "u";
        s.password = "p";
        (void)s.open();  // whatever answers there (usually nothing): only the port matters
        EXPECT_EQ(s.pop3Client().port, ssl ? 995 : 110) << ssl;
    }
}

TEST_F(WireSafety, Pop3StlsMissingEndsBeforeUserAndSmtp) {
    ScriptedServer pop3;
    pop3.reply("+OK ready").expect("CAPA").reply({"+OK", "USER", "."}).expectClose();
    pop3.start();
    ScriptedServer smtp;  // never started: the SMTP server is not contacted
    msg.port = smtp.port();
    msg.pop3AuthBeforeSMTP = true;
    msg.useStartTLS = true;
    msg.login = "u";
    msg.password = "secret";
    msg.pop3Port = pop3.port();
    EXPECT_EQ(msg.open(), rcStartTlsError);
    EXPECT_TRUE(pop3.played());
    EXPECT_THAT(pop3.received(), Not(HasSubstr("secret")));
}

// ---------------------------------------------------------------- DKIM

DkimSettings testSettings() {
    const DkimTestKey& key = DkimTestKey::instance();
    return {key.domain, key.selector, key.privateKeyPem};
}

std::string sampleMessage() {
    MessageFields m;
    m.from = "Sender <sender@example.com>";
    m.recipients = {"rcpt@y.test"};
    m.subject = "Hello";
    m.bodyFormat = BodyFormat::Html;
    m.charset = Charset::Windows1251;
    m.headers = {"List-Unsubscribe: <https://example.com/u?e=a%40b>",
                 "List-Unsubscribe-Post: List-Unsubscribe=One-Click"};
    m.body = {"<p>Hello   there,</p>", "<p>  second   line </p>"};
    class Sink : public LineSink {
    public:
        bool write(std::string_view b) override {
            all.append(b);
            return true;
        }
        std::string all;
    } sink;
    EXPECT_EQ(writeMessageStream(m, "Tarnwick", sink), rcOk);
    return sink.all;
}

TEST(Dkim, SignatureVerifiesAndOneChangedByteBreaksIt) {
    const std::string message = sampleMessage();
    std::string header;
    ASSERT_EQ(dkimSign(testSettings(), message, header), rcOk);
    EXPECT_THAT(header, HasSubstr("a=rsa-sha256"));
    EXPECT_THAT(header, HasSubstr("c=relaxed/relaxed"));
    EXPECT_THAT(header, HasSubstr("d=example.com"));
    EXPECT_THAT(header, HasSubstr("s=test"));
    for (size_t p = header.find('\n'); p != std::string::npos; p = header.find('\n', p + 1))
        EXPECT_EQ(header[p - 1], '\r') << "folded lines end in CR LF";
    // The fields a receiver relies on are covered, the unsubscribe ones too
    // (large mailbox providers honour one-click unsubscribe only when signed).
    std::string unfolded;
    for (char c : header) {
        if (c != '\r' && c != '\n' && c != '\t' && c != ' ') unfolded += c;
    }
    const size_t h = unfolded.find(";h=");
    ASSERT_NE(h, std::string::npos) << header;
    const std::string names = ":" + unfolded.substr(h + 3, unfolded.find(';', h + 3) - h - 3) + ":";
    for (const char* name : {":From:", ":To:", ":Subject:", ":Date:", ":Message-ID:", ":List-Unsubscribe:",
                             ":List-Unsubscribe-Post:", ":Content-Type:"})
        EXPECT_THAT(names, HasSubstr(name)) << header;
    const std::string signedMessage = header + "\r\n" + message;
    EXPECT_EQ(verifyDkim(signedMessage), "pass");

    std::string body = signedMessage;
    const size_t at = body.rfind("second");
    ASSERT_NE(at, std::string::npos);
    body[at] = 'S';
    EXPECT_NE(verifyDkim(body), "pass");

    std::string subject = signedMessage;
    subject.replace(subject.find("Subject: Hello"), 14, "Subject: Hellp");
    EXPECT_NE(verifyDkim(subject), "pass");

    // Relaxed canonicalisation: blanks a relay rewrites do not matter.
    std::string relaxed = signedMessage;
    relaxed.replace(relaxed.find("Subject: Hello"), 14, "Subject:   Hello");
    EXPECT_EQ(verifyDkim(relaxed), "pass");
}

TEST(Dkim, IncompleteOrBrokenSettingsAreAnErrorNotAnUnsignedMessage) {
    const DkimSettings good = testSettings();
    struct Case {
        const char* name;
        std::function<void(DkimSettings&)> change;
    };
    const Case cases[] = {
        {"no domain", [](DkimSettings& d) { d.domain.clear(); }},
        {"domain with blank", [](DkimSettings& d) { d.domain = "exa mple.com"; }},
        {"no selector", [](DkimSettings& d) { d.selector.clear(); }},
        {"selector with line break", [](DkimSettings& d) { d.selector = "a\r\nX: y"; }},
        {"no key", [](DkimSettings& d) { d.privateKey.clear(); }},
        {"not a key", [](DkimSettings& d) { d.privateKey = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"; }},
        {"truncated key", [](DkimSettings& d) { d.privateKey = d.privateKey.substr(0, 200); }},
    };
    for (const Case& c : cases) {
        DkimSettings d = good;
        c.change(d);
        EXPECT_TRUE(d.enabled()) << c.name;
        std::string header = "x";
        EXPECT_EQ(dkimSign(d, sampleMessage(), header), rcDkimError) << c.name;
        EXPECT_TRUE(header.empty()) << c.name;
    }
}

TEST_F(WireSafety, SessionSendsAVerifiableSignedMessage) {
    msg.dkim = testSettings();
    msg.body = {"first", ".dot line", "last"};
    ScriptedServer server;
    takeOneMessage(server, "client.example.com");
    ASSERT_NO_FATAL_FAILURE(sendOne(server));
    // What the server keeps: dot-stuffing undone.
    std::string data = server.data();
    ASSERT_EQ(data.rfind("DKIM-Signature: ", 0), 0u) << data;
    EXPECT_THAT(data, HasSubstr("\r\n..dot line\r\n"));
    std::string kept;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t end = data.find("\r\n", pos);
        std::string line = data.substr(pos, end - pos);
        if (!line.empty() && line[0] == '.') line.erase(0, 1);
        kept += line + "\r\n";
        pos = end + 2;
    }
    EXPECT_EQ(verifyDkim(kept), "pass");
}

TEST_F(WireSafety, UnloadableKeyFailsTheMessageBeforeTheEnvelope) {
    msg.dkim = testSettings();
    msg.dkim.privateKey = "garbage";
    ScriptedServer server;
    greetEhlo(server, "client.example.com", {"SIZE 1000"});
    server.expect("QUIT").reply("221 bye");
    start(server);
    ASSERT_EQ(msg.open(), rcOk);
    EXPECT_EQ(msg.send(), rcDkimError);
    EXPECT_EQ(msg.close(), rcOk);
    EXPECT_TRUE(server.played());
    EXPECT_THAT(server.received(), Not(HasSubstr("MAIL")));
}

}  // namespace
