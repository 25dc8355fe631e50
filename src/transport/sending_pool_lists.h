// The sending pool's two locked lists: the server records and the delivery
// entries with their retry rules.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tarnwick {

struct SmtpServerRecord {
    std::string Address;  // host; empty for the direct-delivery record
    std::string Login;
    std::string Password;
    std::string Sender;   // empty: the pool's Sender
    uint16_t Port = 25;
    bool UseTLS = false;  // STARTTLS
    bool UseSSL = false;  // TLS from the first byte
    int32_t Threads = 0;
    bool POP3AuthBeforeSMTP = false;
    bool Direct = false;
    // Relay only: entries a worker sends over one session before it ends it
    // (RSET between them); 1 or less opens a session per entry.
    int32_t messagesPerConnection = 1;
};

// One message to deliver. Kept small: a mailing can hold a million of them.
struct DeliveryEntry {
    int32_t Index = 0;
    uint32_t Tries = 0;   // failed attempts so far
    int32_t Result = 0;   // result code of the last attempt
    bool Sent = false;
    bool Finished = false;
    bool Busy = false;
};
static_assert(sizeof(DeliveryEntry) <= 16, "a million entries must stay small");

class SmtpServerList {
public:
    void Clear();
    void Add(const SmtpServerRecord& record);
    // Copies the record at `index` into `out`; out of range leaves `out` alone.
    bool Get(int index, SmtpServerRecord& out) const;
    int Count() const;

    // A relay worker whose consecutive failures reach this stops; 0: no limit.
    std::atomic<int32_t> FailureLimit{0};

private:
    mutable std::mutex mutex_;
    std::vector<SmtpServerRecord> records_;
};

// The delivery entries and the retry rules. Handing out the next entry costs
// O(log r) where r is the number of entries waiting for a retry: untouched
// entries are handed out from a front that only moves forward, and failed
// open entries wait in two ordered sets split by RetryLevel.
class DeliveryList {
public:
    // Which entries a worker may take.
    enum class TakeKind { Any, BelowRetryLevel, FromRetryLevel };

    void Clear();
    // n entries with Index = position and every other field zero, when n
    // differs from the current count; otherwise nothing changes.
    void SetCount(int32_t n);
    int32_t Count() const { return count_.load(); }
    int32_t SentCount() const { return sent_.load(); }
    int32_t FailedCount() const { return failed_.load(); }
    int32_t FinishedCount() const { return sent_.load() + failed_.load(); }

    // The first entry in Index order that is neither Busy nor Finished (and,
    // for the split kinds, has Tries below / at least RetryLevel) becomes
    // Busy; `out` gets a copy. False when there is none.
    bool TakeNext(TakeKind kind, DeliveryEntry& out);
    // `entry` replaces the handed-out entry at its Index, not Busy any more;
    // it is Finished when Sent or when MaxTries > 0 and Tries reached it.
    // False (nothing changed) for an entry that was not handed out.
    bool StoreResult(const DeliveryEntry& entry);
    // Sent, Tries, Finished and Busy of every entry become zero.
    void ResetAll();
    // A copy of the entry at `index` (false when out of range).
    bool Get(int32_t index, DeliveryEntry& out) const;

    uint32_t MaxTries() const { return maxTries_.load(); }
    void SetMaxTries(uint32_t n) { maxTries_.store(n); }
    uint32_t RetryLevel() const;
    void SetRetryLevel(uint32_t level);

private:
    // Every entry counts as never handed out again; the lock is held.
    void RestartQueue();
    std::set<int32_t>& WaitingSet(uint32_t tries) { return tries < retryLevel_ ? below_ : from_; }

    mutable std::mutex mutex_;
    std::vector<DeliveryEntry> entries_;
    int32_t front_ = 0;        // entries at and after it were never handed out
    std::set<int32_t> below_;  // open, failed before, Tries < RetryLevel
    std::set<int32_t> from_;   // open, failed before, Tries >= RetryLevel
    uint32_t retryLevel_ = 1;
    std::atomic<uint32_t> maxTries_{10};
    std::atomic<int32_t> count_{0};
    std::atomic<int32_t> sent_{0};
    std::atomic<int32_t> failed_{0};
};

}  // namespace tarnwick
