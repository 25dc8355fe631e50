// The sending pool's two locked lists: the server records and the delivery
// entries with their retry rules.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "transport/smtp_server.h"

namespace tarnwick {

// A server of the run: the server itself and how the pool uses it.
struct SmtpServerRecord : SmtpServer {
    std::string sender;   // empty: the pool's sender
    bool direct = false;  // straight to each recipient's mail exchangers
    std::string name;     // the owner's name for it (a run's history); the engine never reads it
};

// One message to deliver. Kept small: a mailing can hold a million of them.
struct DeliveryEntry {
    int32_t index = 0;
    uint32_t tries = 0;   // failed attempts so far
    int32_t result = 0;   // result code of the last attempt
    bool sent = false;
    bool finished = false;
    bool busy = false;
    // The last attempt failed for its relay's own fault (its connection,
    // greeting, TLS or login, or the relay was taken out of the run): it cost
    // the entry no try (SendingPool::relayFaultLimit).
    bool serverFault = false;
};
static_assert(sizeof(DeliveryEntry) <= 16, "a million entries must stay small");

class SmtpServerList {
public:
    void clear();
    void add(const SmtpServerRecord& record);
    // Copies the record at `index` into `out`; out of range leaves `out` alone.
    bool get(int index, SmtpServerRecord& out) const;
    int count() const;

    // A relay worker whose consecutive failures reach this stops; 0: no limit.
    std::atomic<int32_t> failureLimit{0};

private:
    mutable std::mutex mutex_;
    std::vector<SmtpServerRecord> records_;
};

// The delivery entries and the retry rules. Handing out the next entry costs
// O(log r) where r is the number of entries waiting for a retry: untouched
// entries are handed out from a front that only moves forward, and failed
// open entries wait in two ordered sets split by retryLevel.
class DeliveryList {
public:
    // Which entries a worker may take.
    enum class TakeKind { Any, BelowRetryLevel, FromRetryLevel };

    void clear();
    // n entries with Index = position and every other field zero, when n
    // differs from the current count; otherwise nothing changes.
    void setCount(int32_t n);
    int32_t count() const { return count_.load(); }
    int32_t sentCount() const { return sent_.load(); }
    int32_t failedCount() const { return failed_.load(); }
    int32_t finishedCount() const { return sent_.load() + failed_.load(); }

    // The first entry in Index order that is neither Busy nor Finished (and,
    // for the split kinds, has Tries below / at least retryLevel) becomes
    // Busy; `out` gets a copy. False when there is none.
    bool takeNext(TakeKind kind, DeliveryEntry& out);
    // As takeNext, but only an entry whose Index `allowed` accepts (the first
    // accepted one is taken); at most `maxLooks` entries are asked, so that a
    // hand-out stays cheap while one big domain waits. `allowed` runs under
    // the list's lock.
    bool takeNextWhere(TakeKind kind, DeliveryEntry& out, const std::function<bool(int32_t index)>& allowed,
                       int32_t maxLooks);
    // What a paced hand-out says of an entry: take it, or leave it; a left
    // entry with a group (its recipient domain) waits apart with its group,
    // so that the hand-outs that follow walk past it no more: each of them
    // looks at the first entry of every waiting group, then at the line.
    struct Look {
        bool take = false;
        int32_t group = -1;  // -1: the entry stays in line
    };
    bool takeNextWhere(TakeKind kind, DeliveryEntry& out, const std::function<Look(int32_t index)>& look,
                       int32_t maxLooks);
    // `entry` replaces the handed-out entry at its Index, not Busy any more;
    // it is Finished when Sent, when maxTries > 0 and Tries reached it, or
    // when the copy comes marked Finished (an outcome no retry can change).
    // This is the one place that decides whether an outcome is final: `entry`
    // gets the Finished it was stored with. False (nothing changed) for an
    // entry that was not handed out.
    bool storeResult(DeliveryEntry& entry);
    // Sent, Tries, Finished and Busy of every entry become zero.
    void resetAll();
    // Readies the list for another run: no entry is Busy, and only the entries
    // without a final outcome are handed out again, keeping their Tries and
    // Result; the counters stay. A list whose entries are all Finished hands
    // out nothing, so a run over it ends at once.
    void reopenUnfinished();
    // A copy of the entry at `index` (false when out of range).
    bool get(int32_t index, DeliveryEntry& out) const;

    uint32_t maxTries() const { return maxTries_.load(); }
    void setMaxTries(uint32_t n) { maxTries_.store(n); }
    uint32_t retryLevel() const;
    void setRetryLevel(uint32_t level);

private:
    // Every entry counts as never handed out again; the lock is held.
    void restartQueue();
    std::set<int32_t>& waitingSet(uint32_t tries) { return tries < retryLevel_ ? below_ : from_; }

    // An entry as the list keeps it: four bytes, its Index is its position.
    // Result codes fit 16 bits; Tries are counted up to kMaxCountedTries, and
    // a larger maxTries counts as that many.
    static constexpr uint32_t kMaxCountedTries = 4095;
    struct Stored {
        uint16_t result = 0;
        uint16_t tries : 12 = 0;
        uint16_t sent : 1 = 0;
        uint16_t finished : 1 = 0;
        uint16_t busy : 1 = 0;
        uint16_t serverFault : 1 = 0;
    };
    static_assert(sizeof(Stored) == 4, "a million entries take 4 MB");
    DeliveryEntry load(int32_t index) const;
    void keep(const DeliveryEntry& entry);
    uint32_t triesAt(int32_t index) const { return entries_[static_cast<size_t>(index)].tries; }

    mutable std::mutex mutex_;
    std::vector<Stored> entries_;
    int32_t front_ = 0;        // entries at and after it were never handed out
    std::set<int32_t> below_;  // open, failed before, Tries < retryLevel
    std::set<int32_t> from_;   // open, failed before, Tries >= retryLevel
    std::map<int32_t, std::set<int32_t>> parked_;  // open entries left by a paced hand-out, by group
    uint32_t retryLevel_ = 1;
    std::atomic<uint32_t> maxTries_{10};
    std::atomic<int32_t> count_{0};
    std::atomic<int32_t> sent_{0};
    std::atomic<int32_t> failed_{0};
};

}  // namespace tarnwick
