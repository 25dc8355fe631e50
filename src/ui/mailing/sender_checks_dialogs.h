// The windows of "know before you send": the spam check's report of the
// previewed contact's message and the list of the sender-domain checks, each
// filled from a run off the UI thread while the window stays responsive.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "mailing/domain_check.h"
#include "mailing/spam_check.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace tarnwick {

class ContactViews;
class CurrentGroup;
class MessageContent;
class SqliteDb;
struct SettingsState;

// The spam check's window: busy while SpamAssassin works, then the score
// against the threshold and every rule that hit, worst first, with a hint.
class SpamCheckDialog : public QDialog {
    Q_OBJECT
public:
    explicit SpamCheckDialog(QWidget* parent = nullptr);
    void showRunning();
    void showReport(const SpamReport& report);

private:
    QLabel* score_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QTreeWidget* rules_ = nullptr;
};

// "Проверить на спам": builds the message of the contact the preview shows
// (the working cursor's row; the first one when none) as the run would,
// scores it on a thread of its own and shows the report.
class SpamCheckAction : public QObject {
    Q_OBJECT
public:
    SpamCheckAction(const SettingsState& settings, MessageContent& editor, ContactViews& views, CurrentGroup& group,
                    QWidget* dialogParent);
    // Throws AppError when the message cannot be built (the guard shows it).
    void run();
    SpamCheckRun& runner() { return run_; }
    SpamCheckDialog* dialog() const { return dialog_; }

signals:
    void reportShown(const tarnwick::SpamReport& report);

private:
    void finished(const SpamReport& report);

    const SettingsState& settings_;
    MessageContent& editor_;
    ContactViews& views_;
    CurrentGroup& group_;
    QWidget* dialogParent_;
    SpamCheckRun run_;
    SpamCheckDialog* dialog_ = nullptr;
};

// "Проверить домен отправителя": progress while the checks run, then one
// row per check (passed, warning, failed, not checked) with what to fix and
// the bulk-sender summary; "Проверить снова" runs them anew. The report is
// kept as the last check when a database is given.
class DomainCheckDialog : public QDialog {
    Q_OBJECT
public:
    DomainCheckDialog(const SettingsState& settings, SqliteDb* db, QWidget* parent = nullptr);
    void start();
    DomainCheckRun& run() { return run_; }

signals:
    void checked(const tarnwick::DomainCheckReport& report);

private:
    void progress(int done, int total, const QString& step);
    void finished(const DomainCheckReport& report);

    const SettingsState& settings_;
    SqliteDb* db_;
    DomainCheckRun run_;
    QProgressBar* progress_ = nullptr;
    QLabel* step_ = nullptr;
    QTreeWidget* lines_ = nullptr;
    QLabel* summary_ = nullptr;
    QPushButton* again_ = nullptr;
};

// The first box of a mailing's start when the last sender-domain check found
// something: the message's own notes (when any), the check's notices with
// what to fix, "Проверить снова" (the check run anew in the background, its
// fresh result shown in place and kept as the last check) and the choice to
// start or not. It never stops a start by itself.
class StartCheckDialog : public QDialog {
    Q_OBJECT
public:
    // `run` outlives the box, so that a check under way when the box closes
    // is told to stop and ends on its own, not in a destructor on the UI thread.
    StartCheckDialog(const QString& messageNotes, const DomainCheckReport& last, const SettingsState& settings,
                     SqliteDb& db, DomainCheckRun& run, QWidget* parent = nullptr);
    ~StartCheckDialog() override;
    void checkAgain();

private:
    void showReport(const DomainCheckReport& report);
    void finished(const DomainCheckReport& report);

    const SettingsState& settings_;
    SqliteDb& db_;
    DomainCheckRun& run_;
    QLabel* heading_ = nullptr;
    QTreeWidget* lines_ = nullptr;
    QLabel* step_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* again_ = nullptr;
};

// A window's check asks the DNS servers that direct delivery asks: receivers'
// records are read from there.
void askDnsServersOfDelivery(DomainCheckRun& run, const std::vector<std::string>& dnsServers);

}  // namespace tarnwick
