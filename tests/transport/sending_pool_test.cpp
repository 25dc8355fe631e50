// The sending pool against a loopback SMTP sink: start codes, retries and
// their order, the failure limit, stopping with attempts in flight, a large
// run over many workers, destruction while events are synchronised, servers
// that fail mid-conversation, a server record's settings reaching the
// session, an after-send handler that throws, several entries per
// connection, and direct delivery asking DNS once per domain.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/dkim_verify.h"
#include "support/fake_dns_server.h"
#include "support/fake_smtp_sink.h"
#include "support/pump.h"
#include "support/scripted_server.h"
#include "support/test_ca.h"
#include "transport/connection.h"
#include "transport/result_codes.h"
#include "transport/sending_pool.h"

namespace tarnwick {
namespace {

using testsupport::FakeDnsServer;
using testsupport::FakeSmtpSink;

std::string AddressOf(int32_t index) { return "user" + std::to_string(index) + "@example.com"; }

int32_t IndexOf(const std::string& address) {
    return std::stoi(address.substr(4, address.find('@') - 4));
}

struct Outcome {
    int32_t index;
    uint32_t tries;
    bool sent;
    int32_t result;
    bool direct;
};

// A pool with synchronised events, served by a toolkit-free main thread.
class PoolTest : public testing::Test {
protected:
    PoolTest() {
        pool.SynchronizeEvents = true;
        pool.Sender = "Sender <sender@example.com>";
        pool.Subject = "Hello";
        pool.BodyText = "line one\r\nline two";
        pool.OnBeforeSend = [this](SmtpWorker& worker, const DeliveryEntry& entry) {
            worker.Message().Recipients = {AddressOf(entry.Index)};
            if (beforeSend) beforeSend(worker, entry);
        };
        pool.OnAfterSend = [this](SmtpWorker& worker, const DeliveryEntry& entry) {
            std::lock_guard<std::mutex> guard(outcomesMutex);  // unsynchronised runs
            outcomes.push_back({entry.Index, entry.Tries, entry.Sent, entry.Result, worker.Direct()});
        };
    }

    void AddRelay(const FakeSmtpSink& sink, int threads) {
        SmtpServerRecord r;
        r.Address = "127.0.0.1";
        r.Port = sink.port();
        r.Threads = threads;
        pool.ServerList().Add(r);
    }

    // Serves the workers until the pool is Idle (or `until` holds, when given).
    bool Pump(const std::function<bool()>& until = {}) {
        return testsupport::PumpUntil(mainThread, until ? until : [this] { return pool.State() == SendingPool::Idle; });
    }

    std::vector<int32_t> Indices() const {
        std::vector<int32_t> v;
        for (const Outcome& o : outcomes) v.push_back(o.index);
        return v;
    }

    QueuedDispatcher mainThread;
    SendingPool pool{&mainThread};
    std::mutex outcomesMutex;
    std::vector<Outcome> outcomes;
    SendingPool::SendEvent beforeSend;
};

struct StartCase {
    const char* name;
    int entries;
    int records;
    int expected;
};

class PoolStartCodes : public PoolTest, public testing::WithParamInterface<StartCase> {};

TEST_P(PoolStartCodes, RefusesWithoutEntriesOrServers) {
    const StartCase& c = GetParam();
    pool.AddressList().SetCount(c.entries);
    FakeSmtpSink sink;
    if (c.records > 0) AddRelay(sink, 1);
    EXPECT_EQ(pool.Start(), c.expected);
    if (c.expected != rcOk) {
        EXPECT_EQ(pool.State(), SendingPool::Idle);
    }
    ASSERT_TRUE(Pump());
}

INSTANTIATE_TEST_SUITE_P(Cases, PoolStartCodes,
                         testing::Values(StartCase{"Ready", 1, 1, rcOk},
                                         StartCase{"NoEntries", 0, 1, rcNoAddresses},
                                         StartCase{"NoServers", 1, 0, rcNoServers},
                                         StartCase{"NeitherGivesNoServers", 0, 0, rcNoServers}),
                         [](const testing::TestParamInfo<StartCase>& i) { return i.param.name; });

TEST_F(PoolTest, StartWhileRunningReturnsBusyAndChangesNothing) {
    FakeSmtpSink sink([](const std::string&) { return std::string(); });  // stalls
    AddRelay(sink, 2);
    pool.AddressList().SetCount(5);
    ASSERT_EQ(pool.Start(), rcOk);
    ASSERT_TRUE(Pump([&] { return sink.stalled() == 2; }));
    EXPECT_EQ(pool.Start(), rcBusy);
    EXPECT_EQ(pool.ActiveWorkers(), 2);
    DeliveryEntry e;
    ASSERT_TRUE(pool.AddressList().Get(0, e));
    EXPECT_TRUE(e.Busy);  // not reset by the refused start
    pool.Stop();
    ASSERT_TRUE(Pump());
}

TEST_F(PoolTest, RecordsWithoutThreadsStartNothingAndReturnToIdle) {
    FakeSmtpSink sink;
    AddRelay(sink, 0);
    pool.AddressList().SetCount(3);
    ASSERT_EQ(pool.Start(), rcOk);
    ASSERT_TRUE(Pump());
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(sink.connections(), 0);
}

TEST_F(PoolTest, RefusingServerGetsEveryEntryTwiceInIndexOrder) {
    FakeSmtpSink sink([](const std::string&) { return std::string("554 refused"); });
    AddRelay(sink, 1);
    pool.AddressList().SetMaxTries(2);
    pool.AddressList().SetCount(3);
    ASSERT_EQ(pool.Start(), rcOk);
    ASSERT_TRUE(Pump());
    EXPECT_EQ(Indices(), (std::vector<int32_t>{0, 0, 1, 1, 2, 2}));
    for (size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_FALSE(outcomes[i].sent);
        EXPECT_EQ(outcomes[i].result, rcRecipientError);
        EXPECT_EQ(outcomes[i].tries, i % 2 + 1);
    }
    EXPECT_EQ(pool.AddressList().FailedCount(), 3);
    EXPECT_EQ(pool.AddressList().SentCount(), 0);
    std::vector<int32_t> seen;
    for (const std::string& a : sink.recipients()) seen.push_back(IndexOf(a));
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 0, 1, 1, 2, 2}));
}

TEST_F(PoolTest, FailureLimitStopsTheWorkerAndLeavesEntriesOpen) {
    FakeSmtpSink sink([](const std::string&) { return std::string("451 try later"); });
    AddRelay(sink, 1);
    pool.ServerList().FailureLimit = 3;
    pool.AddressList().SetMaxTries(2);
    pool.AddressList().SetCount(5);
    ASSERT_EQ(pool.Start(), rcOk);
    ASSERT_TRUE(Pump());
    EXPECT_EQ(Indices(), (std::vector<int32_t>{0, 0, 1}));
    EXPECT_EQ(pool.AddressList().FinishedCount(), 1);
}

TEST_F(PoolTest, WorkerStoppedInBeforeSendReportsAbortedAndOthersGoOn) {
    FakeSmtpSink sink;
    AddRelay(sink, 2);
    pool.AddressList().SetCount(6);
    beforeSend = [](SmtpWorker& worker, const DeliveryEntry& entry) {
        if (entry.Index == 1 && entry.Tries == 0) worker.Terminate();
    };
    ASSERT_EQ(pool.Start(), rcOk);
    ASSERT_TRUE(Pump());
    std::map<int32_t, std::vector<int32_t>> results;
    for (const Outcome& o : outcomes) results[o.index].push_back(o.result);
    // The stopped attempt never reached the server; the remaining worker
    // retried the entry and sent everything.
    EXPECT_EQ(results[1], (std::vector<int32_t>{rcAborted, rcOk}));
    EXPECT_EQ(pool.AddressList().SentCount(), 6);
    int reachedServer = 0;
    for (const std::string& a : sink.recipients()) reachedServer += IndexOf(a) == 1;
    EXPECT_EQ(reachedServer, 1);
}

TEST_F(PoolTest, StopReportsEachInFlightEntryOnceAsAborted) {
    FakeSmtpSink sink([](const std::string&) { return std::string(); });  // stalls
    AddRelay(sink, 3);
    pool.AddressList().SetMaxTries(2);
    pool.AddressList().SetCount(10);
    ASSERT_EQ(pool.Start(), rcOk);
    ASSERT_TRUE(Pump([&] { return sink.stalled() == 3; }));
    pool.Stop();
    ASSERT_TRUE(Pump());
    std::set<int32_t> indices;
    for (const Outcome& o : outcomes) {
        EXPECT_EQ(o.result, rcAborted);
        EXPECT_EQ(o.tries, 1u);
        indices.insert(o.index);
    }
    EXPECT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(indices, (std::set<int32_t>{0, 1, 2}));
    EXPECT_EQ(pool.State(), SendingPool::Idle);
    EXPECT_EQ(pool.ActiveWorkers(), 0);
}

// A server that fails every attempt at one point of the conversation: each
// attempt is reported once with the code of that point, and the entry is
// tried MaxTries times, then recorded as failed. The body is far larger than
// the socket buffers, so the client is still writing when a server gives up
// mid-message.
struct ServerFaultCase {
    const char* name;
    std::string rcptReply;
    FakeSmtpSink::DataPlan dataPlan;
    uint32_t maxTries;
    int32_t code;
};

class PoolServerFault : public PoolTest, public testing::WithParamInterface<ServerFaultCase> {};

TEST_P(PoolServerFault, EveryAttemptIsReportedOnceWithTheCodeOfTheFailure) {
    const ServerFaultCase& c = GetParam();
    FakeSmtpSink sink([&](const std::string&) { return c.rcptReply; });
    sink.setDataPlan(c.dataPlan);
    AddRelay(sink, 1);
    std::string body;
    for (int i = 0; i < 40000; ++i) body += std::string(100, 'x') + "\r\n";
    pool.BodyText = body;
    pool.AddressList().SetMaxTries(c.maxTries);
    pool.AddressList().SetCount(1);
    ASSERT_EQ(pool.Start(), rcOk);
    ASSERT_TRUE(Pump());
    ASSERT_EQ(outcomes.size(), c.maxTries);
    for (size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_EQ(outcomes[i].index, 0);
        EXPECT_FALSE(outcomes[i].sent);
        EXPECT_EQ(outcomes[i].result, c.code);
        EXPECT_EQ(outcomes[i].tries, i + 1);
    }
    DeliveryEntry e;
    ASSERT_TRUE(pool.AddressList().Get(0, e));
    EXPECT_TRUE(e.Finished);
    EXPECT_FALSE(e.Sent);
    EXPECT_EQ(e.Result, c.code);
    EXPECT_EQ(pool.AddressList().FailedCount(), 1);
    EXPECT_EQ(sink.connections(), static_cast<int>(c.maxTries));
    EXPECT_EQ(sink.messages(), 0);
    EXPECT_EQ(pool.ActiveWorkers(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PoolServerFault,
    testing::Values(
        // The body's writes are not checked one by one: the missing reply to "." tells.
        ServerFaultCase{"ClosesMidData", "250 OK", {"354 go ahead", 2, ""}, 1, rcMessageError},
        ServerFaultCase{"Answers421MidData", "250 OK", {"354 go ahead", 2, "421 shutting down"}, 1, rcMessageError},
        ServerFaultCase{"Rcpt451", "451 try later", {}, 3, rcRecipientError},
        ServerFaultCase{"Data451", "250 OK", {"451 try later", -1, ""}, 3, rcMessageError}),
    [](const testing::TestParamInfo<ServerFaultCase>& i) { return i.param.name; });

// The server record's settings reach the session: STARTTLS with the test
// CA, AUTH LOGIN with the record's login, the record's sender, and the POP3
// login before sending on the same host, itself upgraded with STLS.
class PoolRecordTest : public PoolTest {
protected:
    void SetUp() override { Connection::setExtraCaFile(testsupport::TestCa::instance().caCertFile); }
    void TearDown() override { Connection::setExtraCaFile(""); }
};

TEST_F(PoolRecordTest, TlsAuthAndPop3LoginOfTheRecordReachTheServers) {
    const testsupport::TestCa& ca = testsupport::TestCa::instance();
    testsupport::ScriptedServer pop3;
    pop3.reply("+OK ready")
        .expect("CAPA")
        .reply({"+OK", "STLS", "USER", "."})
        .expect("STLS")
        .reply("+OK begin")
        .startTls(ca.localCertFile, ca.localKeyFile)
        .expect("CAPA")
        .reply({"+OK", "USER", "."})
        .expect("USER recuser")
        .reply("+OK")
        .expect("PASS rec pass")
        .reply("+OK")
        .expect("STAT")
        .reply("+OK 0 0")
        .expect("QUIT")
        .reply("+OK bye");
    testsupport::ScriptedServer smtp;
    smtp.reply("220 fake.test ESMTP")
        .expectPrefix("EHLO ")
        .reply({"250-fake.test", "250-STARTTLS", "250 AUTH LOGIN"})
        .expect("STARTTLS")
        .reply("220 go ahead")
        .startTls(ca.localCertFile, ca.localKeyFile)
        .expectPrefix("EHLO ")
        .reply({"250-fake.test", "250 AUTH LOGIN"})
        .expect("AUTH LOGIN")
        .reply("334 VXNlcm5hbWU6")
        .expect("cmVjdXNlcg==")  // recuser
        .reply("334 UGFzc3dvcmQ6")
        .expect("cmVjIHBhc3M=")  // rec pass
        .reply("235 ok")
        .expect("MAIL FROM:<record@example.com>")
        .reply("250 ok")
        .expect("RCPT TO:<user0@example.com>")
        .reply("250 ok")
        .expect("DATA")
        .reply("354 go")
        .readData()
        .reply("250 queued")
        .expect("QUIT")
        .reply("221 bye");
    SmtpServerRecord r;
    r.Address = "localhost";
    r.Port = smtp.port();
    r.Login = "recuser";
    r.Password = "rec pass";
    r.Sender = "Record Sender <record@example.com>";
    r.UseTLS = true;
    r.POP3AuthBeforeSMTP = true;
    r.Threads = 1;
    pool.ServerList().Add(r);
    // The record names no POP3 port; the session's default would be 110.
    beforeSend = [&](SmtpWorker& worker, const DeliveryEntry&) { worker.Message().POP3Port = pop3.port(); };
    pool.AddressList().SetMaxTries(1);
    pool.AddressList().SetCount(1);
    pop3.start();
    smtp.start();
    ASSERT_EQ(pool.Start(), rcOk);
    ASSERT_TRUE(Pump());
    EXPECT_TRUE(pop3.played());
    EXPECT_TRUE(smtp.played());
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].sent);
    EXPECT_EQ(outcomes[0].result, rcOk);
    EXPECT_NE(smtp.data().find("From: Record Sender <record@example.com>\r\n"), std::string::npos) << smtp.data();
}

// An after-send handler that throws takes nothing from the run: every entry
// is still tried and reported once, and the pool ends Idle with no worker
// left. Synchronised, the exception reaches the main thread's event loop.
class PoolThrowingHandler : public PoolTest, public testing::WithParamInterface<bool> {};

TEST_P(PoolThrowingHandler, RunStillEndsWithEveryEntryReportedOnce) {
    pool.SynchronizeEvents = GetParam();
    pool.OnAfterSend = [this](SmtpWorker&, const DeliveryEntry& entry) {
        {
            std::lock_guard<std::mutex> guard(outcomesMutex);
            outcomes.push_back({entry.Index, entry.Tries, entry.Sent, entry.Result, false});
        }
        throw std::runtime_error("handler failed");
    };
    FakeSmtpSink sink;
    AddRelay(sink, 2);
    pool.AddressList().SetMaxTries(2);
    pool.AddressList().SetCount(6);
    ASSERT_EQ(pool.Start(), rcOk);
    int thrownHere = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pool.State() != SendingPool::Idle && std::chrono::steady_clock::now() < deadline) {
        try {
            mainThread.WaitAndProcess(std::chrono::milliseconds(20));
        } catch (const std::runtime_error&) {
            ++thrownHere;
        }
    }
    ASSERT_EQ(pool.State(), SendingPool::Idle);
    EXPECT_EQ(pool.ActiveWorkers(), 0);
    EXPECT_EQ(thrownHere, GetParam() ? 6 : 0);
    std::lock_guard<std::mutex> guard(outcomesMutex);
    EXPECT_EQ(outcomes.size(), 6u);
    std::set<int32_t> indices;
    for (const Outcome& o : outcomes) {
        EXPECT_TRUE(o.sent);
        indices.insert(o.index);
    }
    EXPECT_EQ(indices.size(), 6u);
    EXPECT_EQ(pool.AddressList().SentCount(), 6);
    EXPECT_EQ(sink.messages(), 6);
}

INSTANTIATE_TEST_SUITE_P(Events, PoolThrowingHandler, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) {
                             return i.param ? "OnTheMainThread" : "OnTheWorkers";
                         });

// Entries whose number is a multiple of 7 fail their first attempt; those
// that are multiples of 13 fail every attempt.
class PoolLargeRun : public PoolTest, public testing::WithParamInterface<bool> {};

TEST_P(PoolLargeRun, ThousandEntriesOverTenWorkersEachEndExactlyOnce) {
    pool.SynchronizeEvents = GetParam();
    std::mutex m;
    std::map<std::string, int> attempts;
    FakeSmtpSink sink([&](const std::string& address) {
        const int32_t i = IndexOf(address);
        int n;
        {
            std::lock_guard<std::mutex> g(m);
            n = ++attempts[address];
        }
        if (i % 13 == 0 || (i % 7 == 0 && n == 1)) return std::string("450 busy");
        return std::string("250 OK");
    });
    AddRelay(sink, 10);
    const int count = 1000;
    pool.AddressList().SetMaxTries(2);
    pool.AddressList().SetCount(count);
    ASSERT_EQ(pool.Start(), rcOk);
    ASSERT_TRUE(Pump());

    std::map<int32_t, int> reports, finals;
    int expectFailed = 0;
    for (int i = 0; i < count; ++i) expectFailed += i % 13 == 0;
    for (const Outcome& o : outcomes) {
        ++reports[o.index];
        if (o.sent || o.tries >= 2) ++finals[o.index];
    }
    ASSERT_EQ(static_cast<int>(finals.size()), count);
    for (const auto& [index, n] : finals) EXPECT_EQ(n, 1) << "entry " << index;
    for (const auto& [index, n] : reports) EXPECT_LE(n, 2) << "entry " << index;
    for (const auto& [address, n] : attempts) EXPECT_LE(n, 2) << address;
    EXPECT_EQ(pool.AddressList().FailedCount(), expectFailed);
    EXPECT_EQ(pool.AddressList().SentCount(), count - expectFailed);
    EXPECT_EQ(sink.messages(), count - expectFailed);
}

INSTANTIATE_TEST_SUITE_P(Events, PoolLargeRun, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) {
                             return i.param ? "OnTheMainThread" : "OnTheWorkers";
                         });

// A relay record that sends several entries per connection: one worker, so
// the connection each message arrives on is known.
struct ReuseCase {
    const char* name;
    int32_t perConnection;
    int entries;
    int serverCloseAfter;             // messages before the server ends the session; -1: never
    bool say421;                      // it answers 421 first, else it just hangs up
    int32_t refused;                  // entry whose recipient gets 550; -1: none
    std::vector<int> connectionOf;    // of each message taken, in arrival order
};

class PoolReuse : public PoolTest, public testing::WithParamInterface<ReuseCase> {};

TEST_P(PoolReuse, EntriesArriveOnceEachAsTransactionsOfTheirOwn) {
    const ReuseCase& c = GetParam();
    FakeSmtpSink sink([&](const std::string& address) {
        return IndexOf(address) == c.refused ? std::string("550 no such user") : std::string("250 OK");
    });
    sink.closeAfterMessages(c.serverCloseAfter, c.say421);
    SmtpServerRecord r;
    r.Address = "127.0.0.1";
    r.Port = sink.port();
    r.Threads = 1;
    r.messagesPerConnection = c.perConnection;
    pool.ServerList().Add(r);
    pool.AddressList().SetMaxTries(1);
    pool.AddressList().SetCount(c.entries);
    ASSERT_EQ(pool.Start(), rcOk);
    ASSERT_TRUE(Pump());

    std::vector<int32_t> expectedOrder;
    std::vector<std::string> expectedRecipients;
    for (int32_t i = 0; i < c.entries; ++i) {
        expectedOrder.push_back(i);
        expectedRecipients.push_back(AddressOf(i));
    }
    EXPECT_EQ(Indices(), expectedOrder);  // each entry reported once, none retried
    for (const Outcome& o : outcomes) {
        EXPECT_EQ(o.sent, o.index != c.refused) << "entry " << o.index;
        EXPECT_EQ(o.result, o.index == c.refused ? rcNoSuchUser : rcOk) << "entry " << o.index;
    }
    // One RCPT per transaction: RSET left nothing of the one before.
    EXPECT_EQ(sink.recipients(), expectedRecipients);
    EXPECT_EQ(sink.messageConnections(), c.connectionOf);
    const std::vector<std::string> messages = sink.messageData();
    size_t k = 0;
    for (int32_t i = 0; i < c.entries; ++i) {
        if (i == c.refused) continue;
        ASSERT_LT(k, messages.size());
        EXPECT_NE(messages[k].find(AddressOf(i)), std::string::npos) << "message " << k;
        if (i > 0) {
            EXPECT_EQ(messages[k].find(AddressOf(i - 1)), std::string::npos) << "message " << k;
        }
        ++k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PoolReuse,
    testing::Values(ReuseCase{"OnePerConnectionByDefault", 1, 3, -1, true, -1, {1, 2, 3}},
                    ReuseCase{"SeveralOverOneConnection", 5, 5, -1, true, -1, {1, 1, 1, 1, 1}},
                    ReuseCase{"LimitStartsANewConnection", 2, 5, -1, true, -1, {1, 1, 2, 2, 3}},
                    ReuseCase{"ServerClosingWith421Reopens", 10, 5, 2, true, -1, {1, 1, 2, 2, 3}},
                    ReuseCase{"DroppedConnectionReopens", 10, 5, 2, false, -1, {1, 1, 2, 2, 3}},
                    ReuseCase{"RefusedRecipientFailsOnlyItsEntry", 10, 5, -1, true, 2, {1, 1, 1, 1}}),
    [](const testing::TestParamInfo<ReuseCase>& i) { return i.param.name; });

// Direct delivery: the exchangers come from the fake DNS server and are
// reached at the port of a sink on the loopback address they name.
class PoolDirectTest : public PoolTest {
protected:
    void AddDirect(const FakeSmtpSink& exchanger, int threads) {
        pool.DNSServers = {dns.address()};
        pool.DirectPort = exchanger.port();
        SmtpServerRecord r;
        r.Direct = true;
        r.Threads = threads;
        pool.ServerList().Add(r);
    }
    std::map<int32_t, std::vector<std::pair<bool, int32_t>>> ByEntry() const {
        std::map<int32_t, std::vector<std::pair<bool, int32_t>>> m;  // (direct, result)
        for (const Outcome& o : outcomes) m[o.index].push_back({o.direct, o.result});
        return m;
    }
    FakeDnsServer dns;
};

TEST_F(PoolDirectTest, EntriesFailingDirectlyGoToTheRelayServer) {
    FakeSmtpSink refusing([](const std::string&) { return std::string("554 no relay"); });
    FakeSmtpSink relay;
    dns.answer({{10, "127.0.0.1"}});
    AddRelay(relay, 1);
    AddDirect(refusing, 1);
    pool.AddressList().SetMaxTries(2);
    pool.AddressList().SetCount(4);
    ASSERT_EQ(pool.Start(), rcOk);
    ASSERT_TRUE(Pump());
    const auto byEntry = ByEntry();
    ASSERT_EQ(byEntry.size(), 4u);
    for (const auto& [index, attempts] : byEntry) {
        const std::vector<std::pair<bool, int32_t>> expected{{true, rcRecipientError}, {false, rcOk}};
        EXPECT_EQ(attempts, expected) << "entry " << index;
    }
    EXPECT_EQ(relay.messages(), 4);
}

TEST_F(PoolDirectTest, OnlyDirectWorkersRetryTheirOwnFailures) {
    FakeSmtpSink refusing([](const std::string&) { return std::string("451 later"); });
    dns.answer({{10, "127.0.0.1"}});
    AddDirect(refusing, 1);
    pool.AddressList().SetMaxTries(2);
    pool.AddressList().SetCount(2);
    ASSERT_EQ(pool.Start(), rcOk);
    ASSERT_TRUE(Pump());
    EXPECT_EQ(Indices(), (std::vector<int32_t>{0, 0, 1, 1}));
    EXPECT_EQ(pool.AddressList().FailedCount(), 2);
}

TEST_F(PoolDirectTest, ExchangersAreTriedInAnswerOrderUntilOneTakesTheMessage) {
    FakeSmtpSink exchanger;
    // The first exchanger has nothing listening on the port; the second takes it.
    dns.answer({{10, "127.0.0.2"}, {20, "127.0.0.1"}});
    AddDirect(exchanger, 1);
    pool.AddressList().SetCount(1);
    ASSERT_EQ(pool.Start(), rcOk);
    ASSERT_TRUE(Pump());
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].sent);
    EXPECT_EQ(exchanger.messages(), 1);
}

TEST_F(PoolDirectTest, EntriesAtOneDomainAskTheDnsServerOnce) {
    FakeSmtpSink exchanger;
    dns.answer({{10, "127.0.0.1"}});
    AddDirect(exchanger, 3);
    pool.AddressList().SetMaxTries(1);
    pool.AddressList().SetCount(10);
    ASSERT_EQ(pool.Start(), rcOk);
    ASSERT_TRUE(Pump());
    EXPECT_EQ(pool.AddressList().SentCount(), 10);
    EXPECT_EQ(exchanger.messages(), 10);
    EXPECT_EQ(dns.queries(), 1);
    // The answers live for one run: the next one asks again.
    pool.AddressList().Clear();
    pool.AddressList().SetCount(10);
    ASSERT_EQ(pool.Start(), rcOk);
    ASSERT_TRUE(Pump());
    EXPECT_EQ(exchanger.messages(), 20);
    EXPECT_EQ(dns.queries(), 2);
}

struct NoMxCase {
    const char* name;
    int rcode;  // -1: an answer without records
};

class PoolDirectNoMx : public PoolDirectTest, public testing::WithParamInterface<NoMxCase> {};

TEST_P(PoolDirectNoMx, DomainWithoutExchangersGivesNoMxCode) {
    FakeSmtpSink exchanger;
    if (GetParam().rcode < 0)
        dns.answer({});
    else
        dns.error(GetParam().rcode);
    AddDirect(exchanger, 1);
    pool.AddressList().SetMaxTries(1);
    pool.AddressList().SetCount(1);
    ASSERT_EQ(pool.Start(), rcOk);
    ASSERT_TRUE(Pump());
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].result, rcNoMX);
    EXPECT_EQ(exchanger.connections(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PoolDirectNoMx,
                         testing::Values(NoMxCase{"EmptyAnswer", -1}, NoMxCase{"NonExistentDomain", 3}),
                         [](const testing::TestParamInfo<NoMxCase>& i) { return i.param.name; });

TEST(PoolDestruction, DestroyingARunningSynchronisedPoolOnTheMainThreadReturns) {
    FakeSmtpSink sink([](const std::string&) { return std::string(); });  // stalls
    QueuedDispatcher mainThread;
    int reports = 0;
    {
        SendingPool pool(&mainThread);
        pool.SynchronizeEvents = true;
        pool.Sender = "sender@example.com";
        pool.OnBeforeSend = [](SmtpWorker& w, const DeliveryEntry& e) {
            w.Message().Recipients = {AddressOf(e.Index)};
        };
        pool.OnAfterSend = [&](SmtpWorker&, const DeliveryEntry&) { ++reports; };
        SmtpServerRecord r;
        r.Address = "127.0.0.1";
        r.Port = sink.port();
        r.Threads = 4;
        pool.ServerList().Add(r);
        pool.AddressList().SetCount(8);
        ASSERT_EQ(pool.Start(), rcOk);
        ASSERT_TRUE(testsupport::PumpUntil(mainThread, [&] { return sink.stalled() == 4; }));
        // Leaving the scope destroys the pool here, on the main thread, while
        // the aborted workers wait for it to take their reports.
    }
    EXPECT_EQ(reports, 4);
}

// The sender's signature goes on every message, through relays and
// straight to the exchangers alike.
class PoolDkimTest : public PoolDirectTest, public testing::WithParamInterface<bool> {};

TEST_P(PoolDkimTest, EveryMessageArrivesSigned) {
    FakeSmtpSink sink;
    if (GetParam()) {
        dns.answer({{10, "127.0.0.1"}});
        AddDirect(sink, 2);
    } else {
        AddRelay(sink, 2);
    }
    const testsupport::DkimTestKey& key = testsupport::DkimTestKey::instance();
    pool.Dkim = {key.domain, key.selector, key.privateKeyPem};
    pool.AddressList().SetMaxTries(1);
    pool.AddressList().SetCount(3);
    ASSERT_EQ(pool.Start(), rcOk);
    ASSERT_TRUE(Pump());
    const std::vector<std::string> messages = sink.messageData();
    ASSERT_EQ(messages.size(), 3u);
    for (const std::string& m : messages) EXPECT_EQ(testsupport::VerifyDkim(m), "pass") << m;
}

INSTANTIATE_TEST_SUITE_P(Routes, PoolDkimTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Direct" : "Relay"; });

}  // namespace
}  // namespace tarnwick
