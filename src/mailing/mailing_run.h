// A mailing over the current group: the start sequence (resume question,
// group lock, pending marks, cleared status, scheduled start), the run
// through the sending pool, one personalised message per contact, every
// outcome written into the contact's row before the pool goes on, and the
// wrap-up. Everything runs on the UI thread; the waits are timer-driven, so
// the window keeps serving its events meanwhile.
#pragma once
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QVariant>
#include <QStringList>
#include <QTimer>
#include <memory>

#include "mailing/group_lock.h"

namespace tarnwick {

class Clock;
class ContactSnapshot;
class ContactViews;
class CurrentGroup;
class MessageEditor;
class SendingPool;
class SmtpWorker;
class SqliteDb;
class Statement;
struct DeliveryEntry;
struct SettingsState;

// What a run shows and asks; the Mailing page implements it.
class MailingRunUi {
public:
    virtual ~MailingRunUi() = default;
    virtual void clearStatusList() = 0;
    virtual void appendStatusLine(const QString& line) = 0;
    virtual void setActivityText(const QString& text) = 0;   // status panel 2
    virtual void setProgressMaximum(qint64 maximum) = 0;     // also sets the position to 0
    virtual void advanceProgress() = 0;
    virtual void fillProgress() = 0;
    // The run's button reads "Остановить рассылку" and the verification
    // button is disabled (true), or back (false).
    virtual void showRunning(bool running) = 0;
    virtual void lockNavigation(bool locked) = 0;
    virtual void setBusy(bool busy) = 0;
    virtual bool askResume() = 0;
    virtual void showLockError() = 0;
    // The grid reads the table again to show the new statuses.
    virtual void refreshGrid() = 0;
    // Verification: its button reads "Остановить проверку" and the mailing
    // button is disabled (true), or back (false).
    virtual void showChecking(bool checking) = 0;
    // "Найдено неправильных адресов: n. Вы хотите удалить эти записи?"
    virtual bool askRemoveInvalid(int count) = 0;
};

class MailingRun : public QObject {
    Q_OBJECT
public:
    MailingRun(SendingPool& pool, SqliteDb& db, ContactViews& views, CurrentGroup& group,
               SettingsState& settings, MessageEditor& editor, const Clock& clock, MailingRunUi& ui,
               QObject* parent = nullptr);
    ~MailingRun() override;

    // The "Разослать" button: starts, or stops the run under way.
    void click();
    // Asks the run under way (or the countdown) to stop.
    void stop();
    // "Запланировать...": sets the start time, then starts as click() does.
    void scheduleAndStart(const QDateTime& start);
    void dropSchedule() { scheduled_ = false; }
    bool isScheduled() const { return scheduled_; }
    QDateTime scheduledStart() const { return scheduledStart_; }

    bool active() const { return runActive_; }          // RunActive
    bool stopRequested() const { return stopRequested_; }
    bool waitingForStart() const { return phase_ == Phase::Countdown; }
    bool resumed() const { return resumed_; }
    // Rows the run addresses (valid while active).
    qint64 rowCount() const;

    // Tick of the countdown and of the pool poll, in milliseconds.
    void setPollInterval(int ms) { pollMs_ = ms; }

signals:
    // The wrap-up is done; the run is over (also when it never started).
    void finished();
    // The pool has gone idle after sending: the final outcomes delivered and
    // not, and the time since sending began (without the countdown).
    void sendingEnded(qint64 sent, qint64 failed, qint64 elapsedMs);

private:
    enum class Phase { Idle, Countdown, Sending };
    void startSequence();
    void countdownTick();
    void runMailing();
    void pollPool();
    void endRun();
    void wrapUp();
    void beforeSend(SmtpWorker& worker, const DeliveryEntry& entry);
    void afterSend(SmtpWorker& worker, const DeliveryEntry& entry);

    SendingPool& pool_;
    SqliteDb& db_;
    ContactViews& views_;
    CurrentGroup& group_;
    SettingsState& settings_;
    MessageEditor& editor_;
    const Clock& clock_;
    MailingRunUi& ui_;

    Phase phase_ = Phase::Idle;
    bool runActive_ = false;
    bool stopRequested_ = false;
    bool resumed_ = false;
    bool scheduled_ = false;
    QDateTime scheduledStart_;
    GroupLock lock_;
    std::unique_ptr<ContactSnapshot> snapshot_;
    QTimer timer_;
    int pollMs_ = 50;
    int previousSynchronous_ = 2;
    qint64 sentCount_ = 0;
    qint64 failedCount_ = 0;
    QDateTime sendingSince_;

    // The run's two statements, prepared once: the row of a message and its outcome.
    QHash<QString, QVariant> readRow(qint64 index);
    std::unique_ptr<Statement> rowQuery_;
    std::unique_ptr<Statement> outcomeUpdate_;
    // Address and name shown for the messages under way, by message index.
    QHash<int, QString> display_;

    // The message, read once per run: the step panel is locked meanwhile.
    QString subject_;
    QString body_;
    QStringList attachments_;
    bool isHtml_ = true;
};

}  // namespace tarnwick
