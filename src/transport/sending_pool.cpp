#include "transport/sending_pool.h"

#include <algorithm>
#include <exception>

#include "transport/address_helpers.h"
#include "transport/dns.h"
#include "transport/result_codes.h"

namespace tarnwick {

namespace {

constexpr int kIdlePauseMs = 250;
// Entries a paced hand-out looks at before its worker waits a while.
constexpr int32_t kMaxPacedLooks = 4096;

// The pool's body text as message lines (CR LF, lone CR or lone LF end a line).
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// A failed transaction leaves the session usable only when the server
// answered it with a reply of its own other than 421 (closing), and the
// message stream was not cut short.
bool sessionStillUsable(const SmtpSession& msg, ResultCode code) {
    if (!msg.isConnected()) return false;
    if (code == rcOk) return true;
    if (code == rcDataError || code == rcAborted || code == rcUnknown) return false;
    const int reply = msg.replyCode();
    return reply >= 200 && reply < 600 && reply != 421;
}

// The faults of a relay itself: the reply to the envelope is never reached.
bool isRelayFault(ResultCode code) {
    return code == rcConnectError || code == rcBadReply || code == rcStartTlsError || code == rcSslError ||
           code == rcAuthError || code == rcPlainPassword;
}

// One relay of a run: the same host, port and login are one server.
std::string relayIdentity(const SmtpServerRecord& record) { return serverQuotaKey(record); }

}  // namespace

// --- SmtpWorker -------------------------------------------------------

SmtpWorker::SmtpWorker(SendingPool& pool, const SmtpServerRecord& record, int quotaServer,
                       std::shared_ptr<TlsSessionCache> tlsSessions)
    : pool_(pool), record_(record), session_(std::make_unique<SmtpSession>()), quotaServer_(quotaServer) {
    if (!record_.direct) relayKey_ = relayIdentity(record_);
    session_->dkim = pool_.dkim;
    session_->tlsSessions = std::move(tlsSessions);
    session_->beforeEndOfData = [this] { return pool_.beforeEndOfData(*this); };
    session_->takeNextMessage = [this] { return takeJoined(); };
}

SmtpWorker::~SmtpWorker() { join(); }

void SmtpWorker::abortWork() { session_->abort(); }

ResultCode SmtpWorker::attempt() {
    failedAtOpen_ = false;
    if (terminated()) return rcAborted;
    const ResultCode open = session_->open();
    if (open != rcOk) {
        failedAtOpen_ = true;
        return open;
    }
    if (terminated()) return rcAborted;
    return session_->send();
}

void SmtpWorker::resetSession() {
    SmtpSession& msg = *session_;
    msg.useServer(record_);
    msg.opportunisticTls = false;
    // A connection per message ends with it; a kept one decides per message.
    msg.quitWithLastMessage = record_.direct || record_.messagesPerConnection <= 1;
    msg.from = record_.sender;
    // Every message field goes back to the run's start: nothing of the
    // previous contact's message may reach the next one, whatever the owner
    // fills or fails to fill.
    msg.recipients.clear();
    msg.subject = pool_.runSubject_;
    msg.body = pool_.runBody_;
    msg.bodyFormat = pool_.runBodyFormat_;
    msg.charset = pool_.runCharset_;
    msg.textAlternative = true;
    msg.attachments = pool_.runAttachments_;
    msg.inlineImages.clear();
    msg.imagesTaken = false;
    msg.boundary.clear();
    msg.headers.clear();
    msg.messageId.clear();
}

SmtpWorker::Next SmtpWorker::report(ResultCode code) {
    DeliveryEntry& entry = current_.entry;
    bool serverFault = false;
    const bool relayTakenOut = !record_.direct && code != rcNotPrepared &&
                               pool_.countRelayAttempt(relayKey_, code, failedAtOpen_, serverFault);
    failedAtOpen_ = false;
    entry.serverFault = serverFault;
    if (code == rcOk) {
        entry.sent = true;
        entry.result = rcOk;
        consecutiveFailures_ = 0;
    } else if (serverFault) {
        // The relay's fault: the entry keeps its tries and waits for another server.
        entry.result = code;
    } else {
        // A refusal of the address itself will not change on a retry.
        if ((code == rcNoSuchUser || code == rcRecipientError) &&
            isAddressRefusal(session_->replyCode(), session_->replyText))
            entry.finished = true;
        ++entry.tries;
        entry.result = code;
        // A message that could not be filled says nothing about the server.
        if (!record_.direct && !isPreparationFailure(code)) ++consecutiveFailures_;
    }
    entry.busy = false;
    bool askedNext = false;
    bool took = false;
    const bool joined = turn_ == Turn::Joined;
    // A message that never reached a server (not prepared, or stopped before
    // it was sent) leaves the previous message's reply in the session.
    const bool rateLimited = code != rcOk && !isPreparationFailure(code) && code != rcAborted &&
                             isRateLimitReply(session_->replyCode(), session_->replyText);
    if (relayTakenOut) pool_.terminateRelayWorkers(relayKey_);
    const bool kept = pool_.runEvent(pool_.runSynchronise_, [this, &askedNext, &took, joined, rateLimited, relayTakenOut, code] {
        pool_.releaseLimits(current_.entry, current_.entry.sent, rateLimited);
        pool_.addresses_.storeResult(current_.entry);
        if (relayTakenOut && pool_.onRelayOut)
            pool_.onRelayOut(record_, code, session_->replyText);
        // The bookkeeping comes before the owner's handler, so that a handler
        // that throws cannot skip it.
        const int32_t limit = pool_.servers_.failureLimit.load();
        if (limit > 0 && consecutiveFailures_ >= limit) terminate();
        if (pool_.onAfterSend) pool_.onAfterSend(*this, current_.entry);
        // The next hand-out rides on the same trip.
        if (joined) return;
        turn_ = Turn::Free;
        if (terminated() || pool_.state() != SendingPool::Running) return;
        askedNext = true;
        resetSession();
        took = takeHere();
    });
    // An outcome that was not kept: the worker stops here, and what it was
    // handed goes back untried (see execute()).
    if (!kept) terminate();
    if (joined) {
        current_ = std::move(joined_);
        turn_ = Turn::Sending;
        return Next::Handed;
    }
    // A handler that threw before the hand-out leaves no entry; one that threw
    // in onBeforeSend leaves an entry that is not prepared, never sent.
    if (!askedNext) {
        turn_ = Turn::Free;
        return Next::NotAsked;
    }
    return took ? Next::Handed : Next::NoneLeft;
}

bool SmtpWorker::takeHere() {
    HandedEntry next;
    if (!pool_.takeEntry(*this, next.entry)) return false;
    current_ = std::move(next);
    if (turn_ == Turn::Free) turn_ = Turn::Sending;
    SmtpSession& msg = *session_;
    msg.recipients.clear();
    // A joined hand-out keeps the fields of the message being ended:
    // its Message-ID must not pass on.
    msg.messageId.clear();
    if (!pool_.onBeforeSend) return true;
    try {
        pool_.onBeforeSend(*this, current_.entry);
    } catch (const PreparationFailure& error) {
        current_.prepared = false;
        current_.preparationError = error.what();
        current_.preparationCode = error.code();
    } catch (const std::exception& error) {
        current_.prepared = false;
        current_.preparationError = error.what();
    } catch (...) {
        current_.prepared = false;
    }
    return true;
}

bool SmtpWorker::takeNext() {
    bool took = false;
    pool_.runEvent(pool_.runSynchronise_, [this, &took] { took = takeHere(); });
    return took;
}

bool SmtpWorker::takeJoined() {
    if (turn_ != Turn::JoinOpen || terminated() || pool_.state() != SendingPool::Running) return false;
    // Until its reply the entry under way stays the one the owner hears of.
    HandedEntry current = std::move(current_);
    resetSession();
    const bool took = takeNext();
    if (took) {
        joined_ = std::move(current_);
        turn_ = Turn::Joined;
    }
    current_ = std::move(current);
    // An owner that stopped the worker while filling the next message gets
    // no envelope of it on the wire.
    return took && joined_.prepared && !terminated();
}

void SmtpWorker::giveBackUntried() {
    DeliveryEntry& entry = current_.entry;
    entry.busy = false;
    entry.result = rcAborted;
    // Its relay left the run: nothing of this is the entry's.
    entry.serverFault = !record_.direct && pool_.relayKeyOut(relayKey_);
    pool_.runEvent(pool_.runSynchronise_, [this] {
        pool_.releaseLimits(current_.entry, false, false);
        pool_.addresses_.storeResult(current_.entry);
        if (pool_.onAfterSend) pool_.onAfterSend(*this, current_.entry);
    });
    turn_ = Turn::Free;
}

void SmtpWorker::endKeptSession() {
    sentOnSession_ = 0;
    SmtpSession& msg = *session_;
    if (!msg.isConnected()) return;
    // A stop waits for no QUIT reply; a session inside a joined envelope would
    // take QUIT for message data.
    if (msg.aborted.load() || pool_.finishingInFlight_.load() || msg.envelopeInFlight())
        msg.disconnect();
    else
        msg.close();
}

ResultCode SmtpWorker::sendOnKeptSession() {
    SmtpSession& msg = *session_;
    if (terminated()) return rcAborted;
    // A completed transaction leaves the server ready for the next MAIL FROM,
    // so RSET (a round trip per message) follows only one that did not
    // complete, such as a refused recipient's.
    // After a joined envelope the last transaction ended with its "." reply,
    // whatever that was.
    if (msg.isConnected() && sentOnSession_ > 0 && !lastCompleted_ && !msg.envelopeInFlight() &&
        msg.resetTransaction() != rcOk) {
        msg.disconnect();
    }
    const bool reused = msg.isConnected() && sentOnSession_ > 0;
    failedAtOpen_ = false;
    if (!msg.isConnected()) {
        sentOnSession_ = 0;
        const ResultCode open = msg.open();
        if (open != rcOk) {
            failedAtOpen_ = true;
            return open;
        }
        if (terminated()) return rcAborted;
    }
    // The next entry may join this one while the session has room for it.
    if (sentOnSession_ + 2 <= record_.messagesPerConnection) turn_ = Turn::JoinOpen;
    msg.quitWithLastMessage = sentOnSession_ + 1 >= record_.messagesPerConnection;
    ResultCode code = msg.send();
    if (turn_ == Turn::JoinOpen) turn_ = Turn::Sending;
    // A server that ended the kept session while we were away (421 to MAIL
    // FROM, or the connection gone) has taken nothing of this entry: it goes
    // out on a new session and the attempt costs it nothing.
    if (reused && code == rcSenderError && (msg.replyCode() == 421 || msg.replyCode() == 0)) {
        msg.disconnect();
        sentOnSession_ = 0;
        msg.quitWithLastMessage = record_.messagesPerConnection <= 1;
        code = attempt();
    }
    ++sentOnSession_;
    lastCompleted_ = code == rcOk;
    if (!sessionStillUsable(msg, code)) {
        msg.disconnect();
        sentOnSession_ = 0;
    }
    return code;
}

ResultCode SmtpWorker::deliverDirect() {
    SmtpSession& msg = *session_;
    // Every exchanger of the first recipient's domain by preference (the
    // domain's own addresses without MX records), until one takes the
    // message; none at all (no such domain, a null MX) is the code at once.
    exchangers_.clear();
    std::string domain;
    if (!msg.recipients.empty()) {
        const std::string address = extractEnvelopeAddress(msg.recipients.front());
        const size_t at = address.find('@');
        if (at != std::string::npos) domain = address.substr(at + 1);
    }
    // No DNS answer (time-out, server failure, no server) says nothing about
    // the domain: the attempt failed to reach it, like an unreachable host.
    if (!domain.empty() && !pool_.mxCache_.lookup(domain, pool_.runDNSServers_, exchangers_))
        return rcConnectError;
    if (exchangers_.empty()) return rcNoMX;
    ResultCode code = rcNoMX;
    for (const std::string& host : exchangers_) {
        msg.host = host;
        msg.port = pool_.runDirectPort_;
        msg.opportunisticTls = true;
        code = attempt();
        // Encryption between mail servers is a courtesy: an exchanger whose
        // STARTTLS fails gets the message once more in clear.
        if (code == rcStartTlsError && !terminated()) {
            msg.opportunisticTls = false;
            code = attempt();
        }
        if (code == rcOk) break;
    }
    return code;
}

void SmtpWorker::execute() {
    SmtpSession& msg = *session_;
    const int32_t perSession = record_.direct ? 1 : record_.messagesPerConnection;
    Next next = Next::NotAsked;  // what came with the last report
    while (!terminated()) {
        if (next != Next::Handed) {
            if (pool_.state() != SendingPool::Running) {
                endKeptSession();
                pause(kIdlePauseMs);
                continue;
            }
            resetSession();
            turn_ = Turn::Free;
            if (!takeNext()) {
                endKeptSession();
                if (!terminated()) pause(kIdlePauseMs);
                continue;
            }
        }

        if (!current_.prepared) {
            // Its message was never filled: the entry gets its final outcome
            // without a word to any server.
            current_.entry.finished = true;
            next = report(current_.preparationCode);
        } else if (record_.direct) {
            next = report(deliverDirect());
            if (!exchangers_.empty()) {
                if (pool_.finishingInFlight_.load()) msg.disconnect();
                else msg.close();
            }
        } else if (perSession > 1) {
            next = report(sendOnKeptSession());
            if (sentOnSession_ >= perSession) endKeptSession();
        } else {
            next = report(attempt());
            if (pool_.finishingInFlight_.load()) msg.disconnect();
            else msg.close();
        }
        // Asked with the report and nothing to take: wait as after any empty hand-out.
        if (next == Next::NoneLeft && !terminated()) {
            endKeptSession();
            pause(kIdlePauseMs);
        }
    }
    // An entry handed out with the last report to a worker stopped since
    // (a stop, or its relay taken out by another worker) was never tried.
    if (next == Next::Handed) giveBackUntried();
    endKeptSession();
}

// --- SendingPool -------------------------------------------------------------

SendingPool::SendingPool(MainThreadDispatcher* mainThread) : WorkerSupervisor(mainThread) {
    NetworkParams params;
    if (getDNSServers(params) == 0) dnsServers = params.dnsServers;
    startSupervisor();
}

SendingPool::~SendingPool() { endSupervisor(); }

ResultCode SendingPool::start() {
    ResultCode result = rcOk;
    if (state() != Idle) result = rcBusy;
    if (addresses_.count() == 0) result = rcNoAddresses;
    if (servers_.count() == 0) result = rcNoServers;
    if (result != rcOk) return result;

    std::lock_guard<std::mutex> guard(lock_);
    if (state() != Idle) return rcBusy;
    // A list used before keeps its outcomes: a second start serves only the
    // entries still open, so nothing is sent twice and the run ends.
    addresses_.reopenUnfinished();
    runAttachments_ = attachments;
    runBody_ = splitLines(bodyText);
    runSubject_ = subject;
    runCharset_ = charset;
    runBodyFormat_ = bodyFormat;
    runSynchronise_ = synchronizeEvents;
    useEventThread(eventsOnOwnThread);
    runDirectPort_ = directPort;
    runDNSServers_ = dnsServers;
    mxCache_.clear();
    finishingInFlight_.store(false);
    runRelayFaultLimit_ = relayFaultLimit;
    {
        std::lock_guard<std::mutex> faults(relayFaultsLock_);
        relayFaults_.clear();
    }
    runHasEndOfDataEvent_ = static_cast<bool>(onBeforeEndOfData);

    std::vector<std::unique_ptr<PoolWorker>> workers;
    runningRelay_ = 0;
    runningDirect_ = 0;
    const int records = servers_.count();
    std::vector<SmtpServerRecord> runRecords;
    for (int i = 0; i < records; ++i) {
        SmtpServerRecord record;
        if (servers_.get(i, record) && record.threads > 0) runRecords.push_back(record);
    }
    // The limits of the run: a relay's place among the relays is its quota's.
    std::vector<const SmtpServer*> relays;
    bool everyServerLimited = true;
    for (const SmtpServerRecord& record : runRecords) {
        if (!record.direct) relays.push_back(&record);
        everyServerLimited = everyServerLimited && !record.direct && (record.maxPerHour > 0 || record.maxPerDay > 0);
    }
    limits_.beginRun(relays, pace, entryDomain ? addresses_.count() : 0);
    limits_.setEveryServerLimited(everyServerLimited);
    limitsOn_.store(limits_.quotasActive() || limits_.paceActive());
    runClock_ = clock ? clock : std::make_shared<SystemPoolClock>();
    pausedUntil_.store(0);
    runWindow_ = static_cast<bool>(entryOpening);
    windowPausedUntil_.store(0);
    waitingGroups_.clear();
    {
        std::lock_guard<std::mutex> held(reservationsLock_);
        reservations_.clear();
    }
    int relayIndex = 0;
    for (SmtpServerRecord& record : runRecords) {
        if (record.sender.empty()) record.sender = sender;
        const int quotaServer = record.direct ? -1 : relayIndex++;
        // A relay's threads share its kept TLS sessions.
        std::shared_ptr<TlsSessionCache> cache;
        if (!record.direct) {
            std::shared_ptr<TlsSessionCache>& kept = tlsSessions_[record.address + ":" + std::to_string(record.port)];
            if (!kept) kept = std::make_shared<TlsSessionCache>();
            cache = kept;
        }
        for (int32_t t = 0; t < record.threads; ++t) {
            workers.push_back(std::make_unique<SmtpWorker>(*this, record, quotaServer, cache));
            ++(record.direct ? runningDirect_ : runningRelay_);
        }
    }
    active_.store(static_cast<int32_t>(workers.size()));
    runWorkers_ = static_cast<int32_t>(workers.size());
    launchWorkers(std::move(workers), [this](PoolWorker& w) {
        auto& worker = static_cast<SmtpWorker&>(w);
        std::lock_guard<std::mutex> endGuard(lock_);
        --(worker.direct() ? runningDirect_ : runningRelay_);
        active_.fetch_sub(1);
    });
    return rcOk;
}

void SendingPool::finishInFlightThenStop() {
    std::lock_guard<std::mutex> guard(lock_);
    if (state() != Running) return;
    finishingInFlight_.store(true);
    // A terminated worker takes no further entry; its session decides whether
    // the attempt under way is let through or cut short.
    for (auto& w : workers_) {
        auto& worker = static_cast<SmtpWorker&>(*w);
        worker.terminate();
        if (!worker.session().finishTransactionThenStop()) worker.abortWork();
    }
}

void SendingPool::installHandlers(Handlers handlers) {
    // Never while the event thread runs one of them.
    serialised([this, &handlers] {
        // The batch this runs in ends with the handlers it began with: the
        // old owner's writes are committed before theirs go.
        if (onEventBatchEnd_ && !onEventBatchEnd_()) batchLost_ = true;
        onEventBatchEnd_ = std::move(handlers.batchEnd);
        onBeforeSend = std::move(handlers.beforeSend);
        onAfterSend = std::move(handlers.afterSend);
        onBeforeEndOfData = std::move(handlers.beforeEndOfData);
        entryDomain = std::move(handlers.entryDomain);
        onServerSent = std::move(handlers.serverSent);
        onQuotaPause = std::move(handlers.quotaPause);
        onRelayOut = std::move(handlers.relayOut);
        entryOpening = std::move(handlers.entryOpening);
        onWindowPause = std::move(handlers.windowPause);
    });
    setIdleHandler(std::move(handlers.idle));
}

bool SendingPool::eventBatchKept() {
    bool kept = !batchLost_;
    batchLost_ = false;
    if (onEventBatchEnd_ && !onEventBatchEnd_()) kept = false;
    return kept;
}

bool SendingPool::beforeEndOfData(SmtpWorker& worker) {
    // No trip to the main thread for a run that nobody listens to.
    if (!runHasEndOfDataEvent_) return true;
    bool ended = false;
    // What the handler wrote must be kept before the "." may go.
    const bool kept = runEvent(runSynchronise_, [this, &worker, &ended] {
        if (onBeforeEndOfData) onBeforeEndOfData(worker, worker.entry());
        ended = true;
    });
    // The owner cannot keep what it writes: this worker goes no further.
    if (!kept) worker.terminate();
    return ended && kept;
}

bool SendingPool::takeEntry(SmtpWorker& worker, DeliveryEntry& into) {
    // A stopping pool starts nothing new: only attempts already under way
    // are reported as aborted.
    if (worker.terminated() || state() != Running) return false;
    if (!worker.direct() && relayKeyOut(worker.relayKey())) {
        worker.terminate();
        return false;
    }
    int32_t relay = 0, direct = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        relay = runningRelay_;
        direct = runningDirect_;
    }
    DeliveryList::TakeKind kind = DeliveryList::TakeKind::Any;
    if (relay > 0 && direct > 0)
        kind = worker.direct() ? DeliveryList::TakeKind::BelowRetryLevel
                               : DeliveryList::TakeKind::FromRetryLevel;
    bool took = false;
    if (!limitsOn_ && !runWindow_) {
        took = addresses_.takeNext(kind, into);
    } else {
        const int64_t now = runClock_->nowMs();
        Reservation reservation;
        reservation.at = now;
        if (worker.quotaServer() >= 0 && limits_.quotasActive()) {
            if (!limits_.reserveServer(worker.quotaServer(), now)) {
                notePause(now);
                return false;
            }
            reservation.server = worker.quotaServer();
        }
        if (runWindow_) {
            took = takeInWindow(kind, into, now, reservation);
        } else if (limits_.paceActive()) {
            // Another domain's entry while this one is at its pace; the slot
            // is reserved with the choice.
            took = addresses_.takeNextWhere(
                kind, into,
                [this, now, &reservation](int32_t index) {
                    const int32_t domain = limits_.domainOf(index, entryDomain);
                    // Left, the entry waits with its domain's others.
                    if (!limits_.reserveDomain(domain, now)) return DeliveryList::Look{false, domain};
                    reservation.domain = domain;
                    return DeliveryList::Look{true, domain};
                },
                kMaxPacedLooks);
        } else {
            took = addresses_.takeNext(kind, into);
        }
        // A window alone reserves nothing to give back.
        if (took && (reservation.server >= 0 || reservation.domain >= 0)) {
            std::lock_guard<std::mutex> held(reservationsLock_);
            reservations_[into.index] = reservation;
        } else if (!took && reservation.server >= 0) {
            limits_.releaseServer(reservation.server, false, now);
        }
        if (took && pausedUntil_.exchange(0) != 0 && onQuotaPause) onQuotaPause(0);
    }
    if (took) return true;
    if (addresses_.finishedCount() == addresses_.count()) worker.terminate();
    return false;
}

bool SendingPool::countRelayAttempt(const std::string& key, ResultCode code, bool atOpen, bool& serverFault) {
    std::lock_guard<std::mutex> guard(relayFaultsLock_);
    RelayFaults& faults = relayFaults_[key];
    serverFault = false;
    if (code == rcOk) {
        faults.inARow = 0;
        return false;
    }
    if (faults.out) {
        // Cut short or refused after the relay was taken out: not the entry's.
        serverFault = true;
        return false;
    }
    if (runRelayFaultLimit_ <= 0) return false;
    if (!atOpen || !isRelayFault(code)) {
        // The relay answered up to the transaction: it is there.
        faults.inARow = 0;
        return false;
    }
    serverFault = true;
    // A refused login (or a password we will not send in clear) is refused
    // for every message alike.
    if (code == rcAuthError || code == rcPlainPassword || ++faults.inARow >= runRelayFaultLimit_) {
        faults.out = true;
        return true;
    }
    return false;
}

void SendingPool::terminateRelayWorkers(const std::string& key) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& w : workers_) {
        auto& worker = static_cast<SmtpWorker&>(*w);
        if (worker.relayKey() == key) worker.terminate();
    }
}

void SendingPool::takeOutRelay(const SmtpServerRecord& record) {
    const std::string key = relayIdentity(record);
    {
        std::lock_guard<std::mutex> guard(relayFaultsLock_);
        relayFaults_[key].out = true;
    }
    terminateRelayWorkers(key);
}

bool SendingPool::relayOut(const SmtpServerRecord& record) const { return relayKeyOut(relayIdentity(record)); }

bool SendingPool::relayKeyOut(const std::string& key) const {
    std::lock_guard<std::mutex> guard(relayFaultsLock_);
    const auto found = relayFaults_.find(key);
    return found != relayFaults_.end() && found->second.out;
}

void SendingPool::releaseLimits(const DeliveryEntry& entry, bool sent, bool rateLimited) {
    Reservation reservation;
    if (limitsOn_.load()) {
        std::lock_guard<std::mutex> held(reservationsLock_);
        const auto found = reservations_.find(entry.index);
        if (found != reservations_.end()) {
            reservation = found->second;
            reservations_.erase(found);
        }
    }
    if (reservation.server >= 0) {
        limits_.releaseServer(reservation.server, sent, reservation.at);
        // Counted under the key of the relay the slot was taken from.
        if (sent && onServerSent) onServerSent(limits_.relayKey(reservation.server), reservation.at / SendLimits::kHourMs);
    }
    if (reservation.domain >= 0) {
        limits_.releaseDomain(reservation.domain, rateLimited, runClock_->nowMs());
    } else if (rateLimited && entryDomain) {
        // A domain without a pace that says we go too fast gets one now.
        limits_.slowDown(entryDomain(entry.index), runClock_->nowMs(), runWorkers_);
        limitsOn_.store(limits_.quotasActive() || limits_.paceActive());
    }
}

bool SendingPool::takeInWindow(DeliveryList::TakeKind kind, DeliveryEntry& into, int64_t now,
                               Reservation& reservation) {
    // As the paced hand-out, with the recipient's window asked first: a
    // shut entry waits with the others of its zone (and domain).
    int64_t firstOpening = 0;
    bool paced = false;
    int32_t looks = 0;
    const bool pace = limits_.paceActive();
    const bool took = addresses_.takeNextWhere(
        kind, into,
        [&](int32_t index) {
            ++looks;
            const EntryOpening opening = entryOpening(index, now);
            const int32_t domain = pace ? limits_.domainOf(index, entryDomain) : -1;
            const int32_t group = waitingGroups_.of(opening.zone, domain);
            if (opening.atMs > now) {
                firstOpening = firstOpening == 0 ? opening.atMs : std::min(firstOpening, opening.atMs);
                return DeliveryList::Look{false, group};
            }
            if (pace && !limits_.reserveDomain(domain, now)) {
                paced = true;
                return DeliveryList::Look{false, group};
            }
            reservation.domain = pace ? domain : -1;
            return DeliveryList::Look{true, group};
        },
        kMaxPacedLooks);
    if (took) {
        if (windowPausedUntil_.exchange(0) != 0 && onWindowPause) onWindowPause(0);
        return true;
    }
    // Only when every open entry was looked at and each waits for its window.
    if (firstOpening != 0 && !paced && looks < kMaxPacedLooks &&
        windowPausedUntil_.exchange(firstOpening) != firstOpening && onWindowPause)
        onWindowPause(firstOpening);
    return false;
}

void SendingPool::notePause(int64_t now) {
    const int64_t until = limits_.allFullUntil(now);
    if (until == 0) return;
    if (pausedUntil_.exchange(until) != until && onQuotaPause) onQuotaPause(until);
}

}  // namespace tarnwick
