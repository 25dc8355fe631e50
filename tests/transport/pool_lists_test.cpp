// The pool's server list and delivery-entry list: hand-out order, retry split,
// finishing rules and counters.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "transport/result_codes.h"
#include "transport/sending_pool_lists.h"

namespace tarnwick {
namespace {

using TakeKind = DeliveryList::TakeKind;

int Take(DeliveryList& list, TakeKind kind = TakeKind::Any) {
    DeliveryEntry e;
    return list.TakeNext(kind, e) ? e.Index : -1;
}

void Fail(DeliveryList& list, int index, int code = rcRecipientError) {
    DeliveryEntry e;
    ASSERT_TRUE(list.Get(index, e));
    ++e.Tries;
    e.Result = code;
    ASSERT_TRUE(list.StoreResult(e));
}

void Succeed(DeliveryList& list, int index) {
    DeliveryEntry e;
    ASSERT_TRUE(list.Get(index, e));
    e.Sent = true;
    e.Result = rcOk;
    ASSERT_TRUE(list.StoreResult(e));
}

TEST(PoolServerList, GetOutOfRangeLeavesTheOutputUntouched) {
    SmtpServerList list;
    SmtpServerRecord a;
    a.Address = "a.example";
    a.Threads = 3;
    list.Add(a);
    SmtpServerRecord out;
    out.Address = "untouched";
    EXPECT_FALSE(list.Get(1, out));
    EXPECT_FALSE(list.Get(-1, out));
    EXPECT_EQ(out.Address, "untouched");
    ASSERT_TRUE(list.Get(0, out));
    EXPECT_EQ(out.Address, "a.example");
    EXPECT_EQ(out.Threads, 3);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(PoolAddressList, SetCountNumbersEntriesAndKeepsThemWhenUnchanged) {
    DeliveryList list;
    list.SetCount(3);
    EXPECT_EQ(Take(list), 0);
    Fail(list, 0);
    list.SetCount(3);  // same count: the failed try stays
    DeliveryEntry e;
    ASSERT_TRUE(list.Get(0, e));
    EXPECT_EQ(e.Tries, 1u);
    EXPECT_EQ(e.Result, rcRecipientError);
    list.SetCount(4);  // another count: fresh entries
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(list.Get(i, e));
        EXPECT_EQ(e.Index, i);
        EXPECT_EQ(e.Tries, 0u);
        EXPECT_FALSE(e.Busy);
    }
    EXPECT_EQ(Take(list), 0);
}

TEST(PoolAddressList, FailedEntryIsRetriedBeforeLaterEntries) {
    DeliveryList list;
    list.SetCount(4);
    EXPECT_EQ(Take(list), 0);
    EXPECT_EQ(Take(list), 1);
    Fail(list, 1);
    EXPECT_EQ(Take(list), 1);
    EXPECT_EQ(Take(list), 2);
    Fail(list, 0);
    EXPECT_EQ(Take(list), 0);
    EXPECT_EQ(Take(list), 3);
    EXPECT_EQ(Take(list), -1);  // everything is busy
}

TEST(PoolAddressList, RetryLevelSplitsFreshAndFailedEntries) {
    DeliveryList list;
    list.SetCount(3);
    EXPECT_EQ(Take(list, TakeKind::FromRetryLevel), -1);  // relay waits for failures
    EXPECT_EQ(Take(list, TakeKind::BelowRetryLevel), 0);
    Fail(list, 0);
    EXPECT_EQ(Take(list, TakeKind::BelowRetryLevel), 1);
    EXPECT_EQ(Take(list, TakeKind::FromRetryLevel), 0);
    Fail(list, 0);
    EXPECT_EQ(Take(list, TakeKind::BelowRetryLevel), 2);
    EXPECT_EQ(Take(list, TakeKind::FromRetryLevel), 0);

    // Level 0: direct workers take nothing, relay workers everything.
    DeliveryList zero;
    zero.SetRetryLevel(0);
    zero.SetCount(2);
    EXPECT_EQ(Take(zero, TakeKind::BelowRetryLevel), -1);
    EXPECT_EQ(Take(zero, TakeKind::FromRetryLevel), 0);

    // Raising the level moves waiting entries back to the direct side.
    DeliveryList moved;
    moved.SetCount(2);
    EXPECT_EQ(Take(moved, TakeKind::BelowRetryLevel), 0);
    Fail(moved, 0);
    moved.SetRetryLevel(2);
    EXPECT_EQ(Take(moved, TakeKind::FromRetryLevel), -1);
    EXPECT_EQ(Take(moved, TakeKind::BelowRetryLevel), 0);
}

struct FinishCase {
    const char* name;
    uint32_t maxTries;
    int failures;
    bool succeedAfter;
    bool finished;
    int sent, failed;
};

class PoolAddressListFinishing : public testing::TestWithParam<FinishCase> {};

TEST_P(PoolAddressListFinishing, FinishesAndCounts) {
    const FinishCase& c = GetParam();
    DeliveryList list;
    list.SetMaxTries(c.maxTries);
    list.SetCount(1);
    for (int i = 0; i < c.failures; ++i) {
        ASSERT_EQ(Take(list), 0) << "attempt " << i;
        Fail(list, 0);
    }
    if (c.succeedAfter) {
        ASSERT_EQ(Take(list), 0);
        Succeed(list, 0);
    }
    DeliveryEntry e;
    ASSERT_TRUE(list.Get(0, e));
    EXPECT_EQ(e.Finished, c.finished);
    EXPECT_EQ(list.SentCount(), c.sent);
    EXPECT_EQ(list.FailedCount(), c.failed);
    EXPECT_EQ(list.FinishedCount(), c.sent + c.failed);
    if (c.finished) {
        EXPECT_EQ(Take(list), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PoolAddressListFinishing,
    testing::Values(FinishCase{"SentAtOnce", 2, 0, true, true, 1, 0},
                    FinishCase{"SentOnSecondTry", 2, 1, true, true, 1, 0},
                    FinishCase{"FailedTwiceOfTwo", 2, 2, false, true, 0, 1},
                    FinishCase{"FailedOnceOfTwo", 2, 1, false, false, 0, 0},
                    FinishCase{"NoLimitNeverFinishesByFailures", 0, 25, false, false, 0, 0}),
    [](const testing::TestParamInfo<FinishCase>& i) { return i.param.name; });

TEST(PoolAddressList, StoringAnEntryThatWasNotHandedOutChangesNothing) {
    DeliveryList list;
    list.SetCount(2);
    DeliveryEntry e;
    e.Index = 1;
    e.Sent = true;
    EXPECT_FALSE(list.StoreResult(e));
    e.Index = 7;
    EXPECT_FALSE(list.StoreResult(e));
    EXPECT_EQ(list.SentCount(), 0);
    EXPECT_EQ(Take(list), 0);
    Succeed(list, 0);
    ASSERT_TRUE(list.Get(0, e));
    EXPECT_FALSE(list.StoreResult(e));  // a second report of the same attempt
    EXPECT_EQ(list.SentCount(), 1);
}

TEST(PoolAddressList, ResetAllReopensEntriesAndKeepsResultsAndCounters) {
    DeliveryList list;
    list.SetMaxTries(1);
    list.SetCount(2);
    EXPECT_EQ(Take(list), 0);
    EXPECT_EQ(Take(list), 1);
    Fail(list, 0, rcBadReply);
    Succeed(list, 1);
    list.ResetAll();
    DeliveryEntry e;
    ASSERT_TRUE(list.Get(0, e));
    EXPECT_FALSE(e.Finished);
    EXPECT_EQ(e.Tries, 0u);
    EXPECT_EQ(e.Result, rcBadReply);
    EXPECT_EQ(list.FailedCount(), 1);
    EXPECT_EQ(list.SentCount(), 1);
    EXPECT_EQ(Take(list), 0);
    EXPECT_EQ(Take(list), 1);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.FinishedCount(), 0);
}

// The hand-out must give exactly what a scan from the first entry would give,
// whatever mix of kinds, outcomes and completion order the workers produce.
TEST(PoolAddressList, HandOutMatchesAFullScanUnderRandomWork) {
    for (uint32_t retryLevel : {0u, 1u, 2u}) {
        SCOPED_TRACE(retryLevel);
        const int n = 400;
        DeliveryList list;
        list.SetMaxTries(3);
        list.SetRetryLevel(retryLevel);
        list.SetCount(n);
        std::vector<DeliveryEntry> model(n);
        for (int i = 0; i < n; ++i) model[i].Index = i;
        std::mt19937 rng(42 + retryLevel);
        std::vector<int> busy;
        auto expected = [&](TakeKind kind) {
            for (const auto& e : model) {
                if (e.Busy || e.Finished) continue;
                if (kind == TakeKind::BelowRetryLevel && e.Tries >= retryLevel) continue;
                if (kind == TakeKind::FromRetryLevel && e.Tries < retryLevel) continue;
                return e.Index;
            }
            return -1;
        };
        for (int step = 0; step < 5000; ++step) {
            if (busy.size() < 8 && rng() % 2 == 0) {
                const TakeKind kind = static_cast<TakeKind>(rng() % 3);
                const int want = expected(kind);
                const int got = Take(list, kind);
                ASSERT_EQ(got, want) << "step " << step;
                if (got >= 0) {
                    model[got].Busy = true;
                    busy.push_back(got);
                }
            } else if (!busy.empty()) {
                const size_t pick = rng() % busy.size();
                const int index = busy[pick];
                busy.erase(busy.begin() + static_cast<long>(pick));
                DeliveryEntry& m = model[index];
                m.Busy = false;
                if (rng() % 3 == 0) {
                    m.Sent = true;
                    m.Finished = true;
                    Succeed(list, index);
                } else {
                    ++m.Tries;
                    m.Finished = m.Tries >= 3;
                    Fail(list, index);
                }
            }
        }
    }
}

}  // namespace
}  // namespace tarnwick
