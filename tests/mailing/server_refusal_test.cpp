// When a streak of identical refusals means the server refuses us.
#include <gtest/gtest.h>

#include <vector>

#include "mailing/server_refusal.h"
#include "transport/result_codes.h"

using namespace tarnwick;

namespace {

// Plays scripted delivery attempts in order into a ServerRefusalWatch with a limit of 20 and notes
// the index of the first one answered with Refusing. Each case builds its list from repeated
// blocks and names the index expected. The cases show that a streak must share server, step and
// reply, that a delivery through the same server ends it, and that recipient refusals must also
// span more than one domain. A separate test fixes which result codes can be the server's doing.
struct Attempt {
    const char* server;
    int step;        // result code; 0: delivered
    const char* reply;
    const char* domain;
};

// Indices count from 0, so a streak of 20 that starts with the first attempt is complete at 19.
struct RefusalCase {
    const char* what;
    std::vector<Attempt> attempts;
    int refusedAt;  // index of the attempt that makes the server refusing; -1: none
};

// The domain inside the given attempt is overwritten: the list is cycled instead, so n = 3 with
// a.ru and b.ru gives a.ru, b.ru, a.ru. The list must not be empty, as its size is the divisor.
std::vector<Attempt> repeat(int n, Attempt a, std::vector<const char*> domains) {
    std::vector<Attempt> out;
    for (int i = 0; i < n; ++i) {
        a.domain = domains[static_cast<size_t>(i) % domains.size()];
        out.push_back(a);
    }
    return out;
}

// Keeps the order of the blocks, left before right. Both sides are vectors, which is why a single
// attempt is wrapped in one.
std::vector<Attempt> operator+(std::vector<Attempt> a, const std::vector<Attempt>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const char* kDenied = "554 5.7.1 Client host rejected: Access denied";

class ServerRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ServerRefusalTest, TheServerIsRefusingExactlyWhenTheStreakReachesTheLimit) {
    ServerRefusalWatch watch(20);
    int refusedAt = -1;
    const auto& attempts = GetParam().attempts;
    for (size_t i = 0; i < attempts.size(); ++i) {
        const Attempt& a = attempts[i];
        if (a.step == 0) {
            watch.delivered(a.server);
            continue;
        }
        const bool refusing = watch.failed(a.server, a.step, a.reply, a.domain) == ServerRefusalWatch::Verdict::Refusing;
        // Only the first index is kept, as a streak may run on past the limit: in the case of 25
        // refusals, five more follow index 19.
        if (refusing && refusedAt < 0) refusedAt = static_cast<int>(i);
    }
    EXPECT_EQ(refusedAt, GetParam().refusedAt);
    if (refusedAt >= 0) {
        // The fixed name "s" works because every case that expects a refusal expects it from that
        // server.
        EXPECT_EQ(watch.reply("s").toStdString(), attempts[static_cast<size_t>(refusedAt)].reply);
    }
}

// In the last case the 30 deliveries through "other" leave the count of "s" alone, so 10 + 10
// refusals reach 20 at index 10 + 30 + 10 - 1 = 49. Test names use the index because the
// descriptions contain spaces, which GoogleTest does not accept in names.
INSTANTIATE_TEST_SUITE_P(
    Streaks, ServerRefusalTest,
    ::testing::Values(
        RefusalCase{"same refusal across two domains", repeat(25, {"s", rcRecipientError, kDenied, ""}, {"a.ru", "b.ru"}), 19},
        RefusalCase{"one domain refusing its own mail", repeat(40, {"s", rcRecipientError, kDenied, ""}, {"a.ru"}), -1},
        RefusalCase{"login refused needs no second domain", repeat(20, {"s", rcAuthError, "535 5.7.8 no", ""}, {"a.ru"}), 19},
        RefusalCase{"a delivery starts the count anew",
                    repeat(15, {"s", rcRecipientError, kDenied, ""}, {"a.ru", "b.ru"}) +
                        std::vector<Attempt>{{"s", 0, "", "a.ru"}} +
                        repeat(15, {"s", rcRecipientError, kDenied, ""}, {"a.ru", "b.ru"}),
                    -1},
        RefusalCase{"each recipient's own reply is no streak",
                    repeat(10, {"s", rcRecipientError, "550 <x@a.ru> unknown", ""}, {"a.ru", "b.ru"}) +
                        repeat(10, {"s", rcRecipientError, "550 <y@b.ru> unknown", ""}, {"a.ru", "b.ru"}) +
                        repeat(10, {"s", rcRecipientError, "550 <z@a.ru> unknown", ""}, {"a.ru", "b.ru"}),
                    -1},
        RefusalCase{"the same reply at another step is another streak",
                    repeat(10, {"s", rcSenderError, kDenied, ""}, {"a.ru", "b.ru"}) +
                        repeat(10, {"s", rcRecipientError, kDenied, ""}, {"a.ru", "b.ru"}),
                    -1},
        RefusalCase{"servers are counted apart",
                    repeat(10, {"s", rcRecipientError, kDenied, ""}, {"a.ru", "b.ru"}) +
                        repeat(30, {"other", 0, "", "a.ru"}, {"a.ru"}) +
                        repeat(10, {"s", rcRecipientError, kDenied, ""}, {"a.ru", "b.ru"}),
                    49}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(ServerRefusal, OnlyFailuresTheServerCanCauseCount) {
    for (int code : {rcConnectError, rcAuthError, rcStartTlsError, rcSenderError, rcRecipientError, rcNoSuchUser,
                     rcDataError, rcMessageError})
        EXPECT_TRUE(failureMayBeTheServers(code)) << code;
    // Aborts, local file and DKIM errors and a missing MX do not speak against the server.
    for (int code : {rcOk, rcAborted, rcFileOpenError, rcFileReadError, rcFileTooLarge, rcDkimError, rcNoMX})
        EXPECT_FALSE(failureMayBeTheServers(code)) << code;
}

}  // namespace
