#include "mailing/mailing_run.h"

#include "base/errors.h"
#include "base/mail_header.h"
#include "base/translation.h"
#include "compose/message_editor.h"
#include "compose/personalize.h"
#include "contacts/contact_views.h"
#include "contacts/current_group.h"
#include "contacts/schema.h"
#include "contacts/sqlite_db.h"
#include "mailing/mailing_clock.h"
#include "mailing/mailing_steps.h"
#include "mailing/message_state.h"
#include "transport/result_codes.h"
#include "transport/sending_pool.h"

namespace tarnwick {

MailingRun::MailingRun(SendingPool& pool, SqliteDb& db, ContactViews& views, CurrentGroup& group,
                       SettingsState& settings, MessageEditor& editor, const Clock& clock, MailingRunUi& ui,
                       QObject* parent)
    : QObject(parent),
      pool_(pool),
      db_(db),
      views_(views),
      group_(group),
      settings_(settings),
      editor_(editor),
      clock_(clock),
      ui_(ui) {
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (phase_ == Phase::Countdown) countdownTick();
        else if (phase_ == Phase::Sending) pollPool();
    });
}

QHash<QString, QVariant> MailingRun::readRow(qint64 index) {
    QHash<QString, QVariant> values;
    rowQuery_->bind(1, snapshot_->idAt(index));
    if (rowQuery_->step())
        for (int c = 0; c < rowQuery_->columnCount(); ++c) values.insert(rowQuery_->columnName(c), rowQuery_->value(c));
    rowQuery_->reset();
    return values;
}

MailingRun::~MailingRun() {
    timer_.stop();
    if (phase_ == Phase::Sending) {
        // The pool outlives this object: stop it and leave its events unserved.
        pool_.stop();
        pool_.onBeforeSend = nullptr;
        pool_.onAfterSend = nullptr;
    }
}

qint64 MailingRun::rowCount() const { return snapshot_ ? snapshot_->size() : 0; }

void MailingRun::click() {
    ContactCursor& working = views_.working();
    if (!working.isOpen() || working.isEmpty()) return;
    if (runActive_) {
        stop();
        return;
    }
    startSequence();
}

void MailingRun::stop() {
    if (!runActive_) return;
    stopRequested_ = true;
    pool_.stop();
    // The countdown notices the stop at once; a run notices it when the pool is idle.
    if (phase_ == Phase::Countdown) countdownTick();
}

void MailingRun::scheduleAndStart(const QDateTime& start) {
    if (runActive_) return;
    scheduled_ = true;
    scheduledStart_ = start;
    click();
    if (!runActive_) scheduled_ = false;
}

void MailingRun::startSequence() {
    ContactCursor& working = views_.working();
    const QString table = working.tableName();
    const InterruptedMailing found = findInterruptedMailing(db_, table);
    resumed_ = found.interrupted && ui_.askResume();

    lock_ = lockGroup(table);
    if (!lock_.held()) {
        resumed_ = false;
        scheduled_ = false;
        ui_.showLockError();
        return;
    }
    try {
        if (resumed_) {
            snapshot_ = std::make_unique<ContactSnapshot>(db_, working, pendingRowIds(db_, table));
        } else {
            // Afterwards exactly the shown rows are marked pending.
            if (found.hasPending && working.isFiltered()) markPending(db_, table, {}, false);
            markPending(db_, table, working.filter(), true);
            clearSendStatus(db_, table);
            views_.refresh();
            snapshot_ = std::make_unique<ContactSnapshot>(db_, working);
        }
    } catch (...) {
        unlockGroup(lock_);
        snapshot_.reset();
        resumed_ = false;
        scheduled_ = false;
        throw;
    }

    runActive_ = true;
    stopRequested_ = false;
    ui_.lockNavigation(true);
    ui_.showRunning(true);
    ui_.setActivityText(QString());

    if (scheduled_) {
        ui_.appendStatusLine(scheduledLine(scheduledStart_));
        phase_ = Phase::Countdown;
        timer_.start(pollMs_);
        countdownTick();
        return;
    }
    runMailing();
}

void MailingRun::countdownTick() {
    if (phase_ != Phase::Countdown) return;
    const QDateTime now = clock_.now();
    if (stopRequested_ || now >= scheduledStart_) {
        timer_.stop();
        phase_ = Phase::Idle;
        if (stopRequested_) wrapUp();
        else runMailing();
        return;
    }
    ui_.setActivityText(countdownText(now.msecsTo(scheduledStart_)));
}

void MailingRun::runMailing() {
    ui_.clearStatusList();
    ui_.appendStatusLine(translate("Подключение к почтовому серверу") + QStringLiteral("..."));
    subject_ = editor_.subject();
    isHtml_ = editor_.editorMode() != EditorMode::PlainText;
    try {
        prepareSendingPool(pool_, settings_, true, isHtml_);
    } catch (const AppError& error) {
        ui_.appendStatusLine(translate("Ошибка") + QStringLiteral(": ") + error.message());
        wrapUp();
        return;
    }
    ui_.appendStatusLine(translate("Подключение к почтовому серверу прошло успешно") + QLatin1Char('.'));
    ui_.appendStatusLine(translate("Производится рассылка сообщений. Скорость рассылки зависит от загрузки сети. "
                                   "Пожалуйста, подождите."));
    body_ = isHtml_ ? editor_.messageHtml() : editor_.messageText();
    attachments_ = editor_.attachmentPaths();

    stopRequested_ = false;
    sentCount_ = 0;
    failedCount_ = 0;
    sendingSince_ = clock_.now();
    ui_.setBusy(true);
    ui_.setProgressMaximum(snapshot_->size());
    ui_.setActivityText(translate("Идет рассылка") + QStringLiteral("..."));

    // One commit per outcome: in WAL mode with synchronous NORMAL a commit is
    // in the file once it returns, so a crash or kill of the process loses
    // none, without one disk flush per contact (only a power cut could drop
    // the last outcomes, whose rows a resume then offers again).
    const QString table = SqliteDb::quoteIdentifier(views_.working().tableName());
    rowQuery_ = std::make_unique<Statement>(db_, QStringLiteral("SELECT * FROM ") + table + QStringLiteral(" WHERE ID = ?"));
    outcomeUpdate_ = std::make_unique<Statement>(
        db_, QStringLiteral("UPDATE ") + table +
                 QStringLiteral(" SET SentDate = ?, SentTime = ?, Sent = ?, SendError = ?, "
                                "ToSend = CASE WHEN ? THEN 0 ELSE ToSend END WHERE ID = ?"));
    display_.clear();
    previousSynchronous_ = db_.scalar(QStringLiteral("PRAGMA synchronous")).toInt();
    db_.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    pool_.onBeforeSend = [this](SmtpWorker& worker, const DeliveryEntry& entry) { beforeSend(worker, entry); };
    pool_.onAfterSend = [this](SmtpWorker& worker, const DeliveryEntry& entry) { afterSend(worker, entry); };
    pool_.addressList().clear();
    pool_.addressList().setCount(static_cast<int32_t>(snapshot_->size()));
    phase_ = Phase::Sending;
    // A pool that does not start stays idle, and the first poll ends the run.
    pool_.start();
    timer_.start(pollMs_);
}

void MailingRun::pollPool() {
    if (pool_.state() != SendingPool::Idle) return;
    timer_.stop();
    endRun();
}

void MailingRun::endRun() {
    phase_ = Phase::Idle;
    pool_.onBeforeSend = nullptr;
    pool_.onAfterSend = nullptr;
    rowQuery_.reset();
    outcomeUpdate_.reset();
    display_.clear();
    db_.exec(QStringLiteral("PRAGMA synchronous=") + QString::number(previousSynchronous_));
    ui_.appendStatusLine(translate("Рассылка закончена") + QLatin1Char('.'));
    emit sendingEnded(sentCount_, failedCount_, sendingSince_.msecsTo(clock_.now()));
    ui_.setBusy(false);
    if (stopRequested_) ui_.fillProgress();
    ui_.refreshGrid();
    wrapUp();
}

void MailingRun::wrapUp() {
    phase_ = Phase::Idle;
    ui_.setActivityText(stopRequested_ ? translate("Рассылка остановлена") : translate("Рассылка закончена"));
    ui_.lockNavigation(false);
    ui_.showRunning(false);
    runActive_ = false;
    stopRequested_ = false;
    pool_.stop();
    scheduled_ = false;
    unlockGroup(lock_);
    snapshot_.reset();
    resumed_ = false;
    emit finished();
}

void MailingRun::beforeSend(SmtpWorker& worker, const DeliveryEntry& entry) {
    if (!snapshot_ || entry.index >= snapshot_->size()) {
        worker.terminate();
        return;
    }
    const QHash<QString, QVariant> row = readRow(entry.index);
    const RowValues values(row);
    if (row.isEmpty() || values.value(kColToSend).toLongLong() == 0) {
        worker.terminate();
        return;
    }
    SmtpSession& message = worker.Message();
    const QString email = values.fieldText(kColEmail);
    display_.insert(entry.index, formatAddress(email, values.fieldText(QStringLiteral("Field0"))));
    message.recipients.assign(
        1, formatAddress(email, encodeHeaderWord(values.fieldText(QStringLiteral("Field0")))).toStdString());
    const ColumnList& columns = group_.columns();
    message.subject = encodeHeaderWord(personalize(subject_, columns, values)).toStdString();
    message.body = bodyLines(personalize(body_, columns, values));
    addExtraHeaders(message, settings_, columns, values);
    for (const QString& path : attachments_) message.attachments.addFile(path.toStdString());
}

void MailingRun::afterSend(SmtpWorker&, const DeliveryEntry& entry) {
    if (!snapshot_ || !outcomeUpdate_ || entry.index >= snapshot_->size()) return;
    QString display = display_.value(entry.index);
    if (display.isNull()) {
        const QHash<QString, QVariant> row = readRow(entry.index);
        const RowValues values(row);
        display = formatAddress(values.fieldText(kColEmail), values.fieldText(QStringLiteral("Field0")));
    }
    ui_.appendStatusLine(translate("Отсылается сообщение на адрес") + QLatin1Char(' ') + display);

    const QString codeText = QString::fromStdString(resultText(entry.result)).trimmed();
    const bool final = entry.sent || entry.tries >= pool_.addressList().maxTries() || stopRequested_;
    if (!final) {
        ui_.appendStatusLine(codeText.isEmpty()
                                 ? translate("Ошибка") + QStringLiteral("; ") + translate("пробуем еще раз")
                                 : translate("Ошибка") + QStringLiteral(": ") + codeText + QStringLiteral("; ") +
                                       translate("пробуем еще раз"));
        return;
    }
    display_.remove(entry.index);
    ++(entry.sent ? sentCount_ : failedCount_);
    const QDateTime now = clock_.now();
    QString errorText;
    if (!entry.sent) errorText = stopRequested_ ? translate("рассылка остановлена пользователем") : codeText;
    // While a stop is pending a failed outcome leaves the row marked pending, so
    // that a resume offers it again; a delivered one does not, or the resume
    // would send it twice.
    const bool clearPending = !stopRequested_ || entry.sent;
    // A statement of its own, so the outcome is committed before the pool goes on.
    outcomeUpdate_->bind(1, now.date().toString(kDateFormat));
    outcomeUpdate_->bind(2, now.time().toString(kTimeFormat));
    outcomeUpdate_->bind(3, qint64(entry.sent ? 1 : 0));
    outcomeUpdate_->bind(4, errorText.isEmpty() ? QVariant() : QVariant(errorText));
    outcomeUpdate_->bind(5, qint64(clearPending ? 1 : 0));
    outcomeUpdate_->bind(6, snapshot_->idAt(entry.index));
    outcomeUpdate_->run();

    if (entry.sent)
        ui_.appendStatusLine(display + QStringLiteral(": ") + translate("сообщение отправлено успешно") +
                             QLatin1Char('.'));
    else if (!errorText.isEmpty())
        ui_.appendStatusLine(display + QStringLiteral(": ") + translate("сообщение не отправлено") +
                             QStringLiteral(". ") + translate("Ошибка") + QStringLiteral(": ") + errorText);
    else
        ui_.appendStatusLine(display + QStringLiteral(": ") + translate("сообщение не отправлено") +
                             QLatin1Char('.'));
    ui_.advanceProgress();
}

}  // namespace tarnwick
