// The address checker against a fake DNS server and loopback SMTP sinks: the
// three methods, virtual mode, the verdict rule of the probe, stopping, and
// one DNS query per domain and run.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fake_dns_server.h"
#include "support/fake_smtp_sink.h"
#include "support/pump.h"
#include "verify/address_checker.h"

namespace tarnwick {
namespace {

using testsupport::FakeDnsServer;
using testsupport::FakeSmtpSink;

class CheckerTest : public testing::Test {
protected:
    CheckerTest() {
        checker.synchronizedEvents = true;
        checker.dnsServers = {dns.address()};
        checker.probeSender = "operator@example.com";
        // A second report for the same index would overwrite the first here, so verdicts.size()
        // counts distinct indexes, not reports. A test that must prove "once" counts in a handler
        // of its own.
        checker.onAfterValidate = [this](CheckerWorker& worker, const std::string& address,
                                         Verdict verdict, int32_t index) {
            verdicts[index] = verdict;
            addresses[index] = address;
            workers.insert(worker.number());
        };
    }

    // Without an argument it waits for Idle. A test passes its own condition when it must act or
    // look at another moment than the change to Idle.
    bool pump(const std::function<bool()>& until = {}) {
        auto idle = [this] { return checker.state() == AddressChecker::Idle; };
        return testsupport::pumpUntil(mainThread, until ? until : idle);
    }

    // Checks one address with `method` and returns its verdict.
    Verdict checkOne(const std::string& address, CheckMethod method) {
        checker.method = method;
        checker.addresses = {address};
        verdicts.clear();
        EXPECT_TRUE(checker.start());
        EXPECT_TRUE(pump());
        EXPECT_EQ(verdicts.size(), 1u);
        return verdicts[0];
    }

    FakeDnsServer dns;
    // Declared before the checker, which takes its address on construction; members are destroyed
    // in reverse order, so the dispatcher also outlives the checker.
    QueuedDispatcher mainThread;
    AddressChecker checker{&mainThread};
    std::map<int32_t, Verdict> verdicts;  // main thread only
    std::map<int32_t, std::string> addresses;
    // Numbers of the workers that reported a verdict; a set, so its size tells how many took part.
    std::set<int> workers;
};

TEST_F(CheckerTest, SyntaxMethodUsesOneWorkerWhateverTheThreadCount) {
    checker.setThreadCount(10);
    checker.method = CheckMethod::Syntax;
    const std::vector<std::pair<std::string, bool>> cases = {
        {"ann@example.com", true}, {"no-at-sign.example.com", false}, {"bob@localhost", false},
        {"a..b@example.com", false}, {"carol_1@mail.example.org", true}, {"@example.com", false},
    };
    for (int round = 0; round < 5; ++round)
        for (const auto& c : cases) checker.addresses.push_back(c.first);
    ASSERT_TRUE(checker.start());
    ASSERT_TRUE(pump());
    ASSERT_EQ(verdicts.size(), checker.addresses.size());
    for (const auto& [index, verdict] : verdicts)
        EXPECT_EQ(verdict, cases[static_cast<size_t>(index) % cases.size()].second ? Verdict::Valid : Verdict::Invalid)
            << addresses[index];
    EXPECT_EQ(workers, (std::set<int>{0}));
    EXPECT_EQ(dns.queries(), 0);
    EXPECT_DOUBLE_EQ(checker.progress(), 1.0);
}

// The checker tells the end of a run once, on the main thread, after the
// last verdict; the scope that installed the handlers removes them.
TEST_F(CheckerTest, IdleHandlerRunsOnceOnTheMainThreadAfterTheLastVerdict) {
    checker.setThreadCount(3);
    checker.method = CheckMethod::Syntax;
    checker.addresses = {"ann@example.com", "bob@example.com", "no-at-sign"};
    int idle = 0;
    size_t verdictsAtIdle = 0;
    {
        ScopedHandlers<AddressChecker> handlers(checker, {{}, checker.onAfterValidate, {}, [&] {
                                                              EXPECT_TRUE(mainThread.isMainThread());
                                                              EXPECT_EQ(checker.state(), AddressChecker::Idle);
                                                              verdictsAtIdle = verdicts.size();
                                                              ++idle;
                                                          }});
        ASSERT_TRUE(checker.start());
        ASSERT_TRUE(pump([&] { return idle > 0; }));
        EXPECT_EQ(verdictsAtIdle, 3u);
    }
    EXPECT_FALSE(checker.onAfterValidate);
    ASSERT_TRUE(checker.start());
    ASSERT_TRUE(pump());
    EXPECT_EQ(idle, 1);
}

// A verdict handler that throws takes nothing from the run: every address
// is still reported once and the checker ends Idle. Synchronised, the
// exception reaches the main thread's event loop.
class CheckerThrowingHandler : public CheckerTest, public testing::WithParamInterface<bool> {};

TEST_P(CheckerThrowingHandler, RunStillEndsWithEveryAddressReportedOnce) {
    checker.synchronizedEvents = GetParam();
    std::mutex m;
    std::map<int32_t, int> reports;
    checker.onAfterValidate = [&](CheckerWorker&, const std::string&, Verdict, int32_t index) {
        {
            std::lock_guard<std::mutex> guard(m);
            ++reports[index];
        }
        throw std::runtime_error("handler failed");
    };
    checker.setThreadCount(3);
    checker.method = CheckMethod::Syntax;
    for (int i = 0; i < 8; ++i) checker.addresses.push_back("user" + std::to_string(i) + "@example.com");
    ASSERT_TRUE(checker.start());
    int thrownHere = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (checker.state() != AddressChecker::Idle && std::chrono::steady_clock::now() < deadline) {
        try {
            mainThread.waitAndProcess(std::chrono::milliseconds(20));
        } catch (const std::runtime_error&) {
            ++thrownHere;
        }
    }
    ASSERT_EQ(checker.state(), AddressChecker::Idle);
    EXPECT_EQ(thrownHere, GetParam() ? 8 : 0);
    std::lock_guard<std::mutex> guard(m);
    ASSERT_EQ(reports.size(), 8u);
    for (const auto& [index, n] : reports) EXPECT_EQ(n, 1) << index;
    EXPECT_EQ(checker.doneCount(), 8);
}

INSTANTIATE_TEST_SUITE_P(Events, CheckerThrowingHandler, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) {
                             return i.param ? "OnTheMainThread" : "OnTheWorkers";
                         });

TEST_F(CheckerTest, ThreadCountOutsideOneToHundredIsIgnored) {
    checker.setThreadCount(4);
    // 0 and 101 lie just outside the range. The count must stay 4, so a bad value is dropped, not
    // clamped to 1 or 100.
    checker.setThreadCount(0);
    checker.setThreadCount(101);
    EXPECT_EQ(checker.threadCount(), 4);
}

TEST_F(CheckerTest, NothingToCheckDoesNotStart) {
    EXPECT_FALSE(checker.start());
    checker.virtualMode = true;
    checker.setAddressCount(0);
    EXPECT_FALSE(checker.start());
    EXPECT_EQ(checker.state(), AddressChecker::Idle);
}

TEST_F(CheckerTest, VirtualModeAsksTheOwnerForEveryAddress) {
    dns.answer({{10, "mx.example.com"}});
    checker.virtualMode = true;
    checker.setAddressCount(30);
    checker.setThreadCount(4);
    checker.method = CheckMethod::Domain;
    checker.onBeforeValidate = [](CheckerWorker&, std::string& address, bool& accepted,
                                  int32_t index) {
        address = index % 3 == 0 ? "broken" : "user" + std::to_string(index) + "@example.com";
        accepted = true;
    };
    ASSERT_TRUE(checker.start());
    ASSERT_TRUE(pump());
    ASSERT_EQ(verdicts.size(), 30u);
    for (const auto& [index, verdict] : verdicts)
        EXPECT_EQ(verdict, index % 3 != 0 ? Verdict::Valid : Verdict::Invalid) << index;
    EXPECT_EQ(checker.doneCount(), 30);
}

TEST_F(CheckerTest, RefusedIndexEndsTheWorkerThatAskedAndTheRunStillEnds) {
    checker.virtualMode = true;
    checker.setAddressCount(5);
    checker.method = CheckMethod::Syntax;
    checker.onBeforeValidate = [](CheckerWorker&, std::string& address, bool& accepted,
                                  int32_t index) {
        address = "a@example.com";
        accepted = index != 2;
    };
    ASSERT_TRUE(checker.start());
    ASSERT_TRUE(pump());
    EXPECT_EQ(verdicts.size(), 2u);  // the single worker ended at index 2
}

struct DomainCase {
    const char* name;
    std::function<void(FakeDnsServer&)> setup;
    Verdict verdict;
    int queriesPerLookup = 1;  // 3 when no MX record leads to the A and AAAA queries
};

// A DNS server that fails or stays silent says nothing about the domain: the
// address is not checked, never invalid.
class CheckerDomain : public CheckerTest, public testing::WithParamInterface<DomainCase> {
protected:
    // Bounds the wait in the case where the server never answers.
    CheckerDomain() { checker.dnsTimeoutMs = 1500; }
};

TEST_P(CheckerDomain, ValidOnlyWithMailExchangers) {
    GetParam().setup(dns);
    EXPECT_EQ(checkOne("someone@example.com", CheckMethod::Domain), GetParam().verdict);
}

// Ten addresses at one domain (written in different cases) over ten workers:
// one query per run, and every verdict is the one a single address gets.
TEST_P(CheckerDomain, AddressesAtOneDomainAskOncePerRunWithTheSameVerdict) {
    GetParam().setup(dns);
    checker.method = CheckMethod::Domain;
    checker.setThreadCount(10);
    for (int i = 0; i < 10; ++i)
        checker.addresses.push_back("user" + std::to_string(i) + (i % 2 ? "@Example.COM" : "@example.com"));
    for (int run = 1; run <= 2; ++run) {
        verdicts.clear();
        ASSERT_TRUE(checker.start());
        ASSERT_TRUE(pump());
        ASSERT_EQ(verdicts.size(), 10u);
        for (const auto& [index, verdict] : verdicts) EXPECT_EQ(verdict, GetParam().verdict) << "address " << index;
        EXPECT_EQ(dns.queries(), run * GetParam().queriesPerLookup);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckerDomain,
    testing::Values(DomainCase{"MxRecord", [](FakeDnsServer& d) { d.answer({{5, "mx.example.com"}}); }, Verdict::Valid},
                    DomainCase{"NoMxRecord", [](FakeDnsServer& d) { d.answer({}); }, Verdict::Invalid, 3},
                    // The implicit MX: a domain with an address takes its own mail.
                    DomainCase{"AddressOnly",
                               [](FakeDnsServer& d) { d.zone("example.com", {}, {"192.0.2.1"}); }, Verdict::Valid, 3},
                    DomainCase{"Ipv6AddressOnly",
                               [](FakeDnsServer& d) { d.zone("example.com", {}, {"2001:db8::1"}); }, Verdict::Valid, 3},
                    // A null MX says the domain takes no mail, whatever its addresses.
                    DomainCase{"NullMx",
                               [](FakeDnsServer& d) { d.zone("example.com", {{0, "."}}, {"192.0.2.1"}); },
                               Verdict::Invalid},
                    DomainCase{"NonExistentDomain", [](FakeDnsServer& d) { d.error(3); }, Verdict::Invalid},
                    DomainCase{"ServerFailure", [](FakeDnsServer& d) { d.error(2); }, Verdict::NotChecked},
                    DomainCase{"Refused", [](FakeDnsServer& d) { d.error(5); }, Verdict::NotChecked},
                    DomainCase{"NoAnswer", [](FakeDnsServer& d) { d.silent(); }, Verdict::NotChecked}),
    [](const testing::TestParamInfo<DomainCase>& i) { return i.param.name; });

struct ProbeCase {
    const char* name;
    std::string rcptReply;  // of the only exchanger
    bool withParseEvent;    // the verification run's rule: also "USER UNKNOWN"
    Verdict verdict;
};

class CheckerProbe : public CheckerTest, public testing::WithParamInterface<ProbeCase> {};

TEST_P(CheckerProbe, OnlyAnUnknownUserRefusalMakesTheAddressInvalid) {
    const ProbeCase& c = GetParam();
    FakeSmtpSink exchanger([&](const std::string&) { return c.rcptReply; });
    dns.answer({{10, "127.0.0.1"}});
    checker.probePort = exchanger.port();
    if (c.withParseEvent) {
        checker.onErrorParse = [](CheckerWorker&, const std::string&, bool& valid,
                                  const std::string& reply, const std::string&) {
            std::string upper;
            for (char ch : reply) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (upper.find("NO SUCH USER") != std::string::npos ||
                upper.find("USER UNKNOWN") != std::string::npos)
                valid = false;
        };
    }
    EXPECT_EQ(checkOne("someone@example.com", CheckMethod::Mailbox), c.verdict);
    EXPECT_EQ(exchanger.recipients(), (std::vector<std::string>{"someone@example.com"}));
}

// Code and text count together: "no such user" is Invalid with 550 but Valid with 553. "550 User
// unknown" is Valid by the engine's rule and turns Invalid only through the handler.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckerProbe,
    testing::Values(ProbeCase{"Accepted", "250 OK", false, Verdict::Valid},
                    ProbeCase{"NoSuchUser", "550 5.1.1 No such user here", false, Verdict::Invalid},
                    ProbeCase{"NoSuchUserAnyCase", "550 no Such USER", false, Verdict::Invalid},
                    ProbeCase{"UserUnknownUnderEngineRule", "550 User unknown", false, Verdict::Valid},
                    ProbeCase{"UserUnknownUnderRunRule", "550 User unknown", true, Verdict::Invalid},
                    ProbeCase{"RelayingDenied", "550 relaying denied", false, Verdict::Valid},
                    ProbeCase{"SpamRefusal", "550 spam source blocked", true, Verdict::Valid},
                    ProbeCase{"TemporaryFailure", "451 try later", false, Verdict::NotChecked},
                    ProbeCase{"OtherPermanentCode", "553 no such user", false, Verdict::Valid}),
    [](const testing::TestParamInfo<ProbeCase>& i) { return i.param.name; });

TEST_F(CheckerTest, UnreachableExchangerLeavesTheAddressUnchecked) {
    FakeSmtpSink exchanger;  // listens on 127.0.0.1 only
    dns.answer({{10, "127.0.0.2"}});
    checker.probePort = exchanger.port();
    EXPECT_EQ(checkOne("someone@example.com", CheckMethod::Mailbox), Verdict::NotChecked);
    EXPECT_EQ(exchanger.connections(), 0);
}

TEST_F(CheckerTest, OneAnsweringExchangerChecksTheAddressWhenAnotherIsUnreachable) {
    FakeSmtpSink exchanger;
    dns.answer({{10, "127.0.0.2"}, {20, "127.0.0.1"}});
    checker.probePort = exchanger.port();
    EXPECT_EQ(checkOne("someone@example.com", CheckMethod::Mailbox), Verdict::Valid);
    EXPECT_EQ(exchanger.recipients(), (std::vector<std::string>{"someone@example.com"}));
}

TEST_F(CheckerTest, EveryExchangerIsProbedAfterOneAccepted) {
    FakeSmtpSink first;
    FakeSmtpSink second([](const std::string&) { return std::string("550 No such user"); },
                        "127.0.0.3", first.port());
    dns.answer({{10, "127.0.0.1"}, {20, "127.0.0.3"}});
    checker.probePort = first.port();
    EXPECT_EQ(checkOne("someone@example.com", CheckMethod::Mailbox), Verdict::Invalid);
    EXPECT_EQ(first.recipients().size(), 1u);
    EXPECT_EQ(second.recipients().size(), 1u);
}

TEST_F(CheckerTest, StopAbortsProbesAndReportsThemUnchecked) {
    FakeSmtpSink exchanger([](const std::string&) { return std::string(); });  // never answers RCPT
    dns.answer({{10, "127.0.0.1"}});
    checker.probePort = exchanger.port();
    checker.method = CheckMethod::Mailbox;
    checker.setThreadCount(3);
    for (int i = 0; i < 9; ++i) checker.addresses.push_back("user" + std::to_string(i) + "@example.com");
    // Without the abort the probes would wait for this long.
    checker.onBeforeValidate = [](CheckerWorker& worker, std::string&, bool&, int32_t) {
        worker.session().timeout = 3600 * 1000;
    };
    ASSERT_TRUE(checker.start());
    ASSERT_TRUE(pump([&] { return exchanger.stalled() == 3; }));
    checker.stop();
    ASSERT_TRUE(pump());
    EXPECT_EQ(verdicts.size(), 3u);
    for (const auto& [index, verdict] : verdicts) {
        EXPECT_EQ(verdict, Verdict::NotChecked) << index;
        EXPECT_LT(index, 3);
    }
    EXPECT_DOUBLE_EQ(checker.progress(), 1.0);
}

}  // namespace
}  // namespace tarnwick
