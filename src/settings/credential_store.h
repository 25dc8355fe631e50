// Where server passwords live: the desktop's credential store (Secret
// Service through QtKeychain) behind an interface of ours. When no store
// answers, a password is kept in memory for this run only and the operator
// is told once; it is never written to a file in clear.
#pragma once

#include <QHash>
#include <QString>

#include <functional>
#include <memory>

namespace tarnwick {

class ICredentialStore {
public:
    enum class Status { Found, NotFound, Unavailable };
    struct ReadResult {
        Status status = Status::NotFound;
        QString password;
    };

    virtual ~ICredentialStore() = default;
    virtual ReadResult read(const QString& key) = 0;
    // True when the store took the password (an empty one removes the entry).
    virtual bool write(const QString& key, const QString& password) = 0;
    virtual bool remove(const QString& key) = 0;
};

// The key of a server's password: host and login.
QString serverCredentialKey(const QString& host, const QString& login);
// The key of the bounce mailbox's password.
QString bounceMailboxCredentialKey(const QString& host, const QString& login);

// Holds passwords in memory. `available` false makes it behave like a store
// that does not answer (for tests of the fallback).
class MemoryCredentialStore : public ICredentialStore {
public:
    explicit MemoryCredentialStore(bool available = true) : available_(available) {}
    ReadResult read(const QString& key) override;
    bool write(const QString& key, const QString& password) override;
    bool remove(const QString& key) override;
    void setAvailable(bool available) { available_ = available; }
    const QHash<QString, QString>& entries() const { return entries_; }

private:
    bool available_;
    QHash<QString, QString> entries_;
};

// The desktop's store through QtKeychain. Each job runs in a local event loop
// with a time-out, so a store that never answers does not hang the program.
// Needs a QCoreApplication.
class KeychainCredentialStore : public ICredentialStore {
public:
    explicit KeychainCredentialStore(QString service = QStringLiteral("Tarnwick"), int timeoutMs = 5000);
    ReadResult read(const QString& key) override;
    bool write(const QString& key, const QString& password) override;
    bool remove(const QString& key) override;

private:
    QString service_;
    int timeoutMs_;
};

// The store the program uses: the primary store while it answers; when it
// does not, passwords stay in memory for this run. `onPasswordInMemory` is
// called once, when a password would be lost at the end of the run (the
// first one written while neither store takes it), and may set a secondary
// store that then takes it; a store that is merely not there at start, with
// nothing to keep, is no news to the operator.
class FallbackCredentialStore : public ICredentialStore {
public:
    FallbackCredentialStore(std::unique_ptr<ICredentialStore> primary,
                            std::function<void()> onPasswordInMemory = {});
    ReadResult read(const QString& key) override;
    // True when the primary (or the secondary) store took it; false means "kept in memory".
    bool write(const QString& key, const QString& password) override;
    bool remove(const QString& key) override;

    void setOnPasswordInMemory(std::function<void()> handler) { onPasswordInMemory_ = std::move(handler); }
    bool fellBack() const { return fellBack_; }
    // The desktop's store itself, without the fallbacks.
    ICredentialStore& primary() { return *primary_; }
    // Where passwords go instead of memory while the primary store is away
    // (the encrypted contact database, when the operator chose it); null: memory.
    void setSecondary(ICredentialStore* secondary) { secondary_ = secondary; }

private:
    std::unique_ptr<ICredentialStore> primary_;
    std::function<void()> onPasswordInMemory_;
    MemoryCredentialStore memory_;
    ICredentialStore* secondary_ = nullptr;
    bool fellBack_ = false;
    bool told_ = false;
};

// Passes everything to `inner` but a write of the password the key already
// has from this object: settings written every few seconds must not ask the
// desktop's store each time (every job may wait for it).
class ChangedOnlyCredentialStore : public ICredentialStore {
public:
    explicit ChangedOnlyCredentialStore(ICredentialStore& inner) : inner_(inner) {}
    ReadResult read(const QString& key) override;
    bool write(const QString& key, const QString& password) override;
    bool remove(const QString& key) override;

private:
    ICredentialStore& inner_;
    QHash<QString, QString> known_;  // what the inner store holds, as far as we know
};

// The operator's text for the fallback (shown once, when a password would be lost).
inline const QString kMsgPasswordsInMemory = QStringLiteral(
    "Хранилище паролей рабочего стола недоступно. Пароли серверов будут храниться "
    "только в памяти до закрытия программы и не будут записаны на диск.");

}  // namespace tarnwick
