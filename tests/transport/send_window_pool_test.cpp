// The pool's hand-out under a send window, with the owner's answer faked by
// zone: entries of a shut zone are passed over while the others go, the pool
// says until when once nothing may go and goes on when the clock gets there,
// and with a pace of one session per domain a shut entry never holds up the
// open entries of its own domain.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_smtp_sink.h"
#include "support/pump.h"
#include "transport/sending_pool.h"

namespace tarnwick {
namespace {

using testsupport::FakeSmtpSink;

constexpr int64_t kStart = 1798844400000;  // 2027-01-01 23:00 UTC
constexpr int64_t kOpens = kStart + 3 * 3600 * 1000;

class SteppedClock : public PoolClock {
public:
    int64_t nowMs() const override {
        reads.fetch_add(1);
        return now.load();
    }
    std::atomic<int64_t> now{kStart};
    mutable std::atomic<int> reads{0};
};

class WindowPoolTest : public testing::Test {
protected:
    WindowPoolTest() {
        pool.synchronizeEvents = true;
        pool.sender = "Sender <sender@example.com>";
        pool.subject = "Hello";
        pool.bodyText = "line one";
        pool.clock = clock;
        pool.addressList().setMaxTries(2);
    }

    // Entry i is in zone `zoneOf(i)`; zone 0 opens at kOpens, zone 1 is open.
    void fill(int n, const std::string& domainOf, std::function<int32_t(int32_t)> zoneOf) {
        addresses.clear();
        for (int i = 0; i < n; ++i) addresses.push_back("user" + std::to_string(i) + "@" + domainOf);
        pool.addressList().clear();
        pool.addressList().setCount(n);
        SendingPool::Handlers h;
        h.beforeSend = [this](SmtpWorker& worker, const DeliveryEntry& entry) {
            worker.session().recipients = {addresses[static_cast<size_t>(entry.index)]};
        };
        h.afterSend = [this, zoneOf](SmtpWorker&, const DeliveryEntry& entry) {
            if (!entry.sent) return;
            std::lock_guard<std::mutex> guard(mutex);
            sentZones.push_back(zoneOf(entry.index));
        };
        h.entryDomain = [this](int32_t index) {
            const std::string& a = addresses[static_cast<size_t>(index)];
            return a.substr(a.find('@') + 1);
        };
        h.entryOpening = [this, zoneOf](int32_t index, int64_t now) {
            ++looks;
            const int32_t zone = zoneOf(index);
            return EntryOpening{zone == 0 && now < kOpens ? kOpens : 0, zone};
        };
        h.windowPause = [this](int64_t until) { pauses.push_back(until); };
        pool.installHandlers(std::move(h));
    }
    void addRelay(const FakeSmtpSink& sink, int threads) {
        SmtpServerRecord r;
        r.address = "127.0.0.1";
        r.port = sink.port();
        r.threads = threads;
        pool.serverList().add(r);
    }
    bool pump(const std::function<bool()>& until = {}) {
        return testsupport::pumpUntil(mainThread,
                                      until ? until : [this] { return pool.state() == SendingPool::Idle; });
    }
    int sentIn(int32_t zone) {
        std::lock_guard<std::mutex> guard(mutex);
        return static_cast<int>(std::count(sentZones.begin(), sentZones.end(), zone));
    }

    std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>();
    QueuedDispatcher mainThread;
    SendingPool pool{&mainThread};
    std::vector<std::string> addresses;
    std::mutex mutex;
    std::vector<int32_t> sentZones;
    std::vector<int64_t> pauses;  // on the event thread = this thread
    std::atomic<int> looks{0};
};

TEST_F(WindowPoolTest, ShutEntriesWaitTheOthersGoAndTheRunGoesOnWhenTheWindowOpens) {
    FakeSmtpSink sink;
    addRelay(sink, 3);
    fill(40, "example.com", [](int32_t i) { return i % 4 == 0 ? 1 : 0; });
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump([&] { return !pauses.empty() && sentIn(1) == 10; }));
    EXPECT_EQ(pauses, (std::vector<int64_t>{kOpens}));
    EXPECT_EQ(sentIn(0), 0);
    // The shut entries are looked at once each, then only as their zone's first.
    const int readsBefore = clock->reads.load();
    const int looksBefore = looks.load();
    ASSERT_TRUE(pump([&] { return clock->reads.load() >= readsBefore + 12; }));
    EXPECT_LE(looks.load() - looksBefore, clock->reads.load() - readsBefore);
    EXPECT_EQ(sink.messages(), 10);
    EXPECT_EQ(pool.state(), SendingPool::Running);
    clock->now = kOpens;
    ASSERT_TRUE(pump());
    EXPECT_EQ(sentIn(0), 30);
    EXPECT_EQ(pauses, (std::vector<int64_t>{kOpens, 0}));
}

TEST_F(WindowPoolTest, AShutEntryDoesNotHoldUpItsDomainsOpenOnesUnderAPace) {
    FakeSmtpSink sink;
    addRelay(sink, 4);
    pool.pace.defaults = {1, 0};
    // One domain, the zones alternating: the first entry (shut) must not
    // keep the domain's open entries waiting behind it.
    fill(20, "one.example", [](int32_t i) { return i % 2 == 0 ? 0 : 1; });
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump([&] { return sentIn(1) == 10; }));
    EXPECT_EQ(sentIn(0), 0);
    clock->now = kOpens;
    ASSERT_TRUE(pump());
    EXPECT_EQ(sentIn(0), 10);
    EXPECT_EQ(sink.peakSessionsPerDomain().at("one.example"), 1);
}

}  // namespace
}  // namespace tarnwick
