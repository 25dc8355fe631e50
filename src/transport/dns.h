// The host's DNS servers and MX lookups sent to an explicit server list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The host's network parameters as far as the transport uses them.
struct NetworkParams {
    std::string hostName;
    std::string domainName;
    std::vector<std::string> dnsServers;  // at most kMaxDnsServers, in the system's order
};

constexpr size_t kMaxDnsServers = 10;
constexpr int kDnsServerTimeoutMs = 10000;
constexpr const char* kResolvConfPath = "/etc/resolv.conf";

// Fills `params` from the resolver configuration (`nameserver` lines in
// order, at most 10; the `domain` line, else the first `search` entry).
// Returns 0, or non-zero when the configuration cannot be read (the server
// list is then empty).
int getDNSServers(NetworkParams& params, const std::string& resolvConf = kResolvConfPath);

// Reads the exchangers out of the answer packet of an MX query (as a server
// sent it, header included). True when it is an answer, with or without MX
// records: `exchangers` then holds the names that pass isValidHostName in the
// order of their preference, lowest first, records of equal preference in the
// packet's order (RFC 5321 5.1). `records` gets the number of MX records the
// answer had, usable or not, and `nullMx` whether one of them is the null MX
// "0 ." of a domain that takes no mail (RFC 7505). False, with an empty list,
// for a packet that cannot be parsed (the next server is then asked).
bool parseMxAnswer(const unsigned char* packet, size_t length, std::vector<std::string>& exchangers,
                   size_t* records = nullptr, bool* nullMx = nullptr);

// Asks the servers one at a time (blanks trimmed; "host:port" and "[v6]:port"
// allowed) for the MX records of `domain`, waiting up to `timeoutMs` each.
// True when a server answered: `exchangers` then holds the exchangers' host
// names by preference (see parseMxAnswer), without names that fail
// isValidHostName. A domain that exists and has no MX record is its own
// exchanger (the implicit MX, RFC 5321 5.1): the same server is asked for its
// A and AAAA records, and `exchangers` holds those addresses (IPv4 first).
// Empty when the domain does not exist, has neither MX nor address record, or
// has a null MX (it takes no mail; no address is asked for then).
// A server that fails (SERVFAIL, REFUSED, NOTIMP, FORMERR) has not answered:
// the next one is asked. False, with an empty list, when no server answered
// in time, every one failed or sent only unusable packets, or the list is
// empty: nothing is known about the domain then.
// A host name as DNS writes it: labels of 1 to 63 letters, digits and "-"
// joined by dots, 253 characters at most, one final dot allowed.
bool isValidHostName(std::string_view name);

bool lookupMX(const std::string& domain, const std::vector<std::string>& servers,
              std::vector<std::string>& exchangers, int timeoutMs = kDnsServerTimeoutMs);

// Record types lookupRecords reads.
constexpr int kDnsTypeA = 1;
constexpr int kDnsTypeMx = 15;
constexpr int kDnsTypeTxt = 16;
constexpr int kDnsTypeAaaa = 28;

enum class DnsLookup {
    Found,       // a server answered with records of the type
    NoRecords,   // the name exists without records of the type
    NoSuchName,  // NXDOMAIN
    NoAnswer,    // no server answered (the same rule as lookupMX): nothing is known
};
struct DnsRecords {
    DnsLookup status = DnsLookup::NoAnswer;
    // TXT: each record's strings joined; A and AAAA: the addresses as text;
    // MX: the exchangers' host names. In the packet's order.
    std::vector<std::string> values;
};
// Asks the servers one at a time, as lookupMX does, for the records of
// `type` (one of the kDnsType constants) of `name`.
DnsRecords lookupRecords(const std::string& name, int type, const std::vector<std::string>& servers,
                         int timeoutMs = kDnsServerTimeoutMs);

}  // namespace tarnwick
