// Where the command finds the database password without a prompt:
// TARNWICK_DB_PASSWORD_FILE when set, else the desktop's credential store;
// asked only when the file is encrypted. Each try names why it failed.
#pragma once

#include <QByteArray>
#include <QString>

namespace tarnwick {

class DatabasePasswordSource {
public:
    explicit DatabasePasswordSource(QString databaseFile) : databaseFile_(std::move(databaseFile)) {}
    // ContactDatabase::setAskPassword's question: one answer, then a refusal.
    bool next(QByteArray& password);
    // Why no (right) password came; empty while none was asked.
    QString reason() const { return reason_; }

private:
    QString databaseFile_;
    bool tried_ = false;
    QString reason_;
};

// Why the desktop's credential store does not answer a command started
// without a desktop session (translated): the reason, not the remedy.
QString credentialStoreUnreachableText();

}  // namespace tarnwick
