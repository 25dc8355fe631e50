// A mailing over the current group: the start sequence (resume question,
// group lock, pending marks, cleared status, scheduled start), the run
// through the sending pool, one personalised message per contact, every
// outcome written into the contact's row before the pool goes on, and the
// wrap-up. The questions, the countdown and the wrap-up run on the UI
// thread; the start's row work runs on a thread of its own, and the pool's
// events on the pool's event thread, one at a time, with the run's own
// database connection. What the window shows of them reaches the UI thread in
// batches, so the window keeps serving its events meanwhile.
#pragma once
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QVariant>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "contacts/column_list.h"
#include "contacts/contact_cursor.h"
#include "contacts/return_tokens.h"
#include "contacts/send_state.h"
#include "mailing/after_send.h"
#include "mailing/group_lock.h"
#include "mailing/mailing_clock.h"
#include "mailing/mailing_steps.h"
#include "mailing/run_progress_ui.h"
#include "mailing/run_message.h"
#include "mailing/server_refusal.h"
#include "transport/attachments.h"
#include "transport/sending_pool.h"

namespace tarnwick {

class ContactSnapshot;
class ContactViews;
class CurrentGroup;
class SmtpSession;
class SmtpWorker;
class RowValues;
class ScopedPragma;
class SqliteDb;
class Statement;
struct DeliveryEntry;
struct SmtpServerRecord;
template <class Engine>
class ScopedHandlers;

// The one question before a resume: what the stopped run left.
struct ResumeQuestion {
    // Contacts whose message may have arrived (the run was cut off between
    // its final "." and the reply), in ID order.
    std::vector<InDoubtContact> inDoubt;
    // The stopped run sent another message than the one composed now.
    bool messageChanged = false;
};
struct ResumeAnswer {
    enum class Action {
        Resume,     // go on with the pending contacts
        StartAnew,  // mark the shown contacts anew and mail them all
        Cancel,     // start nothing
    };
    Action action = Action::Resume;
    // The in-doubt contacts to send again (with the Message-ID of their first
    // copy); every other one counts as sent: a duplicate is worse than a rare miss.
    QSet<qint64> sendAgain;
    // The stopped run's message (true) or the one composed now (false).
    bool runMessage = true;
};

// What a run shows and asks; the Mailing page implements it.
class MailingRunUi : public RunProgressUi {
public:
    // The run's button reads "Остановить рассылку" and the verification
    // button is disabled (true), or back (false).
    virtual void showRunning(bool running) = 0;
    virtual void setBusy(bool busy) = 0;
    // The resume question, asked once for a group with pending contacts:
    // go on, start anew or cancel, with the choice for each contact in
    // doubt and, where it changed, for the message.
    virtual ResumeAnswer askResume(const ResumeQuestion& question) = 0;
    // A question with Yes and No; true: Yes.
    virtual bool confirm(const QString& question) = 0;
    virtual void showLockError() = 0;
    // An error box with `text` (a run that cannot start, and why).
    virtual void showRunError(const QString& text) = 0;
    // The password box of a server with a login and no password.
    virtual ServerPasswordAnswer askServerPassword(const ServerSettings& server) = 0;
    // The group's last mailing finished: true mails every shown row anew.
    virtual bool askMailFinishedGroupAgain(const LastMailing& last) = 0;
    // A server gave the same refusal to many messages in a row; `runStopped`:
    // it was the last server of the run.
    virtual void showServerRefusal(const QString& server, const QString& reply, bool runStopped) = 0;
    // The message and the settings reach their files now (a run starts).
    virtual void saveStateNow() = 0;
    // The start's row work is under way (true): a click does nothing meanwhile.
    virtual void lockStart(bool) {}
    // Every server has sent what its quota allows: the run waits until
    // `until` (once per wait, after its status line); an invalid time: it
    // sends again.
    virtual void showQuotaWait(const QDateTime& /*until*/) {}
    // No contact left may get a message now by the send window: the run
    // waits until `until`, as for a quota.
    virtual void showSendWindowWait(const QDateTime& until) { showQuotaWait(until); }
};

// The run's side of its page (RunUiRelay): without a page a run does not
// start, and one under way is told nothing and asked nothing.
class MailingRunUiRelay final : public RunUiRelay<MailingRunUi> {
public:
    void showRunning(bool running) override { tell(&MailingRunUi::showRunning, running); }
    void setBusy(bool busy) override { tell(&MailingRunUi::setBusy, busy); }
    ResumeAnswer askResume(const ResumeQuestion& question) override {
        return ask(ResumeAnswer{ResumeAnswer::Action::Cancel}, &MailingRunUi::askResume, question);
    }
    bool confirm(const QString& question) override { return ask(false, &MailingRunUi::confirm, question); }
    void showLockError() override { tell(&MailingRunUi::showLockError); }
    void showRunError(const QString& text) override { tell(&MailingRunUi::showRunError, text); }
    ServerPasswordAnswer askServerPassword(const ServerSettings& server) override {
        return ask(ServerPasswordAnswer{}, &MailingRunUi::askServerPassword, server);
    }
    bool askMailFinishedGroupAgain(const LastMailing& last) override {
        return ask(false, &MailingRunUi::askMailFinishedGroupAgain, last);
    }
    void showServerRefusal(const QString& server, const QString& reply, bool runStopped) override {
        tell(&MailingRunUi::showServerRefusal, server, reply, runStopped);
    }
    void saveStateNow() override { tell(&MailingRunUi::saveStateNow); }
    void lockStart(bool locked) override { tell(&MailingRunUi::lockStart, locked); }
    void showQuotaWait(const QDateTime& until) override { tell(&MailingRunUi::showQuotaWait, until); }
    void showSendWindowWait(const QDateTime& until) override { tell(&MailingRunUi::showSendWindowWait, until); }
};

class MailingRun : public QObject {
    Q_OBJECT
public:
    MailingRun(SendingPool& pool, SqliteDb& db, ContactViews& views, CurrentGroup& group,
               SettingsState& settings, const Clock& clock, QObject* parent = nullptr);
    ~MailingRun() override;
    // The page (or the command) that answers the run's questions and shows
    // its state; without one, start() does nothing. A run under way when its
    // page goes (null) is stopped.
    void setUi(MailingRunUi* ui);

    // Starts a run with `message`, the message as composed now (a resume may
    // send the stopped run's instead). Nothing while a run is under way.
    void start(const RunMessage& message);
    // Asks the run under way (or the countdown) to stop.
    void stop();
    // "Запланировать...": sets the start time, then starts as start() does.
    void scheduleAndStart(const QDateTime& start, const RunMessage& message);
    void dropSchedule() { scheduled_ = false; }
    bool isScheduled() const { return scheduled_; }
    QDateTime scheduledStart() const { return scheduledStart_; }

    bool active() const { return runActive_; }          // RunActive
    bool stopRequested() const { return stopRequested_; }
    bool waitingForStart() const { return phase_ == Phase::Countdown; }
    // The rows are being marked for the run, off the UI thread.
    bool preparing() const { return phase_ == Phase::Preparing; }
    bool resumed() const { return resumed_; }
    // Rows the run addresses (valid while active).
    qint64 rowCount() const;

    // The settings the run's pool was prepared from (valid while sending).
    const SettingsState& runSettings() const { return poolSettings_; }
    // The table of the group being mailed (valid while active).
    QString tableName() const;

    // At most this many of the run's rows are sent (0: all); the others stay
    // pending for a resume.
    void setRowLimit(qint64 limit) { rowLimit_ = limit; }

    // The run stopped because no server was left that would take our mail
    // (valid from sendingEnded until the next run).
    bool stoppedByServers() const { return refusalStop_; }

    // Tick of the countdown, in milliseconds.
    void setPollInterval(int ms) { pollMs_ = ms; }

signals:
    // The wrap-up is done; the run is over (also when it never started).
    void finished();
    // The pool has gone idle after sending: the final outcomes delivered and
    // not, and the time since sending began (without the countdown).
    void sendingEnded(qint64 sent, qint64 failed, qint64 elapsedMs);
    // The pool has started sending the run's rows (after the countdown).
    void sendingStarted();
    // A contact's final outcome was counted: its row ID, whether it was
    // delivered, the result code of its last attempt, the server's last reply
    // and the attempts made, and the name of the server of that attempt.
    void outcomeCounted(qint64 contactId, bool sent, int resultCode, const QString& reply, int attempts,
                        const QString& server);

private:
    enum class Phase { Idle, Countdown, Preparing, Sending };
    void startSequence();
    void countdownTick();
    void runMailing();
    void takeImages();
    // The servers' quotas (with the counts kept) and the domains' pace: the
    // pool's clock and counts, and their handlers in `handlers`.
    void addLimitHandlers(SendingPool::Handlers& handlers, const QString& table);
    // Relays that cannot be reached or refuse the login leave the run.
    void addRelayFaultHandler(SendingPool::Handlers& handlers);
    // The send window of the settings, when one is on: the pool asks it per
    // entry, and its waits are said as the quota's are.
    void addSendWindowHandlers(SendingPool::Handlers& handlers, const QString& table);
    // The pool has gone idle: the run's sending is over.
    void poolIdle();
    void endRun();
    void wrapUp();
    void beforeSend(SmtpWorker& worker, const DeliveryEntry& entry);
    void beforeEndOfData(SmtpWorker& worker, const DeliveryEntry& entry);
    void afterSend(SmtpWorker& worker, const DeliveryEntry& entry);
    // Start-sequence questions, each false when nothing may start.
    bool confirmFinishedGroup(const QString& table);
    // The resume question and its answer; false: cancelled.
    bool askResumeOnce(const QString& table, const InterruptedMailing& found);
    // Pending marks and cleared status (or, for a resume, the in-doubt
    // choice) and the snapshot's IDs, once the run is about to send: on a
    // thread with its own connection; then, back on the UI thread, the
    // mailing starts (or, on an error, `failed` says why and the run ends).
    void prepareRows(std::function<void(const QString&)> failed);
    void rowsPrepared(RowIds ids, const std::optional<ContactCursor::Extent>& extent, std::exception_ptr error,
                      const std::function<void(const QString&)>& failed);
    void joinPreparer();

    // The pool's events run on its event thread; what they show goes to the UI
    // thread through this queue, in order, one posted event per batch (while
    // the pool sends, a tick every few milliseconds instead), run in slices
    // of a few milliseconds.
    void toUi(std::function<void()> call);
    void showLine(const QString& line);
    void showProgress();
    void runUiQueue();
    // A handler's failure (a row that cannot be written): reported on the UI
    // thread as any handler's error, and thrown on for the pool.
    void reportToUi(std::exception_ptr error);

    // Carries out what decideAfterSend() said of an attempt.
    void applyAfterSend(const AfterSend& decision, SmtpWorker& worker, const DeliveryEntry& entry,
                        const QString& server);
    // An outcome into its row (and a refused address's bounce mark).
    void writeOutcome(const RunOutcome& outcome);
    // The rows written by one batch of the pool's events (outcomes, in-doubt
    // marks) are gathered in batchWrites_ and written in one transaction by
    // endBatch(), before any worker of the batch goes on: one commit for
    // several workers, and each still waits for its own.
    // False when the batch's writes were not all committed.
    bool endBatch();
    // Writes and commits what was gathered; false (and the error shown) when it fails.
    bool commitBatch();
    // A contact's final outcome for the counts, the chart and the history.
    void countOutcome(SmtpWorker& worker, const DeliveryEntry& entry);
    void writeHeld(const QString& server);
    // A failed relay attempt: counts against its server; true when the server
    // is (now) known to refuse us, so the attempt says nothing of its contact.
    bool serverRefuses(SmtpWorker& worker, const DeliveryEntry& entry, const QString& server);
    void serverRefused(const SmtpServerRecord& record, const QString& reply);
    void fillMessage(SmtpSession& message, const DeliveryEntry& entry, const RowValues& values);

    SendingPool& pool_;
    SqliteDb& db_;
    ContactViews& views_;
    CurrentGroup& group_;
    SettingsState& settings_;
    const Clock& clock_;
    LocalTimes eventTimes_;  // the outcome stamps, on the pool's event thread
    MailingRunUiRelay relay_;
    MailingRunUi& ui_;  // the relay

    Phase phase_ = Phase::Idle;
    bool runActive_ = false;
    // Read by the pool's workers.
    std::atomic<bool> stopRequested_{false};
    bool resumed_ = false;
    // Shown contacts left out for a bounce or unsubscribe mark; written by the
    // preparing thread, read after it is joined.
    qint64 skippedMarked_ = 0;
    bool scheduled_ = false;
    QDateTime scheduledStart_;
    GroupLock lock_;
    std::unique_ptr<ContactSnapshot> snapshot_;
    QTimer timer_;
    int pollMs_ = 50;
    // synchronous NORMAL while the run writes its outcomes.
    std::unique_ptr<ScopedPragma> synchronous_;
    // No automatic checkpoint on the window's connection while the run writes.
    std::unique_ptr<ScopedPragma> checkpoints_;
    std::unique_ptr<ScopedHandlers<SendingPool>> handlers_;
    qint64 rowLimit_ = 0;
    qint64 sentCount_ = 0;
    qint64 failedCount_ = 0;
    QDateTime sendingSince_;

    // The start's row work and what it was told.
    std::thread preparer_;
    std::atomic<bool> cancelPrepare_{false};
    QSet<qint64> sendAgain_;  // in-doubt contacts the resume sends again
    bool useRunMessage_ = true;  // a resume sends the stopped run's message

    std::mutex uiMutex_;
    std::deque<std::function<void()>> uiQueue_;  // under uiMutex_
    bool uiPosted_ = false;                       // under uiMutex_: an event to run it is on its way
    // While the pool sends, the UI thread takes the queue on a timer of its
    // own instead of being woken for every call (under uiMutex_).
    bool uiPolling_ = false;
    QTimer uiTimer_;
    // Starts and stops the polling of the queue (UI thread).
    void pollUiQueue(bool on);

    // The run's connection, used by the pool's event thread and after it by
    // the wrap-up; its statements are prepared once.
    std::unique_ptr<SqliteDb> runDb_;
    // Each contact's message carries its token (contacts/return_tokens.h).
    ReturnTokens returnTokens_;
    TokenTarget tokenBase_;
    ColumnList columns_;  // the group's, read once per run
    QStringList groupTables_;  // every group's table, for the bounce marks
    QHash<QString, QVariant> readRow(qint64 index);
    std::unique_ptr<Statement> rowQuery_;
    // The batches' BEGIN, BEGIN IMMEDIATE, COMMIT and ROLLBACK, prepared once
    // per run: each batch runs three or four of them.
    std::unique_ptr<Statement> beginRead_, beginWrite_, commit_, rollback_;
    QStringList rowColumns_;  // rowQuery_'s column names
    // The group's send columns, written on the run's connection.
    std::unique_ptr<SendState> sendState_;
    std::vector<std::function<void()>> batchWrites_;  // on the pool's event thread
    bool batchReading_ = false;                        // the batch's read transaction is open
    void endBatchReads();
    bool batchFailed_ = false;                         // a commit within the batch failed
    // Messages whose final "." was written in their last attempt, by index.
    QSet<qint64> dataEnded_;
    // Address and name shown for the messages under way, by message index.
    QHash<int, QString> display_;

    // Refusing servers; outcomes held per server while a streak of refusals lasts.
    std::unique_ptr<ServerRefusalWatch> refusals_;
    QHash<QString, QList<RunOutcome>> held_;
    int relayServersLeft_ = 0;
    bool refusalStop_ = false;
    bool hasPendingRows_ = false;
    // The settings the pool is prepared from: with the passwords asked for this run.
    SettingsState poolSettings_;

    // The message as composed when the run was started.
    RunMessage composed_;
    // The message the run sends: the composed one or, for a resume, the
    // stopped run's; the step panel is locked meanwhile.
    QString subject_;
    QString body_;
    QStringList attachments_;
    // The pictures of the operator's HTML body, taken before personalising.
    AttachmentList inlineImages_;
    bool isHtml_ = true;
};

}  // namespace tarnwick
