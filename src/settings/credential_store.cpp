/*
 * Reads, writes and removes passwords under string keys, through stores that can wrap one another.
 * The desktop's store works by asynchronous QtKeychain jobs, which runJob turns into blocking
 * calls with a time-out. The fallback store asks its primary store until that fails once, and from
 * then on uses a secondary store or its own memory. Another wrapper drops writes that would change
 * nothing. On reading, a store that does not answer is kept apart from one without the entry,
 * because only the first leads to the fallback.
 */
#include "settings/credential_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace tarnwick {

QString serverCredentialKey(const QString& host, const QString& login) {
    // The host cannot hold '@', so the last one separates the two.
    return QStringLiteral("smtp:%1@%2").arg(login, host.trimmed().toLower());
}

QString bounceMailboxCredentialKey(const QString& host, const QString& login) {
    return QStringLiteral("pop3:%1@%2").arg(login, host.trimmed().toLower());
}

// ------------------------------------------------------------ in memory

ICredentialStore::ReadResult MemoryCredentialStore::read(const QString& key) {
    if (!available_) return {Status::Unavailable, {}};
    const auto it = entries_.constFind(key);
    if (it == entries_.constEnd()) return {Status::NotFound, {}};
    return {Status::Found, it.value()};
}

bool MemoryCredentialStore::write(const QString& key, const QString& password) {
    if (!available_) return false;
    if (password.isEmpty()) entries_.remove(key);
    else entries_.insert(key, password);
    return true;
}

bool MemoryCredentialStore::remove(const QString& key) {
    if (!available_) return false;
    entries_.remove(key);
    return true;
}

// ------------------------------------------------------------ QtKeychain

namespace {

struct JobOutcome {
    bool finished = false;
    QKeychain::Error error = QKeychain::OtherError;
    QString text;
};

// Runs a job in a local event loop; a store that does not answer within the
// time-out counts as unavailable. The job deletes itself whenever it ends, so
// a late answer after the time-out touches nothing of ours but the outcome.
std::shared_ptr<JobOutcome> runJob(QKeychain::Job* job, int timeoutMs) {
    auto outcome = std::make_shared<JobOutcome>();
    // Without an application object there is no event loop to wait in. The job was not started, so
    // it will not delete itself and is deleted here; the untouched outcome reads as unavailable.
    if (QCoreApplication::instance() == nullptr) {
        delete job;
        return outcome;
    }
    job->setAutoDelete(true);
    job->setInsecureFallback(false);  // never a file in clear
    QEventLoop loop;
    // The loop is also the connection's context: when it is destroyed after a time-out the
    // connection goes with it, so the captured reference is not used late.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [outcome, &loop](QKeychain::Job* j) {
        outcome->finished = true;
        outcome->error = j->error();
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(j)) outcome->text = read->textData();
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    job->start();
    // Should the job finish inside start(), its quit() comes before exec() and has no effect, and
    // waiting would last the full time-out. User input is held back meanwhile, so a click cannot
    // start another request from within this one.
    if (!outcome->finished) loop.exec(QEventLoop::ExcludeUserInputEvents);
    return outcome;
}

}  // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service, int timeoutMs)
    : service_(std::move(service)), timeoutMs_(timeoutMs) {}

ICredentialStore::ReadResult KeychainCredentialStore::read(const QString& key) {
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setKey(key);
    const auto outcome = runJob(job, timeoutMs_);
    if (!outcome->finished) return {Status::Unavailable, {}};
    if (outcome->error == QKeychain::NoError) return {Status::Found, outcome->text};
    if (outcome->error == QKeychain::EntryNotFound) return {Status::NotFound, {}};
    return {Status::Unavailable, {}};
}

bool KeychainCredentialStore::write(const QString& key, const QString& password) {
    if (password.isEmpty()) return remove(key);
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setKey(key);
    job->setTextData(password);
    const auto outcome = runJob(job, timeoutMs_);
    return outcome->finished && outcome->error == QKeychain::NoError;
}

bool KeychainCredentialStore::remove(const QString& key) {
    auto* job = new QKeychain::DeletePasswordJob(service_);
    job->setKey(key);
    const auto outcome = runJob(job, timeoutMs_);
    // A missing entry counts as removed, which is the state asked for.
    return outcome->finished && (outcome->error == QKeychain::NoError || outcome->error == QKeychain::EntryNotFound);
}

// ------------------------------------------------------------ fallback

FallbackCredentialStore::FallbackCredentialStore(std::unique_ptr<ICredentialStore> primary,
                                                 std::function<void()> onPasswordInMemory)
    : primary_(std::move(primary)), onPasswordInMemory_(std::move(onPasswordInMemory)) {}

ICredentialStore::ReadResult FallbackCredentialStore::read(const QString& key) {
    // A password set during this run while the store was away.
    const ReadResult mine = memory_.read(key);
    if (mine.status == Status::Found) return mine;
    if (!fellBack_ && primary_) {
        const ReadResult r = primary_->read(key);
        // NotFound is an answer too and ends the search. Only Unavailable moves on, and fellBack_
        // then spares later calls another wait for the time-out.
        if (r.status != Status::Unavailable) return r;
        fellBack_ = true;
    }
    if (secondary_) return secondary_->read(key);
    return {Status::Unavailable, {}};
}

bool FallbackCredentialStore::write(const QString& key, const QString& password) {
    if (!fellBack_ && primary_) {
        if (primary_->write(key, password)) {
            // read() looks in memory first, so an older copy left there would hide the password
            // just stored.
            memory_.remove(key);
            return true;
        }
        fellBack_ = true;
    }
    // The handler may give a secondary store that takes this password.
    if (secondary_ == nullptr && !password.isEmpty() && !told_) {
        // Set before the call, so that a write made by the handler itself does not call it again.
        told_ = true;
        if (onPasswordInMemory_) onPasswordInMemory_();
    }
    if (secondary_ && secondary_->write(key, password)) {
        memory_.remove(key);
        return true;
    }
    memory_.write(key, password);
    return false;
}

bool FallbackCredentialStore::remove(const QString& key) {
    memory_.remove(key);
    if (secondary_) secondary_->remove(key);
    if (fellBack_ || !primary_) return false;
    if (primary_->remove(key)) return true;
    fellBack_ = true;
    return false;
}

// ------------------------------------------------------------ changed only

ICredentialStore::ReadResult ChangedOnlyCredentialStore::read(const QString& key) {
    const ReadResult r = inner_.read(key);
    if (r.status == Status::Found) known_.insert(key, r.password);
    return r;
}

bool ChangedOnlyCredentialStore::write(const QString& key, const QString& password) {
    const auto it = known_.constFind(key);
    // An empty password is remembered like any other, so repeating that write is skipped too. A
    // refused write is not remembered and is tried again next time.
    if (it != known_.constEnd() && it.value() == password) return true;
    const bool stored = inner_.write(key, password);
    if (stored) known_.insert(key, password);
    return stored;
}

bool ChangedOnlyCredentialStore::remove(const QString& key) {
    // Forgotten even if the removal fails, so the next write of the same password reaches the
    // inner store.
    known_.remove(key);
    return inner_.remove(key);
}

}  // namespace tarnwick
