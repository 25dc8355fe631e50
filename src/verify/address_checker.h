// The address checker: decides for a list of addresses which are invalid, by
// syntax, by the domain's mail exchangers, or by asking every exchanger to
// accept the mailbox as a recipient. Worker threads check in parallel; the
// owner supplies addresses and learns verdicts through events.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transport/dns.h"
#include "transport/main_thread.h"
#include "transport/mx_cache.h"
#include "transport/smtp_session.h"
#include "transport/worker_pool.h"

namespace tarnwick {

// What a check looks at. The numbers are the operator's choices in the
// method dialog, in its order.
enum class CheckMethod : int {
    Syntax = 0,   // the address's syntax only
    Domain = 1,   // the syntax, then the domain's mail exchangers
    Mailbox = 2,  // the syntax, the exchangers, then a probe of the mailbox at one of them
};
// Whether a check with `method` asks DNS for the domain's exchangers.
constexpr bool looksUpExchangers(CheckMethod method) {
    return method == CheckMethod::Domain || method == CheckMethod::Mailbox;
}
// Whether a check with `method` asks an exchanger about the mailbox (and so
// needs a sender address for its MAIL FROM).
constexpr bool probesMailbox(CheckMethod method) { return method == CheckMethod::Mailbox; }

// What a check found. NotChecked: a lookup or probe failed for a reason that
// says nothing about the address (no DNS answer, a server failure, a time-out,
// a dropped connection, a 4xx); a later run asks again.
enum class Verdict { Valid, Invalid, NotChecked };

class AddressChecker;

class CheckerWorker : public PoolWorker {
public:
    static constexpr int32_t kProbeTimeoutMs = 15000;

    CheckerWorker(AddressChecker& checker, int number);
    ~CheckerWorker() override;

    AddressChecker& checker() { return checker_; }
    int number() const { return number_; }
    SmtpSession& session() { return *session_; }
    // The mail exchangers of the current address, in answer order.
    const std::vector<std::string>& exchangers() const { return exchangers_; }

    void abortWork() override;

private:
    friend class AddressChecker;
    void execute() override;
    Verdict checkExchangers();
    Verdict probeMailbox();

    AddressChecker& checker_;
    int number_;
    std::string address_;
    int32_t index_ = -1;
    bool accepted_ = false;
    Verdict verdict_ = Verdict::Invalid;
    std::vector<std::string> exchangers_;
    std::string host_;        // exchanger being probed
    bool parseValid_ = true;  // handed to the error-parse event
    std::unique_ptr<SmtpSession> session_;
};

class AddressChecker : public WorkerSupervisor {
public:
    using BeforeValidateEvent = std::function<void(CheckerWorker& worker, std::string& address,
                                               bool& accepted, int32_t index)>;
    using AfterValidateEvent = std::function<void(CheckerWorker& worker, const std::string& address,
                                              Verdict verdict, int32_t index)>;
    using ErrorParseEvent = std::function<void(CheckerWorker& worker, const std::string& address,
                                           bool& valid, const std::string& replyText,
                                           const std::string& host)>;

    static constexpr int kMaxThreads = 100;

    // `mainThread` runs the synchronised events; null runs them on the
    // workers, one at a time.
    explicit AddressChecker(MainThreadDispatcher* mainThread = nullptr);
    ~AddressChecker() override;

    // Accepted only while idle and for 1..100.
    void setThreadCount(int n);
    int threadCount() const { return threadCount_.load(); }
    void setAddressCount(int32_t n) { virtualCount_.store(n < 0 ? 0 : n); }
    int32_t addressCount() const { return virtualCount_.load(); }
    // Starts a run when idle with at least one address; true when it started.
    bool start();
    // 1.0 when idle or when there are no addresses.
    double progress();
    int32_t doneCount() const { return done_.load(); }

    // Settings read by start() (set them while idle).
    std::vector<std::string> dnsServers;  // read once at creation
    std::vector<std::string> addresses;   // the addresses when not in virtual mode
    bool synchronizedEvents = false;
    bool virtualMode = false;
    std::string probeSender = "address-check@tarnwick.invalid";
    CheckMethod method = CheckMethod::Domain;
    uint16_t probePort = 25;  // port of the mail exchangers; tests change it
    // Longest wait for each DNS server's answer to an MX query, milliseconds.
    int32_t dnsTimeoutMs = kDnsServerTimeoutMs;

    BeforeValidateEvent onBeforeValidate;
    AfterValidateEvent onAfterValidate;
    ErrorParseEvent onErrorParse;

    // Every handler of a run at once, for ScopedHandlers.
    struct Handlers {
        BeforeValidateEvent beforeValidate;
        AfterValidateEvent afterValidate;
        ErrorParseEvent errorParse;
        std::function<void()> idle;
    };
    void installHandlers(Handlers handlers);

private:
    friend class CheckerWorker;
    bool runIsOver() override;
    void runEnded() override {}
    bool eventsSynchronised() const override { return runSynchronise_; }
    void getNext(CheckerWorker& worker);
    void report(CheckerWorker& worker);

    std::atomic<int> threadCount_{1};
    std::atomic<int32_t> virtualCount_{0};
    // The run, fixed by start().
    int32_t runCount_ = 0;  // under lock_
    int32_t next_ = 0;      // under lock_
    int32_t live_ = 0;      // under lock_
    std::atomic<int32_t> done_{0};
    bool runVirtual_ = false;
    bool runSynchronise_ = false;
    CheckMethod runMethod_ = CheckMethod::Domain;
    std::string runSender_;
    uint16_t runPort_ = 25;
    int32_t runDnsTimeoutMs_ = kDnsServerTimeoutMs;
    std::vector<std::string> runDNSServers_;
    std::vector<std::string> runAddresses_;
    MxCache mxCache_;  // the run's answers, shared by its workers
};

}  // namespace tarnwick
