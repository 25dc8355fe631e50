// The address checker's mailbox probe (method 2) against faulty peers: a DNS
// server that answers late, with an error or with a broken packet (alone, or
// followed by a server that answers well), and mail exchangers that fail one
// step of the probe in one way. Whatever the fault, the run ends Idle and
// every address gets exactly one verdict, the one the rules give: a fault
// that tells nothing about the address leaves it not checked, never invalid.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_dns_server.h"
#include "support/fake_smtp_sink.h"
#include "support/faulty_smtp_server.h"
#include "support/pump.h"
#include "verify/address_checker.h"

namespace tarnwick {
namespace {

using testsupport::FakeDnsServer;
using testsupport::FakeSmtpSink;
using testsupport::FaultySmtpServer;

// What a slow peer overruns. A well-answering peer must meet it even on a
// loaded machine under ThreadSanitizer: a DNS answer, and the steps of a
// probe before the stalled one (the exchanger starts a thread per connection).
constexpr int32_t kShortTimeoutMs = 500;
constexpr int32_t kProbeStallTimeoutMs = 1000;
constexpr int32_t kLongTimeoutMs = 10000;

// One domain per address, so the run-wide MX cache asks DNS for each of them.
std::string addressOf(int i) { return "user" + std::to_string(i) + "@d" + std::to_string(i) + ".example.com"; }

// A checker of `count` addresses by method 2 on two workers, its events on
// `mainThread`, counting the verdicts per index.
class CheckerRun {
public:
    CheckerRun(MainThreadDispatcher& mainThread, int count) : checker(&mainThread), count_(count) {
        checker.synchronizedEvents = true;
        checker.method = CheckMethod::Mailbox;
        checker.setThreadCount(2);
        checker.probeSender = "operator@example.com";
        for (int i = 0; i < count; ++i) checker.addresses.push_back(addressOf(i));
        checker.onAfterValidate = [this](CheckerWorker&, const std::string& address, Verdict verdict,
                                         int32_t index) {
            verdicts[index].push_back(verdict);
            EXPECT_EQ(address, addressOf(index));
        };
    }

    bool idle() const { return checker.state() == AddressChecker::Idle; }

    void checkVerdicts(Verdict verdict) {
        EXPECT_TRUE(idle());
        EXPECT_EQ(checker.doneCount(), count_);
        EXPECT_DOUBLE_EQ(checker.progress(), 1.0);
        EXPECT_EQ(verdicts.size(), static_cast<size_t>(count_));
        for (const auto& [index, given] : verdicts)
            EXPECT_EQ(given, std::vector<Verdict>{verdict}) << addressOf(index);
    }

    AddressChecker checker;
    std::map<int32_t, std::vector<Verdict>> verdicts;  // main thread only

private:
    int count_;
};

// --- The DNS server ---------------------------------------------------------

struct DnsFault {
    const char* name;
    std::function<void(FakeDnsServer&)> setup;
    // The fault is an answer about the domain (it has no usable exchanger):
    // the search ends there and the address is invalid. Any other fault (no
    // answer in time, a server failure or refusal, an unusable packet) passes
    // to the next server; without one the address is not checked.
    bool answersDomain;
};

// The late answer of one lookup comes while the worker's next lookup (another
// domain, same server) waits: it must not be taken for that one's answer.
const DnsFault kDnsFaults[] = {
    {"AnswersLate", [](FakeDnsServer& d) { d.answer({{10, "127.0.0.1"}}).delay(kShortTimeoutMs * 3 / 2); }, false},
    {"Silent", [](FakeDnsServer& d) { d.silent(); }, false},
    {"ServerFailure", [](FakeDnsServer& d) { d.error(2); }, false},
    {"Refused", [](FakeDnsServer& d) { d.error(5); }, false},
    {"NonExistentDomain", [](FakeDnsServer& d) { d.error(3); }, true},
    {"AnswerCutShort", [](FakeDnsServer& d) { d.malformed(); }, false},
    {"LabelOver63Bytes", [](FakeDnsServer& d) { d.answerRaw({{10, {std::string(64, 'a'), "example", "com"}}}); }, false},
    {"NameNoHostName", [](FakeDnsServer& d) { d.answerRaw({{10, {"mx\x01\xff", "example", "com"}}}); }, true},
};

class CheckerDnsFault : public testing::TestWithParam<std::tuple<DnsFault, bool>> {};

TEST_P(CheckerDnsFault, EveryAddressGetsOneVerdict) {
    const DnsFault& fault = std::get<0>(GetParam());
    const bool withSecond = std::get<1>(GetParam());
    FakeDnsServer faulty;
    fault.setup(faulty);
    FakeDnsServer good;
    good.answer({{10, "127.0.0.1"}});
    FakeSmtpSink exchanger;

    // Two lookups per worker: a late answer to the first comes during the second.
    constexpr int kAddresses = 4;
    QueuedDispatcher mainThread;
    CheckerRun run(mainThread, kAddresses);
    run.checker.dnsServers = {faulty.address()};
    if (withSecond) run.checker.dnsServers.push_back(good.address());
    run.checker.dnsTimeoutMs = kShortTimeoutMs;
    run.checker.probePort = exchanger.port();
    ASSERT_TRUE(run.checker.start());
    ASSERT_TRUE(testsupport::pumpUntil(mainThread, [&] { return run.idle(); }));

    // Without mail exchangers nothing is probed.
    const Verdict verdict = fault.answersDomain ? Verdict::Invalid : withSecond ? Verdict::Valid : Verdict::NotChecked;
    run.checkVerdicts(verdict);
    EXPECT_EQ(exchanger.recipients().size(), verdict == Verdict::Valid ? static_cast<size_t>(kAddresses) : 0u);
    EXPECT_GE(faulty.queries(), kAddresses);
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckerDnsFault, testing::Combine(testing::ValuesIn(kDnsFaults), testing::Bool()),
                         [](const testing::TestParamInfo<CheckerDnsFault::ParamType>& i) {
                             return std::string(std::get<0>(i.param).name) +
                                    (std::get<1>(i.param) ? "_ThenGoodServer" : "_Alone");
                         });

// --- The mail exchanger -----------------------------------------------------

struct ProbeStep {
    FaultySmtpServer::Step step;
    const char* name;
};

// The steps a probe plays; it never gets to DATA or QUIT.
const ProbeStep kProbeSteps[] = {
    {FaultySmtpServer::Step::Greeting, "Greeting"},
    {FaultySmtpServer::Step::Ehlo, "Ehlo"},
    {FaultySmtpServer::Step::Mail, "Mail"},
    {FaultySmtpServer::Step::Rcpt, "Rcpt"},
};

struct ProbeFault {
    FaultySmtpServer::Fault fault;
    const char* name;
};

const ProbeFault kProbeFaults[] = {
    {FaultySmtpServer::Fault::Close, "Close"},         {FaultySmtpServer::Fault::Stall, "Stall"},
    {FaultySmtpServer::Fault::Temporary, "Reply4xx"},  {FaultySmtpServer::Fault::Permanent, "Reply5xx"},
    {FaultySmtpServer::Fault::Garbage, "Garbage"},     {FaultySmtpServer::Fault::LongLine, "LongLine"},
};

// The verdict when `step` fails with `fault`. Only a 550 naming an unknown
// user makes an address invalid. A refusal for good (5xx) is an answer: the
// address stays valid. An EHLO answered 4xx or with garbage is mended by
// HELO; one that hangs up, stalls or floods has ended the conversation.
// Everything else tells nothing about the address.
Verdict expectedVerdict(FaultySmtpServer::Step step, FaultySmtpServer::Fault fault) {
    using F = FaultySmtpServer::Fault;
    if (fault == F::Permanent) return Verdict::Valid;
    if (step == FaultySmtpServer::Step::Ehlo && (fault == F::Temporary || fault == F::Garbage)) return Verdict::Valid;
    return Verdict::NotChecked;
}

// One fault at every step of the probe, the steps' runs side by side; each
// exchanger saw each address at most once.
class CheckerProbeFault : public testing::TestWithParam<ProbeFault> {};

TEST_P(CheckerProbeFault, EveryAddressGetsOneVerdictAndNoneIsInvalid) {
    const FaultySmtpServer::Fault fault = GetParam().fault;
    FakeDnsServer dns;
    dns.answer({{10, "127.0.0.1"}});
    QueuedDispatcher mainThread;
    std::vector<std::unique_ptr<FaultySmtpServer>> exchangers;
    std::vector<std::unique_ptr<CheckerRun>> runs;
    // One address per worker: a stalled EHLO costs two time-outs (HELO follows).
    constexpr int kAddresses = 2;
    for (const ProbeStep& step : kProbeSteps) {
        exchangers.push_back(std::make_unique<FaultySmtpServer>(step.step, fault));
        runs.push_back(std::make_unique<CheckerRun>(mainThread, kAddresses));
        AddressChecker& checker = runs.back()->checker;
        checker.dnsServers = {dns.address()};
        checker.probePort = exchangers.back()->port();
        const int32_t timeout = fault == FaultySmtpServer::Fault::Stall ? kProbeStallTimeoutMs : kLongTimeoutMs;
        checker.onBeforeValidate = [timeout](CheckerWorker& worker, std::string&, bool&, int32_t) {
            worker.session().timeout = timeout;
        };
        ASSERT_TRUE(checker.start()) << step.name;
    }
    ASSERT_TRUE(testsupport::pumpUntil(mainThread, [&] {
        for (const auto& run : runs)
            if (!run->idle()) return false;
        return true;
    }));
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(std::string("failing step: ") + kProbeSteps[i].name);
        runs[i]->checkVerdicts(expectedVerdict(kProbeSteps[i].step, fault));
        EXPECT_LE(exchangers[i]->connections(), kAddresses);
        EXPECT_LE(exchangers[i]->recipients().size(), static_cast<size_t>(kAddresses));
        EXPECT_TRUE(exchangers[i]->waitAllClosed(5000));
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, CheckerProbeFault, testing::ValuesIn(kProbeFaults),
                         [](const testing::TestParamInfo<ProbeFault>& i) { return i.param.name; });

}  // namespace
}  // namespace tarnwick
