/*
 * Answers the database's password question without a prompt, with at most one password per object.
 * A file named in TARNWICK_DB_PASSWORD_FILE settles the answer by itself, good or bad; only when
 * that variable is unset or empty is the credential store read. Each refusal leaves its text in
 * reason_ for the caller to print.
 */
#include "send/database_password_source.h"

#include <QFile>

#include "base/translation.h"
#include "contacts/encryption.h"
#include "send/password_file.h"
#include "settings/credential_store.h"
#include "settings/database_credentials.h"
#include "settings/database_password.h"

namespace tarnwick {

QString credentialStoreUnreachableText() {
    return translate("хранилище паролей рабочего стола недоступно: оно отвечает только в сеансе рабочего стола "
                     "(через D-Bus), а у заданий cron и входов по ssh такого сеанса нет");
}

bool DatabasePasswordSource::next(QByteArray& password) {
    // A second question is taken to mean that the first answer was wrong. Reading the same source
    // again would only repeat it.
    if (tried_) {
        reason_ = translate("Неверный пароль базы данных");
        return false;
    }
    tried_ = true;
    const QByteArray file = qgetenv("TARNWICK_DB_PASSWORD_FILE");
    if (!file.isEmpty()) {
        const PasswordFileRead read = readPasswordFile(QFile::decodeName(file));
        if (!read.ok) {
            reason_ = read.error;
            return false;
        }
        password = read.key;
        return true;
    }
    KeychainCredentialStore store;
    const ICredentialStore::ReadResult read = store.read(databaseCredentialKey(databaseFile_));
    if (read.status == ICredentialStore::Status::Unavailable) {
        reason_ = translate("База данных зашифрована, а %1. Назовите файл с паролем в TARNWICK_DB_PASSWORD_FILE")
                      .arg(credentialStoreUnreachableText());
        return false;
    }
    // An entry with an empty password counts as none, so passwordKey below is given real text.
    if (read.status != ICredentialStore::Status::Found || read.password.isEmpty()) {
        reason_ = translate("База данных зашифрована, а ее пароля нет ни в хранилище паролей, ни в файле "
                            "TARNWICK_DB_PASSWORD_FILE");
        return false;
    }
    password = passwordKey(read.password);
    return true;
}

}  // namespace tarnwick
