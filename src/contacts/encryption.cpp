#include "contacts/encryption.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "base/data_folder.h"
#include "base/mail_header.h"
#include "base/translation.h"

namespace tarnwick {

bool isPasswordCharacter(QChar c) {
    const char16_t u = c.unicode();
    if (u >= 32 && u <= 126) return true;
    // Codes 128..255 are those of the program's single-byte code page,
    // windows-1251: Cyrillic letters and the signs beside them.
    const std::optional<QByteArray> byte = toWindows1251(QString(c));
    return byte && static_cast<unsigned char>(byte->at(0)) >= 128;
}

QByteArray passwordKey(const QString& password) {
    // The fields accept only windows-1251 characters; anything else (never
    // typed there) keeps its UTF-8 form rather than collapsing to "?".
    return toWindows1251(password).value_or(password.toUtf8());
}

namespace {

void removeDatabaseFiles(const QString& path) {
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    QFile::remove(path + QStringLiteral("-journal"));
}

bool syncFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

}  // namespace

bool askDatabasePassword(const DatabasePasswordUi& ui, const QString& databaseFile, QByteArray& password) {
    if (!ui.prompt) return false;
    const PasswordPromptReply reply = ui.prompt();
    switch (reply.choice) {
    case PasswordPromptChoice::Ok:
        password = passwordKey(reply.password);
        return true;
    case PasswordPromptChoice::CreateNew:
        if (ui.confirmCreateNew && ui.confirmCreateNew()) {
            removeDatabaseFiles(databaseFile);
            return false;
        }
        return true;  // the prompt comes back
    case PasswordPromptChoice::Cancel:
        break;
    }
    return false;
}

ContactDatabase::AskPasswordFn makeAskPassword(DatabasePasswordUi ui, QString databaseFile) {
    return [ui = std::move(ui), file = std::move(databaseFile)](QByteArray& password) {
        return askDatabasePassword(ui, file, password);
    };
}

DbSettingsCheck checkDbSettings(bool encrypt, const QString& password, const QString& confirmation) {
    if (!encrypt) return DbSettingsCheck::Ok;
    if (password.isEmpty()) return DbSettingsCheck::EmptyPassword;
    if (confirmation != password) return DbSettingsCheck::ConfirmationMismatch;
    return DbSettingsCheck::Ok;
}

QString dbSettingsCheckMessage(DbSettingsCheck check) {
    switch (check) {
    case DbSettingsCheck::EmptyPassword: return kMsgPasswordRequired;
    case DbSettingsCheck::ConfirmationMismatch: return kMsgPasswordMismatch;
    case DbSettingsCheck::Ok: break;
    }
    return {};
}

QString reEncryptDatabase(ContactDatabase& database, const QByteArray& newPassword, const ReEncryptProgress& progress) {
    const QString path = database.filePath();
    const QString copy = path + QStringLiteral(".rekey");
    const QString folder = QFileInfo(path).absolutePath();
    auto report = [&](ReEncryptStage stage) {
        if (progress) progress(stage);
    };
    // Whatever happens, the owner's views are opened again afterwards.
    auto reopenOld = [&]() {
        try {
            if (!database.isOpen()) database.reopen();
        } catch (const std::exception&) {
        }
        database.notifyReopened();
    };
    auto failWith = [&](const QString& text) {
        removeDatabaseFiles(copy);
        reopenOld();
        return text.isEmpty() ? translate("Неизвестная ошибка") : text;
    };

    // The owner's views go first; they are opened again at the end, whatever happens.
    database.notifyClosing();
    if (!database.isOpen()) return failWith(translate("База данных не открыта"));
    // A copy left by an earlier, interrupted change is of no use.
    removeDatabaseFiles(copy);
    if (QFileInfo::exists(copy)) return failWith(translate("Не удалось удалить файл %1").arg(copy));

    // 1. The complete copy under the new password, in a separate file.
    try {
        SqliteDb& db = database.db();
        // Server passwords may be kept in the file only while it is encrypted:
        // a clear copy must not carry them (the operator types them again).
        if (newPassword.isEmpty()) db.exec(QStringLiteral("DROP TABLE IF EXISTS ServerPasswords"));
        if (!createPrivateFile(copy)) return failWith(translate("Не удалось создать файл %1: %2").arg(copy, errnoText()));
        Statement attach(db, QStringLiteral("ATTACH DATABASE ? AS rekey KEY ?"));
        attach.bind(1, copy);
        // An empty key must be given as '' (a missing key would reuse the main one).
        if (newPassword.isEmpty()) attach.bind(2, QStringLiteral(""));
        else attach.bind(2, newPassword);
        attach.run();
        try {
            db.exec(QStringLiteral("SELECT sqlcipher_export('rekey')"));
        } catch (...) {
            try {
                db.exec(QStringLiteral("DETACH DATABASE rekey"));
            } catch (...) {
            }
            throw;
        }
        db.exec(QStringLiteral("DETACH DATABASE rekey"));
        // The copy must open with the new password before it replaces anything.
        SqliteDb check;
        check.open(copy, newPassword);
        check.close();
    } catch (const std::exception& e) {
        return failWith(QString::fromUtf8(e.what()));
    }
    if (!syncFile(copy)) return failWith(translate("Не удалось записать файл %1: %2").arg(copy, errnoText()));
    report(ReEncryptStage::CopyWritten);

    // 2. Close the old file; its journal must be gone, or another running
    //    copy still uses it and the new file would be paired with its journal.
    try {
        database.db().exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    } catch (const std::exception&) {
    }
    database.close();
    report(ReEncryptStage::OldClosed);
    if (QFileInfo::exists(path + QStringLiteral("-wal")))
        return failWith(translate("База данных %1 используется другой запущенной копией программы").arg(path));

    // 3. The one step that switches: an atomic rename.
    if (::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()) != 0)
        return failWith(translate("Не удалось заменить файл %1: %2").arg(path, errnoText()));
    syncFolder(folder);
    report(ReEncryptStage::Replaced);

    database.setPassword(newPassword);
    QString result;
    try {
        database.reopen();
    } catch (const std::exception& e) {
        result = QString::fromUtf8(e.what());
    }
    database.notifyReopened();
    return result;
}

InterruptedChange recoverInterruptedEncryptionChange(const QString& databaseFile) {
    const QString copy = databaseFile + QStringLiteral(".rekey");
    const QStringList suffixes{QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")};
    bool any = false;
    for (const QString& suffix : suffixes) any = any || QFileInfo::exists(copy + suffix);
    if (!any) return InterruptedChange::None;
    const bool complete = QFileInfo::exists(copy) && !QFileInfo::exists(copy + QStringLiteral("-journal"));
    if (!QFileInfo::exists(databaseFile) && complete &&
        ::rename(QFile::encodeName(copy).constData(), QFile::encodeName(databaseFile).constData()) == 0) {
        removeDatabaseFiles(copy);
        syncFolder(QFileInfo(databaseFile).absolutePath());
        return InterruptedChange::Finished;
    }
    removeDatabaseFiles(copy);
    syncFolder(QFileInfo(databaseFile).absolutePath());
    return InterruptedChange::RolledBack;
}

QString changeEncryption(ContactDatabase& db,
                         const std::function<std::optional<DbSettingsRequest>(bool encrypted)>& showDialog) {
    const bool encrypted = db.isEncrypted();
    const std::optional<DbSettingsRequest> request = showDialog(encrypted);
    if (!request) return {};
    if (!encrypted && !request->encrypt) return {};
    return reEncryptDatabase(db, request->encrypt ? passwordKey(request->password) : QByteArray());
}

}  // namespace tarnwick
