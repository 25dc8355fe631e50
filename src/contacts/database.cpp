#include "contacts/database.h"

#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "contacts/column_list.h"
#include "base/data_folder.h"
#include "base/translation.h"

namespace tarnwick {

namespace {

// SQLCipher pages are powers of two of at least 512 bytes, so a file of any
// other length cannot be a database, encrypted or not; asking for a password
// would only mislead the operator.
bool cannotBeDatabase(const QString& path) {
    // A length of 1000 leaves 488 and is turned away, 4096 leaves 0 and goes on to the engine. An
    // empty file passes too, because SQLite takes it for a new database.
    const qint64 size = QFileInfo(path).size();
    return size > 0 && size % 512 != 0;
}

}  // namespace

QString moveDatabaseAside(const QString& path, QString* error) {
    const QString stem = path + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = stem;
    // The plain name is tried first, so a second file moved within the same second gets "-2", the
    // next "-3".
    for (int n = 2; QFileInfo::exists(aside); ++n) aside = stem + QLatin1Char('-') + QString::number(n);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
        return {};
    }
    // The side files must follow the main one: a WAL can hold committed pages that the main file
    // lacks, and SQLite finds it only by the database's name.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        if (QFileInfo::exists(path + suffix))
            ::rename(QFile::encodeName(path + suffix).constData(), QFile::encodeName(aside + suffix).constData());
    }
    syncFolder(QFileInfo(path).absolutePath());
    return aside;
}

ContactDatabase::ContactDatabase(QString filePath)
    : path_(filePath.isEmpty() ? databaseFilePath() : std::move(filePath)) {}

bool ContactDatabase::openDatabase() {
    lastError_.clear();
    declined_ = false;
    if (QFileInfo::exists(path_)) {
        if (!openExisting()) {
            // openExisting also returns false when the prompt removed the file; only this look at
            // the disk tells that apart from a real failure.
            if (QFileInfo::exists(path_)) return false;
            // The prompt's "create new" deleted the file: start afresh below.
            // The new file starts unencrypted; a password typed at an earlier
            // showing of the prompt was a failed guess, not a choice.
            password_.clear();
        } else {
            try {
                upgradeDatabase();
                return true;
            } catch (const std::exception& e) {
                lastError_ = translate("Не удалось обновить базу данных %1: %2").arg(path_, QString::fromUtf8(e.what()));
                db_.close();
                return false;
            }
        }
    }
    try {
        createNew();
        return true;
    } catch (const std::exception& e) {
        lastError_ = translate("Не удалось создать базу данных %1: %2").arg(path_, QString::fromUtf8(e.what()));
        db_.close();
        return false;
    }
}

bool ContactDatabase::openExisting() {
    if (cannotBeDatabase(path_)) {
        lastError_ = translate("Файл %1 не является базой данных (он поврежден или обрезан)").arg(path_);
        return false;
    }
    // Each round tries password_ as the prompt last left it. The loop ends on success, on another
    // kind of error, when the prompt is given up, or when the file has gone.
    for (;;) {
        try {
            db_.open(path_, password_);
            return true;
        } catch (const DbError& e) {
            // A wrong key shows up as "not a database", so only that error leads to the prompt;
            // others, such as a locked file, end the attempt at once.
            if (!e.isNotADatabase()) {
                lastError_ = translate("Не удалось открыть базу данных %1: %2").arg(path_, e.message());
                return false;
            }
            // Encrypted (or foreign) file and no right password yet.
            if (!askPassword_ || !askPassword_(password_)) {
                lastError_ = translate("База данных %1 зашифрована или не является базой данных").arg(path_);
                // The operator gave up at the prompt: that is a choice, not a failure to report.
                declined_ = true;
                return false;
            }
            // Opening again here could create the file anew under the typed password. Returning
            // instead lets openDatabase clear it and call createNew.
            if (!QFileInfo::exists(path_)) return false;
        }
    }
}

void ContactDatabase::createNew() {
    QString error;
    if (!ensureDataFolder(&error)) throw DbError(14 /* SQLITE_CANTOPEN */, error);
    // An existing file is left with its mode; a new one is private from the start.
    createPrivateFile(path_);
    db_.open(path_, password_);
    // Stored at once, because a file without the System table is read as version 1.
    writeSchemaVersion();
}

int ContactDatabase::readSchemaVersion() {
    try {
        if (!db_.tableExists(kSystemTable)) return 1;
        // Reads the row with the lowest rowid, the same one writeSchemaVersion updates, so both
        // agree even if the table holds several.
        const QVariant v = db_.scalar(QStringLiteral("SELECT Version FROM %1 ORDER BY rowid LIMIT 1")
                                          .arg(SqliteDb::quoteIdentifier(kSystemTable)));
        bool ok = false;
        const int version = v.toInt(&ok);
        // A value that does not convert to a number counts as 0, like a failed query.
        return ok ? version : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

void ContactDatabase::writeSchemaVersion() {
    const QString system = SqliteDb::quoteIdentifier(kSystemTable);
    Savepoint sp(db_);
    if (!db_.tableExists(kSystemTable)) createTable(db_, systemTableDefinition());
    if (db_.scalar(QStringLiteral("SELECT count(*) FROM %1").arg(system)).toLongLong() == 0)
        db_.prepare(QStringLiteral("INSERT INTO %1 (Version) VALUES (?)").arg(system)).bind(1, kSchemaVersion).run();
    else
        db_.prepare(QStringLiteral("UPDATE %1 SET Version = ? WHERE rowid = (SELECT min(rowid) FROM %1)").arg(system))
            .bind(1, kSchemaVersion)
            .run();
    sp.release();
}

void ContactDatabase::upgradeDatabase() {
    if (readSchemaVersion() == kSchemaVersion) return;
    backupDatabaseFile();
    Savepoint sp(db_);
    if (db_.tableExists(kTemplatesTable) &&
        !db_.columnNames(kTemplatesTable).contains(QStringLiteral("Files"), Qt::CaseInsensitive))
        addColumn(db_, kTemplatesTable, ColumnDefinition{QStringLiteral("Files"), ColumnType::Memo, 0, false});
    for (const auto& def : {mailingRunsTableDefinition(), runOutcomesTableDefinition(), serverSendsTableDefinition()})
        if (!db_.tableExists(def.name)) createTable(db_, def);
    // Every contact table, also one a group row no longer names.
    QStringList contactTables;
    {
        Statement names(db_, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"));
        while (names.step())
            if (isContactTableName(names.text(0))) contactTables << names.text(0);
    }
    for (const QString& table : contactTables) addMissingSystemColumns(db_, table);
    writeSchemaVersion();
    sp.release();
}

QString ContactDatabase::backupDatabaseFile() {
    const QFileInfo info(path_);
    QString base = info.fileName();
    // "contacts.db" becomes "contacts", and with the number 57 the copy is named "contactsbak57".
    if (base.endsWith(QStringLiteral(".db"), Qt::CaseInsensitive)) base.chop(3);
    const quint32 number = QRandomGenerator::global()->bounded(2147483647u);  // 0..2147483646
    const QString backup = info.absolutePath() + QLatin1Char('/') + base + QStringLiteral("bak") + QString::number(number);

    // Everything committed must be in the main file before it is copied.
    db_.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    db_.close();
    QString error;
    // QFile::copy refuses to overwrite, so a file already holding this name would make the backup
    // fail.
    QFile::remove(backup);
    if (!QFile::copy(path_, backup)) error = translate("Не удалось скопировать %1 в %2").arg(path_, backup);
    else QFile::setPermissions(backup, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Opened again before a copy error is thrown, so the caller still has its connection after a
    // failed backup.
    db_.open(path_, password_);
    if (!error.isEmpty()) throw DbError(10 /* SQLITE_IOERR */, error);
    lastBackup_ = backup;
    return backup;
}

void ContactDatabase::ensureBaseTables() {
    isNew_ = false;
    {
        Savepoint sp(db_);
        if (!db_.tableExists(kFirstContactTable)) {
            createDefaultContactTable(db_, kFirstContactTable);
            isNew_ = true;
        }
        // Also a file that lost one of them gets it back, so the rest of the
        // start does not fail on a missing table.
        for (const auto& def : {tablesTableDefinition(), filtersTableDefinition(), templatesTableDefinition(),
                                mailingRunsTableDefinition(), runOutcomesTableDefinition(),
                                serverSendsTableDefinition()})
            if (!db_.tableExists(def.name)) createTable(db_, def);

        const QString tables = SqliteDb::quoteIdentifier(kTablesTable);
        const bool hasFirst = db_.scalar(QStringLiteral("SELECT count(*) FROM %1 WHERE TableName = ?").arg(tables),
                                         {kFirstContactTable})
                                  .toLongLong() > 0;
        if (!hasFirst) {
            int n = 1;
            Statement taken(db_, QStringLiteral("SELECT count(*) FROM %1 WHERE GroupName = ?").arg(tables));
            for (;; ++n) {
                taken.reset();
                taken.bind(1, translate(QStringLiteral("Группа")) + QLatin1Char(' ') + QString::number(n));
                taken.step();
                if (taken.int64(0) == 0) break;
            }
            try {
                Savepoint row(db_);
                db_.prepare(QStringLiteral("INSERT INTO %1 (TableName, GroupName) VALUES (?, ?)").arg(tables))
                    .bind(1, kFirstContactTable)
                    .bind(2, translate(QStringLiteral("Группа")) + QLatin1Char(' ') + QString::number(n))
                    .run();
                row.release();
            } catch (const DbError&) {
                // The row is dropped; the start goes on.
            }
        }
        sp.release();
    }
    if (isNew_) {
        QString error;
        if (!saveColumnList(db_, kFirstContactTable, buildDefaultColumns(), &error))
            throw DbError(10 /* SQLITE_IOERR */, error);
    }
}

void ContactDatabase::close() { db_.close(); }

// After an encryption change setPassword must come first, since the file is opened with whatever
// password_ holds now.
void ContactDatabase::reopen() { db_.open(path_, password_); }

}  // namespace tarnwick
