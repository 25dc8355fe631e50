// The verification run: checks the address of every contact the current
// group and filter show, lists the invalid ones, and offers to delete their
// rows at the end. It shares the Mailing step's status list and progress bar
// with the mailing run (the page answers both interfaces).
#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "mailing/run_progress_ui.h"

namespace tarnwick {

class AddressChecker;
class CheckerWorker;
enum class CheckMethod : int;
class ContactSnapshot;
class ContactViews;
class SqliteDb;
struct SettingsState;
template <class Engine>
class ScopedHandlers;

// Configures the checker: synchronised events, 10 threads, virtual mode, the
// method and the sender as probe sender. Throws AppError "Адрес отправителя
// не задан." (translated).
void prepareChecker(AddressChecker& checker, const SettingsState& settings, CheckMethod method);

// The checker's error-parse rule of the run: a reply naming an unknown user.
bool replyNamesUnknownUser(const std::string& replyText);

// What a verification shows and asks; the Mailing page implements it.
class VerificationRunUi : public RunProgressUi {
public:
    // Its button reads "Остановить проверку" and the mailing button is
    // disabled (true), or back (false).
    virtual void showChecking(bool checking) = 0;
    // "Найдено неправильных адресов: n. Вы хотите удалить эти записи?"
    virtual bool askRemoveInvalid(int count) = 0;
};

// The run's side of its page (RunUiRelay): without a page nothing is removed.
class VerificationRunUiRelay final : public RunUiRelay<VerificationRunUi> {
public:
    void showChecking(bool checking) override { tell(&VerificationRunUi::showChecking, checking); }
    bool askRemoveInvalid(int count) override { return ask(false, &VerificationRunUi::askRemoveInvalid, count); }
};

class VerificationRun : public QObject {
    Q_OBJECT
public:
    VerificationRun(AddressChecker& checker, SqliteDb& db, ContactViews& views, const SettingsState& settings,
                    QObject* parent = nullptr);
    ~VerificationRun() override;
    // The page that answers the run's questions and shows its state; without
    // one, start() does nothing. A run under way when its page goes (null)
    // is stopped.
    void setUi(VerificationRunUi* ui);

    bool hasRows() const;
    bool active() const { return runActive_; }
    bool stopRequested() const { return stopRequested_; }
    // Starts a run with the method (0 syntax, 1 and domain, 2 and mailbox).
    void start(CheckMethod method);
    void stop();
    // Bare addresses found invalid so far, in the order reported.
    QStringList invalidAddresses() const;
    // Addresses of the current or last run that could not be checked.
    int notCheckedCount() const { return notChecked_; }

signals:
    void finished();
    // The checker has gone idle: addresses checked, found invalid, and the
    // time the checking took. Before the question about deleting them.
    void checkingEnded(qint64 checked, qint64 invalid, qint64 elapsedMs);

private:
    struct Invalid {
        qint64 id;
        QString address;
    };
    // The checker has gone idle: the run's checking is over.
    void checkerIdle();
    void endRun();
    void wrapUp();
    void removeInvalidAddresses();

    AddressChecker& checker_;
    SqliteDb& db_;
    ContactViews& views_;
    const SettingsState& settings_;
    VerificationRunUiRelay relay_;
    VerificationRunUi& ui_;  // the relay
    bool runActive_ = false;
    bool stopRequested_ = false;
    std::unique_ptr<ContactSnapshot> snapshot_;
    std::vector<Invalid> invalid_;
    int notChecked_ = 0;  // addresses of this run that no server answered for
    QString table_;
    std::unique_ptr<ScopedHandlers<AddressChecker>> handlers_;
    QElapsedTimer checkingClock_;
    qint64 checkedCount_ = 0;
};

}  // namespace tarnwick
