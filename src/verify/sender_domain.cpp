#include "verify/sender_domain.h"

// libspf2's headers expect the resolver's types to be there already.
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <spf2/spf.h>
#include <spf2/spf_dns.h>
#include <spf2/spf_dns_rr.h>
}

#include <libpsl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "transport/result_codes.h"
#include "transport/smtp_session.h"

namespace tarnwick {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

// The address inside angle brackets, else the text trimmed.
std::string bareAddress(std::string_view text) {
    const size_t open = text.rfind('<');
    if (open != std::string_view::npos) {
        const size_t close = text.find('>', open);
        text = text.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
    }
    return trimmed(text);
}

// "tag=value; tag=value" (RFC 6376 3.2 and RFC 7489 6.4 share the form):
// the tags in order, names in lower case, values trimmed.
std::vector<std::pair<std::string, std::string>> tagList(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> tags;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view item = text.substr(start, end - start);
        const size_t eq = item.find('=');
        if (eq != std::string_view::npos)
            tags.emplace_back(lower(trimmed(item.substr(0, eq))), trimmed(item.substr(eq + 1)));
        else if (!trimmed(item).empty())
            tags.emplace_back(lower(trimmed(item)), std::string());
        start = end + 1;
    }
    return tags;
}

// --- libspf2's DNS layer over our lookups -----------------------------------
//
// libspf2 asks its resolver object (SPF_dns_server_t) for every record it
// needs: the TXT records of the domains and includes, A, AAAA and MX for the
// mechanisms. Ours answers them through lookupRecords, so SPF sees the same
// servers, the same time-outs and the same "no server answered" as every other
// lookup of the program, and a test's fake DNS serves it like any other query.
// (libspf2's own resolver would read /etc/resolv.conf through libresolv; its
// zone layer holds only what is put into it by hand.)

struct SpfResolver {
    SPF_dns_server_t layer{};
    const DnsConfig* dns = nullptr;
};

SPF_dns_rr_t* spfLookup(SPF_dns_server_t* server, const char* domain, ns_type type, int /*shouldCache*/) {
    const auto* resolver = reinterpret_cast<const SpfResolver*>(server);
    int ourType = 0;
    switch (type) {
        case ns_t_a: ourType = kDnsTypeA; break;
        case ns_t_aaaa: ourType = kDnsTypeAaaa; break;
        case ns_t_mx: ourType = kDnsTypeMx; break;
        case ns_t_txt: ourType = kDnsTypeTxt; break;
        // PTR (the deprecated ptr mechanism) and the old SPF type: no records.
        default: return SPF_dns_rr_new_init(server, domain, type, 0, NO_DATA);
    }
    const DnsRecords records = lookupRecords(domain, ourType, resolver->dns->servers, resolver->dns->timeoutMs);
    SPF_dns_stat_t herrno = NETDB_SUCCESS;
    switch (records.status) {
        case DnsLookup::Found: herrno = NETDB_SUCCESS; break;
        case DnsLookup::NoRecords: herrno = NO_DATA; break;
        case DnsLookup::NoSuchName: herrno = HOST_NOT_FOUND; break;
        case DnsLookup::NoAnswer: herrno = TRY_AGAIN; break;
    }
    SPF_dns_rr_t* rr = SPF_dns_rr_new_init(server, domain, type, 300, herrno);
    if (rr == nullptr || herrno != NETDB_SUCCESS) return rr;
    int count = 0;
    for (const std::string& value : records.values) {
        if (type == ns_t_a || type == ns_t_aaaa) {
            const size_t size = type == ns_t_a ? sizeof(in_addr) : sizeof(in6_addr);
            if (SPF_dns_rr_buf_realloc(rr, count, size) != SPF_E_SUCCESS) break;
            void* target = type == ns_t_a ? static_cast<void*>(&rr->rr[count]->a)
                                          : static_cast<void*>(&rr->rr[count]->aaaa);
            if (::inet_pton(type == ns_t_a ? AF_INET : AF_INET6, value.c_str(), target) != 1) continue;
        } else {
            if (SPF_dns_rr_buf_realloc(rr, count, value.size() + 1) != SPF_E_SUCCESS) break;
            char* target = type == ns_t_mx ? rr->rr[count]->mx : rr->rr[count]->txt;
            std::memcpy(target, value.c_str(), value.size() + 1);
        }
        ++count;
    }
    rr->num_rr = count;
    return rr;
}

struct SpfServerDeleter {
    void operator()(SPF_server_t* p) const { SPF_server_free(p); }
};
struct SpfRequestDeleter {
    void operator()(SPF_request_t* p) const { SPF_request_free(p); }
};
struct SpfResponseDeleter {
    void operator()(SPF_response_t* p) const { SPF_response_free(p); }
};

struct PkeyDeleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

Pkey loadPrivateKey(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) return nullptr;
    Pkey key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return key;
}

std::string base64Decode(std::string_view text) {
    std::string clean;
    for (const char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) clean += c;
    if (clean.empty() || clean.size() % 4 != 0) return {};
    std::string out(clean.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    if (n < 0) return {};
    size_t size = static_cast<size_t>(n);
    for (size_t i = clean.size(); i > 0 && clean[i - 1] == '=' && size > 0; --i) --size;
    out.resize(size);
    return out;
}

}  // namespace

// --- SPF ---------------------------------------------------------------------

SpfOutcome evaluateSpf(const std::string& ip, const std::string& envelopeSender, const DnsConfig& dns) {
    SpfOutcome outcome;
    outcome.result = SpfResult::TempError;
    SpfResolver resolver;
    resolver.layer.lookup = spfLookup;
    resolver.layer.name = "tarnwick";  // notr
    resolver.dns = &dns;
    // No destroy function: the resolver is ours and outlives the server.
    std::unique_ptr<SPF_server_t, SpfServerDeleter> server(SPF_server_new_dns(&resolver.layer, 0));
    if (!server) return outcome;
    std::unique_ptr<SPF_request_t, SpfRequestDeleter> request(SPF_request_new(server.get()));
    if (!request) return outcome;
    const bool v6 = ip.find(':') != std::string::npos;
    const SPF_errcode_t set = v6 ? SPF_request_set_ipv6_str(request.get(), ip.c_str())
                                 : SPF_request_set_ipv4_str(request.get(), ip.c_str());
    if (set != SPF_E_SUCCESS) return outcome;
    const std::string sender = bareAddress(envelopeSender);
    if (SPF_request_set_env_from(request.get(), sender.c_str()) != 0) return outcome;
    SPF_response_t* raw = nullptr;
    SPF_request_query_mailfrom(request.get(), &raw);
    std::unique_ptr<SPF_response_t, SpfResponseDeleter> response(raw);
    if (!response) return outcome;
    switch (SPF_response_result(response.get())) {
        case SPF_RESULT_PASS: outcome.result = SpfResult::Pass; break;
        case SPF_RESULT_FAIL: outcome.result = SpfResult::Fail; break;
        case SPF_RESULT_SOFTFAIL: outcome.result = SpfResult::SoftFail; break;
        case SPF_RESULT_NEUTRAL: outcome.result = SpfResult::Neutral; break;
        case SPF_RESULT_NONE: outcome.result = SpfResult::None; break;
        case SPF_RESULT_PERMERROR: outcome.result = SpfResult::PermError; break;
        default: outcome.result = SpfResult::TempError; break;
    }
    if (const char* comment = SPF_response_get_smtp_comment(response.get())) outcome.comment = comment;
    return outcome;
}

DnsRecords findSpfRecord(const std::string& domain, const DnsConfig& dns) {
    DnsRecords txt = lookupRecords(domain, kDnsTypeTxt, dns.servers, dns.timeoutMs);
    if (txt.status != DnsLookup::Found) return txt;
    std::vector<std::string> spf;
    for (const std::string& value : txt.values) {
        const std::string start = lower(value.substr(0, 7));
        if (start == "v=spf1" || start == "v=spf1 ") spf.push_back(value);
    }
    // Two records are a permanent error (RFC 7208 4.5): no policy either.
    if (spf.size() != 1) spf.clear();
    txt.values = spf;
    txt.status = spf.empty() ? DnsLookup::NoRecords : DnsLookup::Found;
    return txt;
}

DnsRecords hostAddresses(const std::string& host, const DnsConfig& dns) {
    DnsRecords result;
    in6_addr any{};
    if (::inet_pton(AF_INET, host.c_str(), &any) == 1 || ::inet_pton(AF_INET6, host.c_str(), &any) == 1) {
        result.status = DnsLookup::Found;
        result.values.push_back(host);
        return result;
    }
    result = lookupRecords(host, kDnsTypeA, dns.servers, dns.timeoutMs);
    if (result.status == DnsLookup::NoAnswer || result.status == DnsLookup::NoSuchName) return result;
    const DnsRecords v6 = lookupRecords(host, kDnsTypeAaaa, dns.servers, dns.timeoutMs);
    result.values.insert(result.values.end(), v6.values.begin(), v6.values.end());
    if (!result.values.empty()) result.status = DnsLookup::Found;
    return result;
}

std::string publicOutgoingAddress() {
    // A connected UDP socket has its source address chosen without sending
    // anything; 192.0.2.1 is a documentation address that nobody answers.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(53);
    ::inet_pton(AF_INET, "192.0.2.1", &to.sin_addr);
    std::string text;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
            const uint32_t a = ntohl(local.sin_addr.s_addr);
            // Private, loopback, link-local and shared (CGN) ranges say
            // nothing about the address receivers see.
            const bool inner = (a >> 24) == 10 || (a >> 24) == 127 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8 ||
                               (a >> 16) == 0xA9FE || (a >> 22) == (0x64400000u >> 22) || a == 0;
            char buf[INET_ADDRSTRLEN] = {};
            if (!inner && ::inet_ntop(AF_INET, &local.sin_addr, buf, sizeof buf) != nullptr) text = buf;
        }
    }
    ::close(fd);
    return text;
}

// --- DKIM --------------------------------------------------------------------

bool dkimRecordMatchesKey(std::string_view record, const std::string& privateKeyPem, bool& revoked, bool& readable) {
    revoked = false;
    readable = false;
    const Pkey priv = loadPrivateKey(privateKeyPem);
    std::optional<std::string> p;
    for (const auto& [tag, value] : tagList(record)) {
        if (tag == "p" && !p) p = value;
        if (tag == "k" && lower(value) != "rsa") return false;
    }
    if (!p) return false;
    if (p->empty()) {
        revoked = true;
        readable = true;
        return false;
    }
    const std::string der = base64Decode(*p);
    const auto* data = reinterpret_cast<const unsigned char*>(der.data());
    Pkey pub(d2i_PUBKEY(nullptr, &data, static_cast<long>(der.size())));
    if (!pub) {
        // Some publish the bare RSAPublicKey instead of SubjectPublicKeyInfo.
        data = reinterpret_cast<const unsigned char*>(der.data());
        pub.reset(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &data, static_cast<long>(der.size())));
    }
    if (!pub) return false;
    readable = true;
    return priv && EVP_PKEY_eq(pub.get(), priv.get()) == 1;
}

DkimKeyCheck checkDkimKey(const std::string& domain, const std::string& selector, const std::string& privateKeyPem,
                          const DnsConfig& dns) {
    DkimKeyCheck check;
    check.recordName = selector + "._domainkey." + domain;  // notr
    const Pkey priv = loadPrivateKey(privateKeyPem);
    if (!priv) {
        check.state = DkimKeyState::BadPrivateKey;
        return check;
    }
    check.privateKeyBits = EVP_PKEY_get_bits(priv.get());
    const DnsRecords txt = lookupRecords(check.recordName, kDnsTypeTxt, dns.servers, dns.timeoutMs);
    if (txt.status == DnsLookup::NoAnswer) {
        check.state = DkimKeyState::NotChecked;
        return check;
    }
    if (txt.status != DnsLookup::Found) {
        check.state = DkimKeyState::NoRecord;
        return check;
    }
    check.state = DkimKeyState::BadRecord;
    for (const std::string& record : txt.values) {
        bool revoked = false;
        bool readable = false;
        if (dkimRecordMatchesKey(record, privateKeyPem, revoked, readable)) {
            check.state = DkimKeyState::Matches;
            return check;
        }
        if (revoked) check.state = DkimKeyState::Revoked;
        else if (readable && check.state == DkimKeyState::BadRecord) check.state = DkimKeyState::Differs;
    }
    return check;
}

// --- DMARC -------------------------------------------------------------------

std::optional<DmarcRecord> parseDmarcRecord(std::string_view text, std::string& error) {
    const auto tags = tagList(text);
    error.clear();
    // RFC 7489 6.4: v first, exactly "DMARC1"; p right after it.
    if (tags.empty() || tags[0].first != "v" || tags[0].second != "DMARC1") {
        error = "v=DMARC1";  // notr
        return std::nullopt;
    }
    DmarcRecord record;
    bool policy = false;
    for (size_t i = 1; i < tags.size(); ++i) {
        const auto& [tag, raw] = tags[i];
        const std::string value = lower(raw);
        auto policyValue = [](const std::string& v) { return v == "none" || v == "quarantine" || v == "reject"; };
        if (tag == "p") {
            if (!policyValue(value)) {
                error = "p=" + raw;  // notr
                return std::nullopt;
            }
            record.policy = value;
            policy = true;
        } else if (tag == "sp") {
            if (policyValue(value)) record.subdomainPolicy = value;
        } else if (tag == "adkim" || tag == "aspf") {
            if (value != "r" && value != "s") {
                error = tag + "=" + raw;
                return std::nullopt;
            }
            (tag == "adkim" ? record.strictDkim : record.strictSpf) = value == "s";
        } else if (tag == "pct") {
            char* end = nullptr;
            const long pct = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || pct < 0 || pct > 100) {
                error = "pct=" + raw;  // notr
                return std::nullopt;
            }
            record.percent = static_cast<int>(pct);
        } else if (tag == "rua") {
            record.reportTo = raw;
        }
    }
    // A record without p: with rua it counts as p=none (6.6.3), else it is invalid.
    if (!policy) {
        if (record.reportTo.empty()) {
            error = "p=";  // notr
            return std::nullopt;
        }
        record.policy = "none";  // notr
    }
    return record;
}

DmarcLookup findDmarcRecord(const std::string& fromDomain, const DnsConfig& dns) {
    DmarcLookup lookup;
    std::vector<std::string> names{"_dmarc." + fromDomain};  // notr
    const std::string org = organizationalDomain(fromDomain);
    if (org != lower(fromDomain)) names.push_back("_dmarc." + org);  // notr
    for (const std::string& name : names) {
        const DnsRecords txt = lookupRecords(name, kDnsTypeTxt, dns.servers, dns.timeoutMs);
        if (txt.status == DnsLookup::NoAnswer) {
            lookup.status = DnsLookup::NoAnswer;
            return lookup;
        }
        std::vector<std::string> dmarc;
        for (const std::string& value : txt.values)
            if (lower(value.substr(0, 8)) == "v=dmarc1") dmarc.push_back(value);
        if (dmarc.empty()) {
            lookup.status = txt.status == DnsLookup::Found ? DnsLookup::NoRecords : txt.status;
            continue;
        }
        lookup.status = DnsLookup::Found;
        lookup.text = dmarc.front();
        lookup.foundAt = name;
        lookup.multiple = dmarc.size() > 1;
        return lookup;
    }
    return lookup;
}

std::string organizationalDomain(const std::string& domain) {
    std::string name = lower(domain);
    while (!name.empty() && name.back() == '.') name.pop_back();
    static const psl_ctx_t* psl = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest != nullptr ? latest : psl_builtin();
    }();
    if (psl == nullptr) return name;
    const char* registrable = psl_registrable_domain(psl, name.c_str());
    return registrable != nullptr ? std::string(registrable) : name;
}

bool domainsAlign(const std::string& fromDomain, const std::string& otherDomain, bool strict) {
    if (fromDomain.empty() || otherDomain.empty()) return false;
    const std::string a = lower(fromDomain);
    const std::string b = lower(otherDomain);
    if (a == b) return true;
    return !strict && organizationalDomain(a) == organizationalDomain(b);
}

std::string addressDomain(std::string_view address) {
    const std::string bare = bareAddress(address);
    const size_t at = bare.rfind('@');
    if (at == std::string::npos || at + 1 >= bare.size()) return {};
    return lower(bare.substr(at + 1));
}

// --- TLS of a relay ------------------------------------------------------------

RelayTlsCheck checkRelayTls(const SmtpServer& server, int timeoutMs) {
    RelayTlsCheck check;
    // Greeting and EHLO only: a relay's login and messages are no concern here.
    auto open = [&](bool startTls, SmtpSession& session) {
        SmtpServer bare = server;
        bare.login.clear();
        bare.password.clear();
        bare.pop3AuthBeforeSMTP = false;
        bare.useTLS = startTls && !server.useSSL;
        session.useServer(bare);
        session.timeout = timeoutMs;
        return session.open();
    };
    SmtpSession first;
    const ResultCode rc = open(false, first);
    if (server.useSSL) {
        check.state = rc == rcOk ? RelayTls::Verified : rc == rcConnectError ? RelayTls::Unreachable
                                                                              : RelayTls::BadCertificate;
        check.resultCode = rc;
        if (rc == rcOk) (void)first.close();
        return check;
    }
    if (rc != rcOk) {
        check.resultCode = rc;
        return check;
    }
    const bool offered = !first.findCapability("STARTTLS").empty();
    (void)first.close();
    if (!offered) {
        check.state = RelayTls::NotOffered;
        return check;
    }
    SmtpSession second;
    const ResultCode tls = open(true, second);
    check.resultCode = tls;
    check.state = tls == rcOk ? RelayTls::Verified : tls == rcConnectError ? RelayTls::Unreachable
                                                                           : RelayTls::BadCertificate;
    if (tls == rcOk) (void)second.close();
    return check;
}

}  // namespace tarnwick
