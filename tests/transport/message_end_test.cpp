// Message content that looks like the end of the data: a line "." alone,
// lines that begin with ".", a "." after a bare LF or a lone CR, and CR LF
// "." CR LF in the middle. Sent through the pool (STARTTLS and AUTH on the
// way), every message must reach the server whole once the stuffing is
// undone: the data ends only where the writer ends it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dkim_verify.h"
#include "support/faulty_smtp_server.h"
#include "support/pump.h"
#include "support/test_ca.h"
#include "transport/connection.h"
#include "transport/result_codes.h"
#include "transport/sending_pool.h"

namespace tarnwick {
namespace {

using testsupport::FaultySmtpServer;

// The same content twice: as the pool's body text, and as the body lines
// an owner may set itself, with line breaks inside a line.
const char kBodyText[] =
    "first\r\n.\r\n.starts with a dot\r\n..two dots\r\nbare LF\n.after a bare LF\r\n"
    "lone CR\r.after a lone CR\r\nmiddle\r\n.\r\nlast .";
const std::vector<std::string> kBodyLines = {
    "first", ".", ".starts with a dot", "..two dots", "bare LF\n.after a bare LF",
    "lone CR\r.after a lone CR", "middle\r\n.\r\nlast ."};
// What the recipient reads.
const char kExpectedBody[] =
    "first\r\n.\r\n.starts with a dot\r\n..two dots\r\nbare LF\r\n.after a bare LF\r\n"
    "lone CR\r\n.after a lone CR\r\nmiddle\r\n.\r\nlast .\r\n";

struct EndCase {
    const char* name;
    bool bodyLines;  // the owner sets the lines in OnBeforeSend
    bool html;       // HTML with its text alternative
    bool signedDkim;
};

class MessageEnd : public testing::TestWithParam<EndCase> {
protected:
    void SetUp() override { Connection::setExtraCaFile(testsupport::TestCa::instance().caCertFile); }
    void TearDown() override { Connection::setExtraCaFile(""); }
};

TEST_P(MessageEnd, DotLinesInTheContentReachTheServerWhole) {
    const EndCase& c = GetParam();
    FaultySmtpServer server(FaultySmtpServer::Step::Quit, FaultySmtpServer::Fault::None);
    QueuedDispatcher mainThread;
    SendingPool pool(&mainThread);
    pool.SynchronizeEvents = true;
    pool.Sender = "Sender <sender@example.com>";
    pool.Subject = "Dots";
    pool.IsHTML = c.html ? 1 : 0;
    pool.BodyText = kBodyText;
    if (c.signedDkim) {
        const testsupport::DkimTestKey& key = testsupport::DkimTestKey::instance();
        pool.Dkim = {key.domain, key.selector, key.privateKeyPem};
    }
    SmtpServerRecord r;
    r.Address = "127.0.0.1";
    r.Port = server.port();
    r.UseTLS = true;
    r.Login = "user";
    r.Password = "secret";
    r.Threads = 2;
    pool.ServerList().Add(r);
    int sent = 0;
    pool.OnBeforeSend = [&](SmtpWorker& worker, const DeliveryEntry& entry) {
        worker.Message().Recipients = {"user" + std::to_string(entry.Index) + "@example.com"};
        if (c.bodyLines) worker.Message().Body = kBodyLines;
    };
    pool.OnAfterSend = [&](SmtpWorker&, const DeliveryEntry& entry) { sent += entry.Sent; };
    pool.AddressList().SetMaxTries(1);
    pool.AddressList().SetCount(3);
    ASSERT_EQ(pool.Start(), rcOk);
    ASSERT_TRUE(testsupport::PumpUntil(mainThread, [&] { return pool.State() == SendingPool::Idle; }));
    EXPECT_EQ(sent, 3);
    EXPECT_EQ(server.messages(), 3);

    const std::vector<std::string> messages = server.messageData();
    ASSERT_EQ(messages.size(), 3u);
    for (const std::string& m : messages) {
        if (c.html) {
            // The HTML part carries the lines as they are; the part and the
            // message end with their closing boundaries.
            EXPECT_NE(m.find("\r\n\r\n" + std::string(kExpectedBody)), std::string::npos) << m;
            EXPECT_EQ(m.substr(m.size() - 4), "--\r\n") << m;
        } else {
            const std::string body(kExpectedBody);
            ASSERT_GE(m.size(), body.size() + 4);
            EXPECT_EQ(m.substr(m.size() - body.size() - 4), "\r\n\r\n" + body) << m;
        }
        if (c.signedDkim) {
            EXPECT_EQ(testsupport::VerifyDkim(m), "pass") << m;
        }
    }
    // On the wire, no line of the content is a "." alone.
    for (const std::string& raw : server.rawMessages()) {
        EXPECT_EQ(raw.find("\r\n.\r\n"), std::string::npos) << raw;
        EXPECT_NE(raw.find("\r\n..\r\n"), std::string::npos) << raw;
    }
    EXPECT_TRUE(server.waitAllClosed(5000));
}

INSTANTIATE_TEST_SUITE_P(Cases, MessageEnd,
                         testing::Values(EndCase{"BodyText", false, false, false},
                                         EndCase{"BodyLinesFromTheOwner", true, false, false},
                                         EndCase{"HtmlWithTextAlternative", false, true, false},
                                         EndCase{"Signed", false, false, true},
                                         EndCase{"SignedBodyLines", true, false, true}),
                         [](const testing::TestParamInfo<EndCase>& i) { return i.param.name; });

}  // namespace
}  // namespace tarnwick
