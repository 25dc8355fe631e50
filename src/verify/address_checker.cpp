#include "verify/address_checker.h"

#include "transport/address_helpers.h"
#include "transport/dns.h"
#include "transport/result_codes.h"

namespace tarnwick {

namespace {
constexpr int kIdlePauseMs = 250;

bool ContainsNoSuchUser(const std::string& reply) {
    return AsciiUpper(reply).find("NO SUCH USER") != std::string::npos;
}
}  // namespace

// --- CheckerWorker ------------------------------------------------------

CheckerWorker::CheckerWorker(AddressChecker& checker, int number)
    : checker_(checker), number_(number), session_(std::make_unique<SmtpSession>()) {
    session_->Timeout = kProbeTimeoutMs;
}

CheckerWorker::~CheckerWorker() { Join(); }

void CheckerWorker::AbortWork() { session_->Abort(); }

void CheckerWorker::Execute() {
    exchangers_.clear();
    bool asked = false;  // the next index came with the last report
    while (!Terminated()) {
        if (!asked) {
            if (checker_.State() != AddressChecker::Running) {
                Pause(kIdlePauseMs);
                continue;
            }
            checker_.RunEvent(checker_.runSynchronise_, [this] { checker_.GetNext(*this); });
        }
        asked = false;
        if (!accepted_) break;
        valid_ = IsValidEmail(address_);
        if (valid_ && checker_.runMethod_ >= cmDomain) valid_ = HasExchangers();
        if (valid_ && checker_.runMethod_ >= cmMailbox) valid_ = ProbeMailbox();
        // The report and the next hand-out share one trip to the main thread.
        checker_.RunEvent(checker_.runSynchronise_, [this, &asked] {
            checker_.Report(*this);
            if (Terminated() || checker_.State() != AddressChecker::Running) return;
            checker_.GetNext(*this);
            asked = true;
        });
    }
}

bool CheckerWorker::HasExchangers() {
    exchangers_.clear();
    const size_t at = address_.find('@');
    const std::string domain = at == std::string::npos ? std::string() : address_.substr(at + 1);
    if (domain.empty()) return false;
    checker_.mxCache_.lookup(domain, checker_.runDNSServers_, exchangers_, checker_.runDnsTimeoutMs_);
    return !exchangers_.empty();
}

// Every exchanger is asked in turn, also after one accepted the address: only
// a 550 refusal that names an unknown user makes the address invalid.
bool CheckerWorker::ProbeMailbox() {
    bool valid = true;
    SmtpSession& s = *session_;
    for (const std::string& host : exchangers_) {
        if (!valid) break;
        s.Host = host;
        s.Port = checker_.runPort_;
        s.UseSSL = false;
        s.UseStartTLS = false;
        s.From = checker_.runSender_;
        s.Recipients = {address_};
        if (s.Probe() != rcNoSuchUser) continue;
        host_ = host;
        if (checker_.OnErrorParse) {
            parseValid_ = true;
            checker_.RunEvent(checker_.runSynchronise_, [this] {
                checker_.OnErrorParse(*this, address_, parseValid_, session_->ReplyText, host_);
            });
            valid = parseValid_;
        } else {
            valid = !ContainsNoSuchUser(s.ReplyText);
        }
    }
    return valid;
}

// --- AddressChecker ------------------------------------------------------------

AddressChecker::AddressChecker(MainThreadDispatcher* mainThread) : WorkerSupervisor(mainThread) {
    NetworkParams params;
    if (GetDNSServers(params) == 0) DNSServers = params.DNSServers;
    StartSupervisor();
}

AddressChecker::~AddressChecker() { EndSupervisor(); }

void AddressChecker::SetThreadCount(int n) {
    if (State() != Idle || n < 1 || n > kMaxThreads) return;
    threadCount_.store(n);
}

bool AddressChecker::Start() {
    std::lock_guard<std::mutex> guard(lock_);
    const int32_t count =
        VirtualMode ? virtualCount_.load() : static_cast<int32_t>(Addresses.size());
    if (State() != Idle || count <= 0 || threadCount_.load() == 0) return false;
    runCount_ = count;
    runVirtual_ = VirtualMode;
    runSynchronise_ = SynchronizedEvents;
    runMethod_ = Method;
    runSender_ = ProbeSender;
    runPort_ = ProbePort;
    runDnsTimeoutMs_ = dnsTimeoutMs;
    runDNSServers_ = DNSServers;
    mxCache_.clear();
    if (runVirtual_)
        runAddresses_.clear();
    else
        runAddresses_ = Addresses;
    const int n = runMethod_ == cmSyntax ? 1 : threadCount_.load();
    std::vector<std::unique_ptr<PoolWorker>> workers;
    for (int i = 0; i < n; ++i) workers.push_back(std::make_unique<CheckerWorker>(*this, i));
    live_ = n;
    next_ = 0;
    done_.store(0);
    LaunchWorkers(std::move(workers), [this](PoolWorker&) {
        std::lock_guard<std::mutex> endGuard(lock_);
        --live_;
    });
    return true;
}

double AddressChecker::Progress() {
    std::lock_guard<std::mutex> guard(lock_);
    if (State() == Idle || runCount_ <= 0) return 1.0;
    return static_cast<double>(done_.load()) / runCount_;
}

bool AddressChecker::RunIsOver() {
    std::lock_guard<std::mutex> guard(lock_);
    return live_ == 0 || done_.load() >= runCount_;
}

void AddressChecker::GetNext(CheckerWorker& worker) {
    int32_t index = -1;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (next_ < runCount_) index = next_++;
    }
    worker.index_ = index;
    worker.accepted_ = false;
    worker.address_.clear();
    if (index < 0) return;
    if (!runVirtual_) {
        worker.address_ = runAddresses_[static_cast<size_t>(index)];
        worker.accepted_ = true;
    }
    if (OnBeforeValidate) OnBeforeValidate(worker, worker.address_, worker.accepted_, index);
}

void AddressChecker::Report(CheckerWorker& worker) {
    if (done_.fetch_add(1) + 1 >= runCount_) wakeSupervisor();
    if (OnAfterValidate) OnAfterValidate(worker, worker.address_, worker.valid_, worker.index_);
}

}  // namespace tarnwick
