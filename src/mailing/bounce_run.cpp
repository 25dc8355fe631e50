/*
 * Runs one mailbox pass at a time on a worker thread. The worker posts progress and the result
 * back as queued calls, so it never touches summary_ or running_ itself.
 */
#include "mailing/bounce_run.h"

#include <exception>

#include "base/translation.h"
#include "contacts/sqlite_db.h"

namespace tarnwick {

BounceRun::BounceRun(QObject* parent) : QObject(parent) {}

BounceRun::~BounceRun() {
    // Cancelling first keeps join() from waiting out the whole pass; the thread uses this object
    // and must end before it does.
    cancel();
    join();
}

void BounceRun::join() {
    if (thread_.joinable()) thread_.join();
}

void BounceRun::cancel() {
    if (running_) processor_.cancel();
}

bool BounceRun::start(const QString& databasePath, const QByteArray& key, const BounceMailboxSettings& mailbox,
                      const QString& unsubscribeMailbox) {
    if (running_) return false;
    join();
    running_ = true;
    summary_ = BounceSummary();
    // Done before the thread exists, so a cancel() right after start() is not wiped out.
    processor_.rearm();
    thread_ = std::thread([this, databasePath, key, mailbox, unsubscribeMailbox] {
        BounceSummary result;
        try {
            SqliteDb db;
            db.open(databasePath, key);
            result = processor_.process(db, mailbox, unsubscribeMailbox, [this](int done, int total) {
                QMetaObject::invokeMethod(this, [this, done, total] { emit progress(done, total); }, Qt::QueuedConnection);
            });
        } catch (const std::exception& error) {
            result.error = translate("Ошибка") + QStringLiteral(": ") + QString::fromUtf8(error.what());
        }
        QMetaObject::invokeMethod(
            this,
            [this, result] {
                join();
                summary_ = result;
                // Cleared before finished(), so a directly connected slot can call start() again.
                running_ = false;
                emit finished();
            },
            Qt::QueuedConnection);
    });
    return true;
}

}  // namespace tarnwick
