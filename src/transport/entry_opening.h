// When an entry may go by its recipient's own clock (a send window in the
// contact's time zone): the owner answers per entry, the pool skips an entry
// whose window is shut as it skips one whose domain is at its pace, and says
// until when when nothing may go. The zones are the owner's business; the
// pool sees only numbers.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace tarnwick {

struct EntryOpening {
    int64_t atMs = 0;   // 0: the entry may go now; else when its window opens (since the epoch)
    int32_t zone = -1;  // the entries of one zone open together; -1: none known
};

// The groups a skipped entry waits in: entries of one zone and one domain
// are refused for the same reason until the same moment, so a group's first
// entry speaks for all of it. Ids from 0, kept for the run.
class WaitingGroups {
public:
    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        ids_.clear();
    }
    int32_t of(int32_t zone, int32_t domain) {
        std::lock_guard<std::mutex> guard(mutex_);
        const auto [it, inserted] = ids_.emplace(std::make_pair(zone, domain), static_cast<int32_t>(ids_.size()));
        return it->second;
    }

private:
    std::mutex mutex_;
    std::map<std::pair<int32_t, int32_t>, int32_t> ids_;
};

}  // namespace tarnwick
