// The lock that keeps two running copies of the program from mailing the same
// group: an exclusive flock on a file in the data folder named after the
// group's table. The kernel drops it when the holding process ends, also
// after a crash or a kill.
#pragma once
#include <QString>

namespace tarnwick {

// The lock file of a group's table.
QString groupLockPath(const QString& tableName);

// Held while it lives; movable, not copyable.
class GroupLock {
public:
    GroupLock() = default;
    ~GroupLock() { release(); }
    GroupLock(GroupLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    GroupLock& operator=(GroupLock&& other) noexcept;
    GroupLock(const GroupLock&) = delete;
    GroupLock& operator=(const GroupLock&) = delete;
    bool held() const { return fd_ >= 0; }
    void release();

private:
    friend GroupLock lockGroup(const QString& tableName);
    int fd_ = -1;
};

// Another holder (this or another process) has the group's lock.
bool isGroupLocked(const QString& tableName);
// Takes the lock; a lock not held (!held()) means the group is locked
// elsewhere or the lock file could not be made.
GroupLock lockGroup(const QString& tableName);
// Releases a lock; one not held is ignored.
inline void unlockGroup(GroupLock& lock) { lock.release(); }

}  // namespace tarnwick
