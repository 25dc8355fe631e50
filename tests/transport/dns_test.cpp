/*
 * Checks the search for a domain's mail exchangers and the reading of the resolver configuration.
 * The lookups talk to FakeDnsServer objects, which are told what to answer and count the queries
 * they get. Two results are kept apart throughout: the return value says whether a server
 * answered, the list says what it answered, so true with an empty list is a valid outcome. Lists
 * often start with "stale" to show that old content is replaced, on failure too.
 */
#include "transport/dns.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/fake_dns_server.h"

using namespace tarnwick;
using testing::ElementsAre;
using testing::IsEmpty;
using testsupport::FakeDnsServer;

namespace {

// Short per-server time-out: only the silent-server cases wait for it.
constexpr int kShortTimeoutMs = 700;

// RFC 5321 5.1: by preference, lowest first; equal ones in the answer's order.
TEST(LookupMX, OrdersTheExchangersByPreference) {
    FakeDnsServer dns;
    // The two exchangers of preference 10 are separated by the one of 30, so a sort that does not
    // keep equal items in order could swap mx1 and mx1b.
    dns.answer({{20, "mx2.example.com"}, {10, "mx1.example.com"}, {30, "mx3.example.com"}, {10, "mx1b.example.com"}});
    std::vector<std::string> mx = {"stale"};
    ASSERT_TRUE(lookupMX("example.com", {dns.address()}, mx, kShortTimeoutMs));
    EXPECT_THAT(mx, ElementsAre("mx1.example.com", "mx1b.example.com", "mx2.example.com", "mx3.example.com"));
    EXPECT_EQ(dns.lastName(), "example.com");
    EXPECT_EQ(dns.lastType(), 15);
    // One query in total: with exchangers found, their addresses are not looked up here.
    EXPECT_EQ(dns.queries(), 1);
}

// What the zone holds (mx, addresses), and what the lookup must give for it: the list, and the
// number of queries it takes.
struct ImplicitCase {
    const char* name;
    std::vector<FakeDnsServer::Mx> mx;
    std::vector<std::string> addresses;
    std::vector<std::string> exchangers;
    int queries;
};

// No MX record: the domain's own addresses (RFC 5321 5.1); a null MX
// (RFC 7505): nothing, and no address is asked for.
TEST(LookupMX, ImplicitAndNullMx) {
    // Three queries are the MX one and two for addresses; a single query means the MX answer
    // settled it. In "AAndAaaa" the zone names the IPv6 address first but the IPv4 one is expected
    // first, so the order is not the zone's. "NullMx" has an address that must not be used.
    const ImplicitCase cases[] = {
        {"AOnly", {}, {"192.0.2.7"}, {"192.0.2.7"}, 3},
        {"AAndAaaa", {}, {"2001:db8::7", "192.0.2.7"}, {"192.0.2.7", "2001:db8::7"}, 3},
        {"NoAddressEither", {}, {}, {}, 3},
        {"NullMx", {{0, "."}}, {"192.0.2.7"}, {}, 1},
        {"MxBeatsTheAddress", {{5, "mx.example.net"}}, {"192.0.2.7"}, {"mx.example.net"}, 1},
    };
    for (const ImplicitCase& c : cases) {
        // A new server for each case, so the query count starts at zero.
        FakeDnsServer dns;
        // The zone and the question differ in letter case, which DNS treats as the same name.
        dns.zone("Example.NET", c.mx, c.addresses);
        std::vector<std::string> mx = {"stale"};
        EXPECT_TRUE(lookupMX("example.net", {dns.address()}, mx, kShortTimeoutMs)) << c.name;
        EXPECT_EQ(mx, c.exchangers) << c.name;
        EXPECT_EQ(dns.queries(), c.queries) << c.name;
    }
}


// "No such domain" is an answer about the domain, not a failure of the server: the lookup returns
// true and the second server is left alone.
TEST(LookupMX, NonExistentDomainEndsTheSearchWithAnEmptyList) {
    FakeDnsServer first;
    FakeDnsServer second;
    first.error(3);
    second.answer({{10, "never.asked"}});
    std::vector<std::string> mx = {"stale"};
    EXPECT_TRUE(lookupMX("nowhere.test", {first.address(), second.address()}, mx, kShortTimeoutMs));
    EXPECT_THAT(mx, IsEmpty());
    EXPECT_EQ(second.queries(), 0);
}

// A failing server knows nothing about the domain: the next one is asked, and
// when none is left the lookup has no answer (not an empty one).
TEST(LookupMX, FailingServerIsNoAnswerAndTheNextIsAsked) {
    for (int rcode : {2 /* SERVFAIL */, 4 /* NOTIMP */, 5 /* REFUSED */}) {
        FakeDnsServer first;
        FakeDnsServer second;
        first.error(rcode);
        second.answer({{10, "mx.nowhere.test"}});
        std::vector<std::string> mx = {"stale"};
        EXPECT_FALSE(lookupMX("nowhere.test", {first.address()}, mx, kShortTimeoutMs)) << rcode;
        // The list is emptied even when the lookup fails, so a caller cannot take old exchangers
        // for new ones.
        EXPECT_THAT(mx, IsEmpty());
        EXPECT_TRUE(lookupMX("nowhere.test", {first.address(), second.address()}, mx, kShortTimeoutMs)) << rcode;
        EXPECT_THAT(mx, ElementsAre("mx.nowhere.test")) << rcode;
        // The first lookup was not given this server; its one query comes from the second lookup.
        EXPECT_EQ(second.queries(), 1) << rcode;
    }
}

// An answer with no records counts as answered, unlike the error codes of the test above, which
// make the lookup return false.
TEST(LookupMX, AnswerWithoutRecordsIsAnsweredAndEmpty) {
    FakeDnsServer dns;
    dns.answer({});
    std::vector<std::string> mx;
    EXPECT_TRUE(lookupMX("example.com", {dns.address()}, mx, kShortTimeoutMs));
    EXPECT_THAT(mx, IsEmpty());
}

TEST(LookupMX, SilentFirstServerFallsThroughToTheSecond) {
    FakeDnsServer silent;
    FakeDnsServer good;
    silent.silent();
    good.answer({{5, "mx.example.org"}});
    std::vector<std::string> mx;
    // The blanks around the first address must be trimmed: otherwise the server would not be
    // reached and its count below would be 0.
    ASSERT_TRUE(lookupMX("example.org", {" " + silent.address() + " ", good.address()}, mx, kShortTimeoutMs));
    EXPECT_THAT(mx, ElementsAre("mx.example.org"));
    // Exactly one query: a silent server costs one time-out and is not asked again.
    EXPECT_EQ(silent.queries(), 1);
}

TEST(LookupMX, MalformedAnswerCountsAsNoAnswerAndTheNextServerIsAsked) {
    FakeDnsServer broken;
    FakeDnsServer good;
    broken.malformed();
    good.answer({{5, "mx.example.org"}});
    std::vector<std::string> mx;
    ASSERT_TRUE(lookupMX("example.org", {broken.address(), good.address()}, mx, kShortTimeoutMs));
    EXPECT_THAT(mx, ElementsAre("mx.example.org"));
    // At least one, because the number of tries after a malformed answer is left open.
    EXPECT_GE(broken.queries(), 1);

    // The list still holds the exchanger of the lookup above, so this also checks that it is
    // emptied.
    EXPECT_FALSE(lookupMX("example.org", {broken.address()}, mx, kShortTimeoutMs));
    EXPECT_THAT(mx, IsEmpty());
}

// A name that is no host name must not reach connect: it is dropped and the
// exchangers after it keep their order.
TEST(LookupMX, NamesThatAreNoHostNamesAreSkipped) {
    const std::string label63(63, 'a');
    // Four labels of 63 and three dots make 255, over the limit of 253 though each label is within
    // its own. With a last label of 61 the next name comes to 189 + 61 + 3 = 253 and is allowed.
    const std::vector<std::string> name255 = {label63, label63, label63, label63};  // 255 characters
    const std::vector<std::string> name253 = {label63, label63, label63, std::string(61, 'b')};
    FakeDnsServer dns;
    // Names are given as separate labels, so that a label can itself hold a dot. Joined, "a.b" and
    // "example" would look like an ordinary name, so the check must be made on the labels.
    dns.answerRaw({{10, {}},  // the root: an empty name
                   {20, {"mx1", "example", "com"}},
                   {30, {"bad_host", "example", "com"}},
                   {40, {"mx one", "example", "com"}},
                   {50, {"a.b", "example", "com"}},  // a dot inside a label
                   {60, {"m\xc3\xbc", "example", "com"}},
                   {70, {"mx@", "example", "com"}},
                   {80, {"mx2", "example", "com"}}});
    std::vector<std::string> mx;
    ASSERT_TRUE(lookupMX("example.com", {dns.address()}, mx, kShortTimeoutMs));
    EXPECT_THAT(mx, ElementsAre("mx1.example.com", "mx2.example.com"));

    // Long names one per answer: a plain DNS answer holds 512 bytes.
    dns.answerRaw({{10, name255}, {20, {"mx2", "example", "com"}}});
    ASSERT_TRUE(lookupMX("example.com", {dns.address()}, mx, kShortTimeoutMs));
    EXPECT_THAT(mx, ElementsAre("mx2.example.com"));
    dns.answerRaw({{10, name253}});
    ASSERT_TRUE(lookupMX("example.com", {dns.address()}, mx, kShortTimeoutMs));
    EXPECT_THAT(mx, ElementsAre(label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b')));

    // Nothing usable: an answer all the same, with no exchanger.
    dns.answerRaw({{10, {}}, {20, {"bad_host", "example"}}});
    // Different from a server that fails: the answer came, it just named no host that can be used.
    EXPECT_TRUE(lookupMX("example.com", {dns.address()}, mx, kShortTimeoutMs));
    EXPECT_THAT(mx, IsEmpty());
}

TEST(IsValidHostName, LettersDigitsHyphenLabelsUpTo63NamesUpTo253) {
    const std::string label63(63, 'a');
    const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    // A closing dot is allowed and not counted, so name253 with a dot passes at 254 characters.
    // Adding "b" instead fails by the total length alone, as the last label has only 62. The last
    // name is given with its length, 11, to keep the NUL inside; a check that stopped there would
    // see a valid "mx".
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"mx.example.com", true},
        {"MX-1.Example.COM", true},
        {"127.0.0.1", true},
        {"localhost", true},
        {"mx.example.com.", true},
        {label63 + ".com", true},
        {std::string(64, 'a') + ".com", false},
        {name253, true},
        {name253 + ".", true},
        {name253 + "b", false},
        {"", false},
        {".", false},
        {"a..b", false},
        {".mx.example", false},
        {"mx_1.example", false},
        {"mx 1.example", false},
        {"mx\\032one.example", false},
        {"m\xc3\xbc.example", false},
        {std::string("mx\0.example", 11), false},
    };
    for (const auto& c : cases) EXPECT_EQ(isValidHostName(c.name), c.valid) << c.name;
}

TEST(LookupMX, NoServerAnsweringGivesFalse) {
    FakeDnsServer silent;
    silent.silent();
    std::vector<std::string> mx = {"stale"};
    EXPECT_FALSE(lookupMX("example.com", {silent.address()}, mx, kShortTimeoutMs));
    EXPECT_THAT(mx, IsEmpty());
    // With no server to ask there is no answer, hence false.
    EXPECT_FALSE(lookupMX("example.com", {}, mx, kShortTimeoutMs));
    // Unusable server texts are skipped, not sent anywhere else.
    EXPECT_FALSE(lookupMX("example.com", {"", "not an address", "127.0.0.1:1,127.0.0.1:2"}, mx, kShortTimeoutMs));
}

TEST(GetDNSServers, ReadsNameserverLinesInOrderAtMostTen) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> servers;
        std::string domain;
    };
    // Eleven lines go into the file and the first ten are expected back, which shows that the
    // surplus is cut at the end and not at the front.
    std::string eleven;
    std::vector<std::string> ten;
    for (int i = 1; i <= 11; ++i) {
        eleven += "nameserver 10.0.0." + std::to_string(i) + "\n";
        if (i <= 10) ten.push_back("10.0.0." + std::to_string(i));
    }
    // "Typical" mixes double blanks, a trailing blank and a tab, and takes only the first name of
    // the search line. In the junk case a keyword without an address and the longer word
    // "nameservers" give no server.
    const Case cases[] = {
        {"Typical",
         "# generated\nsearch corp.example lan\nnameserver 192.0.2.53\nnameserver  2001:db8::1 \noptions edns0\n"
         "nameserver\t198.51.100.7\n",
         {"192.0.2.53", "2001:db8::1", "198.51.100.7"},
         "corp.example"},
        {"DomainLineWins", "domain home.example\nsearch other.example\nnameserver 127.0.0.53\n", {"127.0.0.53"},
         "home.example"},
        {"CommentsAndJunkIgnored", "#nameserver 1.1.1.1\n; nameserver 2.2.2.2\nnameserver\nnameservers 3.3.3.3\n", {}, ""},
        {"AtMostTen", eleven, ten, ""},
    };
    for (const Case& c : cases) {
        const std::string path = std::string(std::getenv("HOME")) + "/resolv.conf";
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before it is read; opening it again empties it for the next case.
        std::ofstream(path) << c.text;
        NetworkParams params;
        params.dnsServers = {"stale"};
        EXPECT_EQ(getDNSServers(params, path), 0) << c.name;
        EXPECT_EQ(params.dnsServers, c.servers) << c.name;
        EXPECT_EQ(params.domainName, c.domain) << c.name;
        // The host name comes from the machine and not from the file, so only its presence can be
        // checked.
        EXPECT_FALSE(params.hostName.empty()) << c.name;
    }
}

// Failure is told by the return code, and the old server list is emptied all the same.
TEST(GetDNSServers, UnreadableConfigurationGivesNonZeroAndNoServers) {
    NetworkParams params;
    params.dnsServers = {"stale"};
    EXPECT_NE(getDNSServers(params, "/nonexistent/resolv.conf"), 0);
    EXPECT_THAT(params.dnsServers, IsEmpty());
}

}  // namespace
