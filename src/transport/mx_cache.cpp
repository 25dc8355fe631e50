#include "transport/mx_cache.h"

namespace tarnwick {

namespace {
std::string lowerAscii(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}
}  // namespace

bool MxCache::lookup(const std::string& domain, const std::vector<std::string>& servers,
                     std::vector<std::string>& exchangers, int timeoutMs) {
    const std::string key = lowerAscii(domain);
    std::shared_ptr<Answer> answer;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        auto it = answers_.find(key);
        if (it == answers_.end()) {
            answer = std::make_shared<Answer>();
            answers_.emplace(key, answer);
            ++lookups_;
        } else {
            answer = it->second;
            ready_.wait(lock, [&] { return answer->ready; });
            exchangers = answer->exchangers;
            return answer->answered;
        }
    }
    // The query runs without the lock, so that other domains go on meanwhile.
    std::vector<std::string> found;
    bool answered = false;
    auto publish = [&] {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            answer->answered = answered;
            answer->exchangers = found;
            answer->ready = true;
        }
        ready_.notify_all();
    };
    try {
        answered = lookupMX(domain, servers, found, timeoutMs);
    } catch (...) {
        // Those waiting for this domain must not wait forever: for them it
        // stays unanswered; the exception goes on to our own caller.
        found.clear();
        publish();
        throw;
    }
    publish();
    exchangers = std::move(found);
    return answered;
}

void MxCache::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    answers_.clear();
    lookups_ = 0;
}

int32_t MxCache::lookups() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lookups_;
}

}  // namespace tarnwick
