#include "mailing/group_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/data_folder.h"

namespace tarnwick {

namespace {
// Keeps lock names apart from any other file of the data folder.
const QString kLockSuffix = QStringLiteral("-305250C2-CAF9-4C3A-B04C-81EC2A7FF5FA.lock");

int openLockFile(const QString& tableName) {
    ensureDataFolder();
    const QByteArray path = groupLockPath(tableName).toLocal8Bit();
    int fd;
    do {
        fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}
}  // namespace

QString groupLockPath(const QString& tableName) { return dataFolderPath() + tableName + kLockSuffix; }

GroupLock& GroupLock::operator=(GroupLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void GroupLock::release() {
    if (fd_ < 0) return;
    // The file stays: removing it would race with a copy that just opened it.
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

bool isGroupLocked(const QString& tableName) {
    const int fd = openLockFile(tableName);
    if (fd < 0) return false;  // no lock file can be made, so nobody holds one
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Closing the descriptor drops the probe's own lock.
    ::close(fd);
    return !free;
}

GroupLock lockGroup(const QString& tableName) {
    GroupLock lock;
    const int fd = openLockFile(tableName);
    if (fd < 0) return lock;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return lock;
    }
    lock.fd_ = fd;
    return lock;
}

}  // namespace tarnwick
