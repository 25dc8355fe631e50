// What receivers look up about a sender before they trust its bulk mail:
// the SPF result of the sending addresses (libspf2, its DNS through our
// c-ares lookups), the DKIM key record against the private key, the DMARC
// record and its alignment, and whether a relay offers TLS with a valid
// certificate. Facts only: what they mean for the operator is said above.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transport/dns.h"
#include "transport/smtp_server.h"

namespace tarnwick {

// The DNS servers and the wait per server every lookup of a check uses.
struct DnsConfig {
    std::vector<std::string> servers;
    int timeoutMs = kDnsServerTimeoutMs;
};

// --- SPF (RFC 7208) ---------------------------------------------------------

enum class SpfResult { Pass, Fail, SoftFail, Neutral, None, TempError, PermError };
struct SpfOutcome {
    SpfResult result = SpfResult::None;
    std::string comment;  // libspf2's explanation, for the operator's line
};
// The SPF result of mail from `envelopeSender` (an address) sent from `ip`
// (IPv4 or IPv6 text), evaluated by libspf2. TempError also when no DNS
// server answered.
SpfOutcome evaluateSpf(const std::string& ip, const std::string& envelopeSender, const DnsConfig& dns);
// The domain's SPF record ("v=spf1 ..."): Found with one value, NoRecords
// when the name has none (or several, which is no valid policy either), or the
// lookup's status.
DnsRecords findSpfRecord(const std::string& domain, const DnsConfig& dns);
// The addresses (A and AAAA) of a host; a literal address stands for itself.
DnsRecords hostAddresses(const std::string& host, const DnsConfig& dns);
// The address this machine would send from towards the public internet, when
// it is a public one (nothing is sent to learn it); empty behind NAT or
// without a route.
std::string publicOutgoingAddress();

// --- DKIM (RFC 6376) --------------------------------------------------------

enum class DkimKeyState {
    Matches,      // the record's key is the public half of the private key
    Differs,      // a key of someone else (or an old one)
    Revoked,      // "p=" empty
    BadRecord,    // no usable key in the record
    NoRecord,     // no TXT record at selector._domainkey.domain
    NotChecked,   // no DNS server answered
    BadPrivateKey,
};
struct DkimKeyCheck {
    DkimKeyState state = DkimKeyState::NotChecked;
    int privateKeyBits = 0;  // of the configured key; 0 when it does not load
    std::string recordName;
};
DkimKeyCheck checkDkimKey(const std::string& domain, const std::string& selector, const std::string& privateKeyPem,
                          const DnsConfig& dns);
// True when the record text's "p=" holds the public half of `privateKeyPem`.
// `revoked` is set when p= is empty. False also when either cannot be read.
bool dkimRecordMatchesKey(std::string_view record, const std::string& privateKeyPem, bool& revoked, bool& readable);

// --- DMARC (RFC 7489) -------------------------------------------------------

struct DmarcRecord {
    std::string policy;           // p: none, quarantine, reject
    std::string subdomainPolicy;  // sp, empty when not given
    bool strictDkim = false;      // adkim=s
    bool strictSpf = false;       // aspf=s
    int percent = 100;            // pct
    std::string reportTo;         // rua
};
// The tag list of a record; nullopt with `error` set when it is no valid
// DMARC record (v=DMARC1 first, p= next and known, known values of the rest).
std::optional<DmarcRecord> parseDmarcRecord(std::string_view text, std::string& error);

struct DmarcLookup {
    DnsLookup status = DnsLookup::NoAnswer;  // Found: `text` is the record
    std::string text;
    std::string foundAt;  // the name it was found at (_dmarc.<domain>)
    bool multiple = false;  // more than one record: receivers apply none
};
// The record of `fromDomain`, else of its organisational domain (RFC 7489 6.6.3).
DmarcLookup findDmarcRecord(const std::string& fromDomain, const DnsConfig& dns);

// The organisational domain by the Public Suffix List: "mail.example.co.uk"
// gives "example.co.uk". The name itself when it is a public suffix or unknown.
std::string organizationalDomain(const std::string& domain);
// DMARC identifier alignment of a domain with the From domain: the same
// name (strict), or the same organisational domain (relaxed). Case ignored.
bool domainsAlign(const std::string& fromDomain, const std::string& otherDomain, bool strict);

// The part after the last "@" of an address (angle brackets and a display
// name allowed), lower case; empty when there is none.
std::string addressDomain(std::string_view address);

// --- TLS of a relay ---------------------------------------------------------

enum class RelayTls {
    Verified,       // implicit TLS or STARTTLS, the certificate valid for the host
    NotOffered,     // the server does not offer STARTTLS
    BadCertificate, // the handshake or the certificate check failed
    Unreachable,    // no connection or no greeting: nothing learned
};
struct RelayTlsCheck {
    RelayTls state = RelayTls::Unreachable;
    int resultCode = 0;  // the session's code of the failure
};
// Connects to the relay (no login, no message), as the session would.
RelayTlsCheck checkRelayTls(const SmtpServer& server, int timeoutMs);

}  // namespace tarnwick
