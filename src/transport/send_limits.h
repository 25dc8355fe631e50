// How fast the pool may send: a quota per server (messages per hour and per
// day) and a pace per recipient domain (connections at once, messages per
// minute). The pool reserves a slot for every entry it hands out and gives
// it back with the entry's outcome; the book is free of the pool so that it
// can be tested on a clock of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarnwick {

struct SmtpServer;

// Where the pool reads the time for its limits; tests move it.
class PoolClock {
public:
    virtual ~PoolClock() = default;
    // Milliseconds since the Unix epoch.
    virtual int64_t nowMs() const = 0;
};

class SystemPoolClock : public PoolClock {
public:
    int64_t nowMs() const override;
};

// 0 in a field: no limit.
struct DomainPace {
    int32_t connections = 0;
    int32_t perMinute = 0;
    bool limited() const { return connections > 0 || perMinute > 0; }
    bool operator==(const DomainPace&) const = default;
};

struct PaceSettings {
    DomainPace defaults;                        // every domain without a line of its own
    std::map<std::string, DomainPace> domains;  // lower-case domain names
    bool limited() const;
    DomainPace paceOf(const std::string& domain) const;
};

// What a server sent in one hour (hours since the Unix epoch, UTC).
struct ServerSendCount {
    std::string server;  // serverQuotaKey
    int64_t hour = 0;
    int32_t sent = 0;
    bool operator==(const ServerSendCount&) const = default;
};

// A server is the same across runs and restarts while its host (case
// ignored), port and login stay.
std::string serverQuotaKey(const SmtpServer& server);

// A temporary refusal that says the receiver is slowing us down: 421, 450 or
// 451 with a rate text or a rate status (4.7.x, 4.2.1).
bool isRateLimitReply(int code, const std::string& text);

class SendLimits {
public:
    static constexpr int64_t kHourMs = 3600 * 1000;
    static constexpr int64_t kMinuteMs = 60 * 1000;
    static constexpr int kDayHours = 24;

    // A run's servers (their limits) and pace; the slowdowns of an earlier
    // run end here, the counts of sent messages stay.
    void beginRun(const std::vector<const SmtpServer*>& relays, const PaceSettings& pace, int32_t entries);
    bool quotasActive() const { return quotasActive_; }
    bool paceActive() const { return paceActive_.load(); }

    // Replaces the sent counts (what the database kept).
    void setSends(const std::vector<ServerSendCount>& sends);
    std::vector<ServerSendCount> sends() const;

    // Reserves a slot of the server for one entry at `now`; false when its
    // hour or its day is full (counting the messages under way). `server`
    // is the index among beginRun's relays.
    bool reserveServer(int server, int64_t now);
    void releaseServer(int server, bool sent, int64_t reservedAt);
    // When every server of the run with a quota is full by what it has
    // sent and no server without one takes part: when the first window
    // opens (ms); otherwise 0.
    int64_t allFullUntil(int64_t now) const;
    std::string relayKey(int server) const;
    bool everyServerLimited() const { return everyServerLimited_; }
    void setEveryServerLimited(bool all) { everyServerLimited_ = all; }

    // The domain's id (learnt on first sight); -1 for no domain.
    int32_t domainOf(int32_t entry, const std::function<std::string(int32_t)>& resolve);
    // Reserves a session of the domain at `now`; false at its pace.
    bool reserveDomain(int32_t domain, int64_t now);
    // Gives a session back; a rate-limiting reply halves the domain's pace
    // (at most once a minute) for the rest of the run.
    void releaseDomain(int32_t domain, bool rateLimited, int64_t now);
    // A rate-limiting reply from a domain whose entry was handed out without
    // a pace (none was set): from now on the domain has one, half of the
    // run's `sessions`, and the hand-out follows the paces.
    void slowDown(const std::string& domain, int64_t now, int32_t sessions);
    DomainPace effectivePace(const std::string& domain) const;

private:
    struct ServerBook {
        std::map<int64_t, int32_t> hours;
        int32_t inFlight = 0;
    };
    struct Relay {
        std::string key;
        int32_t perHour = 0;
        int32_t perDay = 0;
    };
    struct DomainState {
        DomainPace pace;
        int32_t inFlight = 0;
        int64_t minute = -1;
        int32_t startedThisMinute = 0;
        int64_t slowedInMinute = -1;
    };
    // Halves the domain's pace once a minute; `sessions` stands for an unset
    // connection limit. The lock is held.
    void halve(DomainState& d, int64_t now, int32_t sessions);
    // When the relay's window opens by its counted sends alone (0: open).
    int64_t opensAt(const Relay& relay, const ServerBook& book, int64_t now, int32_t extra) const;

    mutable std::mutex mutex_;
    bool quotasActive_ = false;
    std::atomic<bool> paceActive_{false};
    int32_t entries_ = 0;
    bool everyServerLimited_ = false;
    std::vector<Relay> relays_;
    std::map<std::string, ServerBook> books_;
    PaceSettings pace_;
    std::unordered_map<std::string, int32_t> domainIds_;
    std::vector<DomainState> domains_;
    std::vector<int32_t> entryDomain_;  // -2: not looked up yet
};

}  // namespace tarnwick
