// The pool's limits: the rate-limit reply rule, the quota book's hour and
// day windows on a moved clock, the paced hand-out of the delivery list, and
// the pool itself against the sink: a server quota that pauses and resumes a
// run, a pace of one session per domain (also with pipelined, joined
// entries), a pace per minute, another domain served while one is at its
// pace, and a rate-limiting reply slowing its domain down.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_smtp_sink.h"
#include "support/pump.h"
#include "transport/result_codes.h"
#include "transport/send_limits.h"
#include "transport/sending_pool.h"

namespace tarnwick {
namespace {

using testsupport::FakeSmtpSink;

constexpr int64_t kHour = SendLimits::kHourMs;
// 2027-01-01 23:00 UTC: the next hour is another day.
constexpr int64_t kLateEvening = 1798844400000;

class ManualPoolClock : public PoolClock {
public:
    explicit ManualPoolClock(int64_t start) : now_(start) {}
    int64_t nowMs() const override {
        reads_.fetch_add(1);
        return now_.load();
    }
    void advance(int64_t ms) { now_.fetch_add(ms); }
    int reads() const { return reads_.load(); }

private:
    std::atomic<int64_t> now_;
    mutable std::atomic<int> reads_{0};
};

struct ReplyCase {
    int code;
    const char* text;
    bool rateLimit;
};

TEST(RateLimitReply, TellsThrottlingFromOtherTemporaryRefusals) {
    const ReplyCase cases[] = {
        {421, "4.7.0 Try again later, closing connection.", true},
        {421, "4.7.28 Our system has detected an unusual rate of unsolicited mail", true},
        {450, "4.2.1 The user you are trying to contact is receiving mail at a rate that prevents additional messages",
         true},
        {451, "4.7.650 The mail server has been temporarily rate limited due to IP reputation.", true},
        {421, "Too many concurrent SMTP connections from this IP address; please try again later.", true},
        {451, "Throttled: please slow down", true},
        {450, "450 4.7.1 Client host rejected: greylisted", true},
        {421, "4.7.0 [TS01] Messages from 1.2.3.4 temporarily deferred due to unexpected volume", true},
        {451, "Ratelimit exceeded for sender domain", true},
        {421, "4.4.2 Service not available, closing transmission channel", false},
        {451, "4.3.0 Local error in processing", false},
        {450, "4.1.1 Mailbox unavailable", false},
        {450, "4.2.0 Mailbox busy", false},
        {452, "4.5.3 Too many recipients", false},
        {550, "5.7.1 Rate limit exceeded permanently", false},
        {421, "", false},
        {0, "too many connections", false},
    };
    for (const ReplyCase& c : cases)
        EXPECT_EQ(isRateLimitReply(c.code, c.text), c.rateLimit) << c.code << " " << c.text;
}

SmtpServer limitedServer(int32_t perHour, int32_t perDay) {
    SmtpServer server;
    server.address = "Relay.Example";
    server.port = 587;
    server.login = "bob";
    server.maxPerHour = perHour;
    server.maxPerDay = perDay;
    return server;
}

TEST(SendLimitsQuota, HourWindowTurnsWithTheClockHour) {
    const SmtpServer server = limitedServer(3, 0);
    SendLimits limits;
    limits.beginRun({&server}, {}, 0);
    limits.setEveryServerLimited(true);
    EXPECT_TRUE(limits.quotasActive());
    const int64_t now = kLateEvening + 10 * 60 * 1000;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(limits.reserveServer(0, now));
    // Under way counts: a fourth slot would pass the hour's limit.
    EXPECT_FALSE(limits.reserveServer(0, now));
    // Messages under way are no pause yet; one that failed frees its slot.
    EXPECT_EQ(limits.allFullUntil(now), 0);
    limits.releaseServer(0, false, now);
    limits.releaseServer(0, true, now);
    limits.releaseServer(0, true, now);
    ASSERT_TRUE(limits.reserveServer(0, now));
    limits.releaseServer(0, true, now);
    EXPECT_FALSE(limits.reserveServer(0, now));
    // Midnight: the next hour is the next day, and opens the window.
    EXPECT_EQ(limits.allFullUntil(now), kLateEvening + kHour);
    EXPECT_FALSE(limits.reserveServer(0, kLateEvening + kHour - 1));
    EXPECT_TRUE(limits.reserveServer(0, kLateEvening + kHour));
    EXPECT_EQ(serverQuotaKey(server), "relay.example:587:bob");
}

TEST(SendLimitsQuota, DayWindowOpensAsItsOldestHoursLeave) {
    const SmtpServer server = limitedServer(0, 5);
    SendLimits limits;
    limits.beginRun({&server}, {}, 0);
    limits.setEveryServerLimited(true);
    const std::string key = serverQuotaKey(server);
    const int64_t hour = kLateEvening / kHour;
    // Two sent 20 hours ago, three an hour ago: the day is full.
    limits.setSends({{key, hour - 20, 2}, {key, hour - 1, 3}, {"other:25:", hour, 9}});
    EXPECT_FALSE(limits.reserveServer(0, kLateEvening));
    // The oldest two leave the day 24 hours after their hour began.
    EXPECT_EQ(limits.allFullUntil(kLateEvening), (hour - 20 + 24) * kHour);
    EXPECT_FALSE(limits.reserveServer(0, (hour + 4) * kHour - 1));
    EXPECT_TRUE(limits.reserveServer(0, (hour + 4) * kHour));
    // A server without a quota in the run: never a pause.
    limits.setEveryServerLimited(false);
    EXPECT_EQ(limits.allFullUntil(kLateEvening), 0);
}

TEST(SendLimitsQuota, CountsAreKeptAndReplaced) {
    const SmtpServer server = limitedServer(10, 0);
    SendLimits limits;
    limits.beginRun({&server}, {}, 0);
    ASSERT_TRUE(limits.reserveServer(0, kLateEvening));
    limits.releaseServer(0, true, kLateEvening);
    const std::vector<ServerSendCount> expected{{serverQuotaKey(server), kLateEvening / kHour, 1}};
    EXPECT_EQ(limits.sends(), expected);
    // A new run keeps them; the database's counts replace them.
    limits.beginRun({&server}, {}, 0);
    EXPECT_EQ(limits.sends(), expected);
    limits.setSends({});
    EXPECT_TRUE(limits.sends().empty());
}

TEST(SendLimitsPace, ConnectionsMinutesAndSlowdown) {
    PaceSettings pace;
    pace.defaults = {0, 0};
    pace.domains["big.example"] = {2, 3};
    SendLimits limits;
    limits.beginRun({}, pace, 3);
    const std::vector<std::string> domains{"Big.Example", "small.example", ""};
    auto resolve = [&domains](int32_t i) { return domains[static_cast<size_t>(i)]; };
    const int32_t big = limits.domainOf(0, resolve);
    const int32_t small = limits.domainOf(1, resolve);
    EXPECT_EQ(limits.domainOf(2, resolve), -1);
    EXPECT_GE(big, 0);
    EXPECT_NE(big, small);
    const int64_t now = kLateEvening;
    EXPECT_TRUE(limits.reserveDomain(big, now));
    EXPECT_TRUE(limits.reserveDomain(big, now));
    EXPECT_FALSE(limits.reserveDomain(big, now));  // two sessions at once
    limits.releaseDomain(big, false, now);
    EXPECT_TRUE(limits.reserveDomain(big, now));
    limits.releaseDomain(big, false, now);
    EXPECT_FALSE(limits.reserveDomain(big, now));  // three this minute
    EXPECT_TRUE(limits.reserveDomain(big, now + 60 * 1000));
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(limits.reserveDomain(small, now));  // no pace of its own
    // A rate-limiting reply halves the pace, once a minute.
    limits.releaseDomain(big, true, now + 60 * 1000);
    EXPECT_EQ(limits.effectivePace("big.example"), (DomainPace{1, 1}));
    limits.releaseDomain(big, true, now + 60 * 1000);
    EXPECT_EQ(limits.effectivePace("big.example"), (DomainPace{1, 1}));
    // A domain without a pace gets one from what it was sent.
    limits.releaseDomain(small, true, now);
    EXPECT_EQ(limits.effectivePace("small.example"), (DomainPace{5, 5}));
    // The next run starts from the settings again.
    limits.beginRun({}, pace, 3);
    EXPECT_EQ(limits.effectivePace("big.example"), (DomainPace{2, 3}));
}

// Entries left for their domain wait with it: later hand-outs do not walk
// them again, so a domain behind a long run of one paced domain is reached.
TEST(DeliveryListPaced, LeftEntriesWaitWithTheirDomainAndTheLineMovesOn) {
    DeliveryList list;
    list.setCount(12);
    bool bigOpen = false;
    const auto look = [&bigOpen](int32_t i) {
        const int32_t domain = i < 10 ? 0 : 1;
        return DeliveryList::Look{domain == 1 || bigOpen, domain};
    };
    DeliveryEntry e;
    int calls = 0;
    while (!list.takeNextWhere(DeliveryList::TakeKind::Any, e, look, 4) && calls < 10) ++calls;
    EXPECT_EQ(e.index, 10);
    EXPECT_LE(calls, 3);
    // The big domain open again: its entries come back first, in Index order.
    bigOpen = true;
    ASSERT_TRUE(list.takeNextWhere(DeliveryList::TakeKind::Any, e, look, 4));
    EXPECT_EQ(e.index, 0);
    // A hand-out without a pace takes every waiting entry in line again.
    std::vector<int32_t> order;
    while (list.takeNext(DeliveryList::TakeKind::Any, e)) order.push_back(e.index);
    EXPECT_EQ(order, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 11}));
}

TEST(DeliveryListPaced, SkipsRefusedEntriesAndKeepsTheirOrder) {
    DeliveryList list;
    list.setCount(8);
    std::set<int32_t> refused{0, 1, 2, 4};
    auto allowed = [&refused](int32_t i) { return !refused.count(i); };
    DeliveryEntry e;
    ASSERT_TRUE(list.takeNextWhere(DeliveryList::TakeKind::Any, e, allowed, 100));
    EXPECT_EQ(e.index, 3);
    ASSERT_TRUE(list.takeNextWhere(DeliveryList::TakeKind::Any, e, allowed, 100));
    EXPECT_EQ(e.index, 5);
    // The look limit: nothing within two looks (0 and 1 are refused).
    EXPECT_FALSE(list.takeNextWhere(DeliveryList::TakeKind::Any, e, allowed, 2));
    refused.clear();
    // The passed-over entries come first again, in Index order.
    std::vector<int32_t> order;
    while (list.takeNext(DeliveryList::TakeKind::Any, e)) order.push_back(e.index);
    EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2, 4, 6, 7}));
}

// The pool against the sink with synchronised events, as the run uses it.
class LimitedPoolTest : public testing::Test {
protected:
    LimitedPoolTest() {
        pool.synchronizeEvents = true;
        pool.sender = "Sender <sender@example.com>";
        pool.subject = "Hello";
        pool.bodyText = "line one";
        pool.clock = clockHolder;
        pool.addressList().setMaxTries(3);
    }

    void fill(std::vector<std::string> addresses) {
        addresses_ = std::move(addresses);
        pool.addressList().clear();
        pool.addressList().setCount(static_cast<int32_t>(addresses_.size()));
        pool.installHandlers(
            {[this](SmtpWorker& worker, const DeliveryEntry& entry) {
                 worker.session().recipients = {addresses_[static_cast<size_t>(entry.index)]};
             },
             [this](SmtpWorker&, const DeliveryEntry& entry) {
                 if (entry.sent) ++sent;
             },
             {}, {},
             [this](int32_t index) {
                 const std::string& a = addresses_[static_cast<size_t>(index)];
                 return a.substr(a.find('@') + 1);
             },
             [this](const std::string& key, int64_t hour) { counted[key + "@" + std::to_string(hour)]++; },
             [this](int64_t until) { pauses.push_back(until); }});
    }

    void addRelay(const FakeSmtpSink& sink, int threads, int perConnection = 1, int perHour = 0) {
        SmtpServerRecord r;
        r.address = "127.0.0.1";
        r.port = sink.port();
        r.threads = threads;
        r.messagesPerConnection = perConnection;
        r.maxPerHour = perHour;
        pool.serverList().add(r);
    }

    bool pump(const std::function<bool()>& until = {}) {
        return testsupport::pumpUntil(mainThread,
                                      until ? until : [this] { return pool.state() == SendingPool::Idle; });
    }
    // Until the workers have asked for entries `n` more times.
    bool pumpHandOuts(int n) {
        const int start = clock.reads();
        return pump([&] { return clock.reads() >= start + n; });
    }

    static std::vector<std::string> alternating(int n, const std::vector<std::string>& domains) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i)
            out.push_back("user" + std::to_string(i) + "@" + domains[static_cast<size_t>(i) % domains.size()]);
        return out;
    }

    std::shared_ptr<ManualPoolClock> clockHolder = std::make_shared<ManualPoolClock>(kLateEvening + 30 * 60 * 1000);
    ManualPoolClock& clock = *clockHolder;
    QueuedDispatcher mainThread;
    SendingPool pool{&mainThread};
    std::vector<std::string> addresses_;
    int sent = 0;
    std::vector<int64_t> pauses;
    std::map<std::string, int> counted;
};

TEST_F(LimitedPoolTest, HourlyQuotaPausesTheRunUntilTheHourTurns) {
    FakeSmtpSink sink;
    addRelay(sink, 4, 1, 100);
    fill(alternating(130, {"a.example", "b.example"}));
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump([&] { return !pauses.empty(); }));
    // Half an hour later, still within the hour: nothing more.
    EXPECT_EQ(sink.messages(), 100);
    EXPECT_EQ(pauses, (std::vector<int64_t>{kLateEvening + kHour}));
    clock.advance(29 * 60 * 1000);
    ASSERT_TRUE(pumpHandOuts(40));
    EXPECT_EQ(sink.messages(), 100);
    EXPECT_EQ(pool.state(), SendingPool::Running);
    // The hour turns (and the day with it): the run goes on by itself and ends.
    clock.advance(60 * 1000);
    ASSERT_TRUE(pump());
    EXPECT_EQ(sink.messages(), 130);
    EXPECT_EQ(sent, 130);
    EXPECT_EQ(pauses.back(), 0);
    const std::string key = "127.0.0.1:" + std::to_string(sink.port()) + ":";
    const int64_t hour = kLateEvening / kHour;
    EXPECT_EQ(counted[key + "@" + std::to_string(hour)], 100);
    EXPECT_EQ(counted[key + "@" + std::to_string(hour + 1)], 30);
}

TEST_F(LimitedPoolTest, KeptCountsLimitTheNextRun) {
    FakeSmtpSink sink;
    addRelay(sink, 2, 1, 10);
    const std::string key = "127.0.0.1:" + std::to_string(sink.port()) + ":";
    pool.limits().setSends({{key, (kLateEvening + 30 * 60 * 1000) / kHour, 7}});
    fill(alternating(5, {"a.example"}));
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump([&] { return !pauses.empty(); }));
    EXPECT_EQ(sink.messages(), 3);
    pool.stop();
    ASSERT_TRUE(pump());
}

TEST_F(LimitedPoolTest, OneSessionPerDomainAtOnce) {
    FakeSmtpSink sink;
    addRelay(sink, 8);
    pool.pace.defaults = {1, 0};
    fill(alternating(60, {"one.example", "two.example"}));
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump());
    EXPECT_EQ(sent, 60);
    const std::map<std::string, int> expected{{"one.example", 1}, {"two.example", 1}};
    EXPECT_EQ(sink.peakSessionsPerDomain(), expected);
}

TEST_F(LimitedPoolTest, JoinedEntriesTakeAndGiveBackTheirOwnSessions) {
    // Pipelined: the next envelope leaves with the last "." and holds its
    // domain's session while the one before still waits for its reply.
    FakeSmtpSink sink;
    addRelay(sink, 2, 25);
    pool.pace.defaults = {1, 0};
    fill(alternating(90, {"one.example", "two.example", "three.example"}));
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump());
    EXPECT_EQ(sent, 90);
    EXPECT_LT(sink.connections(), 20);  // the sessions were kept
    for (const auto& [domain, peak] : sink.peakSessionsPerDomain()) EXPECT_EQ(peak, 1) << domain;
}

TEST_F(LimitedPoolTest, PacePerMinuteWaitsForTheNextMinute) {
    FakeSmtpSink sink;
    addRelay(sink, 3);
    pool.pace.domains["slow.example"] = {0, 4};
    fill(alternating(10, {"slow.example"}));
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump([&] { return sent == 4; }));
    ASSERT_TRUE(pumpHandOuts(30));
    EXPECT_EQ(sink.messages(), 4);
    clock.advance(60 * 1000);
    ASSERT_TRUE(pump([&] { return sent == 8; }));
    clock.advance(60 * 1000);
    ASSERT_TRUE(pump());
    EXPECT_EQ(sent, 10);
}

TEST_F(LimitedPoolTest, OtherDomainsGoOnWhileOneIsAtItsPace) {
    // The big domain's one session stalls; the small ones are served meanwhile.
    FakeSmtpSink sink([](const std::string& address) {
        return address.find("@big.example") != std::string::npos && address.rfind("user0@", 0) == 0
                   ? std::string()
                   : std::string("250 OK");
    });
    addRelay(sink, 4);
    pool.pace.domains["big.example"] = {1, 0};
    std::vector<std::string> addresses = alternating(20, {"big.example"});
    for (int i = 0; i < 6; ++i) addresses.push_back("small" + std::to_string(i) + "@s" + std::to_string(i) + ".example");
    fill(addresses);
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump([&] { return sent == 6; }));
    EXPECT_EQ(sink.stalled(), 1);
    pool.stop();
    ASSERT_TRUE(pump());
}

TEST_F(LimitedPoolTest, RateLimitingReplySlowsItsDomainDown) {
    std::atomic<int> refusals{0};
    FakeSmtpSink sink([&refusals](const std::string& address) {
        if (address.find("@busy.example") != std::string::npos && refusals.fetch_add(1) == 0)
            return std::string("451 4.7.1 Too many messages, slow down");
        return std::string("250 OK");
    });
    addRelay(sink, 4);
    pool.pace.domains["busy.example"] = {4, 40};
    fill(alternating(12, {"busy.example", "calm.example"}));
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump());
    EXPECT_EQ(sent, 12);
    EXPECT_EQ(pool.limits().effectivePace("busy.example"), (DomainPace{2, 20}));
    EXPECT_EQ(pool.limits().effectivePace("calm.example"), (DomainPace{}));
}

TEST_F(LimitedPoolTest, RateLimitingReplyGivesADomainWithoutAPaceOne) {
    std::atomic<int> refusals{0};
    FakeSmtpSink sink([&refusals](const std::string& address) {
        if (address.find("@busy.example") != std::string::npos && refusals.fetch_add(1) == 0)
            return std::string("421 4.7.0 Try again later, closing connection.");
        return std::string("250 OK");
    });
    addRelay(sink, 4);
    fill(alternating(40, {"busy.example", "calm.example"}));
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump());
    EXPECT_EQ(sent, 40);
    EXPECT_EQ(pool.limits().effectivePace("busy.example").connections, 2);  // half of the four sessions
    EXPECT_EQ(pool.limits().effectivePace("calm.example"), (DomainPace{}));
}

}  // namespace
}  // namespace tarnwick
