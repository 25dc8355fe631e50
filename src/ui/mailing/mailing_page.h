// The Mailing step: the "Разослать" / stop button, the schedule button and
// its countdown, the address verification, the bounce processing, the run's
// status list and progress bar. The runs themselves (MailingRun,
// VerificationRun, BounceRun, the run history) are the context's; the page
// answers the first two while it lives.
#pragma once
#include <QByteArray>
#include <QStringList>
#include <functional>
#include <memory>

#include "mailing/mailing_run.h"
#include "mailing/verification_run.h"
#include "ui/common/wizard_page.h"

class QHBoxLayout;
class QMenu;
class QPlainTextEdit;
class QVBoxLayout;
class QProgressBar;
class QToolButton;

namespace tarnwick {

class BackgroundMessageCheck;
class BounceRun;
class ContactDatabase;
class Clock;
class ContactViews;
class CurrentGroup;
class DomainCheckRun;
class RunHistoryRecorder;
class RunViews;
class SendingPool;
class SqliteDb;
class StatusPanels;
class StepNavigation;
class VerificationRun;
struct SettingsState;

class MailingPage : public WizardPage, private MailingRunUi, private VerificationRunUi {
    Q_OBJECT
public:
    struct Parts {
        MailingRun& run;  // answered by this page while it lives
        RunHistoryRecorder& history;
        VerificationRun& verification;  // answered by this page while it lives
        BounceRun& bounces;
        SendingPool& pool;
        SqliteDb& db;
        ContactViews& views;
        CurrentGroup& group;
        // Its message is what a run sends: the copy the Message step stores
        // for autosave, stored anew (StepNavigation::saveNow) at each start.
        SettingsState& settings;
        StepNavigation& navigation;
        StatusPanels& panels;
        const Clock& clock;
        // Where the bounce processing opens its own connection; null: no
        // bounce processing from this page.
        const ContactDatabase* database = nullptr;
    };
    explicit MailingPage(Parts parts, QWidget* parent = nullptr);
    // Lines the status list keeps (the latest ones).
    static constexpr int kStatusLineLimit = 20000;
    ~MailingPage() override;

    void enter() override;
    bool closing() override;

    QPlainTextEdit* statusList() const { return memMessagesStatus; }
    QProgressBar* progressBar() const { return pbSendingMessages; }
    MailingRun& run() { return *run_; }
    RunViews* runViews() const { return runViews_; }
    VerificationRun& verification() { return *verification_; }

    // Whether the message is being stored or checked before the start (the
    // start waits).
    bool checkingMessage() const;
    // The commands of the three buttons.
    void sendMessagesClicked();
    void scheduleClicked();
    void checkEmailClicked();
    // "Обработать возвраты", or its stop while the mailbox is being read.
    void processBouncesClicked();
    BounceRun& bounceRun() { return *bounces_; }
    // The "Список исключений" menu: a file of unsubscribes (tokens or
    // addresses), and the suppression list out to a CSV file and back in.
    void importUnsubscribesClicked();
    void exportSuppressionsClicked();
    void importSuppressionsClicked();

signals:
    // A mailing or a verification has ended (after its wrap-up).
    void runFinished();

private:
    // Runs `start` once the message check has named what the message leaves
    // out (the empty markers, the missing own files) and the operator still
    // wants to start; at once when there is nothing to check.
    void checkMessageThen(const RunMessage& message, std::function<void()> start);
    // Runs `then` with the message as the Message step holds it now: its
    // stored copy, made current first (the start is locked meanwhile).
    void withComposedMessage(std::function<void(const RunMessage&)> then);
    bool storingMessage_ = false;
    // The start's first box: the message's notes and the last sender-domain
    // check's notices; true when the operator goes on (or nothing needs saying).
    bool confirmStart(const QString& messageNotes);
    // MailingRunUi and VerificationRunUi
    void clearStatusList() override;
    void appendStatusLine(const QString& line) override;
    void setActivityText(const QString& text) override;
    void setProgressMaximum(qint64 maximum) override;
    void advanceProgress() override;
    void fillProgress() override;
    void showRunning(bool running) override;
    void lockNavigation(bool locked) override;
    void setBusy(bool busy) override;
    ResumeAnswer askResume(const ResumeQuestion& question) override;
    bool confirm(const QString& question) override;
    void showLockError() override;
    void showRunError(const QString& text) override;
    void refreshGrid() override;
    void showChecking(bool checking) override;
    bool askRemoveInvalid(int count) override;
    ServerPasswordAnswer askServerPassword(const ServerSettings& server) override;
    bool askMailFinishedGroupAgain(const LastMailing& last) override;
    void showServerRefusal(const QString& server, const QString& reply, bool runStopped) override;
    void saveStateNow() override;
    void lockStart(bool locked) override;

    void runEnded();
    // Lines and progress steps wait here and reach the list and the bar in
    // one go at most every kRunViewBatchMs: one layout, one paint and one
    // accessibility event per batch instead of one per message, so that a
    // screen reader keeps up with the run.
    void flushStatusLines();
    void queueFlush();
    void trimStatusList();
    QStringList pendingLines_;
    qint64 pendingSteps_ = 0;
    bool flushQueued_ = false;

public:
    static constexpr int kRunViewBatchMs = 100;
    // Lines put into the status list in one insert, at most.
    static constexpr int kLinesPerInsert = 500;

private:

    Parts parts_;
    // The context's runs, from parts_.
    MailingRun* const run_;
    // Before a start: what the message leaves out, counted in the background.
    std::unique_ptr<BackgroundMessageCheck> startCheck_;
    std::unique_ptr<DomainCheckRun> domainRecheck_;  // "Проверить снова" of the start's box
    VerificationRun* const verification_;
    BounceRun* const bounces_;
    void bouncesEnded();
    void addSuppressionMenu(QHBoxLayout* toolbar);
    bool listWorkAllowed() const;
    // Runs `work` off the UI thread on a connection of its own and shows the
    // line it gives back in the status list and in a box.
    void runListWork(const QString& caption, const std::function<QString(SqliteDb&)>& work);
    bool closeWhenDone_ = false;
    // The run history, its list and the chart under the status list.
    void addRunViews(QVBoxLayout* layout);
    RunViews* runViews_ = nullptr;

    QToolButton* tbnSendMessages = nullptr;
    QToolButton* tbnScheduleSend = nullptr;
    QToolButton* tbnCheckEmail = nullptr;
    QToolButton* tbnProcessBounces = nullptr;
    QToolButton* tbnSuppressions = nullptr;
    QMenu* pmSuppressions = nullptr;
    QPlainTextEdit* memMessagesStatus = nullptr;
    QProgressBar* pbSendingMessages = nullptr;
};

}  // namespace tarnwick
