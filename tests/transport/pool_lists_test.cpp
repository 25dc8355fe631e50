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

// Gives only the index of the entry handed out, or -1 when the list has nothing of that kind. A
// successful take leaves the entry busy in the list, and fail() and succeed() count on that.
int take(DeliveryList& list, TakeKind kind = TakeKind::Any) {
    DeliveryEntry e;
    return list.takeNext(kind, e) ? e.index : -1;
}

// Plays a worker whose attempt failed. The entry must have been taken first, because storeResult
// refuses one that is not handed out. An ASSERT here leaves only this helper; the calling test
// goes on.
void fail(DeliveryList& list, int index, int code = rcRecipientError) {
    DeliveryEntry e;
    ASSERT_TRUE(list.get(index, e));
    // The list does not count attempts itself: it judges by the count in the copy it is given, so
    // the try has to be added before storing.
    ++e.tries;
    e.result = code;
    ASSERT_TRUE(list.storeResult(e));
}

// Tries stay as they are, since sent alone makes the outcome final.
void succeed(DeliveryList& list, int index) {
    DeliveryEntry e;
    ASSERT_TRUE(list.get(index, e));
    e.sent = true;
    e.result = rcOk;
    ASSERT_TRUE(list.storeResult(e));
}

TEST(PoolServerList, GetOutOfRangeLeavesTheOutputUntouched) {
    SmtpServerList list;
    SmtpServerRecord a;
    a.address = "a.example";
    a.threads = 3;
    list.add(a);
    SmtpServerRecord out;
    out.address = "untouched";
    EXPECT_FALSE(list.get(1, out));
    EXPECT_FALSE(list.get(-1, out));
    EXPECT_EQ(out.address, "untouched");
    ASSERT_TRUE(list.get(0, out));
    EXPECT_EQ(out.address, "a.example");
    EXPECT_EQ(out.threads, 3);
    list.clear();
    EXPECT_EQ(list.count(), 0);
}

TEST(PoolAddressList, SetCountNumbersEntriesAndKeepsThemWhenUnchanged) {
    DeliveryList list;
    list.setCount(3);
    // The entry has to be handed out before its failure can be stored.
    EXPECT_EQ(take(list), 0);
    fail(list, 0);
    list.setCount(3);  // same count: the failed try stays
    DeliveryEntry e;
    ASSERT_TRUE(list.get(0, e));
    EXPECT_EQ(e.tries, 1u);
    EXPECT_EQ(e.result, rcRecipientError);
    list.setCount(4);  // another count: fresh entries
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(list.get(i, e));
        EXPECT_EQ(e.index, i);
        EXPECT_EQ(e.tries, 0u);
        EXPECT_FALSE(e.busy);
    }
    // The hand-out starts again from the first entry along with the new entries.
    EXPECT_EQ(take(list), 0);
}

TEST(PoolAddressList, FailedEntryIsRetriedBeforeLaterEntries) {
    DeliveryList list;
    list.setCount(4);
    EXPECT_EQ(take(list), 0);
    EXPECT_EQ(take(list), 1);
    // Entries 0 and 1 are both out. Once 1 fails it is the lowest free index, so it comes before
    // the untouched 2.
    fail(list, 1);
    EXPECT_EQ(take(list), 1);
    EXPECT_EQ(take(list), 2);
    // This failure arrives after 2 was handed out, so the list must step back to an index it has
    // already passed.
    fail(list, 0);
    EXPECT_EQ(take(list), 0);
    EXPECT_EQ(take(list), 3);
    EXPECT_EQ(take(list), -1);  // everything is busy
}

// At the default level the split lies between 0 and 1 tries: a fresh entry is BelowRetryLevel, and
// one failure moves it to FromRetryLevel.
TEST(PoolAddressList, RetryLevelSplitsFreshAndFailedEntries) {
    DeliveryList list;
    list.setCount(3);
    EXPECT_EQ(take(list, TakeKind::FromRetryLevel), -1);  // relay waits for failures
    EXPECT_EQ(take(list, TakeKind::BelowRetryLevel), 0);
    fail(list, 0);
    EXPECT_EQ(take(list, TakeKind::BelowRetryLevel), 1);
    EXPECT_EQ(take(list, TakeKind::FromRetryLevel), 0);
    fail(list, 0);
    EXPECT_EQ(take(list, TakeKind::BelowRetryLevel), 2);
    // Entry 0 now has 2 tries and is still offered, so the level is a lower bound for this kind
    // and not an exact match.
    EXPECT_EQ(take(list, TakeKind::FromRetryLevel), 0);

    // Level 0: direct workers take nothing, relay workers everything.
    DeliveryList zero;
    zero.setRetryLevel(0);
    zero.setCount(2);
    EXPECT_EQ(take(zero, TakeKind::BelowRetryLevel), -1);
    EXPECT_EQ(take(zero, TakeKind::FromRetryLevel), 0);

    // Raising the level moves waiting entries back to the direct side.
    DeliveryList moved;
    moved.setCount(2);
    EXPECT_EQ(take(moved, TakeKind::BelowRetryLevel), 0);
    fail(moved, 0);
    // Entry 0 has 1 try. That put it at the old level, but 1 is less than 2, so it now belongs
    // below.
    moved.setRetryLevel(2);
    EXPECT_EQ(take(moved, TakeKind::FromRetryLevel), -1);
    EXPECT_EQ(take(moved, TakeKind::BelowRetryLevel), 0);
}

// One entry's life: first the given number of failures, then a success if succeedAfter is set. The
// remaining fields are the expected outcome; maxTries 0 means no limit.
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
    list.setMaxTries(c.maxTries);
    list.setCount(1);
    for (int i = 0; i < c.failures; ++i) {
        // Each round also shows that a failure short of the limit frees the entry for another
        // take.
        ASSERT_EQ(take(list), 0) << "attempt " << i;
        fail(list, 0);
    }
    if (c.succeedAfter) {
        ASSERT_EQ(take(list), 0);
        succeed(list, 0);
    }
    DeliveryEntry e;
    ASSERT_TRUE(list.get(0, e));
    EXPECT_EQ(e.finished, c.finished);
    EXPECT_EQ(list.sentCount(), c.sent);
    EXPECT_EQ(list.failedCount(), c.failed);
    EXPECT_EQ(list.finishedCount(), c.sent + c.failed);
    // A finished entry is no longer busy, so only its finished mark keeps it from being handed out
    // again.
    if (c.finished) {
        EXPECT_EQ(take(list), -1);
    }
}

// With a limit of 2, the second failure brings tries to 2 and counts as one failed entry. After a
// single failure the entry is still open, so neither counter moves.
INSTANTIATE_TEST_SUITE_P(
    Cases, PoolAddressListFinishing,
    testing::Values(FinishCase{"SentAtOnce", 2, 0, true, true, 1, 0},
                    FinishCase{"SentOnSecondTry", 2, 1, true, true, 1, 0},
                    FinishCase{"FailedTwiceOfTwo", 2, 2, false, true, 0, 1},
                    FinishCase{"FailedOnceOfTwo", 2, 1, false, false, 0, 0},
                    FinishCase{"NoLimitNeverFinishesByFailures", 0, 25, false, false, 0, 0}),
    [](const testing::TestParamInfo<FinishCase>& i) { return i.param.name; });

// The copy handed to storeResult comes back with the list's answer, which
// the owner's onAfterSend takes as it is: with maxTries 0 a failure is never
// final (the entry is retried), whatever its count of tries.
TEST(PoolAddressList, StoredEntryCarriesWhetherItsOutcomeIsFinal) {
    // The middle three fields are written into the copy before it is stored; the last is the
    // answer expected back.
    struct Case {
        uint32_t maxTries;
        uint32_t tries;
        bool sent;
        bool markedFinished;
        bool finished;
    };
    // The last case has no limit and was not sent, yet is final because the caller marked the copy
    // finished.
    for (const Case& c : {Case{0, 1, false, false, false}, Case{0, 30, false, false, false},
                          Case{1, 1, false, false, true}, Case{2, 1, false, false, false},
                          Case{2, 2, false, false, true}, Case{0, 0, true, false, true},
                          Case{0, 1, false, true, true}}) {
        SCOPED_TRACE(testing::Message() << "maxTries " << c.maxTries << ", tries " << c.tries << ", sent "
                                        << c.sent << ", marked " << c.markedFinished);
        DeliveryList list;
        list.setMaxTries(c.maxTries);
        list.setCount(1);
        DeliveryEntry e;
        ASSERT_TRUE(list.takeNext(TakeKind::Any, e));
        e.tries = c.tries;
        e.sent = c.sent;
        e.result = c.sent ? rcOk : rcRecipientError;
        e.finished = c.markedFinished;
        ASSERT_TRUE(list.storeResult(e));
        // Looks at the same object that was passed in, as storeResult writes its decision there;
        // the stored entry is compared separately below.
        EXPECT_EQ(e.finished, c.finished);
        EXPECT_FALSE(e.busy);
        DeliveryEntry stored;
        ASSERT_TRUE(list.get(0, stored));
        EXPECT_EQ(stored.finished, c.finished);
    }
}

TEST(PoolAddressList, StoringAnEntryThatWasNotHandedOutChangesNothing) {
    DeliveryList list;
    list.setCount(2);
    DeliveryEntry e;
    // Entry 1 exists but was never taken, while index 7 lies outside a list of two.
    e.index = 1;
    e.sent = true;
    EXPECT_FALSE(list.storeResult(e));
    e.index = 7;
    EXPECT_FALSE(list.storeResult(e));
    EXPECT_EQ(list.sentCount(), 0);
    EXPECT_EQ(take(list), 0);
    succeed(list, 0);
    ASSERT_TRUE(list.get(0, e));
    EXPECT_FALSE(list.storeResult(e));  // a second report of the same attempt
    EXPECT_EQ(list.sentCount(), 1);
}

TEST(PoolAddressList, ResetAllReopensEntriesAndKeepsResultsAndCounters) {
    DeliveryList list;
    // With a single try allowed, one failure is final, so both entries are finished before the
    // reset.
    list.setMaxTries(1);
    list.setCount(2);
    EXPECT_EQ(take(list), 0);
    EXPECT_EQ(take(list), 1);
    fail(list, 0, rcBadReply);
    succeed(list, 1);
    list.resetAll();
    DeliveryEntry e;
    ASSERT_TRUE(list.get(0, e));
    EXPECT_FALSE(e.finished);
    EXPECT_EQ(e.tries, 0u);
    EXPECT_EQ(e.result, rcBadReply);
    EXPECT_EQ(list.failedCount(), 1);
    EXPECT_EQ(list.sentCount(), 1);
    EXPECT_EQ(take(list), 0);
    // The entry already sent is handed out again too: the reset does not spare successes.
    EXPECT_EQ(take(list), 1);
    list.clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.finishedCount(), 0);
}

// The hand-out must give exactly what a scan from the first entry would give,
// whatever mix of kinds, outcomes and completion order the workers produce.
TEST(PoolAddressList, HandOutMatchesAFullScanUnderRandomWork) {
    for (uint32_t retryLevel : {0u, 1u, 2u}) {
        SCOPED_TRACE(retryLevel);
        const int n = 400;
        DeliveryList list;
        list.setMaxTries(3);
        list.setRetryLevel(retryLevel);
        list.setCount(n);
        // A plain copy of each entry's state, changed in step with the list, from which the right
        // answer can be worked out independently.
        std::vector<DeliveryEntry> model(n);
        for (int i = 0; i < n; ++i) model[i].index = i;
        // A fixed seed for each level makes a failing step repeatable.
        std::mt19937 rng(42 + retryLevel);
        std::vector<int> busy;
        // The reference answer is the lowest index that is neither busy nor finished and whose
        // tries fit the kind, or -1.
        auto expected = [&](TakeKind kind) {
            for (const auto& e : model) {
                if (e.busy || e.finished) continue;
                if (kind == TakeKind::BelowRetryLevel && e.tries >= retryLevel) continue;
                if (kind == TakeKind::FromRetryLevel && e.tries < retryLevel) continue;
                return e.index;
            }
            return -1;
        };
        for (int step = 0; step < 5000; ++step) {
            // At most 8 entries are out at once, like a small group of workers. When all 8 are
            // out, the step completes one instead.
            if (busy.size() < 8 && rng() % 2 == 0) {
                // The cast relies on the three kinds having the values 0 to 2.
                const TakeKind kind = static_cast<TakeKind>(rng() % 3);
                const int want = expected(kind);
                const int got = take(list, kind);
                ASSERT_EQ(got, want) << "step " << step;
                // A -1 that matches the model is a valid result, for example BelowRetryLevel at
                // level 0, and changes nothing.
                if (got >= 0) {
                    model[got].busy = true;
                    busy.push_back(got);
                }
            } else if (!busy.empty()) {
                // Completing a random busy entry makes results arrive in another order than the
                // hand-outs.
                const size_t pick = rng() % busy.size();
                const int index = busy[pick];
                busy.erase(busy.begin() + static_cast<long>(pick));
                DeliveryEntry& m = model[index];
                m.busy = false;
                if (rng() % 3 == 0) {
                    m.sent = true;
                    m.finished = true;
                    succeed(list, index);
                } else {
                    ++m.tries;
                    // This 3 must equal the limit given to setMaxTries above, or model and list
                    // drift apart.
                    m.finished = m.tries >= 3;
                    fail(list, index);
                }
            }
        }
    }
}

}  // namespace
}  // namespace tarnwick
