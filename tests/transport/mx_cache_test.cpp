// The run's MX answers: a domain is asked once, whatever came back, and the
// cache gives back exactly what the lookup gave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_dns_server.h"
#include "transport/mx_cache.h"

namespace tarnwick {
namespace {

using testsupport::FakeDnsServer;

struct CacheCase {
    const char* name;
    void (*setup)(FakeDnsServer&);
    int timeoutMs;  // long where an answer comes, so a busy machine cannot turn it into none
};

class MxCacheTest : public testing::TestWithParam<CacheCase> {};

TEST_P(MxCacheTest, SecondLookupOfADomainGivesTheFirstAnswerWithoutAQuery) {
    FakeDnsServer dns;
    GetParam().setup(dns);
    const int kTimeoutMs = GetParam().timeoutMs;
    std::vector<std::string> direct;
    const bool directAnswered = lookupMX("example.com", {dns.address()}, direct, kTimeoutMs);
    // One lookup's queries: one, or three where no MX record leads to the
    // domain's A and AAAA records.
    const int before = dns.queries();
    const int perLookup = before;

    MxCache cache;
    std::vector<std::string> first, second;
    const bool firstAnswered = cache.lookup("example.com", {dns.address()}, first, kTimeoutMs);
    const bool secondAnswered = cache.lookup("EXAMPLE.com", {dns.address()}, second, kTimeoutMs);
    EXPECT_EQ(dns.queries() - before, perLookup);
    EXPECT_EQ(cache.lookups(), 1);
    EXPECT_EQ(firstAnswered, directAnswered);
    EXPECT_EQ(secondAnswered, directAnswered);
    EXPECT_EQ(first, direct);
    EXPECT_EQ(second, direct);

    cache.clear();
    cache.lookup("example.com", {dns.address()}, first, kTimeoutMs);
    EXPECT_EQ(dns.queries() - before, 2 * perLookup);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, MxCacheTest,
    testing::Values(CacheCase{"Exchangers", [](FakeDnsServer& d) { d.answer({{10, "mx1.example.com"}, {5, "mx2.example.com"}}); }, 5000},
                    CacheCase{"NoExchanger", [](FakeDnsServer& d) { d.answer({}); }, 5000},
                    CacheCase{"NonExistentDomain", [](FakeDnsServer& d) { d.error(3); }, 5000},
                    CacheCase{"NoAnswerInTime", [](FakeDnsServer& d) { d.silent(); }, 200}),
    [](const testing::TestParamInfo<CacheCase>& i) { return i.param.name; });

}  // namespace
}  // namespace tarnwick
