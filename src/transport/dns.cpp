#include "transport/dns.h"

#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>

#include "transport/address_helpers.h"

namespace tarnwick {

int getDNSServers(NetworkParams& params, const std::string& resolvConf) {
    params = NetworkParams{};
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) params.hostName = host;

    std::ifstream in(resolvConf);
    if (!in) return 1;
    std::string line;
    std::string search;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, value;
        if (!(words >> key >> value)) continue;
        if (key == "nameserver") {
            if (params.dnsServers.size() < kMaxDnsServers) params.dnsServers.push_back(value);
        } else if (key == "domain") {
            params.domainName = value;
        } else if (key == "search" && search.empty()) {
            search = value;
        }
    }
    if (params.domainName.empty()) params.domainName = search;
    return in.bad() ? 1 : 0;
}

bool isValidHostName(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return false;
    size_t label = 0;
    for (const char c : name) {
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
            continue;
        }
        const bool ldh = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ldh || ++label > 63) return false;
    }
    return label > 0;
}

bool parseMxAnswer(const unsigned char* packet, size_t length, std::vector<std::string>& exchangers, size_t* records,
                   bool* nullMx) {
    exchangers.clear();
    if (records) *records = 0;
    if (nullMx) *nullMx = false;
    if (length > static_cast<size_t>(INT32_MAX)) return false;
    ares_mx_reply* mx = nullptr;
    const int rc = ares_parse_mx_reply(packet, static_cast<int>(length), &mx);
    bool answered = false;
    if (rc == ARES_SUCCESS) {
        std::vector<std::pair<unsigned short, std::string>> found;
        for (ares_mx_reply* p = mx; p != nullptr; p = p->next) {
            if (records) ++*records;
            // "." is the root: the null MX of a domain without mail.
            const bool root = p->host == nullptr || p->host[0] == '\0' || std::string_view(p->host) == ".";
            if (root && nullMx) *nullMx = true;
            // A name that is no host name (c-ares writes odd bytes as
            // escapes) would only reach connect; the next exchanger is used.
            if (!root && isValidHostName(p->host)) found.emplace_back(p->priority, p->host);
        }
        std::stable_sort(found.begin(), found.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [preference, host] : found) exchangers.push_back(std::move(host));
        answered = true;
    } else if (rc == ARES_ENODATA) {
        answered = true;  // an answer without MX records
    }
    if (mx != nullptr) ares_free_data(mx);
    return answered;
}

namespace {

void initLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

enum class Outcome { NoAnswer, Answered };

struct QueryState {
    int type = ns_t_mx;
    bool done = false;
    Outcome outcome = Outcome::NoAnswer;
    bool noSuchDomain = false;
    size_t records = 0;  // MX records in the answer, usable or not
    bool nullMx = false;
    std::vector<std::string> names;  // exchangers (MX) or addresses (A, AAAA)
};

void readAddresses(QueryState& st, const unsigned char* abuf, int alen) {
    constexpr int kMaxAddresses = 32;
    char text[INET6_ADDRSTRLEN] = {};
    if (st.type == ns_t_a) {
        ares_addrttl found[kMaxAddresses];
        int count = kMaxAddresses;
        if (ares_parse_a_reply(abuf, alen, nullptr, found, &count) != ARES_SUCCESS) count = 0;
        for (int i = 0; i < count; ++i)
            if (::inet_ntop(AF_INET, &found[i].ipaddr, text, sizeof text)) st.names.emplace_back(text);
    } else {
        ares_addr6ttl found[kMaxAddresses];
        int count = kMaxAddresses;
        if (ares_parse_aaaa_reply(abuf, alen, nullptr, found, &count) != ARES_SUCCESS) count = 0;
        for (int i = 0; i < count; ++i)
            if (::inet_ntop(AF_INET6, &found[i].ip6addr, text, sizeof text)) st.names.emplace_back(text);
    }
}

void onAnswer(void* arg, int status, int /*timeouts*/, unsigned char* abuf, int alen) {
    auto* st = static_cast<QueryState*>(arg);
    st->done = true;
    switch (status) {
        case ARES_SUCCESS:
            if (alen < 0) break;
            if (st->type != ns_t_mx) {
                readAddresses(*st, abuf, alen);
                st->outcome = Outcome::Answered;
            } else if (parseMxAnswer(abuf, static_cast<size_t>(alen), st->names, &st->records, &st->nullMx)) {
                st->outcome = Outcome::Answered;
            }
            break;
        // The server says the domain has no such record, or does not exist.
        case ARES_ENOTFOUND:
            st->noSuchDomain = true;
            st->outcome = Outcome::Answered;
            break;
        case ARES_ENODATA:
            st->outcome = Outcome::Answered;
            break;
        // SERVFAIL, NOTIMP, REFUSED, FORMERR say nothing about the domain,
        // only that this server could not answer: the next one is asked, as
        // after a time-out, unreachable server, bad response or cancel.
        default:
            break;
    }
}

// A channel per thread and server, kept between lookups: building one reads
// the resolver files and opens a socket, which costs more than the query.
class CachedChannel {
public:
    ~CachedChannel() { reset(); }
    ares_channel get(const std::string& server, int timeoutMs) {
        if (channel_ != nullptr && server == server_ && timeoutMs == timeoutMs_) return channel_;
        reset();
        ares_options opts{};
        opts.flags = ARES_FLAG_NOCHECKRESP | ARES_FLAG_NOSEARCH;
        opts.timeout = timeoutMs;
        opts.tries = 1;
        if (ares_init_options(&channel_, &opts, ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) != ARES_SUCCESS) {
            channel_ = nullptr;
            return nullptr;
        }
        if (ares_set_servers_ports_csv(channel_, server.c_str()) != ARES_SUCCESS) {
            reset();
            return nullptr;
        }
        server_ = server;
        timeoutMs_ = timeoutMs;
        return channel_;
    }
    void reset() {
        if (channel_ != nullptr) ares_destroy(channel_);
        channel_ = nullptr;
        server_.clear();
    }

private:
    ares_channel channel_ = nullptr;
    std::string server_;
    int timeoutMs_ = 0;
};

// One query of `st.type` to one server; Answered when the server replied.
Outcome queryOneServer(const std::string& domain, const std::string& server, int timeoutMs, QueryState& st) {
    // Every query on the channel is finished or cancelled before this returns.
    // One server only: a comma would add more.
    if (server.find(',') != std::string::npos) return Outcome::NoAnswer;
    thread_local CachedChannel cache;
    ares_channel channel = cache.get(server, timeoutMs);
    if (channel == nullptr) return Outcome::NoAnswer;

    ares_query(channel, domain.c_str(), ns_c_in, st.type, onAnswer, &st);

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!st.done) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            ares_cancel(channel);  // the callback runs with ARES_ECANCELLED
            break;
        }
        timeval maxtv{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
        timeval tv{};
        const timeval* wait = ares_timeout(channel, &maxtv, &tv);
        const int waitMs = static_cast<int>(wait->tv_sec * 1000 + (wait->tv_usec + 999) / 1000);

        ares_socket_t socks[ARES_GETSOCK_MAXNUM];
        const int bits = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
        pollfd fds[ARES_GETSOCK_MAXNUM];
        int n = 0;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            const bool r = ARES_GETSOCK_READABLE(bits, i);
            const bool w = ARES_GETSOCK_WRITABLE(bits, i);
            if (!r && !w) continue;
            fds[n].fd = socks[i];
            fds[n].events = static_cast<short>((r ? POLLIN : 0) | (w ? POLLOUT : 0));
            fds[n].revents = 0;
            ++n;
        }
        const int ready = ::poll(fds, static_cast<nfds_t>(n), waitMs);
        if (ready <= 0) {
            ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // lets c-ares see time-outs
            continue;
        }
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            const bool readable = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
            const bool writable = (fds[i].revents & POLLOUT) != 0;
            ares_process_fd(channel, readable ? fds[i].fd : ARES_SOCKET_BAD, writable ? fds[i].fd : ARES_SOCKET_BAD);
        }
    }
    return st.outcome;
}

// The exchangers one server gives for `domain`, the implicit MX included.
Outcome exchangersFrom(const std::string& domain, const std::string& server, int timeoutMs,
                       std::vector<std::string>& exchangers) {
    QueryState mx;
    if (queryOneServer(domain, server, timeoutMs, mx) == Outcome::NoAnswer) return Outcome::NoAnswer;
    // Exchangers named, a null MX, or no such domain: that is the answer.
    if (mx.records > 0 || mx.nullMx || mx.noSuchDomain) {
        exchangers = std::move(mx.names);
        return Outcome::Answered;
    }
    // No MX record: the domain's own addresses take its mail.
    for (const int type : {ns_t_a, ns_t_aaaa}) {
        QueryState address;
        address.type = type;
        if (queryOneServer(domain, server, timeoutMs, address) == Outcome::NoAnswer) {
            exchangers.clear();
            return Outcome::NoAnswer;
        }
        if (address.noSuchDomain) break;
        for (std::string& name : address.names) exchangers.push_back(std::move(name));
    }
    return Outcome::Answered;
}

}  // namespace

bool lookupMX(const std::string& domain, const std::vector<std::string>& servers,
              std::vector<std::string>& exchangers, int timeoutMs) {
    exchangers.clear();
    if (servers.empty()) return false;
    initLibraryOnce();
    for (const std::string& raw : servers) {
        const std::string server = trimChars(true, true, " \t", raw);
        if (server.empty()) continue;
        if (exchangersFrom(domain, server, timeoutMs, exchangers) == Outcome::Answered) return true;
    }
    return false;
}

}  // namespace tarnwick
