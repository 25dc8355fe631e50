// The sending pool: delivers one message per delivery entry through the
// configured servers (each with its own number of worker threads) and/or
// straight to each recipient's mail exchangers, retrying failed entries.
// The owner fills each message in OnBeforeSend and learns each outcome in
// OnAfterSend.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transport/attachments.h"
#include "transport/smtp_pool_lists.h"
#include "transport/main_thread.h"
#include "transport/smtp_session.h"
#include "transport/worker_pool.h"

namespace tarnwick {

class TSMTPServer;

// One worker thread of the pool with its own session.
class TSMTPMessageAsync : public TWorkerThread {
public:
    TSMTPMessageAsync(TSMTPServer& pool, const TSMTPServerRecord& record);
    ~TSMTPMessageAsync() override;

    TSMTPMessage& Message() { return *message_; }
    const TSMTPServerRecord& Record() const { return record_; }
    TSMTPServer& Pool() { return pool_; }
    bool Direct() const { return record_.Direct; }
    // The entry of the attempt under way (valid while HasEntry()).
    const TSMTPAddressEntry& Entry() const { return entry_; }
    bool HasEntry() const { return hasEntry_; }

    void AbortWork() override;

private:
    friend class TSMTPServer;
    void Execute() override;
    int Attempt();
    void Report(int code);

    TSMTPServer& pool_;
    TSMTPServerRecord record_;
    std::unique_ptr<TSMTPMessage> message_;
    TSMTPAddressEntry entry_;
    bool hasEntry_ = false;
    std::vector<std::string> exchangers_;
    int32_t consecutiveFailures_ = 0;
};

class TSMTPServer : public TWorkerSupervisor {
public:
    using TSendEvent = std::function<void(TSMTPMessageAsync& worker, const TSMTPAddressEntry& entry)>;

    // `mainThread` runs the synchronised events; null runs them on the
    // workers, one at a time.
    explicit TSMTPServer(TMainThread* mainThread = nullptr);
    ~TSMTPServer() override;

    // 0, or 13 (not Idle), 14 (no entries), 15 (no server records).
    int Start();

    TSMTPServerList& ServerList() { return servers_; }
    TSMTPAddressList& AddressList() { return addresses_; }
    int32_t ActiveWorkers() const { return active_.load(); }

    // Settings read by Start (set them while Idle).
    std::string Sender;
    std::string BodyText;
    std::string Subject;
    uint8_t Charset = 0;
    uint8_t IsHTML = 0;
    TAttachments Attachments;
    bool SynchronizeEvents = false;
    std::vector<std::string> DNSServers;  // read once at creation
    uint16_t DirectPort = 25;             // port of the mail exchangers; tests change it

    TSendEvent OnBeforeSend;
    TSendEvent OnAfterSend;

private:
    friend class TSMTPMessageAsync;
    bool RunIsOver() override { return active_.load() == 0; }
    void TakeEntry(TSMTPMessageAsync& worker);

    TSMTPServerList servers_;
    TSMTPAddressList addresses_;
    std::atomic<int32_t> active_{0};
    int32_t runningRelay_ = 0;   // under lock_
    int32_t runningDirect_ = 0;  // under lock_
    // Copies taken by Start, read by the workers during the run.
    TAttachments runAttachments_;
    bool runSynchronise_ = false;
    uint16_t runDirectPort_ = 25;
    std::vector<std::string> runDNSServers_;
};

}  // namespace tarnwick
