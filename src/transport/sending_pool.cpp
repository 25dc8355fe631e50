#include "transport/sending_pool.h"

#include <algorithm>

#include "transport/address_helpers.h"
#include "transport/dns.h"
#include "transport/result_codes.h"

namespace tarnwick {

namespace {

constexpr int kIdlePauseMs = 250;

// The pool's body text as message lines (CR LF, lone CR or lone LF end a line).
std::vector<std::string> SplitLines(const std::string& text) {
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
bool SessionStillUsable(const SmtpSession& msg, int code) {
    if (!msg.IsConnected()) return false;
    if (code == rcOk) return true;
    if (code == rcDataError || code == rcAborted || code == rcUnknown) return false;
    const int reply = msg.ReplyCode();
    return reply >= 200 && reply < 600 && reply != 421;
}

}  // namespace

// --- SmtpWorker -------------------------------------------------------

SmtpWorker::SmtpWorker(SendingPool& pool, const SmtpServerRecord& record)
    : pool_(pool), record_(record), message_(std::make_unique<SmtpSession>()) {}

SmtpWorker::~SmtpWorker() { Join(); }

void SmtpWorker::AbortWork() { message_->Abort(); }

int SmtpWorker::Attempt() {
    if (Terminated()) return rcAborted;
    const int open = message_->Open();
    if (open != 0) return open;
    if (Terminated()) return rcAborted;
    return message_->Send();
}

void SmtpWorker::resetMessage() {
    SmtpSession& msg = *message_;
    msg.Host = record_.Address;
    msg.Port = record_.Port;
    msg.Login = record_.Login;
    msg.Password = record_.Password;
    msg.UseStartTLS = record_.UseTLS;
    msg.UseSSL = record_.UseSSL;
    msg.POP3AuthBeforeSMTP = record_.POP3AuthBeforeSMTP;
    msg.From = record_.Sender;
    msg.Attachments = pool_.runAttachments_;
    msg.Headers.clear();
}

bool SmtpWorker::Report(int code) {
    if (code == 0) {
        entry_.Sent = true;
        entry_.Result = 0;
        consecutiveFailures_ = 0;
    } else {
        ++entry_.Tries;
        entry_.Result = code;
        if (!record_.Direct) ++consecutiveFailures_;
    }
    entry_.Busy = false;
    bool askedNext = false;
    pool_.RunEvent(pool_.runSynchronise_, [this, &askedNext] {
        pool_.addresses_.StoreResult(entry_);
        // The bookkeeping comes before the owner's handler, so that a handler
        // that throws cannot skip it.
        const int32_t limit = pool_.servers_.FailureLimit.load();
        if (limit > 0 && consecutiveFailures_ >= limit) Terminate();
        if (pool_.OnAfterSend) pool_.OnAfterSend(*this, entry_);
        // The next hand-out rides on the same trip.
        hasEntry_ = false;
        if (Terminated() || pool_.State() != SendingPool::Running) return;
        askedNext = true;
        resetMessage();
        pool_.TakeEntry(*this);
    });
    // A handler that threw before the hand-out leaves no entry; one that threw
    // in OnBeforeSend leaves the entry it was given, which is then sent.
    if (!askedNext) hasEntry_ = false;
    askedWithReport_ = askedNext;
    return hasEntry_;
}

void SmtpWorker::endKeptSession() {
    sentOnSession_ = 0;
    SmtpSession& msg = *message_;
    if (!msg.IsConnected()) return;
    if (msg.Aborted.load())
        msg.disconnect();
    else
        msg.Close();
}

int SmtpWorker::sendOnKeptSession() {
    SmtpSession& msg = *message_;
    if (Terminated()) return rcAborted;
    // A completed transaction leaves the server ready for the next MAIL FROM,
    // so RSET (a round trip per message) follows only one that did not
    // complete, such as a refused recipient's.
    if (msg.IsConnected() && sentOnSession_ > 0 && !lastCompleted_ && msg.resetTransaction() != rcOk) {
        msg.disconnect();
    }
    const bool reused = msg.IsConnected() && sentOnSession_ > 0;
    if (!msg.IsConnected()) {
        sentOnSession_ = 0;
        const int open = msg.Open();
        if (open != 0) return open;
        if (Terminated()) return rcAborted;
    }
    int code = msg.Send();
    // A server that ended the kept session while we were away (421 to MAIL
    // FROM, or the connection gone) has taken nothing of this entry: it goes
    // out on a new session and the attempt costs it nothing.
    if (reused && code == rcSenderError && (msg.ReplyCode() == 421 || msg.ReplyCode() == 0)) {
        msg.disconnect();
        sentOnSession_ = 0;
        code = Attempt();
    }
    ++sentOnSession_;
    lastCompleted_ = code == rcOk;
    if (!SessionStillUsable(msg, code)) {
        msg.disconnect();
        sentOnSession_ = 0;
    }
    return code;
}

int SmtpWorker::deliverDirect() {
    SmtpSession& msg = *message_;
    // Every exchanger of the first recipient's domain in the order the DNS
    // server gave them, until one takes the message.
    exchangers_.clear();
    std::string domain;
    if (!msg.Recipients.empty()) {
        const std::string address = ExtractEnvelopeAddress(msg.Recipients.front());
        const size_t at = address.find('@');
        if (at != std::string::npos) domain = address.substr(at + 1);
    }
    if (!domain.empty()) pool_.mxCache_.lookup(domain, pool_.runDNSServers_, exchangers_);
    if (exchangers_.empty()) return rcNoMX;
    int code = rcNoMX;
    for (const std::string& host : exchangers_) {
        msg.Host = host;
        msg.Port = pool_.runDirectPort_;
        code = Attempt();
        if (code == 0) break;
    }
    return code;
}

void SmtpWorker::Execute() {
    SmtpSession& msg = *message_;
    const int32_t perSession = record_.Direct ? 1 : record_.messagesPerConnection;
    bool handed = false;  // the next entry came with the last report
    while (!Terminated()) {
        if (!handed) {
            if (pool_.State() != SendingPool::Running) {
                endKeptSession();
                Pause(kIdlePauseMs);
                continue;
            }
            resetMessage();
            hasEntry_ = false;
            pool_.RunEvent(pool_.runSynchronise_, [this] { pool_.TakeEntry(*this); });
            if (!hasEntry_) {
                endKeptSession();
                if (!Terminated()) Pause(kIdlePauseMs);
                continue;
            }
        }

        if (record_.Direct) {
            const int code = deliverDirect();
            handed = Report(code);
            if (!exchangers_.empty()) msg.Close();
        } else if (perSession > 1) {
            handed = Report(sendOnKeptSession());
            if (sentOnSession_ >= perSession) endKeptSession();
        } else {
            handed = Report(Attempt());
            msg.Close();
        }
        // Asked with the report and nothing to take: wait as after any empty hand-out.
        if (!handed && askedWithReport_ && !Terminated()) {
            endKeptSession();
            Pause(kIdlePauseMs);
        }
    }
    endKeptSession();
}

// --- SendingPool -------------------------------------------------------------

SendingPool::SendingPool(MainThreadDispatcher* mainThread) : WorkerSupervisor(mainThread) {
    NetworkParams params;
    if (GetDNSServers(params) == 0) DNSServers = params.DNSServers;
    StartSupervisor();
}

SendingPool::~SendingPool() { EndSupervisor(); }

int SendingPool::Start() {
    int result = 0;
    if (State() != Idle) result = rcBusy;
    if (addresses_.Count() == 0) result = rcNoAddresses;
    if (servers_.Count() == 0) result = rcNoServers;
    if (result != 0) return result;

    std::lock_guard<std::mutex> guard(lock_);
    if (State() != Idle) return rcBusy;
    addresses_.ResetAll();
    runAttachments_ = Attachments;
    runSynchronise_ = SynchronizeEvents;
    runDirectPort_ = DirectPort;
    runDNSServers_ = DNSServers;
    mxCache_.clear();

    const std::vector<std::string> body = SplitLines(BodyText);
    std::vector<std::unique_ptr<PoolWorker>> workers;
    runningRelay_ = 0;
    runningDirect_ = 0;
    const int records = servers_.Count();
    for (int i = 0; i < records; ++i) {
        SmtpServerRecord record;
        if (!servers_.Get(i, record)) continue;
        if (record.Sender.empty()) record.Sender = Sender;
        for (int32_t t = 0; t < record.Threads; ++t) {
            auto worker = std::make_unique<SmtpWorker>(*this, record);
            SmtpSession& msg = worker->Message();
            msg.Body = body;
            msg.Charset = Charset;
            msg.Subject = Subject;
            msg.IsHTML = IsHTML;
            msg.Dkim = Dkim;
            ++(record.Direct ? runningDirect_ : runningRelay_);
            workers.push_back(std::move(worker));
        }
    }
    active_.store(static_cast<int32_t>(workers.size()));
    LaunchWorkers(std::move(workers), [this](PoolWorker& w) {
        auto& worker = static_cast<SmtpWorker&>(w);
        std::lock_guard<std::mutex> endGuard(lock_);
        --(worker.Direct() ? runningDirect_ : runningRelay_);
        active_.fetch_sub(1);
    });
    return 0;
}

void SendingPool::TakeEntry(SmtpWorker& worker) {
    // A stopping pool starts nothing new: only attempts already under way
    // are reported as aborted.
    if (worker.Terminated() || State() != Running) return;
    int32_t relay = 0, direct = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        relay = runningRelay_;
        direct = runningDirect_;
    }
    DeliveryList::TakeKind kind = DeliveryList::TakeKind::Any;
    if (relay > 0 && direct > 0)
        kind = worker.Direct() ? DeliveryList::TakeKind::BelowRetryLevel
                               : DeliveryList::TakeKind::FromRetryLevel;
    if (addresses_.TakeNext(kind, worker.entry_)) {
        worker.hasEntry_ = true;
        worker.Message().Recipients.clear();
        if (OnBeforeSend) OnBeforeSend(worker, worker.entry_);
        return;
    }
    if (addresses_.FinishedCount() == addresses_.Count()) worker.Terminate();
}

}  // namespace tarnwick
