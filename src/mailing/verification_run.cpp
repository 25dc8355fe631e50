/*
 * Checks the addresses of the contacts in the current view and offers to delete the invalid ones.
 * start() takes a snapshot of the rows, and the checker's handlers work on it by index: one
 * supplies the address, another records the verdict. When the checker goes idle, checkerIdle()
 * drops the handlers and endRun() reports, asks and deletes; wrapUp() then frees the page.
 * runActive_ stays true until the end of wrapUp(), so no second run can begin while the question
 * is open.
 */
#include "mailing/verification_run.h"

#include "base/errors.h"
#include "base/mail_header.h"
#include "base/translation.h"
#include "contacts/contact_views.h"
#include "contacts/schema.h"
#include "contacts/sqlite_db.h"
#include "mailing/mailing_run.h"
#include "mailing/mailing_steps.h"
#include "settings/settings_state.h"
#include "verify/address_checker.h"

#include <QLocale>
#include <QTimer>

namespace tarnwick {

void prepareChecker(AddressChecker& checker, const SettingsState& settings, CheckMethod method) {
    checker.synchronizedEvents = true;
    checker.setThreadCount(10);
    checker.virtualMode = true;
    checker.method = method;
    // Only the mailbox probe speaks to a server, and only it needs a sender.
    const QString sender = settings.user.email.trimmed();
    // Without a sender, the methods that do not probe the mailbox still run, and probeSender keeps
    // the value it had.
    if (sender.isEmpty() && probesMailbox(method)) throw AppError(translate("Адрес отправителя не задан."));
    if (!sender.isEmpty()) checker.probeSender = sender.toStdString();
}

// Compared in capitals, so "550 User unknown" matches as well as "USER UNKNOWN".
bool replyNamesUnknownUser(const std::string& replyText) {
    const QString upper = QString::fromStdString(replyText).toUpper();
    return upper.contains(QStringLiteral("NO SUCH USER")) || upper.contains(QStringLiteral("USER UNKNOWN"));
}

// ui_ is bound to the relay, not to a page, so the run can call it without testing whether a page
// is there. relay_ must stay declared before ui_.
VerificationRun::VerificationRun(AddressChecker& checker, SqliteDb& db, ContactViews& views,
                                 const SettingsState& settings, QObject* parent)
    : QObject(parent), checker_(checker), db_(db), views_(views), settings_(settings), ui_(relay_) {}

void VerificationRun::setUi(VerificationRunUi* ui) {
    // The target changes before stop(), so whatever the stopping run still reports no longer
    // reaches the old page.
    relay_.setTarget(ui);
    if (ui == nullptr) stop();
}

VerificationRun::~VerificationRun() {
    // The handlers go with handlers_.
    if (runActive_) checker_.stop();
}

bool VerificationRun::hasRows() const {
    ContactCursor& working = views_.working();
    return working.isOpen() && !working.isEmpty();
}

QStringList VerificationRun::invalidAddresses() const {
    QStringList list;
    for (const Invalid& entry : invalid_) list << entry.address;
    return list;
}

void VerificationRun::stop() {
    if (!runActive_) return;
    // Set before the checker is told, so that addresses reported unchecked during the stop get the
    // "stopped" wording. The run itself ends later, through the idle handler.
    stopRequested_ = true;
    checker_.stop();
}

void VerificationRun::start(CheckMethod method) {
    // Each of these cases returns quietly, without emitting finished().
    if (runActive_ || relay_.target() == nullptr || !hasRows()) return;
    runActive_ = true;
    stopRequested_ = false;
    ui_.lockNavigation(true);
    ui_.showChecking(true);
    ui_.setActivityText(QString());
    ui_.clearStatusList();
    invalid_.clear();
    notChecked_ = 0;
    checkedCount_ = 0;
    checkingClock_.start();
    ui_.appendStatusLine(translate("Производится проверка адресов E-mail") + QStringLiteral(". ") +
                         translate("Пожалуйста, подождите") + QLatin1Char('.'));
    try {
        views_.refresh();
        snapshot_ = std::make_unique<ContactSnapshot>(db_, views_.working());
        // Kept with the snapshot because the ids are valid only in this table; the deletion uses
        // it whatever the view shows by then.
        table_ = views_.working().tableName();
    } catch (...) {
        // The page is already locked, so it is released, and finished() emitted, before the
        // exception goes on to the caller.
        wrapUp();
        throw;
    }
    ui_.setActivityText(translate("Идет проверка адресов") + QStringLiteral("..."));
    ui_.setProgressMaximum(snapshot_->size());
    try {
        prepareChecker(checker_, settings_, method);
    } catch (const AppError& error) {
        ui_.appendStatusLine(translate("Ошибка") + QStringLiteral(": ") + error.message());
        // Takes the usual ending with nothing checked; invalid_ is empty, so no question about
        // deletion is asked.
        endRun();
        return;
    }
    AddressChecker::Handlers handlers;
    handlers.beforeValidate = [this](CheckerWorker&, std::string& address, bool& accepted, int32_t index) {
        // A call that comes after the snapshot is gone, or with an index past its end, leaves the
        // address and accepted untouched.
        if (!runActive_ || !snapshot_ || index >= snapshot_->size()) return;
        const QHash<QString, QVariant> row = snapshot_->row(index);
        address = RowValues(row).fieldText(kColEmail).toStdString();
        accepted = true;
    };
    handlers.afterValidate = [this](CheckerWorker&, const std::string&, Verdict verdict, int32_t index) {
        if (!runActive_ || !snapshot_ || index >= snapshot_->size()) return;
        if (verdict != Verdict::Valid) {
            const QHash<QString, QVariant> row = snapshot_->row(index);
            const RowValues values(row);
            const QString display =
                formatAddress(values.fieldText(kColEmail), values.fieldText(QStringLiteral("Field0")));
            if (verdict == Verdict::Invalid) {
                ui_.appendStatusLine(translate("Адрес %s неправильный").replace(QStringLiteral("%s"), display) +
                                     QLatin1Char('.'));
                // The address as the row holds it: re-extracting it from the display
                // text would alter one with blanks, and its row would not be deleted.
                invalid_.push_back({snapshot_->idAt(index), values.fieldText(kColEmail)});
            } else {
                // No answer about the address (DNS or mail server down): it is
                // never offered for removal, and the next run asks again.
                ui_.appendStatusLine((stopRequested_ ? translate("Адрес %s не проверен: проверка остановлена")
                                                     : translate("Адрес %s не проверен: сервер не ответил"))
                                         .replace(QStringLiteral("%s"), display) +
                                     QLatin1Char('.'));
                ++notChecked_;
            }
        }
        // Counts valid, invalid and unanswered addresses alike: 7 valid, 2 invalid and 1
        // unanswered give 10.
        ++checkedCount_;
        ui_.advanceProgress();
    };
    // This rule can only turn valid to false; for other replies the value passed in stands.
    handlers.errorParse = [](CheckerWorker&, const std::string&, bool& valid, const std::string& reply,
                             const std::string&) {
        if (replyNamesUnknownUser(reply)) valid = false;
    };
    // Out of the checker's trip to this thread: the wrap-up asks the operator
    // whether to delete, and the checker need not wait for the answer.
    handlers.idle = [this] { QTimer::singleShot(0, this, [this] { checkerIdle(); }); };
    // Hooked before the checker starts, so that its first request for an address finds the
    // handler.
    handlers_ = std::make_unique<ScopedHandlers<AddressChecker>>(checker_, std::move(handlers));
    checker_.setAddressCount(static_cast<int32_t>(snapshot_->size()));
    // A checker that does not start stays idle and never says so.
    if (!checker_.start()) QTimer::singleShot(0, this, [this] { checkerIdle(); });
}

void VerificationRun::checkerIdle() {
    // handlers_ is emptied by the first call, so a second posted call finds it null and cannot run
    // the ending twice, even while the deletion question is open.
    if (!runActive_ || !handlers_) return;
    handlers_.reset();
    endRun();
}

void VerificationRun::endRun() {
    ui_.appendStatusLine(translate("Проверка адресов E-mail закончена") + QLatin1Char('.'));
    if (notChecked_ > 0)
        ui_.appendStatusLine(translate("Не проверено адресов: %s. Они не удаляются; повторите проверку позже")
                                 .replace(QStringLiteral("%s"), QLocale().toString(notChecked_)) +
                             QLatin1Char('.'));
    // Emitted before the question, so the elapsed time leaves out the operator's thinking, and
    // before wrapUp() empties invalid_.
    emit checkingEnded(checkedCount_, static_cast<qint64>(invalid_.size()), checkingClock_.elapsed());
    try {
        removeInvalidAddresses();
        ui_.refreshGrid();
    } catch (...) {
        // A failed deletion or grid refresh must still unlock the page, so the run is wrapped up
        // before rethrowing.
        wrapUp();
        throw;
    }
    wrapUp();
}

void VerificationRun::wrapUp() {
    // From here invalidAddresses() is empty, while the number of unchecked addresses stays
    // readable until the next start.
    invalid_.clear();
    snapshot_.reset();
    if (stopRequested_) {
        // A stopped run may have left the bar partly filled.
        ui_.fillProgress();
        ui_.setActivityText(translate("Проверка адресов остановлена"));
    } else {
        ui_.setActivityText(translate("Проверка адресов выполнена"));
    }
    ui_.lockNavigation(false);
    ui_.showChecking(false);
    // Cleared before the signal, so a slot on finished() can start the next run.
    runActive_ = false;
    emit finished();
}

void VerificationRun::removeInvalidAddresses() {
    if (invalid_.empty()) return;
    // A No leaves the rows as they are, and so does a missing page, for which the relay answers
    // false.
    if (!ui_.askRemoveInvalid(static_cast<int>(invalid_.size()))) return;
    // Each listed entry deletes the row it was found in, and only while that
    // row still holds the address; a changed row is left alone.
    Transaction transaction(db_);
    // One prepared statement is bound anew for each entry. If row 7 was listed with one address
    // and now holds another, the condition matches nothing and the row stays.
    Statement remove = db_.prepare(QStringLiteral("DELETE FROM ") + SqliteDb::quoteIdentifier(table_) +
                                   QStringLiteral(" WHERE ID = ? AND Email = ?"));
    for (const Invalid& entry : invalid_) {
        remove.bind(1, entry.id).bind(2, entry.address);
        remove.run();
    }
    // Reached only when every deletion has run without an exception.
    transaction.commit();
}

}  // namespace tarnwick
