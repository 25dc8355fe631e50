#include "mailing/mailing_run.h"

#include <chrono>
#include <stdexcept>

#include <QLocale>

#include "base/errors.h"
#include "base/mail_header.h"
#include "base/translation.h"
#include "compose/contact_files.h"
#include "compose/personalize.h"
#include "contacts/bounce_marks.h"
#include "contacts/contact_views.h"
#include "contacts/current_group.h"
#include "contacts/schema.h"
#include "contacts/scoped_pragma.h"
#include "contacts/send_state.h"
#include "contacts/sqlite_db.h"
#include "mailing/after_send.h"
#include "mailing/dkim_key.h"
#include "mailing/mailing_clock.h"
#include "mailing/mailing_steps.h"
#include "mailing/run_fill.h"
#include "mailing/send_window.h"
#include "mailing/server_sends.h"
#include "settings/settings_state.h"
#include "transport/result_codes.h"
#include "transport/sending_pool.h"

#include <QSet>

namespace tarnwick {

namespace {
// How often the UI thread takes the run's events while the pool sends.
constexpr int kUiPollMs = 10;
// One relay of the run: the same host, port and login are one server.
QString serverKey(const SmtpServerRecord& record) {
    return QString::fromStdString(record.address).toLower() + QLatin1Char(':') + QString::number(record.port) +
           QLatin1Char(':') + QString::fromStdString(record.login);
}
}  // namespace

MailingRun::MailingRun(SendingPool& pool, SqliteDb& db, ContactViews& views, CurrentGroup& group,
                       SettingsState& settings, const Clock& clock, QObject* parent)
    : QObject(parent),
      pool_(pool),
      db_(db),
      views_(views),
      group_(group),
      settings_(settings),
      clock_(clock),
      ui_(relay_) {
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (phase_ == Phase::Countdown) countdownTick();
    });
    // Thousands of events a second would each wake the UI thread, on a small
    // machine a processor the workers need; a tick takes them in batches.
    uiTimer_.setInterval(kUiPollMs);
    connect(&uiTimer_, &QTimer::timeout, this, [this] { runUiQueue(); });
}

QHash<QString, QVariant> MailingRun::readRow(qint64 index) {
    QHash<QString, QVariant> values;
    // The batch's reads share one read transaction (its locks taken once),
    // ended before the batch's writes.
    if (!batchReading_) {
        beginRead_->run();
        batchReading_ = true;
    }
    rowQuery_->bind(1, snapshot_->idAt(index));
    if (rowQuery_->step()) {
        // The names are read once per run: every row shares them.
        if (rowColumns_.isEmpty())
            for (int c = 0; c < rowQuery_->columnCount(); ++c) rowColumns_ << rowQuery_->columnName(c);
        values.reserve(rowColumns_.size());
        for (int c = 0; c < rowColumns_.size(); ++c) values.insert(rowColumns_[c], rowQuery_->value(c));
    }
    rowQuery_->reset();
    return values;
}

MailingRun::~MailingRun() {
    timer_.stop();
    cancelPrepare_.store(true);
    joinPreparer();
    // The pool outlives this object: stop it and leave its events unserved.
    // Removing the handlers waits for one running on the pool's event thread.
    if (phase_ == Phase::Sending) pool_.stop();
    handlers_.reset();
}

void MailingRun::setUi(MailingRunUi* ui) {
    relay_.setTarget(ui);
    if (ui == nullptr) stop();
}

void MailingRun::joinPreparer() {
    if (preparer_.joinable()) preparer_.join();
}

void MailingRun::toUi(std::function<void()> call) {
    bool post = false;
    {
        std::lock_guard<std::mutex> guard(uiMutex_);
        uiQueue_.push_back(std::move(call));
        post = !uiPosted_ && !uiPolling_;
        if (post) uiPosted_ = true;
    }
    if (post) QMetaObject::invokeMethod(this, [this] { runUiQueue(); }, Qt::QueuedConnection);
}

void MailingRun::pollUiQueue(bool on) {
    bool post = false;
    {
        std::lock_guard<std::mutex> guard(uiMutex_);
        uiPolling_ = on;
        // What came since the last tick is not left behind.
        post = !on && !uiQueue_.empty() && !uiPosted_;
        if (post) uiPosted_ = true;
    }
    if (on)
        uiTimer_.start();
    else
        uiTimer_.stop();
    if (post) QMetaObject::invokeMethod(this, [this] { runUiQueue(); }, Qt::QueuedConnection);
}

void MailingRun::runUiQueue() {
    // A slice at a time: a backlog (the window was busy) never holds the UI
    // thread for long; the rest follows in the next turn of the event loop.
    constexpr auto kSlice = std::chrono::milliseconds(15);
    const auto until = std::chrono::steady_clock::now() + kSlice;
    {
        // Calls queued from here on post again, so that a box shown by one
        // of them (its own event loop) does not hold the others back.
        std::lock_guard<std::mutex> guard(uiMutex_);
        uiPosted_ = false;
    }
    // One failing call does not drop the others: the first error is
    // reported once the slice is done.
    std::exception_ptr error;
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> guard(uiMutex_);
            if (uiQueue_.empty()) break;
            if (std::chrono::steady_clock::now() >= until) {
                if (!uiPosted_) {
                    uiPosted_ = true;
                    QMetaObject::invokeMethod(this, [this] { runUiQueue(); }, Qt::QueuedConnection);
                }
                break;
            }
            call = std::move(uiQueue_.front());
            uiQueue_.pop_front();
        }
        try {
            call();
        } catch (...) {
            if (!error) error = std::current_exception();
        }
    }
    if (error) std::rethrow_exception(error);
}

void MailingRun::reportToUi(std::exception_ptr error) {
    toUi([error] { std::rethrow_exception(error); });
}

qint64 MailingRun::rowCount() const {
    const qint64 rows = snapshot_ ? snapshot_->size() : 0;
    return rowLimit_ > 0 ? std::min(rows, rowLimit_) : rows;
}

QString MailingRun::tableName() const { return views_.working().tableName(); }

void MailingRun::start(const RunMessage& message) {
    // The start's row work is under way, or a run: the button stops it instead.
    if (runActive_ || relay_.target() == nullptr) return;
    ContactCursor& working = views_.working();
    if (!working.isOpen() || working.isEmpty()) return;
    // Nobody mails a blank page on purpose: ask before anything is touched.
    const EmptyMessage empty = findEmptyMessage(message.subject, message.body, message.isHtml);
    if (empty != EmptyMessage::No && !ui_.confirm(emptyMessageQuestion(empty))) return;
    composed_ = message;
    startSequence();
}

void MailingRun::stop() {
    if (!runActive_) return;
    // The first stop lets the messages being ended arrive and records their
    // real outcome; a second one cuts everything short.
    if (phase_ == Phase::Preparing) {
        // The row work stops at its next step; the run ends once it is back.
        cancelPrepare_.store(true);
    } else if (stopRequested_ || phase_ != Phase::Sending) {
        pool_.stop();
    } else {
        pool_.finishInFlightThenStop();
        ui_.setActivityText(translate("Рассылка останавливается: ждем ответа сервера на отправленные сообщения") +
                            QStringLiteral("..."));
    }
    stopRequested_ = true;
    // The countdown notices the stop at once; a run notices it when the pool is idle.
    if (phase_ == Phase::Countdown) countdownTick();
}

void MailingRun::scheduleAndStart(const QDateTime& start, const RunMessage& message) {
    if (runActive_) return;
    scheduled_ = true;
    scheduledStart_ = start;
    this->start(message);
    if (!runActive_) scheduled_ = false;
}

void MailingRun::startSequence() {
    // An attachment that cannot be read would fail every contact after the
    // data was opened: the run does not start, and nothing is marked.
    const QString unreadable = unreadableAttachmentText(composed_.attachments);
    if (!unreadable.isEmpty()) {
        scheduled_ = false;
        ui_.showRunError(unreadable);
        return;
    }
    ContactCursor& working = views_.working();
    const QString table = working.tableName();
    const InterruptedMailing found = findInterruptedMailing(db_, table);
    if (!askResumeOnce(table, found)) {
        scheduled_ = false;
        return;
    }
    hasPendingRows_ = found.hasPending;
    if (!found.hasPending && !confirmFinishedGroup(table)) return;
    // A server with a login and no password refuses every message, and its
    // refusals would be written as the recipients' faults: asked before
    // anything changes, and nothing starts without it.
    if (!askMissingPasswords(settings_, poolSettings_, true, -1,
                             [this](const ServerSettings& server) { return ui_.askServerPassword(server); })) {
        resumed_ = false;
        scheduled_ = false;
        return;
    }

    lock_ = lockGroup(table);
    if (!lock_.held()) {
        resumed_ = false;
        scheduled_ = false;
        ui_.showLockError();
        return;
    }
    try {
        // A resume sends the stopped run's message unless the operator chose the new one.
        RunMessage chosen = composed_;
        if (resumed_ && useRunMessage_)
            if (const std::optional<RunMessage> stored = loadRunMessage(db_, table)) chosen = *stored;
        subject_ = chosen.subject;
        isHtml_ = chosen.isHtml;
        body_ = chosen.body;
        attachments_ = chosen.attachments;
        saveRunMessage(db_, table, chosen);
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
    ui_.saveStateNow();

    if (scheduled_) {
        // The rows are marked when the start time comes, so a cancelled
        // schedule leaves them as they were.
        ui_.appendStatusLine(scheduledLine(scheduledStart_));
        phase_ = Phase::Countdown;
        timer_.start(pollMs_);
        countdownTick();
        return;
    }
    prepareRows([this](const QString& error) { ui_.showRunError(error); });
}

bool MailingRun::confirmFinishedGroup(const QString& table) {
    // Called only when the resume check found no pending row, which it looks
    // for unless another copy mails the group.
    const LastMailing last = lastMailing(db_, table, !isGroupLocked(table));
    return !last.finished || ui_.askMailFinishedGroupAgain(last);
}

bool MailingRun::askResumeOnce(const QString& table, const InterruptedMailing& found) {
    resumed_ = false;
    sendAgain_.clear();
    useRunMessage_ = true;
    if (!found.interrupted) return true;
    // Everything the resume must know, in one question, before any box of
    // its own (the password box comes after it).
    ResumeQuestion question;
    question.inDoubt = found.inDoubtContacts;
    const std::optional<RunMessage> stored = loadRunMessage(db_, table);
    question.messageChanged = stored && !(*stored == composed_);
    const ResumeAnswer answer = ui_.askResume(question);
    if (answer.action == ResumeAnswer::Action::Cancel) return false;
    resumed_ = answer.action == ResumeAnswer::Action::Resume;
    if (resumed_) {
        sendAgain_ = answer.sendAgain;
        useRunMessage_ = answer.runMessage;
    }
    return true;
}

void MailingRun::prepareRows(std::function<void(const QString&)> failed) {
    // Each of these statements takes time with the group's size: they run on
    // a thread with a connection of its own, and the window meanwhile serves
    // its events with the start locked. A stop is looked at between them.
    phase_ = Phase::Preparing;
    cancelPrepare_.store(false);
    ui_.lockStart(true);
    joinPreparer();
    auto db = std::make_unique<SqliteDb>();
    try {
        db->openLike(db_);
    } catch (...) {
        rowsPrepared({}, {}, std::current_exception(), failed);
        return;
    }
    const ContactCursor& working = views_.working();
    const QString table = working.tableName();
    const bool resumed = resumed_;
    const QSet<qint64> sendAgain = sendAgain_;
    const bool unmarkOthers = hasPendingRows_ && working.isFiltered();
    const SqlCondition filter = working.filter();
    preparer_ = std::thread([this, db = std::move(db), table, resumed, sendAgain, unmarkOthers, filter,
                             failed = std::move(failed)]() mutable {
        RowIds ids;
        std::optional<ContactCursor::Extent> extent;
        std::exception_ptr error;
        try {
            const auto go = [this] { return !cancelPrepare_.load(); };
            SendState rows(*db, table);
            if (resumed) {
                if (go()) rows.settleInDoubt(sendAgain);
                // Marked since the run stopped: still pending, but not mailed.
                if (go()) skippedMarked_ = rows.markedCount({QStringLiteral("ToSend = 1"), {}});
                if (go()) ids = rows.pendingIds();
            } else {
                // Afterwards exactly the shown rows are marked pending.
                if (go() && unmarkOthers) rows.markPending({}, false);
                if (go()) rows.markPending(filter, true);
                // A contact with a bounce or unsubscribe mark stays unmarked.
                if (go()) skippedMarked_ = rows.markedCount(filter);
                if (go()) rows.clearStatus();
                // The pending rows, not every shown one: a marked contact is not mailed.
                if (go()) ids = rows.pendingIds();
                // The views show the rows anew; a million of them are counted here.
                if (go()) extent = ContactCursor::measure(*db, table, filter);
            }
        } catch (...) {
            error = std::current_exception();
        }
        db.reset();
        QMetaObject::invokeMethod(
            this,
            [this, ids = std::move(ids), extent, table, filter, error, failed]() mutable {
                // Counted for the view as it was at the start.
                const ContactCursor& working = views_.working();
                if (working.tableName() != table || working.filter().where != filter.where ||
                    working.filter().params != filter.params)
                    extent.reset();
                rowsPrepared(std::move(ids), extent, error, failed);
            },
            Qt::QueuedConnection);
    });
}

void MailingRun::rowsPrepared(RowIds ids, const std::optional<ContactCursor::Extent>& extent, std::exception_ptr error,
                              const std::function<void(const QString&)>& failed) {
    joinPreparer();
    phase_ = Phase::Idle;
    ui_.lockStart(false);
    // The group is locked for the run: the rows it shows are those the
    // start thread counted after its last change.
    if (extent)
        views_.refreshWith(*extent);
    else if (!resumed_)
        views_.refresh();
    const auto textOf = [](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const AppError& appError) {
            return appError.message();
        } catch (const std::exception& other) {
            return QString::fromUtf8(other.what());
        }
    };
    if (error) {
        failed(textOf(error));
        wrapUp();
        return;
    }
    if (stopRequested_) {
        wrapUp();
        return;
    }
    // Out of the click's own guard by now: a failure to start is said here.
    try {
        snapshot_ = std::make_unique<ContactSnapshot>(db_, views_.working(), std::move(ids));
        runMailing();
    } catch (const std::exception&) {
        failed(textOf(std::current_exception()));
        if (runActive_) wrapUp();
    }
}

void MailingRun::countdownTick() {
    if (phase_ != Phase::Countdown) return;
    const QDateTime now = clock_.now();
    if (stopRequested_ || now >= scheduledStart_) {
        timer_.stop();
        phase_ = Phase::Idle;
        if (stopRequested_) {
            wrapUp();
            return;
        }
        prepareRows([this](const QString& error) {
            ui_.appendStatusLine(translate("Ошибка") + QStringLiteral(": ") + error);
        });
        return;
    }
    ui_.setActivityText(countdownText(now.msecsTo(scheduledStart_)));
}

void MailingRun::runMailing() {
    ui_.clearStatusList();
    if (skippedMarked_ > 0)
        ui_.appendStatusLine(translate("Пропущено контактов с возвратом или отпиской: %L1").arg(skippedMarked_));
    skippedMarked_ = 0;
    ui_.appendStatusLine(translate("Подключение к почтовому серверу") + QStringLiteral("..."));
    try {
        prepareSendingPool(pool_, poolSettings_, true, isHtml_);
    } catch (const AppError& error) {
        ui_.appendStatusLine(translate("Ошибка") + QStringLiteral(": ") + error.message());
        wrapUp();
        return;
    }
    // The events run on the pool's event thread, one at a time (see toUi()).
    pool_.eventsOnOwnThread = true;
    for (const QString& line : plainPasswordWarnings(poolSettings_)) ui_.appendStatusLine(line);
    if (const QString warning = dkimKeyFileWarning(poolSettings_.user.dkimKeyFile); !warning.isEmpty())
        ui_.appendStatusLine(warning);
    ui_.appendStatusLine(translate("Подключение к почтовому серверу прошло успешно") + QLatin1Char('.'));
    ui_.appendStatusLine(translate("Производится рассылка сообщений. Скорость рассылки зависит от загрузки сети. "
                                   "Пожалуйста, подождите."));
    refusals_ = std::make_unique<ServerRefusalWatch>(settings_.serverRefusalLimit);
    held_.clear();
    refusalStop_ = false;
    QSet<QString> relays;
    for (const ServerSettings& server : poolSettings_.servers) relays.insert(serverKey(serverRecord(server)));
    relayServersLeft_ = static_cast<int>(relays.size());
    takeImages();

    stopRequested_ = false;
    sentCount_ = 0;
    failedCount_ = 0;
    sendingSince_ = clock_.now();
    ui_.setBusy(true);
    ui_.setProgressMaximum(rowCount());
    ui_.setActivityText(translate("Идет рассылка") + QStringLiteral("..."));

    // One commit per batch of events (see endBatch()): in WAL mode with
    // synchronous NORMAL a commit is in the file once it returns, so a crash
    // or kill of the process loses none, without one disk flush per commit
    // (only a power cut could drop the last ones, whose rows a resume then
    // offers again; OFF would risk the file itself on a power cut).
    const QString table = SqliteDb::quoteIdentifier(views_.working().tableName());
    columns_ = group_.columns();
    try {
        runDb_ = std::make_unique<SqliteDb>();
        runDb_->openLike(db_);
        groupTables_ = tarnwick::groupTables(*runDb_);
    } catch (...) {
        runDb_.reset();
        wrapUp();
        throw;
    }
    SqliteDb& db = *runDb_;
    returnTokens_ = ReturnTokens::forDatabase(db);
    tokenBase_ = {views_.working().tableName(), 0, ReturnTokens::dayNumber(sendingSince_.date())};
    rowQuery_ = std::make_unique<Statement>(db, QStringLiteral("SELECT * FROM ") + table + QStringLiteral(" WHERE ID = ?"));
    beginRead_ = std::make_unique<Statement>(db, QStringLiteral("BEGIN"));
    beginWrite_ = std::make_unique<Statement>(db, QStringLiteral("BEGIN IMMEDIATE"));
    commit_ = std::make_unique<Statement>(db, QStringLiteral("COMMIT"));
    rollback_ = std::make_unique<Statement>(db, QStringLiteral("ROLLBACK"));
    rowColumns_.clear();
    sendState_ = std::make_unique<SendState>(db, views_.working().tableName());
    sendState_->prepareWrites();
    display_.clear();
    dataEnded_.clear();
    // The run's connection is its own and closes with the run; the window's
    // keeps the run history meanwhile, with the same rule for the run.
    db.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    // Point reads and writes by ID: a small cache does, and the run's memory stays low.
    db.exec(QStringLiteral("PRAGMA cache_size=-512"));
    synchronous_ = std::make_unique<ScopedPragma>(db_, QStringLiteral("synchronous"), QStringLiteral("NORMAL"));
    // The log is copied back into the file by the run's connection, off the
    // UI thread: the window's commits meanwhile never do it (with its disk flush).
    checkpoints_ = std::make_unique<ScopedPragma>(db_, QStringLiteral("wal_autocheckpoint"), QStringLiteral("0"));
    // The handlers run on the pool's event thread, one at a time: each outcome
    // and each in-doubt mark is committed with its batch before its worker
    // goes on (to the next entry, or to the final "."). A failure to write
    // is shown as any handler's error; a batch that could not be committed
    // stops the workers whose rows were in it.
    const auto reported = [this](auto handler) {
        return [this, handler](SmtpWorker& worker, const DeliveryEntry& entry) {
            try {
                (this->*handler)(worker, entry);
            } catch (...) {
                reportToUi(std::current_exception());
                throw;
            }
        };
    };
    SendingPool::Handlers handlers{
        // A throw here is the entry's own outcome (the pool's text).
        [this](SmtpWorker& worker, const DeliveryEntry& entry) { beforeSend(worker, entry); },
        reported(&MailingRun::afterSend), reported(&MailingRun::beforeEndOfData),
        // Behind the run's last lines; the wrap-up may wait for the operator,
        // the pool need not.
        [this] { toUi([this] { poolIdle(); }); }};
    handlers.batchEnd = [this] { return endBatch(); };
    addLimitHandlers(handlers, table);
    addRelayFaultHandler(handlers);
    addSendWindowHandlers(handlers, table);
    handlers_ = std::make_unique<ScopedHandlers<SendingPool>>(pool_, std::move(handlers));
    pool_.addressList().clear();
    pool_.addressList().setCount(static_cast<int32_t>(rowCount()));
    phase_ = Phase::Sending;
    pollUiQueue(true);
    // A pool that does not start stays idle and never says so.
    if (pool_.start() != rcOk) QTimer::singleShot(0, this, [this] { poolIdle(); });
    emit sendingStarted();
}

void MailingRun::addLimitHandlers(SendingPool::Handlers& handlers, const QString& table) {
    // A server's quota counts what it sent in earlier runs too, on the run's clock.
    pool_.clock = std::make_shared<RunPoolClock>(clock_);
    pool_.limits().setSends(loadServerSends(db_, clock_.now().toMSecsSinceEpoch()));
    // These are called in the hand-out, on the pool's event thread: the run's
    // own connection, and the window only through toUi().
    handlers.serverSent = [this](const std::string& server, int64_t hour) {
        // A write of its own: not inside the batch's read transaction.
        endBatchReads();
        countServerSend(*runDb_, server, hour);
    };
    handlers.quotaPause = [this](int64_t untilMs) {
        if (untilMs == 0) {
            toUi([this] {
                ui_.setActivityText(translate("Идет рассылка") + QStringLiteral("..."));
                ui_.showQuotaWait(QDateTime());
            });
            return;
        }
        const QDateTime until = QDateTime::fromMSecsSinceEpoch(untilMs);
        const QString when =
            QLocale().toString(until.date(), QLocale::ShortFormat) + QLatin1Char(' ') + longTimeText(until.time());
        const QString line = translate("Рассылка продолжится %1").arg(when) + QStringLiteral(": ") +
                             translate("все серверы отправили столько сообщений, сколько им позволено") +
                             QLatin1Char('.');
        toUi([this, line, until] {
            ui_.appendStatusLine(line);
            ui_.setActivityText(line);
            ui_.showQuotaWait(until);
        });
    };
    // The pace needs an entry's domain before its message is filled (asked
    // for only while a domain has a pace: one set, or one a reply asked for).
    auto email = std::make_shared<Statement>(
        *runDb_, QStringLiteral("SELECT Email FROM ") + table + QStringLiteral(" WHERE ID = ?"));
    handlers.entryDomain = [this, email](int32_t index) -> std::string {
        if (!snapshot_ || index >= snapshot_->size()) return {};
        email->bind(1, snapshot_->idAt(index));
        const QString address = email->step() ? email->text(0) : QString();
        email->reset();
        return extractAddress(address).section(QLatin1Char('@'), -1).toLower().toStdString();
    };
}

void MailingRun::addSendWindowHandlers(SendingPool::Handlers& handlers, const QString& table) {
    const SendWindowSettings& settings = poolSettings_.sendWindow;
    if (!settings.enabled) return;
    // The zone column's value of an entry, read on the pool's event thread
    // at the entry's first look, on the run's connection.
    std::function<QString(int32_t)> value;
    bool columnFound = !settings.contactZone;
    if (settings.contactZone) {
        const int position = columnPosition(settings.zoneColumn);
        const QString field = position >= 0 && static_cast<size_t>(position) < columns_.size()
                                  ? columns_[static_cast<size_t>(position)].fieldName
                                  : QString();
        columnFound = !field.isEmpty();
        if (columnFound) {
            auto zone = std::make_shared<Statement>(*runDb_, QStringLiteral("SELECT ") +
                                                                 SqliteDb::quoteIdentifier(field) +
                                                                 QStringLiteral(" FROM ") + table +
                                                                 QStringLiteral(" WHERE ID = ?"));
            value = [this, zone](int32_t index) -> QString {
                if (!snapshot_ || index >= snapshot_->size()) return {};
                zone->bind(1, snapshot_->idAt(index));
                const QString text = zone->step() ? zone->text(0) : QString();
                zone->reset();
                return text;
            };
        }
    }
    auto window = std::make_shared<ContactSendWindow>(settings, QTimeZone::systemTimeZone(),
                                                      static_cast<int32_t>(rowCount()), std::move(value));
    ui_.appendStatusLine(sendWindowDescription(settings, *window));
    if (!columnFound)
        ui_.appendStatusLine(translate("Столбца %1 с часовыми поясами в группе нет: время всех контактов - по поясу %2.")
                                 .arg(settings.zoneColumn, QString::fromLatin1(window->fallback().id())));
    handlers.entryOpening = [window](int32_t index, int64_t nowMs) { return window->opening(index, nowMs); };
    // Called in the hand-out, on the pool's event thread: the window only through toUi().
    handlers.windowPause = [this](int64_t untilMs) {
        if (untilMs == 0) {
            toUi([this] {
                ui_.setActivityText(translate("Идет рассылка") + QStringLiteral("..."));
                ui_.showSendWindowWait(QDateTime());
            });
            return;
        }
        const QDateTime until = QDateTime::fromMSecsSinceEpoch(untilMs);
        const QString line = sendWindowWaitLine(until);
        toUi([this, line, until] {
            ui_.appendStatusLine(line);
            ui_.setActivityText(line);
            ui_.showSendWindowWait(until);
        });
    };
}

void MailingRun::addRelayFaultHandler(SendingPool::Handlers& handlers) {
    // A relay that cannot be reached or refuses our login is out of the run,
    // and what it failed costs no contact a try (the pool's rule, on the
    // pool's event thread).
    pool_.relayFaultLimit = kRelayFaultsInARow;
    handlers.relayOut = [this](const SmtpServerRecord& record, ResultCode code, const std::string& reply) {
        serverRefused(record, relayOutReply(code, QString::fromStdString(reply)));
    };
}

void MailingRun::takeImages() {
    inlineImages_.clear();
    if (!isHtml_) return;
    // Pictures come only from the body as the operator wrote it: a contact's
    // value, put in later, can never name a local file to be sent.
    QString text = body_;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    std::vector<std::string> lines;
    for (const QString& line : text.split(QLatin1Char('\n'))) lines.push_back(line.toStdString());
    // The cid: of an attached file counts the records each message carries.
    AttachmentList carried;
    carried.assign(pool_.attachments);
    for (const QString& path : attachments_) carried.addFile(path.toStdString());
    takeOperatorImages(lines, carried, inlineImages_);
    QStringList rewritten;
    for (const std::string& line : lines) rewritten << QString::fromStdString(line);
    body_ = rewritten.join(QLatin1Char('\n'));
}

void MailingRun::poolIdle() {
    if (phase_ != Phase::Sending) return;
    endRun();
}

void MailingRun::endRun() {
    phase_ = Phase::Idle;
    pollUiQueue(false);
    // Streaks shorter than the limit were the recipients' own refusals.
    for (const QString& server : held_.keys()) writeHeld(server);
    // The pool is idle: nothing else writes on the run's connection now.
    commitBatch();
    handlers_.reset();
    pool_.eventsOnOwnThread = false;
    // The test message shares the pool and keeps the plain rule.
    pool_.relayFaultLimit = 0;
    rowQuery_.reset();
    beginRead_.reset();
    beginWrite_.reset();
    commit_.reset();
    rollback_.reset();
    sendState_.reset();
    display_.clear();
    dataEnded_.clear();
    if (checkpoints_) checkpoints_->restore();
    checkpoints_.reset();
    if (synchronous_) synchronous_->restore();
    synchronous_.reset();
    runDb_.reset();
    ui_.appendStatusLine(runEndLine(stopRequested_, sentCount_, failedCount_, rowCount()));
    emit sendingEnded(sentCount_, failedCount_, sendingSince_.msecsTo(clock_.now()));
    ui_.setBusy(false);
    // A stopped run's bar keeps showing how far it got.
    ui_.refreshGrid();
    wrapUp();
}

void MailingRun::wrapUp() {
    phase_ = Phase::Idle;
    pollUiQueue(false);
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
    if (!worker.direct() && refusals_ && refusals_->refusing(serverKey(worker.record()))) {
        worker.terminate();
        return;
    }
    const QHash<QString, QVariant> row = readRow(entry.index);
    const RowValues values(row);
    if (row.isEmpty() || values.value(kColToSend).toLongLong() == 0) {
        worker.terminate();
        return;
    }
    try {
        fillMessage(worker.session(), entry, values);
    } catch (const PersonalizedTooLarge& error) {
        // The pool gives the entry its final outcome with this text.
        throw std::runtime_error(error.operatorText().toStdString());
    } catch (const ContactFileMissing& error) {
        // The same, with a code of its own.
        throw PreparationFailure(rcContactFileMissing, error.operatorText().toStdString());
    }
}

void MailingRun::showLine(const QString& line) {
    toUi([this, line] { ui_.appendStatusLine(line); });
}

void MailingRun::showProgress() {
    toUi([this] { ui_.advanceProgress(); });
}

void MailingRun::fillMessage(SmtpSession& message, const DeliveryEntry& entry, const RowValues& values) {
    display_.insert(entry.index,
                    formatAddress(values.fieldText(kColEmail), values.fieldText(QStringLiteral("Field0"))));
    // The run's own copies: this runs on the pool's event thread.
    TokenTarget target = tokenBase_;
    target.row = snapshot_->idAt(entry.index);
    fillPersonalMessage(message, {subject_, body_, isHtml_, attachments_, &inlineImages_}, poolSettings_, columns_,
                        values, returnTokens_.make(target));
    // A message sent again after its final "." went out once carries the
    // Message-ID of that first copy: a mail store that knows it shows one.
    const QString kept = values.value(kColMessageId).toString();
    if (!kept.isEmpty()) message.messageId = kept.toStdString();
}

void MailingRun::beforeEndOfData(SmtpWorker& worker, const DeliveryEntry& entry) {
    if (!snapshot_ || !sendState_ || entry.index >= snapshot_->size()) return;
    // Committed before the server can take the message: a run cut off from
    // here on (a kill, a power cut) leaves the row saying so, and the resume
    // asks instead of sending it twice or dropping it silently.
    // The session has written everything before the "." by now (a message
    // cut short earlier never gets here: it is simply not sent).
    // Written with the batch's other rows when it ends, before the "." may go.
    batchWrites_.push_back([this, id = snapshot_->idAt(entry.index), at = eventTimes_.at(clock_.nowMs()),
                            messageId = QString::fromStdString(worker.session().messageId)] {
        sendState_->markInDoubt(id, at, messageId);
    });
    dataEnded_.insert(entry.index);
}

void MailingRun::afterSend(SmtpWorker& worker, const DeliveryEntry& entry) {
    if (!snapshot_ || !sendState_ || entry.index >= snapshot_->size()) return;
    QString display = display_.value(entry.index);
    if (display.isNull()) {
        const QHash<QString, QVariant> row = readRow(entry.index);
        const RowValues values(row);
        display = formatAddress(values.fieldText(kColEmail), values.fieldText(QStringLiteral("Field0")));
    }
    showLine(attemptLine(display));
    const SmtpSession& session = worker.session();
    AttemptReport attempt;
    attempt.contactId = snapshot_->idAt(entry.index);
    attempt.display = display;
    attempt.at = eventTimes_.at(clock_.nowMs());
    attempt.serverFault = entry.serverFault;
    attempt.sent = entry.sent;
    attempt.finished = entry.finished;
    attempt.result = entry.result;
    attempt.dataEnded = dataEnded_.remove(entry.index);
    attempt.relay = !worker.direct();
    attempt.replyCode = session.replyCode();
    attempt.replyText = session.replyText;
    attempt.preparationError = QString::fromStdString(worker.preparationError());
    const QString server = attempt.relay ? serverKey(worker.record()) : QString();
    RunView run;
    run.stopRequested = stopRequested_;
    run.serverRefuses = needsServerVerdict(attempt) && serverRefuses(worker, entry, server);
    applyAfterSend(decideAfterSend(attempt, run), worker, entry, server);
}

void MailingRun::applyAfterSend(const AfterSend& decision, SmtpWorker& worker, const DeliveryEntry& entry,
                                const QString& server) {
    if (decision.clearInDoubt)
        batchWrites_.push_back([this, id = snapshot_->idAt(entry.index)] { sendState_->clearInDoubt(id); });
    if (decision.done) display_.remove(entry.index);
    if (decision.count) countOutcome(worker, entry);
    if (decision.delivered) {
        refusals_->delivered(server);
        writeHeld(server);
    }
    if (decision.write == AfterSend::Write::Hold)
        held_[server].append(decision.outcome);
    else if (decision.write == AfterSend::Write::Now)
        writeOutcome(decision.outcome);
    for (const QString& line : decision.lines) showLine(line);
    if (decision.done) showProgress();
}

void MailingRun::countOutcome(SmtpWorker& worker, const DeliveryEntry& entry) {
    ++(entry.sent ? sentCount_ : failedCount_);
    toUi([this, id = snapshot_->idAt(entry.index), sent = entry.sent, code = entry.result,
          reply = QString::fromStdString(worker.session().replyText).trimmed(),
          attempts = static_cast<int>(entry.tries) + (entry.sent ? 1 : 0),
          server = QString::fromStdString(worker.record().name)] {
        emit outcomeCounted(id, sent, code, reply, attempts, server);
    });
}

bool MailingRun::endBatch() {
    const bool kept = commitBatch() && !batchFailed_;
    batchFailed_ = false;
    return kept;
}

void MailingRun::endBatchReads() {
    if (!batchReading_) return;
    batchReading_ = false;
    try {
        commit_->run();
    } catch (...) {
        // A read transaction has nothing to keep; one the engine ended is gone.
    }
}

bool MailingRun::commitBatch() {
    endBatchReads();
    if (batchWrites_.empty()) return true;
    // Only the writes hold the database's write lock, not the batch's
    // hand-outs: the window's connection waits for it no longer than that.
    std::vector<std::function<void()>> writes;
    writes.swap(batchWrites_);
    bool kept = true;
    try {
        // As a Transaction would, with the statements kept for the run.
        beginWrite_->run();
        try {
            for (const std::function<void()>& write : writes) write();
            commit_->run();
        } catch (...) {
            try {
                rollback_->run();
            } catch (...) {
                // The engine has ended it already (or does when the connection closes).
            }
            throw;
        }
    } catch (...) {
        kept = false;
        reportToUi(std::current_exception());
    }
    return kept;
}

void MailingRun::writeOutcome(const RunOutcome& outcome) {
    batchWrites_.push_back([this, row = outcome.row] { sendState_->writeOutcome(row); });
    if (outcome.addressRefused) {
        // The bounce marks are a transaction of their own: the batch so far
        // is committed first.
        if (!commitBatch()) batchFailed_ = true;
        // As a delivery report would: the address is marked in every group,
        // and later mailings leave it out.
        BounceNotice notice;
        notice.kind = BounceNotice::Kind::Permanent;
        notice.email = outcome.email;
        notice.status = outcome.status;
        notice.reason = outcome.reply;
        notice.date = outcome.row.at.date();
        applyBounceNotice(*runDb_, notice, groupTables_);
    }
}

void MailingRun::writeHeld(const QString& server) {
    const QList<RunOutcome> outcomes = held_.take(server);
    if (!sendState_) return;
    for (const RunOutcome& outcome : outcomes) writeOutcome(outcome);
}

bool MailingRun::serverRefuses(SmtpWorker& worker, const DeliveryEntry& entry, const QString& server) {
    if (refusals_->refusing(server)) {
        worker.terminate();
        return true;
    }
    if (!failureMayBeTheServers(entry.result)) return false;
    SmtpSession& session = worker.session();
    // A failed connection has no reply of its own: its code's text stands for it.
    const QString reply = session.replyCode() != 0 ? QString::fromStdString(session.replyText).trimmed()
                                                   : resultCodeText(entry.result);
    const QString domain = extractAddress(display_.value(entry.index)).section(QLatin1Char('@'), -1);
    switch (refusals_->failed(server, entry.result, reply, domain)) {
    case ServerRefusalWatch::Verdict::Streak:
        return false;
    case ServerRefusalWatch::Verdict::NewStreak:
        writeHeld(server);
        return false;
    case ServerRefusalWatch::Verdict::Refusing:
        break;
    }
    // The streak's held outcomes are dropped: their rows stay as they were.
    held_.remove(server);
    worker.terminate();
    // Its further attempts cost their contacts nothing.
    pool_.takeOutRelay(worker.record());
    serverRefused(worker.record(), reply);
    return true;
}

void MailingRun::serverRefused(const SmtpServerRecord& record, const QString& reply) {
    QString name = QString::fromStdString(record.address);
    for (const ServerSettings& server : poolSettings_.servers)
        if (serverKey(serverRecord(server)) == serverKey(record)) name = server.displayName;
    --relayServersLeft_;
    const bool last = relayServersLeft_ <= 0 && !poolSettings_.directDelivery;
    const QString line = translate("Сервер %1 отказывается принимать сообщения").arg(name) + QStringLiteral(": ") + reply;
    showLine(line);
    // Out of the worker's event: the box waits for the operator.
    toUi([this, name, reply, last, line] {
        if (last && runActive_ && phase_ == Phase::Sending) {
            refusalStop_ = true;
            stop();
        }
        ui_.setActivityText(line);
        ui_.showServerRefusal(name, reply, last);
    });
}

}  // namespace tarnwick
