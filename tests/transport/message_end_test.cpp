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
    bool bodyLines;  // the owner sets the lines in onBeforeSend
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
    pool.synchronizeEvents = true;
    pool.sender = "Sender <sender@example.com>";
    pool.subject = "Dots";
    pool.bodyFormat = c.html ? BodyFormat::Html : BodyFormat::PlainText;
    pool.bodyText = kBodyText;
    if (c.signedDkim) {
        const testsupport::DkimTestKey& key = testsupport::DkimTestKey::instance();
        pool.dkim = {key.domain, key.selector, key.privateKeyPem};
    }
    SmtpServerRecord r;
    r.address = "127.0.0.1";
    r.port = server.port();
    r.useTLS = true;
    r.login = "user";
    r.password = "secret";
    r.threads = 2;
    pool.serverList().add(r);
    int sent = 0;
    pool.onBeforeSend = [&](SmtpWorker& worker, const DeliveryEntry& entry) {
        worker.session().recipients = {"user" + std::to_string(entry.index) + "@example.com"};
        if (c.bodyLines) worker.session().body = kBodyLines;
    };
    pool.onAfterSend = [&](SmtpWorker&, const DeliveryEntry& entry) { sent += entry.sent; };
    pool.addressList().setMaxTries(1);
    pool.addressList().setCount(3);
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(testsupport::pumpUntil(mainThread, [&] { return pool.state() == SendingPool::Idle; }));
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
            EXPECT_EQ(testsupport::verifyDkim(m), "pass") << m;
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
