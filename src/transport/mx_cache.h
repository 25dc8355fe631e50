// The mail exchangers of the domains met during one run (an address check or
// a mailing), shared by the run's workers: each domain costs one DNS query
// per run, whatever its answer, and workers asking for a domain whose query
// is under way wait for that answer instead of asking again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transport/dns.h"

namespace tarnwick {

class MxCache {
public:
    // lookupMX for `domain` (compared without regard to case) on the first
    // call of the run; later calls give the same result and list, also when
    // no server answered. The servers and time-out of the first call count.
    bool lookup(const std::string& domain, const std::vector<std::string>& servers,
                std::vector<std::string>& exchangers, int timeoutMs = kDnsServerTimeoutMs);
    // Forgets every answer: a new run asks again.
    void clear();
    // DNS lookups made since the last clear (one per domain).
    int32_t lookups() const;

private:
    struct Answer {
        bool ready = false;  // under the cache's mutex
        bool answered = false;
        std::vector<std::string> exchangers;
    };

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::map<std::string, std::shared_ptr<Answer>> answers_;
    int32_t lookups_ = 0;
};

}  // namespace tarnwick
