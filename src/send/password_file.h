// Where the command finds the database password without a prompt: a file
// named by TARNWICK_DB_PASSWORD_FILE that only its owner can read, or the
// desktop's credential store. Never the command line, which other users see.
#pragma once

#include <QByteArray>
#include <QString>

namespace tarnwick {

struct PasswordFileRead {
    bool ok = false;
    QByteArray key;  // the password's key bytes (passwordKey)
    QString error;   // why the file was refused (translated)
};

// Reads the password from `path`: a regular file (no symbolic link) of the
// current user with no rights for the group or others, its first line
// without the line end. Refused otherwise, with the reason.
PasswordFileRead readPasswordFile(const QString& path);

}  // namespace tarnwick
