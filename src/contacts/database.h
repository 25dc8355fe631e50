// ContactDatabase owns the one database file: opening (with the password
// prompt of an encrypted file), creating, upgrading to the current schema
// version with a backup copy, and the base tables with the first group.
// Everything runs on the user-interface thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

#include "contacts/schema.h"
#include "contacts/sqlite_db.h"

namespace tarnwick {

class ContactDatabase {
public:
    // Asked whenever an encrypted file is opened without the right password.
    // May set the password to try; returns whether to try again. It may also
    // delete the file (the "create new" choice); see askDatabasePassword.
    using AskPasswordFn = std::function<bool(QByteArray& password)>;

    // An empty path means databaseFilePath().
    explicit ContactDatabase(QString filePath = {});
    ContactDatabase(const ContactDatabase&) = delete;
    ContactDatabase& operator=(const ContactDatabase&) = delete;

    void setAskPassword(AskPasswordFn ask) { askPassword_ = std::move(ask); }

    // Opens the file, or creates it (and the data folder) when there is none;
    // brings an existing file to the current schema version. False when an
    // existing file cannot be opened (not a database, prompt cancelled, failed
    // upgrade); lastError() then says why. Start-up ends on false.
    bool openDatabase();
    QString lastError() const { return lastError_; }
    // True when the last openDatabase failed because the password prompt was
    // given up (Cancel): the operator chose to stop, nothing to report.
    bool openDeclined() const { return declined_; }

    // Makes sure the base tables and the first group exist; a new database
    // also gets the default column list file for "Customers". Throws DbError.
    // The caller then opens its views on kFirstContactTable.
    void ensureBaseTables();
    // True when ensureBaseTables found no contact table "Customers".
    bool isNewDatabase() const { return isNew_; }

    // 1 without table System, the stored version otherwise, 0 on any failure.
    int readSchemaVersion();
    // Creates System when missing and stores kSchemaVersion in its one row.
    void writeSchemaVersion();
    // Brings the open file to kSchemaVersion: backup copy first, then the
    // changes in one transaction. Throws; a failed upgrade keeps its backup.
    void upgradeDatabase();
    // Copies the file to "<name>bak<random>" beside it (connection closed and
    // reopened around the copy). Returns the copy's path. Throws on failure.
    QString backupDatabaseFile();
    QString lastBackupPath() const { return lastBackup_; }

    SqliteDb& db() { return db_; }
    bool isOpen() const { return db_.isOpen(); }
    QString filePath() const { return path_; }
    QByteArray password() const { return password_; }
    bool isEncrypted() const { return !password_.isEmpty(); }

    // Closes the connection / opens it again with the current password.
    void close();
    void reopen();  // throws DbError

    // Called just before the connection is closed for an encryption change:
    // the owner finalizes its statements (closes its views) so that the file
    // is really released.
    void setClosingHandler(std::function<void()> handler) { closing_ = std::move(handler); }
    void notifyClosing() {
        if (closing_) closing_();
    }

    // Called after the connection was closed and opened again by an
    // encryption change, also when the change failed: the owner reopens its
    // views (tblTables, tblCustomers, tblCustomersGrid, tblFilters, tblTemplates).
    void setReopenedHandler(std::function<void()> handler) { reopened_ = std::move(handler); }
    void notifyReopened() {
        if (reopened_) reopened_();
    }

    // Used by changeEncryption once the file has been replaced.
    void setPassword(const QByteArray& password) { password_ = password; }

private:
    bool openExisting();  // with the password prompt loop
    void createNew();

    QString path_;
    SqliteDb db_;
    QByteArray password_;
    AskPasswordFn askPassword_;
    std::function<void()> closing_;
    std::function<void()> reopened_;
    QString lastError_;
    QString lastBackup_;
    bool isNew_ = false;
    bool declined_ = false;
};

// Renames a database file that cannot be used (and its journal files) to a
// free name beside it ("<file>.damaged-<date>-<time>"), so that a new one can
// be made in its place and nothing of the old is lost. Returns the new name,
// or an empty text with the reason in *error.
QString moveDatabaseAside(const QString& path, QString* error = nullptr);

}  // namespace tarnwick
