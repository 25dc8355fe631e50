#include "transport/sending_pool_lists.h"

#include <algorithm>

namespace tarnwick {

namespace {

// A copy of the item at `index`, when there is one; the caller holds the lock.
template <class T>
bool copyAt(const std::vector<T>& items, int64_t index, T& out) {
    // The sign is tested before the cast, since a negative index would turn into a huge size_t.
    if (index < 0 || static_cast<size_t>(index) >= items.size()) return false;
    out = items[static_cast<size_t>(index)];
    return true;
}

}  // namespace

// --- SmtpServerList ---------------------------------------------------------

void SmtpServerList::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    records_.clear();
}

void SmtpServerList::add(const SmtpServerRecord& record) {
    std::lock_guard<std::mutex> guard(mutex_);
    records_.push_back(record);
}

bool SmtpServerList::get(int index, SmtpServerRecord& out) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return copyAt(records_, index, out);
}

int SmtpServerList::count() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<int>(records_.size());
}

// --- DeliveryList --------------------------------------------------------

DeliveryEntry DeliveryList::load(int32_t index) const {
    const Stored& e = entries_[static_cast<size_t>(index)];
    DeliveryEntry out;
    out.index = index;
    out.tries = e.tries;
    out.result = e.result;
    out.sent = e.sent;
    out.finished = e.finished;
    out.busy = e.busy;
    out.serverFault = e.serverFault;
    return out;
}

void DeliveryList::keep(const DeliveryEntry& entry) {
    Stored& e = entries_[static_cast<size_t>(entry.index)];
    e.result = static_cast<uint16_t>(entry.result);
    e.tries = static_cast<uint16_t>(std::min(entry.tries, kMaxCountedTries));
    e.sent = entry.sent;
    e.finished = entry.finished;
    e.busy = entry.busy;
    e.serverFault = entry.serverFault;
}

void DeliveryList::restartQueue() {
    front_ = 0;
    below_.clear();
    from_.clear();
    parked_.clear();
}

void DeliveryList::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    entries_.clear();
    entries_.shrink_to_fit();
    restartQueue();
    count_.store(0);
    sent_.store(0);
    failed_.store(0);
}

void DeliveryList::setCount(int32_t n) {
    if (n < 0) n = 0;
    std::lock_guard<std::mutex> guard(mutex_);
    if (static_cast<size_t>(n) == entries_.size()) return;
    entries_.assign(static_cast<size_t>(n), Stored{});
    entries_.shrink_to_fit();
    restartQueue();
    count_.store(n);
}

bool DeliveryList::takeNext(TakeKind kind, DeliveryEntry& out) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Without a pace every waiting entry is in line again.
    for (auto& [group, indices] : parked_)
        for (const int32_t index : indices) waitingSet(triesAt(index)).insert(index);
    parked_.clear();
    const int32_t n = static_cast<int32_t>(entries_.size());
    // Candidates: the first untouched entry (Tries 0) and the first waiting
    // entry of each retry set; the lowest Index among the allowed ones wins.
    int32_t best = n;
    std::set<int32_t>* from = nullptr;
    const bool freshBelow = 0 < retryLevel_;
    auto consider = [&](int32_t index, std::set<int32_t>* set) {
        if (index < best) {
            best = index;
            from = set;
        }
    };
    const bool allowBelow = kind != TakeKind::FromRetryLevel;
    const bool allowFrom = kind != TakeKind::BelowRetryLevel;
    if (front_ < n && (freshBelow ? allowBelow : allowFrom)) consider(front_, nullptr);
    if (allowBelow && !below_.empty()) consider(*below_.begin(), &below_);
    if (allowFrom && !from_.empty()) consider(*from_.begin(), &from_);
    if (best >= n) return false;
    if (from != nullptr)
        from->erase(from->begin());
    else
        ++front_;
    entries_[static_cast<size_t>(best)].busy = true;
    out = load(best);
    return true;
}

bool DeliveryList::takeNextWhere(TakeKind kind, DeliveryEntry& out, const std::function<bool(int32_t)>& allowed,
                                 int32_t maxLooks) {
    return takeNextWhere(kind, out, [&allowed](int32_t index) { return Look{allowed(index), -1}; }, maxLooks);
}

bool DeliveryList::takeNextWhere(TakeKind kind, DeliveryEntry& out, const std::function<Look(int32_t)>& look,
                                 int32_t maxLooks) {
    std::lock_guard<std::mutex> guard(mutex_);
    const int32_t n = static_cast<int32_t>(entries_.size());
    const bool freshBelow = 0 < retryLevel_;
    const bool allowBelow = kind != TakeKind::FromRetryLevel;
    const bool allowFrom = kind != TakeKind::BelowRetryLevel;
    const bool freshAllowed = freshBelow ? allowBelow : allowFrom;
    // The three queues walked together in Index order, as takeNext picks.
    int32_t fresh = freshAllowed ? front_ : n;
    auto below = allowBelow ? below_.begin() : below_.end();
    auto from = allowFrom ? from_.begin() : from_.end();
    std::vector<int32_t> passedFresh;  // untouched entries looked at and left in line
    int32_t taken = -1;
    int32_t looks = 0;
    // The first entry of every waiting group, once each: a group whose
    // domain is open again goes on where it stopped.
    for (auto group = parked_.begin(); group != parked_.end() && taken < 0 && looks < maxLooks;) {
        std::set<int32_t>& indices = group->second;
        const int32_t head = *indices.begin();
        const bool headBelow = triesAt(head) < retryLevel_;
        if (headBelow ? allowBelow : allowFrom) {
            ++looks;
            if (look(head).take) {
                taken = head;
                indices.erase(indices.begin());
            }
        }
        group = indices.empty() ? parked_.erase(group) : std::next(group);
    }
    for (; taken < 0 && looks < maxLooks; ++looks) {
        const int32_t b = below != below_.end() ? *below : n;
        const int32_t f = from != from_.end() ? *from : n;
        const int32_t best = std::min({fresh, b, f});
        if (best >= n) break;
        const Look said = look(best);
        if (best == fresh) {
            if (said.take) {
                taken = best;
                ++fresh;
                break;
            }
            if (said.group >= 0) parked_[said.group].insert(fresh++);
            else passedFresh.push_back(fresh++);
        } else if (best == b) {
            if (said.take) {
                taken = best;
                below_.erase(below);
                break;
            }
            if (said.group >= 0) {
                parked_[said.group].insert(best);
                below = below_.erase(below);
            } else {
                ++below;
            }
        } else {
            if (said.take) {
                taken = best;
                from_.erase(from);
                break;
            }
            if (said.group >= 0) {
                parked_[said.group].insert(best);
                from = from_.erase(from);
            } else {
                ++from;
            }
        }
    }
    // The untouched entries passed over wait as open entries do, so that the
    // front moves on and they are asked for again in Index order.
    if (freshAllowed && fresh > front_) {
        for (int32_t index : passedFresh) waitingSet(0).insert(index);
        front_ = fresh;
    }
    if (taken < 0) return false;
    entries_[static_cast<size_t>(taken)].busy = true;
    out = load(taken);
    return true;
}

bool DeliveryList::storeResult(DeliveryEntry& entry) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (entry.index < 0 || static_cast<size_t>(entry.index) >= entries_.size()) return false;
    if (!entries_[static_cast<size_t>(entry.index)].busy) return false;
    const uint32_t maxTries = std::min(maxTries_.load(), kMaxCountedTries);
    const uint32_t tries = std::min(entry.tries, kMaxCountedTries);
    entry.finished = entry.finished || entry.sent || (maxTries > 0 && tries >= maxTries);
    entry.busy = false;
    keep(entry);
    if (entry.finished) {
        (entry.sent ? sent_ : failed_).fetch_add(1);
    } else {
        waitingSet(tries).insert(entry.index);
    }
    return true;
}

void DeliveryList::resetAll() {
    std::lock_guard<std::mutex> guard(mutex_);
    for (Stored& e : entries_) {
        e.sent = false;
        e.tries = 0;
        e.finished = false;
        e.busy = false;
    }
    restartQueue();
}

void DeliveryList::reopenUnfinished() {
    std::lock_guard<std::mutex> guard(mutex_);
    restartQueue();
    // The untouched tail is handed out from the front as on a new list;
    // open entries before it wait as retries do.
    int32_t front = static_cast<int32_t>(entries_.size());
    while (front > 0) {
        const Stored& e = entries_[static_cast<size_t>(front - 1)];
        if (e.finished || e.tries > 0) break;
        --front;
    }
    front_ = front;
    for (int32_t i = 0; i < static_cast<int32_t>(entries_.size()); ++i) {
        Stored& e = entries_[static_cast<size_t>(i)];
        e.busy = false;
        if (i < front && !e.finished) waitingSet(e.tries).insert(i);
    }
}

bool DeliveryList::get(int32_t index, DeliveryEntry& out) const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return false;
    out = load(index);
    return true;
}

uint32_t DeliveryList::retryLevel() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return retryLevel_;
}

void DeliveryList::setRetryLevel(uint32_t level) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (level == retryLevel_) return;
    retryLevel_ = level;
    // Waiting entries move to the set their Tries now belong to.
    std::set<int32_t> all;
    all.merge(below_);
    all.merge(from_);
    below_.clear();
    from_.clear();
    for (int32_t index : all) waitingSet(triesAt(index)).insert(index);
}

}  // namespace tarnwick
