#include "transport/send_limits.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "transport/smtp_server.h"

namespace tarnwick {

namespace {

std::string lowerCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The enhanced status code at the start of a reply text ("4.7.0 ..."), or empty.
std::string enhancedStatus(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '-')) ++i;
    const size_t start = i;
    int parts = 0;
    while (parts < 3) {
        const size_t digits = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        if (i == digits || i - digits > 3) return {};
        ++parts;
        if (parts < 3) {
            if (i >= text.size() || text[i] != '.') return {};
            ++i;
        }
    }
    return text.substr(start, i - start);
}

}  // namespace

int64_t SystemPoolClock::nowMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool PaceSettings::limited() const {
    if (defaults.limited()) return true;
    return std::any_of(domains.begin(), domains.end(), [](const auto& d) { return d.second.limited(); });
}

DomainPace PaceSettings::paceOf(const std::string& domain) const {
    const auto found = domains.find(lowerCase(domain));
    return found != domains.end() ? found->second : defaults;
}

std::string serverQuotaKey(const SmtpServer& server) {
    return lowerCase(server.address) + ":" + std::to_string(server.port) + ":" + server.login;
}

bool isRateLimitReply(int code, const std::string& text) {
    if (code != 421 && code != 450 && code != 451) return false;
    // The reply text as the session keeps it may still carry the code.
    std::string rest = text;
    const std::string prefix = std::to_string(code);
    if (rest.rfind(prefix, 0) == 0) rest = rest.substr(prefix.size());
    const std::string status = enhancedStatus(rest);
    if (status.rfind("4.7.", 0) == 0 || status == "4.2.1") return true;
    const std::string lower = lowerCase(rest);
    static const char* const kPhrases[] = {"rate limit", "ratelimit", "rate-limit", "rate that", "too many",
                                           "try again later", "throttl", "slow down", "unexpected volume"};
    return std::any_of(std::begin(kPhrases), std::end(kPhrases),
                       [&lower](const char* phrase) { return lower.find(phrase) != std::string::npos; });
}

void SendLimits::beginRun(const std::vector<const SmtpServer*>& relays, const PaceSettings& pace, int32_t entries) {
    std::lock_guard<std::mutex> guard(mutex_);
    relays_.clear();
    quotasActive_ = false;
    for (const SmtpServer* server : relays) {
        Relay relay{serverQuotaKey(*server), std::max(0, server->maxPerHour), std::max(0, server->maxPerDay)};
        quotasActive_ = quotasActive_ || relay.perHour > 0 || relay.perDay > 0;
        relays_.push_back(std::move(relay));
    }
    for (auto& [key, book] : books_) book.inFlight = 0;
    pace_ = pace;
    entries_ = std::max(0, entries);
    domainIds_.clear();
    domains_.clear();
    entryDomain_.clear();
    // Without a way to learn an entry's domain no pace can hold.
    paceActive_.store(pace.limited() && entries_ > 0);
    if (paceActive_.load()) entryDomain_.assign(static_cast<size_t>(entries_), -2);
}

void SendLimits::setSends(const std::vector<ServerSendCount>& sends) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto& [key, book] : books_) book.hours.clear();
    for (const ServerSendCount& s : sends)
        if (s.sent > 0) books_[s.server].hours[s.hour] += s.sent;
}

std::vector<ServerSendCount> SendLimits::sends() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<ServerSendCount> out;
    for (const auto& [key, book] : books_)
        for (const auto& [hour, sent] : book.hours) out.push_back({key, hour, sent});
    return out;
}

int64_t SendLimits::opensAt(const Relay& relay, const ServerBook& book, int64_t now, int32_t extra) const {
    const int64_t hour = now / kHourMs;
    int64_t opens = 0;
    if (relay.perHour > 0) {
        const auto found = book.hours.find(hour);
        const int32_t inHour = (found != book.hours.end() ? found->second : 0) + extra;
        if (inHour >= relay.perHour) opens = (hour + 1) * kHourMs;
    }
    if (relay.perDay > 0) {
        // The day is the last 24 hours: a window opens as its oldest hours leave it.
        const int64_t first = hour - (kDayHours - 1);
        int64_t inDay = extra;
        for (auto it = book.hours.lower_bound(first); it != book.hours.end() && it->first <= hour; ++it)
            inDay += it->second;
        if (inDay >= relay.perDay) {
            int64_t dayOpens = (hour + 1 + (kDayHours - 1)) * kHourMs;
            for (auto it = book.hours.lower_bound(first); it != book.hours.end() && it->first <= hour; ++it) {
                inDay -= it->second;
                if (inDay < relay.perDay) {
                    dayOpens = (it->first + kDayHours) * kHourMs;
                    break;
                }
            }
            opens = std::max(opens, dayOpens);
        }
    }
    return opens;
}

bool SendLimits::reserveServer(int server, int64_t now) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (server < 0 || static_cast<size_t>(server) >= relays_.size()) return true;
    const Relay& relay = relays_[static_cast<size_t>(server)];
    ServerBook& book = books_[relay.key];
    if (opensAt(relay, book, now, book.inFlight) != 0) return false;
    ++book.inFlight;
    return true;
}

void SendLimits::releaseServer(int server, bool sent, int64_t reservedAt) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (server < 0 || static_cast<size_t>(server) >= relays_.size()) return;
    ServerBook& book = books_[relays_[static_cast<size_t>(server)].key];
    if (book.inFlight > 0) --book.inFlight;
    // Counted in the hour its slot was taken in, so that no hour of our
    // books holds more than the limit.
    if (sent) ++book.hours[reservedAt / kHourMs];
    // Hours older than a day count for nothing any more.
    const int64_t oldest = reservedAt / kHourMs - kDayHours;
    book.hours.erase(book.hours.begin(), book.hours.lower_bound(oldest));
}

std::string SendLimits::relayKey(int server) const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (server < 0 || static_cast<size_t>(server) >= relays_.size()) return {};
    return relays_[static_cast<size_t>(server)].key;
}

int64_t SendLimits::allFullUntil(int64_t now) const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!everyServerLimited_ || relays_.empty()) return 0;
    int64_t first = 0;
    for (const Relay& relay : relays_) {
        const auto found = books_.find(relay.key);
        const int64_t opens = found == books_.end() ? 0 : opensAt(relay, found->second, now, 0);
        if (opens == 0) return 0;
        first = first == 0 ? opens : std::min(first, opens);
    }
    return first;
}

int32_t SendLimits::domainOf(int32_t entry, const std::function<std::string(int32_t)>& resolve) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (entry < 0 || static_cast<size_t>(entry) >= entryDomain_.size()) return -1;
    int32_t& id = entryDomain_[static_cast<size_t>(entry)];
    if (id != -2) return id;
    const std::string domain = resolve ? lowerCase(resolve(entry)) : std::string();
    if (domain.empty()) return id = -1;
    const auto [it, inserted] = domainIds_.emplace(domain, static_cast<int32_t>(domains_.size()));
    if (inserted) {
        DomainState state;
        state.pace = pace_.paceOf(domain);
        domains_.push_back(state);
    }
    return id = it->second;
}

bool SendLimits::reserveDomain(int32_t domain, int64_t now) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (domain < 0 || static_cast<size_t>(domain) >= domains_.size()) return true;
    DomainState& d = domains_[static_cast<size_t>(domain)];
    const int64_t minute = now / kMinuteMs;
    if (d.minute != minute) {
        d.minute = minute;
        d.startedThisMinute = 0;
    }
    if (d.pace.connections > 0 && d.inFlight >= d.pace.connections) return false;
    if (d.pace.perMinute > 0 && d.startedThisMinute >= d.pace.perMinute) return false;
    ++d.inFlight;
    ++d.startedThisMinute;
    return true;
}

void SendLimits::halve(DomainState& d, int64_t now, int32_t sessions) {
    const int64_t minute = now / kMinuteMs;
    // The replies of the sessions already under way say the same thing:
    // one halving a minute.
    if (d.slowedInMinute == minute) return;
    d.slowedInMinute = minute;
    const int32_t started = d.minute == minute ? d.startedThisMinute : 0;
    d.pace.connections = std::max(1, (d.pace.connections > 0 ? d.pace.connections : sessions) / 2);
    // A rate never measured stays unset: the fewer sessions slow it down.
    if (d.pace.perMinute > 0) d.pace.perMinute = std::max(1, d.pace.perMinute / 2);
    else if (started > 1) d.pace.perMinute = started / 2;
}

void SendLimits::releaseDomain(int32_t domain, bool rateLimited, int64_t now) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (domain < 0 || static_cast<size_t>(domain) >= domains_.size()) return;
    DomainState& d = domains_[static_cast<size_t>(domain)];
    const int32_t sessions = d.inFlight;
    if (d.inFlight > 0) --d.inFlight;
    if (rateLimited) halve(d, now, sessions);
}

void SendLimits::slowDown(const std::string& domainName, int64_t now, int32_t sessions) {
    const std::string domain = lowerCase(domainName);
    if (domain.empty()) return;
    std::lock_guard<std::mutex> guard(mutex_);
    if (!paceActive_.load()) {
        entryDomain_.assign(static_cast<size_t>(entries_), -2);
        paceActive_.store(true);
    }
    const auto [it, inserted] = domainIds_.emplace(domain, static_cast<int32_t>(domains_.size()));
    if (inserted) {
        DomainState state;
        state.pace = pace_.paceOf(domain);
        domains_.push_back(state);
    }
    halve(domains_[static_cast<size_t>(it->second)], now, sessions);
}

DomainPace SendLimits::effectivePace(const std::string& domain) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = domainIds_.find(lowerCase(domain));
    if (found == domainIds_.end()) return pace_.paceOf(domain);
    return domains_[static_cast<size_t>(found->second)].pace;
}

}  // namespace tarnwick
