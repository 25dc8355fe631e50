#include "transport/dns.h"

#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <poll.h>
#include <netdb.h>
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
    // One byte is held back from gethostname, so a name that fills the buffer still ends in a
    // zero.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) params.hostName = host;

    std::ifstream in(resolvConf);
    if (!in) return 1;
    std::string line;
    std::string search;
    while (std::getline(in, line)) {
        // Only the first two words count: "search a.test b.test" yields a.test, and a line with a
        // single word is skipped.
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
    // A domain line wins over search wherever it stands; of several domain lines the last counts,
    // of several search lines the first.
    if (params.domainName.empty()) params.domainName = search;
    // Reaching the end of the file sets only eof and fail, so bad() singles out a real read error.
    return in.bad() ? 1 : 0;
}

bool isValidHostName(std::string_view name) {
    // Only one final dot is dropped: "a.b." passes, while "a.b.." still ends in an empty label and
    // fails.
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return false;
    size_t label = 0;
    for (const char c : name) {
        if (c == '.') {
            // No characters since the last dot means a leading dot or two dots in a row.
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

// What one server said to one query: the c-ares status and the packet.
struct QueryState {
    int type = ns_t_mx;
    bool done = false;
    int status = ARES_ECANCELLED;
    std::string packet;
};

void onAnswer(void* arg, int status, int /*timeouts*/, unsigned char* abuf, int alen) {
    auto* st = static_cast<QueryState*>(arg);
    st->done = true;
    st->status = status;
    if (abuf != nullptr && alen > 0) st->packet.assign(reinterpret_cast<const char*>(abuf), static_cast<size_t>(alen));
}

// SERVFAIL, NOTIMP, REFUSED, FORMERR say nothing about the name, only that
// this server could not answer: the next one is asked, as after a time-out,
// unreachable server, bad response or cancel. NXDOMAIN and an empty answer
// are answers.
bool serverAnswered(int status) {
    return status == ARES_SUCCESS || status == ARES_ENODATA || status == ARES_ENOTFOUND;
}

// A channel per thread and server, kept between lookups: building one reads
// the resolver files and opens a socket, which costs more than the query.
class CachedChannel {
public:
    ~CachedChannel() { reset(); }
    ares_channel get(const std::string& server, int timeoutMs) {
        // One channel is held at a time: another server or time-out destroys it and builds a new
        // one. The cache keeps ownership of what it returns.
        if (channel_ != nullptr && server == server_ && timeoutMs == timeoutMs_) return channel_;
        reset();
        ares_options opts{};
        // NOCHECKRESP lets a SERVFAIL, NOTIMP or REFUSED reply reach the callback instead of being
        // dropped. One try is enough, as lookupMX does the moving on to other servers.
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

// One query of `type` to one server; the c-ares status (ARES_ECANCELLED
// when it did not answer in time) with the packet.
QueryState queryOneServer(const std::string& domain, int type, const std::string& server, int timeoutMs) {
    QueryState st;  // every query on the channel is finished or cancelled before this returns
    // One server only: a comma would add more.
    if (server.find(',') != std::string::npos) return st;
    thread_local CachedChannel cache;
    ares_channel channel = cache.get(server, timeoutMs);
    if (channel == nullptr) return st;

    ares_query(channel, domain.c_str(), ns_c_in, type, onAnswer, &st);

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
    return st;
}

// The values of the records in an answer packet of `type`; false when the
// packet cannot be read.
bool parseRecords(const std::string& packet, int type, std::vector<std::string>& values) {
    values.clear();
    const auto* data = reinterpret_cast<const unsigned char*>(packet.data());
    const int length = static_cast<int>(std::min<size_t>(packet.size(), INT32_MAX));
    int rc = ARES_SUCCESS;
    if (type == ns_t_mx) return parseMxAnswer(data, packet.size(), values);
    if (type == ns_t_txt) {
        ares_txt_ext* txt = nullptr;
        rc = ares_parse_txt_reply_ext(data, length, &txt);
        // A record of several strings is one text: they are joined as they come.
        for (ares_txt_ext* p = txt; rc == ARES_SUCCESS && p != nullptr; p = p->next) {
            const std::string piece(reinterpret_cast<const char*>(p->txt), p->length);
            if (p->record_start || values.empty()) values.push_back(piece);
            else values.back() += piece;
        }
        if (txt != nullptr) ares_free_data(txt);
    } else if (type == ns_t_a || type == ns_t_aaaa) {
        hostent* host = nullptr;
        rc = type == ns_t_a ? ares_parse_a_reply(data, length, &host, nullptr, nullptr)
                            : ares_parse_aaaa_reply(data, length, &host, nullptr, nullptr);
        for (char** p = host != nullptr ? host->h_addr_list : nullptr; p != nullptr && *p != nullptr; ++p) {
            char text[INET6_ADDRSTRLEN] = {};
            if (::inet_ntop(host->h_addrtype, *p, text, sizeof text) != nullptr) values.emplace_back(text);
        }
        if (host != nullptr) ares_free_hostent(host);
    } else {
        return false;
    }
    return rc == ARES_SUCCESS || rc == ARES_ENODATA;
}

enum class Outcome { NoAnswer, Answered };

// The exchangers one server gives for `domain`, the implicit MX included.
Outcome exchangersFrom(const std::string& domain, const std::string& server, int timeoutMs,
                       std::vector<std::string>& exchangers) {
    exchangers.clear();
    const QueryState mx = queryOneServer(domain, ns_t_mx, server, timeoutMs);
    if (!serverAnswered(mx.status)) return Outcome::NoAnswer;
    if (mx.status == ARES_ENOTFOUND) return Outcome::Answered;
    if (mx.status == ARES_SUCCESS) {
        size_t records = 0;
        bool nullMx = false;
        // A packet that cannot be parsed: the next server is asked.
        if (!parseMxAnswer(reinterpret_cast<const unsigned char*>(mx.packet.data()), mx.packet.size(), exchangers,
                           &records, &nullMx))
            return Outcome::NoAnswer;
        // Exchangers named, or a null MX: that is the answer.
        if (records > 0 || nullMx) return Outcome::Answered;
    }
    // No MX record: the domain's own addresses take its mail.
    exchangers.clear();
    for (const int type : {ns_t_a, ns_t_aaaa}) {
        const QueryState address = queryOneServer(domain, type, server, timeoutMs);
        if (!serverAnswered(address.status)) {
            exchangers.clear();
            return Outcome::NoAnswer;
        }
        if (address.status == ARES_ENOTFOUND) break;
        std::vector<std::string> found;
        if (address.status == ARES_SUCCESS && parseRecords(address.packet, type, found))
            for (std::string& name : found) exchangers.push_back(std::move(name));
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

DnsRecords lookupRecords(const std::string& name, int type, const std::vector<std::string>& servers, int timeoutMs) {
    DnsRecords result;
    initLibraryOnce();
    for (const std::string& raw : servers) {
        const std::string server = trimChars(true, true, " \t", raw);
        if (server.empty()) continue;
        const QueryState st = queryOneServer(name, type, server, timeoutMs);
        if (!serverAnswered(st.status)) continue;
        if (st.status == ARES_ENOTFOUND) {
            result.status = DnsLookup::NoSuchName;
            return result;
        }
        if (st.status == ARES_SUCCESS && !parseRecords(st.packet, type, result.values)) continue;
        result.status = result.values.empty() ? DnsLookup::NoRecords : DnsLookup::Found;
        return result;
    }
    return result;
}

}  // namespace tarnwick
