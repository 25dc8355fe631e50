#include "verify/address_checker.h"

#include "transport/address_helpers.h"
#include "transport/dns.h"
#include "transport/result_codes.h"

namespace tarnwick {

namespace {
constexpr int kIdlePauseMs = 250;

bool containsNoSuchUser(const std::string& reply) {
    return asciiUpper(reply).find("NO SUCH USER") != std::string::npos;
}
}  // namespace

// --- CheckerWorker ------------------------------------------------------

CheckerWorker::CheckerWorker(AddressChecker& checker, int number)
    : checker_(checker), number_(number), session_(std::make_unique<SmtpSession>()) {
    session_->timeout = kProbeTimeoutMs;
}

// The thread uses members of this class, so it must be joined here; by the time the base
// destructor runs they are already destroyed.
CheckerWorker::~CheckerWorker() { join(); }

void CheckerWorker::abortWork() { session_->abort(); }

void CheckerWorker::execute() {
    exchangers_.clear();
    bool asked = false;  // the next index came with the last report
    while (!terminated()) {
        if (!asked) {
            if (checker_.state() != AddressChecker::Running) {
                pause(kIdlePauseMs);
                continue;
            }
            checker_.runEvent(checker_.runSynchronise_, [this] { checker_.getNext(*this); });
        }
        asked = false;
        if (!accepted_) break;
        verdict_ = isValidEmail(address_) ? Verdict::Valid : Verdict::Invalid;
        if (verdict_ == Verdict::Valid && looksUpExchangers(checker_.runMethod_)) verdict_ = checkExchangers();
        if (verdict_ == Verdict::Valid && probesMailbox(checker_.runMethod_)) verdict_ = probeMailbox();
        // The report and the next hand-out share one trip to the main thread.
        checker_.runEvent(checker_.runSynchronise_, [this, &asked] {
            checker_.report(*this);
            if (terminated() || checker_.state() != AddressChecker::Running) return;
            checker_.getNext(*this);
            asked = true;
        });
    }
}

// Invalid only on an answer that the domain has no exchanger; a lookup that
// no server answered leaves the address unchecked.
Verdict CheckerWorker::checkExchangers() {
    exchangers_.clear();
    const size_t at = address_.find('@');
    const std::string domain = at == std::string::npos ? std::string() : address_.substr(at + 1);
    if (domain.empty()) return Verdict::Invalid;
    if (!checker_.mxCache_.lookup(domain, checker_.runDNSServers_, exchangers_, checker_.runDnsTimeoutMs_))
        return Verdict::NotChecked;
    return exchangers_.empty() ? Verdict::Invalid : Verdict::Valid;
}

// Every exchanger is asked in turn, also after one accepted the address: only
// a 550 refusal that names an unknown user makes the address invalid. An
// exchanger that accepted or refused for good has answered; one that could not
// be reached, timed out, hung up, answered 4xx or garbage has told nothing.
// When no exchanger answered the address stays unchecked.
Verdict CheckerWorker::probeMailbox() {
    bool valid = true;
    bool answered = false;
    SmtpSession& s = *session_;
    for (const std::string& host : exchangers_) {
        if (!valid) break;
        s.host = host;
        s.port = checker_.runPort_;
        s.useSSL = false;
        s.useStartTLS = false;
        s.from = checker_.runSender_;
        s.recipients = {address_};
        const ResultCode code = s.probe();
        if (code != rcNoSuchUser) {
            // The reply code is only this probe's own after a reply was read.
            const bool replied = code == rcBadReply || code == rcSenderError || code == rcRecipientError;
            if (code == rcOk || (replied && s.replyCode() >= 500 && s.replyCode() <= 599)) answered = true;
            continue;
        }
        answered = true;
        host_ = host;
        if (checker_.onErrorParse) {
            parseValid_ = true;
            checker_.runEvent(checker_.runSynchronise_, [this] {
                checker_.onErrorParse(*this, address_, parseValid_, session_->replyText, host_);
            });
            valid = parseValid_;
        } else {
            valid = !containsNoSuchUser(s.replyText);
        }
    }
    if (!valid) return Verdict::Invalid;
    return answered ? Verdict::Valid : Verdict::NotChecked;
}

// --- AddressChecker ------------------------------------------------------------

AddressChecker::AddressChecker(MainThreadDispatcher* mainThread) : WorkerSupervisor(mainThread) {
    NetworkParams params;
    if (getDNSServers(params) == 0) dnsServers = params.dnsServers;
    startSupervisor();
}

// Has to happen before the members go, since the supervisor calls runIsOver() and the workers read
// the run fields.
AddressChecker::~AddressChecker() { endSupervisor(); }

void AddressChecker::installHandlers(Handlers handlers) {
    onBeforeValidate = std::move(handlers.beforeValidate);
    onAfterValidate = std::move(handlers.afterValidate);
    onErrorParse = std::move(handlers.errorParse);
    setIdleHandler(std::move(handlers.idle));
}

void AddressChecker::setThreadCount(int n) {
    if (state() != Idle || n < 1 || n > kMaxThreads) return;
    threadCount_.store(n);
}

bool AddressChecker::start() {
    std::lock_guard<std::mutex> guard(lock_);
    const int32_t count =
        virtualMode ? virtualCount_.load() : static_cast<int32_t>(addresses.size());
    if (state() != Idle || count <= 0 || threadCount_.load() == 0) return false;
    runCount_ = count;
    runVirtual_ = virtualMode;
    runSynchronise_ = synchronizedEvents;
    runMethod_ = method;
    runSender_ = probeSender;
    runPort_ = probePort;
    runDnsTimeoutMs_ = dnsTimeoutMs;
    runDNSServers_ = dnsServers;
    mxCache_.clear();
    if (runVirtual_)
        runAddresses_.clear();
    else
        runAddresses_ = addresses;
    // A syntax check waits for nothing: one thread is enough.
    const int n = runMethod_ == CheckMethod::Syntax ? 1 : threadCount_.load();
    std::vector<std::unique_ptr<PoolWorker>> workers;
    for (int i = 0; i < n; ++i) workers.push_back(std::make_unique<CheckerWorker>(*this, i));
    live_ = n;
    next_ = 0;
    done_.store(0);
    launchWorkers(std::move(workers), [this](PoolWorker&) {
        std::lock_guard<std::mutex> endGuard(lock_);
        --live_;
    });
    return true;
}

double AddressChecker::progress() {
    std::lock_guard<std::mutex> guard(lock_);
    if (state() == Idle || runCount_ <= 0) return 1.0;
    return static_cast<double>(done_.load()) / runCount_;
}

bool AddressChecker::runIsOver() {
    std::lock_guard<std::mutex> guard(lock_);
    // Refused addresses are never counted in done_, so a run can also end by its last worker
    // leaving.
    return live_ == 0 || done_.load() >= runCount_;
}

void AddressChecker::getNext(CheckerWorker& worker) {
    int32_t index = -1;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Only the index is taken under the lock; the handler below runs outside it and may call
        // progress(), which locks the same non-recursive mutex.
        if (next_ < runCount_) index = next_++;
    }
    worker.index_ = index;
    worker.accepted_ = false;
    worker.address_.clear();
    if (index < 0) return;
    // In virtual mode the address stays empty and refused until onBeforeValidate supplies it and
    // sets the flag.
    if (!runVirtual_) {
        worker.address_ = runAddresses_[static_cast<size_t>(index)];
        worker.accepted_ = true;
    }
    if (onBeforeValidate) onBeforeValidate(worker, worker.address_, worker.accepted_, index);
}

void AddressChecker::report(CheckerWorker& worker) {
    // fetch_add returns the old count: with 5 addresses the last report sees 4, and 4 + 1 wakes
    // the supervisor. Counting comes first, so doneCount() inside the handler includes this
    // address.
    if (done_.fetch_add(1) + 1 >= runCount_) wakeSupervisor();
    if (onAfterValidate) onAfterValidate(worker, worker.address_, worker.verdict_, worker.index_);
}

}  // namespace tarnwick
