// The sender-domain facts against a fake DNS zone: SPF through libspf2 over
// our c-ares lookups, the DKIM key record, DMARC records and alignment.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "support/fake_dns_server.h"
#include "verify/sender_domain.h"

using namespace tarnwick;
using testsupport::FakeDnsServer;

namespace {

constexpr int kA = 1;
constexpr int kMx = 15;
constexpr int kTxt = 16;

// An RSA key: its PEM private half and the p= text of its public half.
struct TestKey {
    std::string pem;
    std::string publicBase64;
};

TestKey makeKey(int bits) {
    TestKey key;
    EVP_PKEY* pkey = EVP_RSA_gen(static_cast<unsigned>(bits));
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    key.pem.assign(data, static_cast<size_t>(size));
    BIO_free(bio);
    unsigned char* der = nullptr;
    const int derSize = i2d_PUBKEY(pkey, &der);
    std::string b64(static_cast<size_t>(4 * ((derSize + 2) / 3)) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), der, derSize);
    b64.resize(static_cast<size_t>(n));
    key.publicBase64 = b64;
    OPENSSL_free(der);
    EVP_PKEY_free(pkey);
    return key;
}

const TestKey& key2048() {
    static const TestKey key = makeKey(2048);
    return key;
}

const TestKey& otherKey() {
    static const TestKey key = makeKey(1024);
    return key;
}

class SenderDomainTest : public ::testing::Test {
protected:
    void SetUp() override {
        dns_.zone({
            {"example.org", kTxt, "v=spf1 ip4:192.0.2.10 a:out.example.org include:_spf.relay.example -all"},
            {"example.org", kTxt, "google-site-verification=abc"},
            {"example.org", kMx, "10 mx.example.org"},
            {"out.example.org", kA, "192.0.2.20"},
            // An include chain two deep.
            {"_spf.relay.example", kTxt, "v=spf1 include:_net.relay.example -all"},
            {"_net.relay.example", kTxt, "v=spf1 ip4:198.51.100.0/24 -all"},
            {"soft.example", kTxt, "v=spf1 ip4:192.0.2.10 ~all"},
            {"plain.example", kTxt, "just some text"},
            {"plain.example", kA, "192.0.2.99"},
            {"sel._domainkey.example.org", kTxt, "v=DKIM1; k=rsa; p=" + key2048().publicBase64},
            {"old._domainkey.example.org", kTxt, "v=DKIM1; k=rsa; p=" + otherKey().publicBase64},
            {"gone._domainkey.example.org", kTxt, "v=DKIM1; p="},
            {"_dmarc.example.org", kTxt, "v=DMARC1; p=quarantine; adkim=s; rua=mailto:d@example.org"},
        });
        config_.servers = {dns_.address()};
        config_.timeoutMs = 2000;
    }

    FakeDnsServer dns_;
    DnsConfig config_;
};

struct SpfCase {
    const char* name;
    const char* ip;
    const char* sender;
    SpfResult expected;
};

class SpfResults : public SenderDomainTest, public ::testing::WithParamInterface<SpfCase> {};

TEST_P(SpfResults, LibSpf2GivesTheResultOfTheZone) {
    const SpfCase& c = GetParam();
    EXPECT_EQ(evaluateSpf(c.ip, c.sender, config_).result, c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Zone, SpfResults,
    ::testing::Values(SpfCase{"Ip4Listed", "192.0.2.10", "news@example.org", SpfResult::Pass},
                      SpfCase{"AMechanism", "192.0.2.20", "Name <news@example.org>", SpfResult::Pass},
                      SpfCase{"IncludeChain", "198.51.100.7", "news@example.org", SpfResult::Pass},
                      SpfCase{"NotListed", "203.0.113.5", "news@example.org", SpfResult::Fail},
                      SpfCase{"SoftAll", "203.0.113.5", "news@soft.example", SpfResult::SoftFail},
                      SpfCase{"NoRecordAmongTexts", "192.0.2.10", "news@plain.example", SpfResult::None},
                      SpfCase{"NoSuchDomain", "192.0.2.10", "news@nowhere.example", SpfResult::None}),
    [](const ::testing::TestParamInfo<SpfCase>& info) { return std::string(info.param.name); });

TEST_F(SenderDomainTest, SpfRecordIsFoundAmongOtherTexts) {
    const DnsRecords record = findSpfRecord("example.org", config_);
    ASSERT_EQ(record.status, DnsLookup::Found);
    ASSERT_EQ(record.values.size(), 1u);
    EXPECT_EQ(record.values[0].rfind("v=spf1 ip4:192.0.2.10", 0), 0u);
    EXPECT_EQ(findSpfRecord("plain.example", config_).status, DnsLookup::NoRecords);
}

TEST(SenderDomainSilent, NoServerAnswersMeansNotChecked) {
    FakeDnsServer dns;
    dns.silent();
    const DnsConfig config{{dns.address()}, 200};
    EXPECT_EQ(evaluateSpf("192.0.2.10", "news@example.org", config).result, SpfResult::TempError);
    EXPECT_EQ(findSpfRecord("example.org", config).status, DnsLookup::NoAnswer);
    EXPECT_EQ(checkDkimKey("example.org", "sel", key2048().pem, config).state, DkimKeyState::NotChecked);
    EXPECT_EQ(findDmarcRecord("example.org", config).status, DnsLookup::NoAnswer);
}

TEST_F(SenderDomainTest, ExchangersAndTheirAbsence) {
    EXPECT_EQ(lookupRecords("example.org", kDnsTypeMx, config_.servers).values,
              std::vector<std::string>{"mx.example.org"});
    EXPECT_EQ(lookupRecords("plain.example", kDnsTypeMx, config_.servers).status, DnsLookup::NoRecords);
    EXPECT_EQ(lookupRecords("nowhere.example", kDnsTypeMx, config_.servers).status, DnsLookup::NoSuchName);
    EXPECT_EQ(hostAddresses("out.example.org", config_).values, std::vector<std::string>{"192.0.2.20"});
}

TEST_F(SenderDomainTest, DkimRecordThatHoldsThePublicHalfMatches) {
    const DkimKeyCheck check = checkDkimKey("example.org", "sel", key2048().pem, config_);
    EXPECT_EQ(check.state, DkimKeyState::Matches);
    EXPECT_EQ(check.privateKeyBits, 2048);
    EXPECT_EQ(check.recordName, "sel._domainkey.example.org");
}

TEST_F(SenderDomainTest, DkimRecordOfAnotherKeyDiffers) {
    EXPECT_EQ(checkDkimKey("example.org", "old", key2048().pem, config_).state, DkimKeyState::Differs);
    EXPECT_EQ(checkDkimKey("example.org", "gone", key2048().pem, config_).state, DkimKeyState::Revoked);
    EXPECT_EQ(checkDkimKey("example.org", "none", key2048().pem, config_).state, DkimKeyState::NoRecord);
    EXPECT_EQ(checkDkimKey("example.org", "sel", "not a key", config_).state, DkimKeyState::BadPrivateKey);
}

TEST_F(SenderDomainTest, DmarcOfASubdomainComesFromTheOrganisationalDomain) {
    const DmarcLookup lookup = findDmarcRecord("mail.example.org", config_);
    ASSERT_EQ(lookup.status, DnsLookup::Found);
    EXPECT_EQ(lookup.foundAt, "_dmarc.example.org");
    std::string error;
    const std::optional<DmarcRecord> record = parseDmarcRecord(lookup.text, error);
    ASSERT_TRUE(record) << error;
    EXPECT_EQ(record->policy, "quarantine");
    EXPECT_TRUE(record->strictDkim);
    EXPECT_FALSE(record->strictSpf);
    EXPECT_EQ(findDmarcRecord("plain.example", config_).status, DnsLookup::NoSuchName);
}

struct DmarcCase {
    const char* name;
    const char* text;
    bool valid;
    const char* policy;
};

class DmarcRecords : public ::testing::TestWithParam<DmarcCase> {};

TEST_P(DmarcRecords, TagListIsReadAsRfc7489Says) {
    const DmarcCase& c = GetParam();
    std::string error;
    const std::optional<DmarcRecord> record = parseDmarcRecord(c.text, error);
    EXPECT_EQ(record.has_value(), c.valid) << c.name << ": " << error;
    if (record) {
        EXPECT_EQ(record->policy, c.policy) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DmarcRecords,
    ::testing::Values(DmarcCase{"Reject", "v=DMARC1; p=reject", true, "reject"},
                      DmarcCase{"SpacesAndCase", " v=DMARC1 ;P=None; pct=50 ;", true, "none"},
                      DmarcCase{"VersionNotFirst", "p=reject; v=DMARC1", false, ""},
                      DmarcCase{"UnknownPolicy", "v=DMARC1; p=block", false, ""},
                      DmarcCase{"NoPolicyButReports", "v=DMARC1; rua=mailto:a@example.org", true, "none"},
                      DmarcCase{"NoPolicyNoReports", "v=DMARC1; adkim=s", false, ""},
                      DmarcCase{"BadAlignment", "v=DMARC1; p=none; aspf=x", false, ""},
                      DmarcCase{"BadPercent", "v=DMARC1; p=none; pct=120", false, ""}),
    [](const ::testing::TestParamInfo<DmarcCase>& info) { return std::string(info.param.name); });

TEST(DmarcAlignment, RelaxedTakesTheOrganisationalDomainStrictTheName) {
    EXPECT_TRUE(domainsAlign("example.org", "bounce.example.org", false));
    EXPECT_FALSE(domainsAlign("example.org", "bounce.example.org", true));
    EXPECT_TRUE(domainsAlign("Example.ORG", "example.org", true));
    EXPECT_FALSE(domainsAlign("example.org", "example.net", false));
    // A public suffix of two labels: the organisational domain is three.
    EXPECT_EQ(organizationalDomain("mail.shop.example.co.uk"), "example.co.uk");
    EXPECT_FALSE(domainsAlign("a.co.uk", "b.co.uk", false));
    EXPECT_EQ(addressDomain("Name <News@Example.org>"), "example.org");
}

}  // namespace
