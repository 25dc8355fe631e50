// The sending pool: delivers one message per delivery entry through the
// configured servers (each with its own number of worker threads) and/or
// straight to each recipient's mail exchangers, retrying failed entries.
// The owner fills each message in onBeforeSend and learns each outcome in
// onAfterSend.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "transport/attachments.h"
#include "transport/connection.h"
#include "transport/entry_opening.h"
#include "transport/sending_pool_lists.h"
#include "transport/main_thread.h"
#include "transport/message_format.h"
#include "transport/mx_cache.h"
#include "transport/result_codes.h"
#include "transport/send_limits.h"
#include "transport/smtp_session.h"
#include "transport/worker_pool.h"

namespace tarnwick {

class SendingPool;

// Thrown by an onBeforeSend handler whose message cannot be filled for a
// reason with a code of its own: the entry ends with that code at once, and
// preparationError() holds the text.
class PreparationFailure : public std::runtime_error {
public:
    PreparationFailure(ResultCode code, const std::string& text) : std::runtime_error(text), code_(code) {}
    ResultCode code() const { return code_; }

private:
    ResultCode code_;
};

// One worker thread of the pool with its own session.
class SmtpWorker : public PoolWorker {
public:
    // `quotaServer`: the record's place among the run's relays (SendLimits),
    // -1 for direct delivery; `tlsSessions`: the relay's kept TLS sessions.
    SmtpWorker(SendingPool& pool, const SmtpServerRecord& record, int quotaServer,
               std::shared_ptr<TlsSessionCache> tlsSessions);
    ~SmtpWorker() override;

    // The worker's session: the server's settings, its connection and the
    // message of the entry under way.
    SmtpSession& session() { return *session_; }
    const SmtpServerRecord& record() const { return record_; }
    SendingPool& pool() { return pool_; }
    bool direct() const { return record_.direct; }
    int quotaServer() const { return quotaServer_; }
    // The relay's identity among the run's (empty: direct).
    const std::string& relayKey() const { return relayKey_; }
    // The entry of the attempt under way (valid while hasEntry()).
    const DeliveryEntry& entry() const { return current_.entry; }
    bool hasEntry() const { return turn_ != Turn::Free; }
    // Why onBeforeSend failed for the entry under way (the text of what it
    // threw); read it in onAfterSend when isPreparationFailure(result).
    const std::string& preparationError() const { return current_.preparationError; }

    void abortWork() override;

private:
    // Where the worker stands with its entries.
    enum class Turn : uint8_t {
        Free,      // no entry under way
        Sending,   // an entry under way; nothing joins it
        JoinOpen,  // under way on a kept, pipelining session with room: the next entry may join it
        Joined,    // the next entry is handed out; its envelope left with this one's final "."
    };
    // What the report's trip to the main thread brought.
    enum class Next : uint8_t {
        NotAsked,  // no hand-out was asked for (stopped, or a handler threw)
        NoneLeft,  // asked, and nothing to take now
        Handed,    // an entry is under way again
    };
    // An entry handed out and whether the owner filled its message.
    struct HandedEntry {
        DeliveryEntry entry;
        bool prepared = true;
        std::string preparationError;
        ResultCode preparationCode = rcNotPrepared;  // the outcome when not prepared
    };

    void execute() override;
    ResultCode attempt();
    // Relay delivery over a kept session: RSET or a new session, then the
    // transaction; the session is dropped when it cannot carry another.
    ResultCode sendOnKeptSession();
    ResultCode deliverDirect();
    // The session settings of the record, before the owner fills the message.
    void resetSession();
    // Ends a kept session: QUIT, or just closed after an abort.
    void endKeptSession();
    // Reports the outcome and, in the same trip to the main thread, takes
    // the next entry. After a joined hand-out the entry taken then comes
    // next, and nothing more is taken.
    Next report(ResultCode code);
    // On a kept, pipelining session, right before a message's final ".":
    // hands out the next entry so that its envelope can leave with that "."
    // (the session's message fields become the next entry's); true when it
    // was handed out and filled.
    bool takeJoined();
    // The hand-out, on the main thread: the next entry becomes the one under
    // way (a free worker is then sending) and the owner fills its message;
    // false when none was taken.
    bool takeHere();
    // takeHere() in a trip to the main thread.
    bool takeNext();
    // An entry handed out to a worker that stops before its turn (a joined
    // one, or one handed out with the last report) goes back to the list
    // without a try: nothing of it reached a server.
    void giveBackUntried();

    SendingPool& pool_;
    SmtpServerRecord record_;
    std::unique_ptr<SmtpSession> session_;
    const int quotaServer_;  // -1: direct
    std::string relayKey_;
    Turn turn_ = Turn::Free;
    HandedEntry current_;
    HandedEntry joined_;  // while Joined: the next entry, waiting for the reply to current_'s "."
    std::vector<std::string> exchangers_;
    int32_t consecutiveFailures_ = 0;
    int32_t sentOnSession_ = 0;  // transactions on the kept session
    bool lastCompleted_ = true;  // the kept session's last transaction ended with 250
    bool failedAtOpen_ = false;  // the last attempt failed before any transaction began
};

class SendingPool : public WorkerSupervisor {
public:
    using SendEvent = std::function<void(SmtpWorker& worker, const DeliveryEntry& entry)>;

    // `mainThread` runs the synchronised events; null runs them on the
    // workers, one at a time.
    explicit SendingPool(MainThreadDispatcher* mainThread = nullptr);
    ~SendingPool() override;

    // rcOk, or rcBusy (not Idle), rcNoAddresses (no entries), rcNoServers
    // (no server records).
    [[nodiscard]] ResultCode start();
    // A stop that lets the messages in flight arrive: no entry is handed out
    // any more, a worker whose session is in a transaction finishes it
    // (bounded by the session's reply time-out) and reports its real
    // outcome, every other worker is cut short at once. The pool then
    // becomes Idle as after stop(); stop() meanwhile cuts everything short.
    void finishInFlightThenStop();

    SmtpServerList& serverList() { return servers_; }
    DeliveryList& addressList() { return addresses_; }
    int32_t activeWorkers() const { return active_.load(); }

    // Settings read by start() (set them while Idle).
    std::string sender;
    std::string bodyText;
    std::string subject;
    Charset charset = Charset::Unnamed;
    BodyFormat bodyFormat = BodyFormat::PlainText;
    AttachmentList attachments;
    DkimSettings dkim;  // the sender's DKIM signature, for relays and direct delivery alike
    bool synchronizeEvents = false;
    // Synchronised events run on a thread of the pool's own, one at a time,
    // instead of the main thread: for owners whose handlers are safe off it.
    bool eventsOnOwnThread = false;
    std::vector<std::string> dnsServers;  // read once at creation
    uint16_t directPort = 25;             // port of the mail exchangers; tests change it

    SendEvent onBeforeSend;
    // The entry's Finished says whether its outcome is final (no retry will
    // follow); the owner takes that answer instead of deciding again.
    SendEvent onAfterSend;
    // Fires right before the final "." of a message, from which moment the
    // server may deliver it; a handler that throws keeps the message from
    // being ended (the attempt then reports rcAborted).
    SendEvent onBeforeEndOfData;

    // Every handler of a run at once, for ScopedHandlers: those of the
    // limits and of the relay faults below come in the same call, so that
    // none is left over from another run or lost to a later install.
    struct Handlers {
        SendEvent beforeSend;
        SendEvent afterSend;
        SendEvent beforeEndOfData;
        std::function<void()> idle;
        // The recipient domain of an entry, for the pace: asked for once per
        // entry at its first hand-out (on the main thread when the events are
        // synchronised). Empty: no pace.
        std::function<std::string(int32_t index)> entryDomain;
        // A message sent through a server with a quota was counted in the
        // hour (since the epoch) its slot was taken in; runs where afterSend runs.
        std::function<void(const std::string& serverKey, int64_t hour)> serverSent;
        // Every server is at its limit until `untilMs` (since the epoch); 0:
        // a paused run sends again. Runs where the hand-out runs.
        std::function<void(int64_t untilMs)> quotaPause;
        // A relay was taken out of the run (by its faults, or by
        // takeOutRelay): its record, and the code and reply of the attempt
        // that decided it (rcOk when the owner took it out). Runs where
        // afterSend runs, before the afterSend of that attempt.
        std::function<void(const SmtpServerRecord& record, ResultCode code, const std::string& reply)> relayOut;
        // A send window by the recipient's clock: asked at every look at an
        // entry in the hand-out (keep it cheap); an entry whose window is
        // shut is passed over for the next one. Read by start(); null: no window.
        std::function<EntryOpening(int32_t index, int64_t nowMs)> entryOpening;
        // No entry may go before `untilMs` by its window (0: the run sends
        // again). Runs where the hand-out runs.
        std::function<void(int64_t untilMs)> windowPause;
        // With eventsOnOwnThread: after each batch of events, before any of
        // their workers goes on (the owner commits their writes here at
        // once); false: what they wrote is not kept, and a worker whose
        // outcome or end of data was among them stops.
        std::function<bool()> batchEnd;
    };
    // Replaces every handler.
    void installHandlers(Handlers handlers);

    // The limits, read by start(): the servers' quotas come with their
    // records; the pace needs the recipient domain of an entry
    // (Handlers::entryDomain).
    PaceSettings pace;
    std::shared_ptr<const PoolClock> clock;  // null: the system's
    // A relay's own faults are not its recipients': with this above 0, a
    // relay attempt that fails before its transaction (connection, greeting,
    // TLS, login; rcConnectError, rcBadReply, rcStartTlsError, rcSslError,
    // rcAuthError) costs its entry no try, and the relay is taken out of the
    // run at once on a refused login, or after this many such failures in a
    // row with no message delivered by it in between. 0: every failure counts
    // against its entry. Read by start().
    int32_t relayFaultLimit = 0;
    // Takes a relay out of the run (the owner found that it refuses us): its
    // workers take nothing more and its attempts cost their entries no try
    // from now on. Any thread.
    void takeOutRelay(const SmtpServerRecord& record);
    // Whether a relay was taken out of the run under way (or the last one).
    bool relayOut(const SmtpServerRecord& record) const;
    // What each server sent, by hour: the owner sets the kept counts
    // before start(); they stay from run to run.
    SendLimits& limits() { return limits_; }

private:
    friend class SmtpWorker;
    // Set only by installHandlers (Handlers says what each one is for).
    std::function<std::string(int32_t index)> entryDomain;
    std::function<void(const std::string& serverKey, int64_t hour)> onServerSent;
    std::function<void(int64_t untilMs)> onQuotaPause;
    std::function<void(const SmtpServerRecord& record, ResultCode code, const std::string& reply)> onRelayOut;
    std::function<EntryOpening(int32_t index, int64_t nowMs)> entryOpening;
    std::function<void(int64_t untilMs)> onWindowPause;

    bool runIsOver() override { return active_.load() == 0; }
    bool eventBatchKept() override;
    bool eventsSynchronised() const override { return runSynchronise_; }
    // Takes the worker's next entry into `into` (under the limits); false
    // when none is open for it now.
    bool takeEntry(SmtpWorker& worker, DeliveryEntry& into);
    // Gives back the slots reserved for the entry's hand-out.
    void releaseLimits(const DeliveryEntry& entry, bool sent, bool rateLimited);
    void notePause(int64_t now);
    struct Reservation;
    // The hand-out under a send window (and the pace, when one holds).
    bool takeInWindow(DeliveryList::TakeKind kind, DeliveryEntry& into, int64_t now, Reservation& reservation);
    bool beforeEndOfData(SmtpWorker& worker);

    SmtpServerList servers_;
    DeliveryList addresses_;
    std::atomic<int32_t> active_{0};
    std::atomic<bool> finishingInFlight_{false};
    int32_t runningRelay_ = 0;   // under lock_
    int32_t runningDirect_ = 0;  // under lock_
    // Copies taken by start(), read by the workers during the run.
    AttachmentList runAttachments_;
    std::vector<std::string> runBody_;
    std::string runSubject_;
    Charset runCharset_ = Charset::Unnamed;
    BodyFormat runBodyFormat_ = BodyFormat::PlainText;
    bool runSynchronise_ = false;
    bool runHasEndOfDataEvent_ = false;
    uint16_t runDirectPort_ = 25;
    std::vector<std::string> runDNSServers_;
    MxCache mxCache_;  // the run's answers, shared by the direct workers
    // The TLS sessions of each relay ("address:port"), kept from run to run.
    std::map<std::string, std::shared_ptr<TlsSessionCache>> tlsSessions_;

    // The run's relays by identity: faults in a row, and whether taken out.
    struct RelayFaults {
        int32_t inARow = 0;
        bool out = false;
    };
    // Counts a relay attempt's outcome; true when it takes the relay out now.
    bool countRelayAttempt(const std::string& key, ResultCode code, bool atOpen, bool& serverFault);
    void terminateRelayWorkers(const std::string& key);
    // relayOut() by a worker's key, made once when the worker was made.
    bool relayKeyOut(const std::string& key) const;
    int32_t runRelayFaultLimit_ = 0;
    mutable std::mutex relayFaultsLock_;  // never held with another lock
    std::map<std::string, RelayFaults> relayFaults_;

    std::function<bool()> onEventBatchEnd_;  // on the event thread only
    bool batchLost_ = false;                 // the same

    SendLimits limits_;
    std::shared_ptr<const PoolClock> runClock_;
    std::atomic<bool> limitsOn_{false};  // a quota or a pace in this run: the hand-out reserves
    int32_t runWorkers_ = 0;
    std::atomic<int64_t> pausedUntil_{0};
    bool runWindow_ = false;  // entryOpening was set at start()
    std::atomic<int64_t> windowPausedUntil_{0};
    WaitingGroups waitingGroups_;
    struct Reservation {
        int server = -1;
        int64_t at = 0;
        int32_t domain = -1;
    };
    std::mutex reservationsLock_;  // never held with another lock
    std::unordered_map<int32_t, Reservation> reservations_;  // by entry index
};

}  // namespace tarnwick
