// A password never crosses the network in clear without the operator's word:
// SMTP AUTH and POP3 USER/PASS over a connection without TLS go only to this
// machine, or where allowPlainPassword says so. The tests stand a remote host
// in for the loopback server through Connection::setLoopbackCheck.
#include <gtest/gtest.h>

#include <optional>

#include "support/pump.h"
#include "support/scripted_server.h"
#include "support/smtp_session_fixture.h"
#include "transport/address_helpers.h"
#include "transport/connection.h"
#include "transport/pop3_session.h"
#include "transport/result_codes.h"
#include "transport/sending_pool.h"

using namespace tarnwick;
using testsupport::ScriptedServer;

namespace {

TEST(LoopbackAddress, OnlyAddressesOfThisMachine) {
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", true},        {"127.8.9.10", true},  {"::1", true},
        {"::ffff:127.0.0.1", true}, {"10.0.0.1", false},   {"192.168.1.5", false},
        {"128.0.0.1", false},       {"::", false},         {"0.0.0.0", false},
        {"fe80::1", false},         {"::ffff:10.0.0.1", false}, {"2001:db8::1", false},
        {"localhost", false},       {"", false},           {"127.0.0.1.example.com", false},
    };
    for (const auto& [address, loopback] : cases) EXPECT_EQ(isLoopbackAddress(address), loopback) << address;
}

// Every peer counts as another machine while it lives.
class RemotePeer {
public:
    RemotePeer() { Connection::setLoopbackCheck([](const std::string&) { return false; }); }
    ~RemotePeer() { Connection::setLoopbackCheck({}); }
};

class PlainSmtpAuth : public testsupport::SmtpSessionFixture {
protected:
    void SetUp() override {
        SmtpSessionFixture::SetUp();
        msg.login = "user";
        msg.password = "secret";
    }
    static void greet(ScriptedServer& s) {
        s.reply("220 hi").expect("EHLO tester").reply({"250-srv", "250 AUTH LOGIN"});
    }
};

TEST_F(PlainSmtpAuth, RemoteHostWithoutTheTickGetsNoAuth) {
    RemotePeer remote;
    ScriptedServer server;
    greet(server);
    server.expectClose();
    start(server);
    EXPECT_EQ(msg.open(), rcPlainPassword);
    EXPECT_TRUE(server.played());  // the script has no AUTH: any AUTH line fails it
    EXPECT_FALSE(msg.authenticated);
    EXPECT_FALSE(resultText(rcPlainPassword).empty());
}

TEST_F(PlainSmtpAuth, RemoteHostWithTheTickLogsOn) {
    RemotePeer remote;
    msg.allowPlainPassword = true;
    ScriptedServer server;
    greet(server);
    server.expect("AUTH LOGIN").reply("334 VXNlcm5hbWU6").expect("dXNlcg==").reply("334 UGFzc3dvcmQ6");
    server.expect("c2VjcmV0").reply("235 ok").expect("QUIT").reply("221 bye");
    start(server);
    EXPECT_EQ(msg.open(), rcOk);
    EXPECT_TRUE(msg.authenticated);
    msg.close();
    EXPECT_TRUE(server.played());
}

// The real check: the server on 127.0.0.1 is this machine, no tick needed.
TEST_F(PlainSmtpAuth, LoopbackHostLogsOnWithoutTheTick) {
    ScriptedServer server;
    greet(server);
    server.expect("AUTH LOGIN").reply("334 VXNlcm5hbWU6").expect("dXNlcg==").reply("334 UGFzc3dvcmQ6");
    server.expect("c2VjcmV0").reply("235 ok").expect("QUIT").reply("221 bye");
    start(server);
    EXPECT_EQ(msg.open(), rcOk);
    msg.close();
    EXPECT_TRUE(server.played());
}

// The POP3 login before sending follows the SMTP server's tick.
TEST_F(PlainSmtpAuth, Pop3LoginBeforeSendingIsRefusedToo) {
    RemotePeer remote;
    ScriptedServer pop3;
    pop3.reply("+OK ready").expect("CAPA").reply("-ERR no").expect("QUIT").reply("+OK bye");
    pop3.start();
    msg.pop3AuthBeforeSMTP = true;
    msg.pop3Port = pop3.port();
    msg.port = 1;  // never reached
    EXPECT_EQ(msg.open(), rcPlainPassword);
    EXPECT_TRUE(pop3.played());
}

// In a mailing the refusal is the relay's, not the contacts': it is taken out
// at once, as after a refused login, and no entry loses a try.
TEST(PlainPasswordInAMailing, TakesTheRelayOutAndCostsNoTry) {
    RemotePeer remote;
    ScriptedServer server;
    server.reply("220 hi").expectPrefix("EHLO ").reply({"250-srv", "250 AUTH LOGIN"}).expectClose();
    server.start();
    QueuedDispatcher mainThread;
    SendingPool pool(&mainThread);
    pool.synchronizeEvents = true;
    pool.sender = "sender@example.com";
    pool.relayFaultLimit = 3;
    SmtpServerRecord r;
    r.address = "127.0.0.1";
    r.port = server.port();
    r.login = "user";
    r.password = "secret";
    r.threads = 1;
    pool.serverList().add(r);
    std::vector<int32_t> outCodes;
    SendingPool::Handlers handlers;
    handlers.beforeSend = [](SmtpWorker& worker, const DeliveryEntry&) {
        worker.session().recipients = {"someone@example.net"};
        worker.session().timeout = 5000;
    };
    handlers.relayOut = [&](const SmtpServerRecord&, int code, const std::string&) { outCodes.push_back(code); };
    pool.installHandlers(std::move(handlers));
    pool.addressList().setMaxTries(2);
    pool.addressList().setCount(3);
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(testsupport::pumpUntil(mainThread, [&] { return pool.state() == SendingPool::Idle; }));
    EXPECT_TRUE(server.played());
    EXPECT_EQ(outCodes, std::vector<int32_t>{rcPlainPassword});
    EXPECT_EQ(pool.addressList().finishedCount(), 0);
    for (int32_t i = 0; i < 3; ++i) {
        DeliveryEntry e;
        ASSERT_TRUE(pool.addressList().get(i, e));
        EXPECT_EQ(e.tries, 0u) << i;
    }
}

struct Pop3Case {
    const char* name;
    bool remote;
    bool allowed;
    int code;
};

TEST(PlainPop3Login, UserAndPassOnlyWhereAllowed) {
    const Pop3Case cases[] = {
        {"RemoteWithoutTick", true, false, rcPlainPassword},
        {"RemoteWithTick", true, true, rcOk},
        {"Loopback", false, false, rcOk},
    };
    for (const Pop3Case& c : cases) {
        std::optional<RemotePeer> remote;
        if (c.remote) remote.emplace();
        ScriptedServer server;
        server.reply("+OK ready").expect("CAPA").reply({"+OK", "USER", "."});
        if (c.code == rcOk) server.expect("USER user").reply("+OK").expect("PASS secret").reply("+OK in");
        server.expect("QUIT").reply("+OK bye");
        server.start();
        Pop3Session pop;
        pop.host = "127.0.0.1";
        pop.port = server.port();
        pop.timeout = 5000;
        pop.userName = "user";
        pop.password = "secret";
        pop.allowPlainPassword = c.allowed;
        EXPECT_EQ(pop.logon(), c.code) << c.name;
        if (c.code == rcOk) pop.logout();
        EXPECT_TRUE(server.played()) << c.name;
    }
}

}  // namespace
