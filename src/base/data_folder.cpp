/*
 * Works out where the program's data lives and replaces files there in one step. Paths are built
 * on dataFolderPath, which stores no result but reads the override and the environment anew on
 * each call, so an override has to be set before the first path is used. The path functions only
 * build strings; ensureDataFolder has to succeed before files are created in the folder.
 * writeFileAtomically relies on writeAll and syncFolder and takes its failure text from errno.
 */
#include "base/data_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace {

QString& dataFolderOverride() {
    static QString folder;
    return folder;
}

}  // namespace

void setDataFolderOverride(const QString& folder) {
    // A relative folder is resolved against the current directory now, so a later change of
    // directory does not move it: "a/../b" set in /tmp is kept as "/tmp/b/".
    dataFolderOverride() = folder.isEmpty() ? QString() : QDir::cleanPath(QDir(folder).absolutePath()) + QLatin1Char('/');
}

QString dataFolderPath() {
    if (!dataFolderOverride().isEmpty()) return dataFolderOverride();
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // The XDG rules ignore a relative value.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    QString path = QDir::cleanPath(base + QStringLiteral("/Tarnwick"));
    return path + QLatin1Char('/');
}

bool ensureDataFolder(QString* error) {
    const QString path = dataFolderPath();
    QDir dir(path);
    if (!dir.exists()) {
        // Parents get the usual mode; the folder itself is private.
        const QString parent = QFileInfo(QDir::cleanPath(path)).absolutePath();
        // cleanPath has taken off the trailing slash; with it, the parent would come out as the
        // folder itself and mkpath would create that with the usual mode.
        if (!QDir().mkpath(parent)) {
            if (error) *error = QStringLiteral("Cannot create folder %1").arg(parent);
            return false;
        }
        const QByteArray native = QFile::encodeName(QDir::cleanPath(path));
        // EEXIST counts as success: another process may have created the folder since the exists()
        // check.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
            if (error) *error = QStringLiteral("Cannot create folder %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    return true;
}

QString databaseFilePath() { return dataFolderPath() + QStringLiteral("Tarnwick.db"); }

QString columnListFilePath(const QString& tableName) {
    // The leading dot test also catches "..", and a NUL would cut the path short in system calls.
    if (tableName.isEmpty() || tableName.startsWith(QLatin1Char('.')) || tableName.contains(QLatin1Char('/')) ||
        tableName.contains(QLatin1Char('\\')) || tableName.contains(QChar(0)))
        return {};
    return dataFolderPath() + tableName;
}

namespace {

bool writeAll(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take fewer bytes than asked: when 4 of 10 are taken, the loop goes on with the
        // remaining 6.
        data += n;
        size -= n;
    }
    return true;
}

}  // namespace

bool createPrivateFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

void syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool writeFileAtomically(const QString& path, const QByteArray& data, int mode, QString* error) {
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    // In the target's own folder, because rename cannot cross file systems: "/x/window.ini" goes
    // through a name like "/x/.window.ini.tmp123".
    const QString temp = folder + QStringLiteral("/.") + info.fileName() +
                         QStringLiteral(".tmp%1").arg(QRandomGenerator::global()->generate());
    const QByteArray tempName = QFile::encodeName(temp);
    auto failWith = [&](const QString& what) {
        // Read before unlink, which may change errno.
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(tempName.constData());
        if (error) *error = QStringLiteral("%1 %2: %3").arg(what, path, reason);
        return false;
    };
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return failWith(QStringLiteral("Cannot create"));
    ::fchmod(fd, static_cast<mode_t>(mode));  // umask does not widen, but may narrow
    if (!writeAll(fd, data.constData(), data.size()) || ::fsync(fd) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return failWith(QStringLiteral("Cannot write"));
    }
    // close can still report a write error, so it is checked before the rename replaces the old
    // file.
    if (::close(fd) != 0) return failWith(QStringLiteral("Cannot write"));
    if (::rename(tempName.constData(), QFile::encodeName(path).constData()) != 0)
        return failWith(QStringLiteral("Cannot replace"));
    syncFolder(folder);
    return true;
}

}  // namespace tarnwick
