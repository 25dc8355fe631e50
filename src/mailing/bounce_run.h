// The bounce processing off the UI thread: a thread of its own with its own
// database connection; progress and the end come back to the owner's thread
// as signals, and cancel() stops it at once.
#pragma once

#include <QObject>
#include <QString>

#include <thread>

#include "mailing/bounce_processing.h"

namespace tarnwick {

class BounceRun : public QObject {
    Q_OBJECT
public:
    explicit BounceRun(QObject* parent = nullptr);
    ~BounceRun() override;  // cancels and waits

    // False (and nothing started) while a visit is under way.
    bool start(const QString& databasePath, const QByteArray& key, const BounceMailboxSettings& mailbox,
               const QString& unsubscribeMailbox);
    void cancel();
    bool running() const { return running_; }
    const BounceSummary& summary() const { return summary_; }

signals:
    void progress(int done, int total);
    void finished();

private:
    void join();

    BounceProcessor processor_;
    std::thread thread_;
    bool running_ = false;
    BounceSummary summary_;
};

}  // namespace tarnwick
