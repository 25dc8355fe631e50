#include "ui/mailing/mailing_page.h"

#include <QApplication>
#include <QLocale>
#include <QHBoxLayout>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <optional>

#include "base/translation.h"
#include "compose/message_check.h"
#include "contacts/contact_views.h"
#include "contacts/current_group.h"
#include "contacts/database.h"
#include "mailing/bounce_run.h"
#include "contacts/schema.h"
#include "importexport/suppression_csv.h"
#include "mailing/mailing_clock.h"
#include "mailing/domain_check.h"
#include "mailing/unsubscribe_import.h"
#include "mailing/mailing_steps.h"
#include "mailing/run_history.h"
#include "mailing/run_message.h"
#include "ui/mailing/run_views.h"
#include "ui/mailing/mailing_dialogs.h"
#include "ui/mailing/resume_dialog.h"
#include "ui/mailing/sender_checks_dialogs.h"
#include "ui/mailing/server_password_dialog.h"
#include "mailing/verification_run.h"
#include "settings/settings_state.h"
#include "ui/common/background_work.h"
#include "ui/common/error_report.h"
#include "ui/common/file_dialogs.h"
#include "ui/common/message_box.h"
#include "transport/sending_pool.h"
#include "ui/common/window_services.h"

namespace tarnwick {

// Defined in mailing_dialogs.cpp but not declared in its header, so these signatures must be kept
// the same as the definitions there.
bool askScheduleHooked(const QDateTime& shown, QDateTime& chosen);
bool askMethodHooked(int& method);

namespace {
QToolButton* button(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    // The accessible name repeats the caption, so code that changes one later must change the
    // other, as showRunning() and showChecking() do.
    button->setAccessibleName(text);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setMinimumWidth(140);
    return button;
}
}  // namespace

MailingPage::MailingPage(Parts parts, QWidget* parent)
    : WizardPage(QStringLiteral("tabSendMessages"), QStringLiteral("Рассылка сообщений"),
                 QStringLiteral("Чтобы начать рассылку, нажмите Разослать."), parent),
      parts_(parts),
      run_(&parts.run),
      verification_(&parts.verification),
      bounces_(&parts.bounces) {
    run_->setUi(this);
    verification_->setUi(this);
    connect(run_, &MailingRun::finished, this, &MailingPage::runEnded);
    connect(verification_, &VerificationRun::finished, this, &MailingPage::runEnded);

    auto* layout = new QVBoxLayout(this);
    auto* toolbar = new QHBoxLayout;
    tbnSendMessages = button(this, "tbnSendMessages", translate("Разослать"));
    tbnScheduleSend = button(this, "tbnScheduleSend", translate("Запланировать..."));
    tbnCheckEmail = button(this, "tbnCheckEmail", translate("Проверить адреса"));
    toolbar->addWidget(tbnSendMessages);
    toolbar->addWidget(tbnScheduleSend);
    toolbar->addWidget(tbnCheckEmail);
    tbnProcessBounces = button(this, "tbnProcessBounces", translate("Обработать возвраты"));
    tbnProcessBounces->setToolTip(translate("Прочитать ящик для возвратов и отметить контакты, чьи письма вернулись "
                                            "или кто попросил отписать его"));
    toolbar->addStretch(1);
    layout->addLayout(toolbar);
    // What comes back after a mailing, on a row of its own: the window keeps
    // its smallest width with every button's text whole.
    auto* bounceRow = new QHBoxLayout;
    bounceRow->addWidget(tbnProcessBounces);
    addSuppressionMenu(bounceRow);
    bounceRow->addStretch(1);
    layout->addLayout(bounceRow);
    connect(tbnSendMessages, &QToolButton::clicked, this, [this] { runReportingErrors([this] { sendMessagesClicked(); }); });
    connect(tbnScheduleSend, &QToolButton::clicked, this, [this] { runReportingErrors([this] { scheduleClicked(); }); });
    connect(tbnCheckEmail, &QToolButton::clicked, this, [this] { runReportingErrors([this] { checkEmailClicked(); }); });
    connect(tbnProcessBounces, &QToolButton::clicked, this,
            [this] { runReportingErrors([this] { processBouncesClicked(); }); });
    connect(bounces_, &BounceRun::progress, this, [this](int done, int total) {
        pbSendingMessages->setMaximum(std::max(total, 1));
        pbSendingMessages->setValue(done);
    });
    connect(bounces_, &BounceRun::finished, this, &MailingPage::bouncesEnded);

    memMessagesStatus = new QPlainTextEdit(this);
    memMessagesStatus->setObjectName("memMessagesStatus");
    memMessagesStatus->setReadOnly(true);
    memMessagesStatus->setAccessibleName(translate("Ход рассылки"));
    // Two lines per contact: a run of 100,000 contacts would hold 200,000
    // lines. The latest ones stay; every outcome is in its contact's row.
    // Trimmed by trimStatusList(): the document's own block limit walks the
    // dropped lines one by one, laying each out, and at the engine's pace
    // that costs as much as adding them.
    memMessagesStatus->document()->setUndoRedoEnabled(false);
    pbSendingMessages = new QProgressBar(this);
    pbSendingMessages->setObjectName("pbSendingMessages");
    pbSendingMessages->setMinimum(0);
    pbSendingMessages->setValue(0);
    pbSendingMessages->setAccessibleName(translate("Выполнение рассылки"));
    layout->addWidget(memMessagesStatus, 1);
    layout->addWidget(pbSendingMessages);
    addRunViews(layout);
}

MailingPage::~MailingPage() {
    // The runs outlive the page: what a stop makes them say reaches it no more.
    run_->disconnect(this);
    verification_->disconnect(this);
    bounces_->disconnect(this);
    run_->setUi(nullptr);
    verification_->setUi(nullptr);
    bounces_->cancel();
}

void MailingPage::processBouncesClicked() {
    if (bounces_->running()) {
        bounces_->cancel();
        return;
    }
    if (run_->active() || verification_->active()) return;
    const BounceMailboxSettings& mailbox = parts_.settings.bounceMailbox;
    if (mailbox.host.trimmed().isEmpty() || !parts_.database) {
        showMessageBox(translate("Укажите ящик для возвратов на шаге Настройки."), translate("Возвраты"),
                       kMbOk | kMbIconWarning);
        return;
    }
    memMessagesStatus->clear();
    appendStatusLine(translate("Обработка возвратов") + QStringLiteral(": ") + mailbox.host);
    pbSendingMessages->setValue(0);
    // Replies to earlier mailings still come after the header was switched off.
    bounces_->start(parts_.database->filePath(), parts_.database->password(), mailbox,
                    parts_.settings.headers.unsubscribeEmail);
    const QString text = translate("Остановить обработку");
    tbnProcessBounces->setText(text);
    tbnProcessBounces->setAccessibleName(text);
    tbnSendMessages->setEnabled(false);
    tbnCheckEmail->setEnabled(false);
    tbnSuppressions->setEnabled(false);
    // Its own connection writes the marks: the database must not be
    // re-encrypted or replaced meanwhile, as during a mailing.
    lockNavigation(true);
}

void MailingPage::addSuppressionMenu(QHBoxLayout* toolbar) {
    tbnSuppressions = button(this, "tbnSuppressions", translate("Список исключений"));
    tbnSuppressions->setToolTip(translate("Отписки с сайта, экспорт и импорт списка адресов, которым не пишут: "
                                          "вернувшихся, пожаловавшихся и отписавшихся"));
    tbnSuppressions->setPopupMode(QToolButton::InstantPopup);
    pmSuppressions = new QMenu(tbnSuppressions);
    pmSuppressions->setObjectName(QStringLiteral("pmSuppressions"));
    pmSuppressions->setAccessibleName(translate("Список исключений"));
    auto add = [this](const char* name, const QString& text, void (MailingPage::*command)()) {
        QAction* action = pmSuppressions->addAction(text);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this,
                [this, command] { runReportingErrors([this, command] { (this->*command)(); }); });
    };
    add("miImportUnsubscribes", translate("Импорт отписок (метки или адреса)..."), &MailingPage::importUnsubscribesClicked);
    pmSuppressions->addSeparator();
    add("miExportSuppressions", translate("Экспорт списка исключений в CSV..."), &MailingPage::exportSuppressionsClicked);
    add("miImportSuppressions", translate("Импорт списка исключений из CSV..."), &MailingPage::importSuppressionsClicked);
    tbnSuppressions->setMenu(pmSuppressions);
    tbnSuppressions->setEnabled(parts_.database != nullptr);
    toolbar->addWidget(tbnSuppressions);
}

bool MailingPage::listWorkAllowed() const {
    return parts_.database != nullptr && !run_->active() && !verification_->active() && !bounces_->running();
}

void MailingPage::runListWork(const QString& caption, const std::function<QString(SqliteDb&)>& work) {
    QString outcome;
    const QString path = parts_.database->filePath();
    const QByteArray key = parts_.database->password();
    // A list may hold many thousands of lines: read on a connection of its own.
    try {
        runInBackground(this, caption, caption, false, [&](WorkProgress&) {
            SqliteDb db;
            db.open(path, key);
            outcome = work(db);
        });
    } catch (...) {
        parts_.views.refresh();  // an unsubscribe import keeps the lines before the fault
        throw;
    }
    // The marks were written on the worker's connection.
    parts_.views.refresh();
    appendStatusLine(outcome);
    flushStatusLines();
    showMessageBox(outcome, caption, kMbOk | kMbIconInformation);
}

void MailingPage::importUnsubscribesClicked() {
    if (!listWorkAllowed()) return;
    const QString caption = translate("Импорт отписок");
    const QString fileName = askOpenFileName(this, caption,
                                             translate("Файлы CSV и текст") + QStringLiteral(" (*.csv *.txt);;") +
                                                 translate("Все файлы") + QStringLiteral(" (*)"));
    if (fileName.isEmpty()) return;
    runListWork(caption, [fileName](SqliteDb& db) { return unsubscribeImportText(importUnsubscribes(db, fileName)); });
}

void MailingPage::exportSuppressionsClicked() {
    if (!listWorkAllowed()) return;
    const QString caption = translate("Экспорт списка исключений");
    const QString fileName = askSaveFileName(this, caption, translate("CSV файлы") + QStringLiteral(" (*.csv)"),
                                             QStringLiteral("csv"), QStringLiteral("suppressions.csv"));
    if (fileName.isEmpty()) return;
    runListWork(caption, [fileName](SqliteDb& db) {
        return suppressionExportText(exportSuppressionList(db, fileName), fileName);
    });
}

void MailingPage::importSuppressionsClicked() {
    if (!listWorkAllowed()) return;
    const QString caption = translate("Импорт списка исключений");
    const QString fileName = askOpenFileName(this, caption, translate("CSV файлы") + QStringLiteral(" (*.csv)"));
    if (fileName.isEmpty()) return;
    runListWork(caption, [fileName](SqliteDb& db) { return suppressionImportText(importSuppressionList(db, fileName)); });
}

void MailingPage::bouncesEnded() {
    const QString text = translate("Обработать возвраты");
    tbnProcessBounces->setText(text);
    tbnProcessBounces->setAccessibleName(text);
    tbnSendMessages->setEnabled(true);
    tbnCheckEmail->setEnabled(true);
    tbnSuppressions->setEnabled(parts_.database != nullptr);
    lockNavigation(false);
    appendStatusLine(bounceSummaryText(bounces_->summary()));
    flushStatusLines();
    pbSendingMessages->setValue(pbSendingMessages->maximum());
    // The marks were written on the worker's connection.
    parts_.views.refresh();
}

void MailingPage::enter() {
    // A run under way keeps its lines; the page can be entered while it runs
    // only when it was already current.
    if (run_->active() || verification_->active() || bounces_->running()) return;
    memMessagesStatus->setPlainText(translate("Нажмите Разослать, чтобы начать рассылку сообщений") + ".");
    pbSendingMessages->setValue(0);
    runViews_->reload();
}

// Returns true, letting the window close at once, only when no run is active. Otherwise the answer
// is false even after a Yes: the close comes later, from runEnded().
bool MailingPage::closing() {
    const bool mailing = run_->active();
    if (!mailing && !verification_->active()) return true;
    // Closing again, or after "Стоп", while the messages in flight are being
    // ended: cut them short at once; the window closes when the run is over.
    if (closeWhenDone_ || (mailing && run_->stopRequested())) {
        // Also reached when only the run had been stopped before, so the window now closes by
        // itself once that run ends.
        closeWhenDone_ = true;
        if (mailing) run_->stop();
        else verification_->stop();
        return false;
    }
    const QString question =
        mailing ? (run_->waitingForStart() ? translate("Рассылка запланирована. Отменить ее и закрыть программу?")
                                           : translate("Идет рассылка. Остановить ее и закрыть программу?"))
                : translate("Идет проверка адресов. Остановить ее и закрыть программу?");
    if (showMessageBox(question, translate("Подтверждение"), kMbYesNo | kMbIconQuestion) != kIdYes) return false;
    // The run records every outcome in flight before it ends; the window
    // closes once its wrap-up is done.
    closeWhenDone_ = true;
    // The flag is already set at this point: should the run finish inside stop(), runEnded() still
    // finds it.
    if (mailing) run_->stop();
    else verification_->stop();
    return false;
}

void MailingPage::addRunViews(QVBoxLayout* layout) {
    runViews_ = new RunViews(parts_.db, parts_.group, *run_, parts_.history, this);
    layout->addWidget(runViews_, 2);
}

void MailingPage::runEnded() {
    emit runFinished();
    if (closeWhenDone_) {
        // Cleared first, so that a window that stays open after all starts with a fresh question
        // next time. The zero timer puts the close off until the run's signal has returned;
        // closing at once could destroy the run while it is still emitting.
        closeWhenDone_ = false;
        if (QWidget* top = window()) QTimer::singleShot(0, top, &QWidget::close);
    }
}

void MailingPage::sendMessagesClicked() {
    // A click while the rows are being prepared does nothing; one while the
    // run (or its countdown) is under way stops it.
    if (run_->active()) {
        if (!run_->preparing()) run_->stop();
        return;
    }
    withComposedMessage([this](const RunMessage& message) {
        checkMessageThen(message, [this, message] { run_->start(message); });
    });
}

void MailingPage::withComposedMessage(std::function<void(const RunMessage&)> then) {
    if (storingMessage_) return;
    // Stored once per start, as autosave stores it: the check and the run get
    // the same message, and the same one the settings file keeps.
    storingMessage_ = true;
    auto locked = std::make_shared<bool>(false);
    parts_.navigation.saveNowThen([page = QPointer<MailingPage>(this), locked, then = std::move(then)] {
        if (page == nullptr) return;
        page->storingMessage_ = false;
        if (*locked) page->lockStart(false);
        runReportingErrors([&] { then(runMessageOf(page->parts_.settings.message)); });
    });
    // The editor answers later: the start waits for it, locked.
    if (storingMessage_) {
        *locked = true;
        lockStart(true);
    }
}

bool MailingPage::checkingMessage() const { return storingMessage_ || (startCheck_ && startCheck_->running()); }

void MailingPage::checkMessageThen(const RunMessage& message, std::function<void()> start) {
    if (checkingMessage()) return;
    ContactCursor& working = parts_.views.working();
    if (!working.isOpen() || working.isEmpty()) {
        start();
        return;
    }
    MessageCheckInput input;
    input.table = working.tableName();
    input.filter = working.filter();
    input.tableFields = working.columns();
    input.columns = parts_.group.columns();
    input.subject = message.subject;
    input.body = message.body;
    input.attachments = message.attachments;
    // A file that cannot go out stops the start before any count is worth naming.
    if (!unreadableAttachmentText(input.attachments).isEmpty()) {
        start();
        return;
    }
    if (!messageNeedsCheck(input)) {
        if (confirmStart(QString())) start();
        return;
    }
    // Named in the first box of the start; nothing changes unless the operator goes on.
    const auto startAfter = [this](const MessageCheck& check, const std::function<void()>& go) {
        const QString notes = check.any() ? translate("В сообщении для контактов группы:") + QLatin1Char('\n') +
                                                messageCheckLines(check)
                                          : QString();
        if (!confirmStart(notes)) return;
        runReportingErrors(go);
    };
    // A small group is read at once (a few milliseconds); a large one in the
    // background, with the start locked and a progress line meanwhile.
    const qint64 rowsAtOnce = hasContactFileEntries(input.attachments) ? 2000 : 20000;
    if (working.count() <= rowsAtOnce) {
        startAfter(checkMessage(parts_.db, input), start);
        return;
    }
    if (!startCheck_) startCheck_ = std::make_unique<BackgroundMessageCheck>();
    startCheck_->disconnect(this);
    tbnSendMessages->setEnabled(false);
    tbnScheduleSend->setEnabled(false);
    setActivityText(translate("Проверка полей сообщения..."));
    connect(startCheck_.get(), &BackgroundMessageCheck::progressed, this, [this](qint64 done, qint64 total) {
        setActivityText(translate("Проверка полей сообщения: %1 из %2 контактов").arg(done).arg(total));
    });
    auto finish = [this] {
        tbnSendMessages->setEnabled(true);
        tbnScheduleSend->setEnabled(true);
        setActivityText(QString());
    };
    connect(startCheck_.get(), &BackgroundMessageCheck::finished, this,
            [finish, start, startAfter](const MessageCheck& check) {
                finish();
                startAfter(check, start);
            });
    connect(startCheck_.get(), &BackgroundMessageCheck::failed, this, [this, finish, start](const QString&) {
        // The check only informs: the start goes on without it.
        finish();
        runReportingErrors(start);
    });
    startCheck_->start(parts_.db, input);
}

bool MailingPage::confirmStart(const QString& messageNotes) {
    std::optional<DomainCheckReport> last;
    try {
        last = loadLastDomainCheck(parts_.db);
    } catch (const StorageError& error) {
        qWarning("%s", qPrintable(error.message()));  // the check only informs
    }
    if (!last || last->startNotices().empty()) {
        if (messageNotes.isEmpty()) return true;
        // Never checked: a short line in a box that shows anyway, no box of its own.
        const QString never = last ? QString()
                                   : QStringLiteral("\n\n") +
                                         translate("Домен отправителя еще не проверялся (шаг Настройки, "
                                                   "«Проверить домен отправителя»).");
        return confirm(messageNotes + never + QStringLiteral("\n\n") + translate("Начать рассылку?"));
    }
    flushStatusLines();
    if (!domainRecheck_) domainRecheck_ = std::make_unique<DomainCheckRun>();
    askDnsServersOfDelivery(*domainRecheck_, parts_.pool.dnsServers);
    StartCheckDialog box(messageNotes, *last, parts_.settings, parts_.db, *domainRecheck_, this);
    return box.exec() == QDialog::Accepted;
}

void MailingPage::scheduleClicked() {
    if (!verification_->hasRows() || run_->active() || verification_->active()) return;
    const QDateTime shown = run_->isScheduled() ? run_->scheduledStart() : parts_.clock.now();
    QDateTime chosen;
    if (!askScheduleHooked(shown, chosen)) {
        ScheduleDialog dialog(shown, this);
        if (dialog.exec() == QDialog::Accepted) chosen = dialog.startMoment();
    }
    if (!chosen.isValid()) {
        run_->dropSchedule();
        return;
    }
    // Whole seconds, as the pickers show them.
    chosen.setTime(QTime(chosen.time().hour(), chosen.time().minute(), chosen.time().second()));
    withComposedMessage([this, chosen](const RunMessage& message) {
        checkMessageThen(message, [this, chosen, message] { run_->scheduleAndStart(chosen, message); });
    });
}

void MailingPage::checkEmailClicked() {
    if (!verification_->hasRows()) return;
    if (verification_->active()) {
        verification_->stop();
        return;
    }
    std::optional<CheckMethod> method;
    int hooked = -1;  // the dialog's choice in its order; -1: cancelled
    if (askMethodHooked(hooked)) {
        if (hooked >= 0) method = static_cast<CheckMethod>(hooked);
    } else {
        CheckMethodDialog dialog(this);
        if (dialog.exec() == QDialog::Accepted) method = dialog.method();
    }
    if (!method) return;
    verification_->start(*method);
}

void MailingPage::clearStatusList() {
    // Lines still waiting are dropped as well, or the queued flush would write them into the
    // emptied log.
    pendingLines_.clear();
    memMessagesStatus->clear();
}

void MailingPage::appendStatusLine(const QString& line) {
    pendingLines_ << line;
    queueFlush();
}

void MailingPage::queueFlush() {
    if (flushQueued_) return;
    flushQueued_ = true;
    QTimer::singleShot(kRunViewBatchMs, this, [this] { flushStatusLines(); });
}

void MailingPage::flushStatusLines() {
    flushQueued_ = false;
    if (pendingSteps_ > 0) {
        const qint64 value = std::min<qint64>(pbSendingMessages->value() + pendingSteps_, pbSendingMessages->maximum());
        pendingSteps_ = 0;
        pbSendingMessages->setValue(static_cast<int>(value));
    }
    if (pendingLines_.isEmpty()) return;
    // Lines the list would drop at once are not laid out at all.
    if (pendingLines_.size() > kStatusLineLimit) pendingLines_.remove(0, pendingLines_.size() - kStatusLineLimit);
    // A fast run brings thousands of lines per batch: they go in slices, each
    // its own turn of the event loop, so that no insert holds the window long.
    if (pendingLines_.size() > kLinesPerInsert) {
        memMessagesStatus->appendPlainText(pendingLines_.mid(0, kLinesPerInsert).join(QLatin1Char('\n')));
        pendingLines_.remove(0, kLinesPerInsert);
        trimStatusList();
        flushQueued_ = true;
        QTimer::singleShot(0, this, [this] { flushStatusLines(); });
        return;
    }
    memMessagesStatus->appendPlainText(pendingLines_.join(QLatin1Char('\n')));
    pendingLines_.clear();
    trimStatusList();
}

void MailingPage::trimStatusList() {
    QTextDocument* document = memMessagesStatus->document();
    const int excess = document->blockCount() - kStatusLineLimit;
    if (excess <= 0) return;
    // One jump to the first line kept, one removal.
    QTextCursor cursor(document);
    cursor.setPosition(document->findBlockByNumber(excess).position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}
void MailingPage::setActivityText(const QString& text) { parts_.panels.setStatusPanelText(StatusPanels::Activity, text); }

void MailingPage::setProgressMaximum(qint64 maximum) {
    pendingSteps_ = 0;
    pbSendingMessages->setMaximum(static_cast<int>(std::min<qint64>(maximum, INT32_MAX)));
    pbSendingMessages->setValue(0);
}
void MailingPage::advanceProgress() {
    ++pendingSteps_;
    queueFlush();
}
void MailingPage::fillProgress() {
    flushStatusLines();
    pbSendingMessages->setValue(pbSendingMessages->maximum()); }

void MailingPage::showRunning(bool running) {
    flushStatusLines();
    const QString text = running ? translate("Остановить рассылку") : translate("Разослать");
    tbnSendMessages->setText(text);
    tbnSendMessages->setAccessibleName(text);
    tbnCheckEmail->setEnabled(!running);
    tbnProcessBounces->setEnabled(!running);
    tbnSuppressions->setEnabled(!running && parts_.database != nullptr);
}

void MailingPage::showChecking(bool checking) {
    flushStatusLines();
    const QString text = checking ? translate("Остановить проверку") : translate("Проверить адреса");
    tbnCheckEmail->setText(text);
    tbnCheckEmail->setAccessibleName(text);
    tbnSendMessages->setEnabled(!checking);
    tbnProcessBounces->setEnabled(!checking);
    tbnSuppressions->setEnabled(!checking && parts_.database != nullptr);
}

void MailingPage::lockNavigation(bool locked) {
    if (locked) parts_.navigation.lockNavigation();
    else parts_.navigation.unlockNavigation();
}

void MailingPage::setBusy(bool busy) {
    if (busy) setCursor(Qt::BusyCursor);
    else unsetCursor();
}

ResumeAnswer MailingPage::askResume(const ResumeQuestion& question) {
    flushStatusLines();
    return askResumeInDialog(this, question);
}

bool MailingPage::confirm(const QString& question) {
    flushStatusLines();
    return showMessageBox(question, translate("Подтверждение"), kMbYesNo | kMbIconQuestion) == kIdYes;
}

void MailingPage::showLockError() {
    showMessageBox(translate("Рассылка по этой группе уже идет в другом экземпляре программы."), translate("Ошибка"),
                   kMbOk | kMbIconError);
}

void MailingPage::showRunError(const QString& text) {
    showMessageBox(text, translate("Ошибка"), kMbOk | kMbIconError);
}

void MailingPage::refreshGrid() { parts_.views.refresh(); }

bool MailingPage::askRemoveInvalid(int count) {
    flushStatusLines();
    return showMessageBox(translate("Найдено неправильных адресов: %s.").replace(QStringLiteral("%s"),
                                                                                 QLocale().toString(count)) +
                              QStringLiteral("\r\n") + translate("Вы хотите удалить эти записи?"),
                          translate("Подтверждение"), kMbYesNo | kMbIconQuestion) == kIdYes;
}

ServerPasswordAnswer MailingPage::askServerPassword(const ServerSettings& server) {
    flushStatusLines();
    // The qualification is needed: inside the class the plain name finds this method, which hides
    // the function of the same name.
    return tarnwick::askServerPassword(this, server);
}

bool MailingPage::askMailFinishedGroupAgain(const LastMailing& last) {
    flushStatusLines();
    // The stored date and time in the locale's forms, as the countdown shows them.
    QString when = last.when;
    const QStringList parts = last.when.split(QLatin1Char(' '));
    const QDate date = QDate::fromString(parts.value(0), kDateFormat);
    const QTime time = QTime::fromString(parts.value(1), kTimeFormat);
    if (date.isValid())
        when = QLocale().toString(date, QLocale::ShortFormat) +
               (time.isValid() ? QLatin1Char(' ') + longTimeText(time) : QString());
    const QString text =
        translate("Последняя рассылка по этой группе закончена %1: отправлено сообщений: %2, не отправлено: %3.")
            .arg(when, QLocale().toString(last.sent), QLocale().toString(last.notSent)) +
        QStringLiteral("\r\n") + translate("Разослать сообщение всем контактам еще раз?");
    return showMessageBox(text, translate("Подтверждение"), kMbYesNo | kMbIconQuestion) == kIdYes;
}

void MailingPage::showServerRefusal(const QString& server, const QString& reply, bool runStopped) {
    flushStatusLines();
    // The reply is joined on after arg(), so percent signs in the server's text are shown as they
    // came.
    QString text = translate("Сервер %1 отказывается принимать наши сообщения. Его ответ:").arg(server) +
                   QStringLiteral("\r\n") + reply + QStringLiteral("\r\n");
    // The caller says whether the run goes on; this method only words it and stops nothing.
    text += runStopped ? translate("Других серверов нет: рассылка остановлена.")
                       : translate("Рассылка продолжается через остальные серверы.");
    text += QStringLiteral("\r\n") +
            translate("Контакты, которым он отказал, остались неотправленными; их можно разослать позже.");
    showMessageBox(text, translate("Ошибка"), kMbOk | kMbIconError);
}

void MailingPage::saveStateNow() {
    // The run has its message already; nothing waits for the editor's answer.
    parts_.navigation.saveNowThen([] {});
}

void MailingPage::lockStart(bool locked) {
    tbnSendMessages->setEnabled(!locked);
    tbnScheduleSend->setEnabled(!locked);
}

}  // namespace tarnwick
