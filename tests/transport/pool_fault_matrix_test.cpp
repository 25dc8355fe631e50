// The sending pool against servers that fail one step of every conversation
// in one way: each step of the conversation (the records ask for STARTTLS and
// AUTH, so every step is played) times each fault. Whatever the fault, a run
// must end Idle with no worker left, every entry reported final exactly once
// with the code of the failing step, never more than maxTries attempts, and
// every connection it opened closed again.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_dns_server.h"
#include "support/fake_smtp_sink.h"
#include "support/faulty_smtp_server.h"
#include "support/pump.h"
#include "support/test_ca.h"
#include "transport/connection.h"
#include "transport/result_codes.h"
#include "transport/sending_pool.h"

namespace tarnwick {
namespace {

using testsupport::FaultySmtpServer;
using Step = FaultySmtpServer::Step;
using Fault = FaultySmtpServer::Fault;

constexpr int32_t kEntries = 4;
constexpr uint32_t kMaxTries = 2;
// A stalled step waits this long for its reply. The steps before it must
// finish well within it even on a loaded machine under ThreadSanitizer
// (250 ms was not enough there for a greeting); the other faults get a
// time-out they never meet.
constexpr int32_t kStallTimeoutMs = 1000;
constexpr int32_t kTimeoutMs = 10000;

struct StepCase {
    Step step;
    const char* name;
    int32_t code;  // of every attempt, whatever the fault
};

// With STARTTLS required, a failed EHLO cannot fall back to HELO (which has
// no STARTTLS): the session ends there with the STARTTLS code. A failure of
// QUIT comes after the message was taken: the entry is sent.
const StepCase kSteps[] = {
    {Step::Greeting, "Greeting", rcBadReply},
    {Step::Ehlo, "Ehlo", rcStartTlsError},
    {Step::StartTls, "StartTls", rcStartTlsError},
    {Step::Auth, "Auth", rcAuthError},
    {Step::Mail, "Mail", rcSenderError},
    {Step::Rcpt, "Rcpt", rcRecipientError},
    {Step::Data, "Data", rcMessageError},
    {Step::EndOfData, "EndOfData", rcMessageError},
    {Step::Quit, "Quit", rcOk},
};

struct FaultCase {
    Fault fault;
    const char* name;
};

const FaultCase kFaults[] = {
    {Fault::Close, "Close"},         {Fault::Stall, "Stall"},
    {Fault::Temporary, "Reply4xx"},  {Fault::Permanent, "Reply5xx"},
    {Fault::Garbage, "Garbage"},     {Fault::LongLine, "LongLine"},
};

std::string addressOf(int32_t index) { return "user" + std::to_string(index) + "@example.com"; }

struct report {
    uint32_t tries;
    bool sent;
    int32_t result;
};

// One pool run over two servers that both fail `step` with `fault`.
class MatrixRun {
public:
    MatrixRun(MainThreadDispatcher& mainThread, const StepCase& step, Fault fault)
        : step_(step), first_(step.step, fault), second_(step.step, fault), pool_(&mainThread) {
        pool_.synchronizeEvents = true;
        pool_.sender = "Sender <sender@example.com>";
        pool_.subject = "Fault";
        pool_.bodyText = "line one\r\nline two";
        for (const FaultySmtpServer* server : {&first_, &second_}) {
            SmtpServerRecord r;
            r.address = "127.0.0.1";
            r.port = server->port();
            r.useTLS = true;
            r.login = "user";
            r.password = "secret";
            r.threads = 2;
            pool_.serverList().add(r);
        }
        const int32_t timeout = fault == Fault::Stall ? kStallTimeoutMs : kTimeoutMs;
        pool_.onBeforeSend = [timeout](SmtpWorker& worker, const DeliveryEntry& entry) {
            SmtpSession& session = worker.session();
            session.recipients = {addressOf(entry.index)};
            session.timeout = timeout;
        };
        pool_.onAfterSend = [this](SmtpWorker&, const DeliveryEntry& entry) {
            reports_[entry.index].push_back({entry.tries, entry.sent, entry.result});
        };
        pool_.addressList().setMaxTries(kMaxTries);
        pool_.addressList().setCount(kEntries);
    }

    int start() { return pool_.start(); }
    bool idle() const { return pool_.state() == SendingPool::Idle; }

    void check() {
        SCOPED_TRACE(std::string("failing step: ") + step_.name);
        EXPECT_EQ(pool_.state(), SendingPool::Idle);
        EXPECT_EQ(pool_.activeWorkers(), 0);

        const bool delivered = step_.code == rcOk;
        EXPECT_EQ(reports_.size(), static_cast<size_t>(kEntries));
        for (const auto& [index, attempts] : reports_) {
            SCOPED_TRACE("entry " + std::to_string(index));
            EXPECT_EQ(attempts.size(), delivered ? 1u : kMaxTries);
            int finals = 0;
            for (size_t i = 0; i < attempts.size(); ++i) {
                EXPECT_EQ(attempts[i].result, step_.code);
                EXPECT_EQ(attempts[i].sent, delivered);
                EXPECT_EQ(attempts[i].tries, delivered ? 0u : i + 1);
                finals += attempts[i].sent || attempts[i].tries >= kMaxTries;
            }
            EXPECT_EQ(finals, 1);
            DeliveryEntry e;
            ASSERT_TRUE(pool_.addressList().get(index, e));
            EXPECT_TRUE(e.finished);
            EXPECT_FALSE(e.busy);
            EXPECT_EQ(e.result, step_.code);
        }
        EXPECT_EQ(pool_.addressList().sentCount(), delivered ? kEntries : 0);
        EXPECT_EQ(pool_.addressList().failedCount(), delivered ? 0 : kEntries);

        // What the servers saw: no entry more often than allowed, a message
        // taken only where a step after it failed, every connection ended.
        std::map<std::string, int> rcpts;
        for (const FaultySmtpServer* server : {&first_, &second_})
            for (const std::string& a : server->recipients()) ++rcpts[a];
        for (const auto& [address, n] : rcpts) EXPECT_LE(n, static_cast<int>(kMaxTries)) << address;
        EXPECT_LE(first_.connections() + second_.connections(), static_cast<int>(kEntries * kMaxTries));
        EXPECT_EQ(first_.messages() + second_.messages(), delivered ? kEntries : 0);
        EXPECT_TRUE(first_.waitAllClosed(5000));
        EXPECT_TRUE(second_.waitAllClosed(5000));
    }

private:
    const StepCase& step_;
    FaultySmtpServer first_;
    FaultySmtpServer second_;
    SendingPool pool_;
    std::map<int32_t, std::vector<report>> reports_;  // main thread only
};

// One fault at every step: the runs of the steps go on side by side (one
// main thread serves them all), so the stalled ones wait out their time-outs
// together.
class PoolFaultMatrix : public testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override { Connection::setExtraCaFile(testsupport::TestCa::instance().caCertFile); }
    void TearDown() override { Connection::setExtraCaFile(""); }
};

TEST_P(PoolFaultMatrix, EveryStepEndsWithEveryEntryReportedFinalOnce) {
    QueuedDispatcher mainThread;
    std::vector<std::unique_ptr<MatrixRun>> runs;
    for (const StepCase& step : kSteps) {
        runs.push_back(std::make_unique<MatrixRun>(mainThread, step, GetParam().fault));
        ASSERT_EQ(runs.back()->start(), rcOk) << step.name;
    }
    ASSERT_TRUE(testsupport::pumpUntil(mainThread, [&] {
        for (const auto& run : runs)
            if (!run->idle()) return false;
        return true;
    }));
    for (const auto& run : runs) run->check();
}

INSTANTIATE_TEST_SUITE_P(Faults, PoolFaultMatrix, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<FaultCase>& i) { return i.param.name; });

// Direct delivery when DNS fails: a lookup that no server answered (silence,
// server failure, refusal) is a failure to reach the domain, reported as a
// connection error and retried; only an answer that the domain has no
// exchanger gives the no-exchanger code. Either way every entry ends final
// once after maxTries attempts and nothing reaches the exchanger.
struct DnsFaultCase {
    const char* name;
    int rcode;  // 0: silent
    int32_t code;
};

class PoolDnsFault : public testing::TestWithParam<DnsFaultCase> {};

TEST_P(PoolDnsFault, EveryEntryEndsFinalOnceWithTheCodeOfTheFault) {
    const DnsFaultCase& c = GetParam();
    testsupport::FakeDnsServer dns;
    if (c.rcode == 0) dns.silent();
    else dns.error(c.rcode);
    testsupport::FakeSmtpSink exchanger;
    QueuedDispatcher mainThread;
    SendingPool pool(&mainThread);
    pool.synchronizeEvents = true;
    pool.sender = "sender@example.com";
    pool.dnsServers = {dns.address()};
    pool.directPort = exchanger.port();
    SmtpServerRecord direct;
    direct.direct = true;
    direct.threads = 2;
    pool.serverList().add(direct);
    std::map<int32_t, std::vector<report>> reports;
    pool.onBeforeSend = [](SmtpWorker& worker, const DeliveryEntry& entry) {
        worker.session().recipients = {addressOf(entry.index)};
    };
    pool.onAfterSend = [&](SmtpWorker&, const DeliveryEntry& entry) {
        reports[entry.index].push_back({entry.tries, entry.sent, entry.result});
    };
    pool.addressList().setMaxTries(kMaxTries);
    pool.addressList().setCount(kEntries);
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(testsupport::pumpUntil(mainThread, [&] { return pool.state() == SendingPool::Idle; }));

    EXPECT_EQ(reports.size(), static_cast<size_t>(kEntries));
    for (const auto& [index, attempts] : reports) {
        SCOPED_TRACE("entry " + std::to_string(index));
        ASSERT_EQ(attempts.size(), kMaxTries);
        for (size_t i = 0; i < attempts.size(); ++i) {
            EXPECT_EQ(attempts[i].result, c.code);
            EXPECT_FALSE(attempts[i].sent);
            EXPECT_EQ(attempts[i].tries, i + 1);
        }
    }
    EXPECT_EQ(pool.addressList().failedCount(), kEntries);
    EXPECT_EQ(exchanger.connections(), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, PoolDnsFault,
                         testing::Values(DnsFaultCase{"Silent", 0, rcConnectError},
                                         DnsFaultCase{"ServerFailure", 2, rcConnectError},
                                         DnsFaultCase{"Refused", 5, rcConnectError},
                                         DnsFaultCase{"NonExistentDomain", 3, rcNoMX}),
                         [](const testing::TestParamInfo<DnsFaultCase>& i) { return i.param.name; });

// A relay's own faults with the relay-fault rule on: whatever fails before
// the transaction (greeting, EHLO under required STARTTLS, the TLS upgrade,
// the login) costs no entry a try, the relay leaves the run (at once for a
// refused login, after the limit for the others), and the pool ends Idle
// with every entry still open, untried. A failure inside the transaction
// stays the entry's.
struct RelayFaultCase {
    Step step;
    Fault fault;
    const char* name;
    int32_t code;
    bool serverFault;
};

const RelayFaultCase kRelayFaults[] = {
    {Step::Greeting, Fault::Permanent, "GreetingRefused", rcBadReply, true},
    {Step::Greeting, Fault::Close, "GreetingClosed", rcBadReply, true},
    {Step::StartTls, Fault::Permanent, "StartTlsRefused", rcStartTlsError, true},
    {Step::Auth, Fault::Permanent, "LoginRefused", rcAuthError, true},
    {Step::Mail, Fault::Permanent, "SenderRefused", rcSenderError, false},
};

class PoolRelayFault : public testing::TestWithParam<RelayFaultCase> {
protected:
    void SetUp() override { Connection::setExtraCaFile(testsupport::TestCa::instance().caCertFile); }
    void TearDown() override { Connection::setExtraCaFile(""); }
};

TEST_P(PoolRelayFault, TheRelaysFaultCostsNoTryAndTakesItOut) {
    const RelayFaultCase& c = GetParam();
    constexpr int32_t kLimit = 3;
    constexpr int32_t kThreads = 2;
    FaultySmtpServer relay(c.step, c.fault);
    QueuedDispatcher mainThread;
    SendingPool pool(&mainThread);
    pool.synchronizeEvents = true;
    pool.sender = "sender@example.com";
    pool.relayFaultLimit = kLimit;
    SmtpServerRecord r;
    r.address = "127.0.0.1";
    r.port = relay.port();
    r.useTLS = true;
    r.login = "user";
    r.password = "secret";
    r.threads = kThreads;
    pool.serverList().add(r);
    std::vector<report> attempts;
    int faults = 0;
    std::vector<int32_t> outCodes;
    SendingPool::Handlers handlers;
    handlers.beforeSend = [](SmtpWorker& worker, const DeliveryEntry& entry) {
        worker.session().recipients = {addressOf(entry.index)};
        worker.session().timeout = kTimeoutMs;
    };
    handlers.afterSend = [&](SmtpWorker&, const DeliveryEntry& entry) {
        attempts.push_back({entry.tries, entry.sent, entry.result});
        faults += entry.serverFault;
    };
    handlers.relayOut = [&](const SmtpServerRecord& record, int code, const std::string&) {
        EXPECT_EQ(record.port, relay.port());
        outCodes.push_back(code);
    };
    pool.installHandlers(std::move(handlers));
    pool.addressList().setMaxTries(kMaxTries);
    pool.addressList().setCount(kEntries);
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(testsupport::pumpUntil(mainThread, [&] { return pool.state() == SendingPool::Idle; }));

    if (!c.serverFault) {
        // The Parts' rule: every entry is tried and ends failed.
        EXPECT_EQ(faults, 0);
        EXPECT_TRUE(outCodes.empty());
        EXPECT_EQ(pool.addressList().failedCount(), kEntries);
        return;
    }
    ASSERT_EQ(outCodes.size(), 1u);
    EXPECT_EQ(outCodes[0], c.code);
    EXPECT_TRUE(pool.relayOut(r));
    // A refused login is final at once; the others need the limit. Workers
    // already connecting when it was reached end their attempts too, and an
    // entry handed to a worker stopped meanwhile goes back untried (16).
    const int least = c.code == rcAuthError ? 1 : kLimit;
    int tried = 0;
    for (const report& a : attempts) {
        EXPECT_EQ(a.tries, 0u);
        EXPECT_TRUE(a.result == c.code || a.result == rcAborted) << a.result;
        tried += a.result == c.code;
    }
    EXPECT_GE(tried, least);
    EXPECT_LE(tried, least + kThreads - 1);
    EXPECT_EQ(faults, static_cast<int>(attempts.size()));
    EXPECT_EQ(pool.addressList().finishedCount(), 0);
    for (int32_t i = 0; i < kEntries; ++i) {
        DeliveryEntry e;
        ASSERT_TRUE(pool.addressList().get(i, e));
        EXPECT_EQ(e.tries, 0u);
        EXPECT_FALSE(e.finished);
    }
    EXPECT_EQ(relay.messages(), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, PoolRelayFault, testing::ValuesIn(kRelayFaults),
                         [](const testing::TestParamInfo<RelayFaultCase>& i) { return i.param.name; });

// A relay taken out while its workers are being handed entries leaves every
// entry to the relay that takes our mail: each is delivered once, none is
// left busy with a worker that stopped, and no entry paid a try for it.
TEST(PoolRelayFaultMix, ARelayTakenOutLeavesItsEntriesToTheOthers) {
    Connection::setExtraCaFile(testsupport::TestCa::instance().caCertFile);
    constexpr int32_t kMany = 60;
    FaultySmtpServer refusing(Step::Auth, Fault::Permanent);
    testsupport::FakeSmtpSink good;
    QueuedDispatcher mainThread;
    SendingPool pool(&mainThread);
    pool.synchronizeEvents = true;
    pool.sender = "sender@example.com";
    pool.relayFaultLimit = 3;
    SmtpServerRecord bad;
    bad.address = "127.0.0.1";
    bad.port = refusing.port();
    bad.useTLS = true;
    bad.login = "user";
    bad.password = "wrong";
    bad.threads = 6;
    SmtpServerRecord fine;
    fine.address = "127.0.0.1";
    fine.port = good.port();
    fine.threads = 2;
    pool.serverList().add(bad);
    pool.serverList().add(fine);
    pool.onBeforeSend = [](SmtpWorker& worker, const DeliveryEntry& entry) {
        worker.session().recipients = {addressOf(entry.index)};
    };
    int charged = 0;
    pool.onAfterSend = [&](SmtpWorker&, const DeliveryEntry& entry) { charged += !entry.sent && !entry.serverFault; };
    pool.addressList().setMaxTries(kMaxTries);
    pool.addressList().setCount(kMany);
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(testsupport::pumpUntil(mainThread, [&] { return pool.state() == SendingPool::Idle; }));
    Connection::setExtraCaFile("");
    EXPECT_TRUE(pool.relayOut(bad));
    EXPECT_FALSE(pool.relayOut(fine));
    EXPECT_EQ(charged, 0);
    EXPECT_EQ(pool.addressList().sentCount(), kMany);
    EXPECT_EQ(good.messages(), kMany);
    EXPECT_EQ(refusing.messages(), 0);
}

}  // namespace
}  // namespace tarnwick
