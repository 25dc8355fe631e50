/*
 * Turns the first line of a password file into a database key, or gives an error text that names
 * the path. The file is opened once, and type, owner and mode are judged before a byte is read.
 */
#include "send/password_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "base/translation.h"
#include "contacts/encryption.h"

namespace tarnwick {

PasswordFileRead readPasswordFile(const QString& path) {
    PasswordFileRead out;
    const QByteArray name = QFile::encodeName(path);
    // Checked on the open descriptor, so the file cannot be swapped between
    // the check and the read.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    // With O_NOFOLLOW a path whose last part is a symbolic link fails here too.
    if (fd < 0) {
        out.error = translate("Не удалось открыть файл пароля %1").arg(path);
        return out;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        out.error = translate("Файл пароля %1 не является обычным файлом").arg(path);
        return out;
    }
    // The mask covers the group and other bits: 0600 leaves 0 and passes, 0640 leaves 040 and is
    // refused.
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        ::close(fd);
        out.error = translate("Файл пароля %1 должен принадлежать вам и быть доступен только владельцу (chmod 600)")
                        .arg(path);
        return out;
    }
    QByteArray data;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            ::close(fd);
            out.error = translate("Не удалось прочитать файл пароля %1").arg(path);
            return out;
        }
        // Bounds the memory: with full reads of 512 bytes, collecting ends at 4608.
        if (n == 0 || data.size() > 4096) break;
        data.append(buffer, n);
    }
    ::close(fd);
    // "secret\r\nnote" gives "secret"; blanks stay part of the password.
    const qsizetype end = data.indexOf('\n');
    if (end >= 0) data.truncate(end);
    if (data.endsWith('\r')) data.chop(1);
    if (data.isEmpty()) {
        out.error = translate("Файл пароля %1 пуст").arg(path);
        return out;
    }
    out.key = passwordKey(QString::fromUtf8(data));
    out.ok = true;
    return out;
}

}  // namespace tarnwick
