/*
 * Shows the results of two background checks: SpamAssassin's score for one contact's message, and
 * the checks of the sender's domain. SpamCheckAction builds the message on the calling thread,
 * passes the finished text to its run and fills a reused SpamCheckDialog when the report arrives.
 * DomainCheckDialog owns its run, while StartCheckDialog borrows one that lives longer than the
 * box. The two domain windows share the helpers for the list, the progress bar and the storing of
 * the report. In both, a new run is started only while none is active, and a cancelled report is
 * never stored as the last check.
 */
#include "ui/mailing/sender_checks_dialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "base/errors.h"
#include "base/translation.h"
#include "compose/message_content.h"
#include "contacts/contact_cursor.h"
#include "contacts/contact_views.h"
#include "contacts/current_group.h"
#include "contacts/sqlite_db.h"
#include "mailing/mailing_steps.h"
#include "mailing/outgoing_message.h"
#include "settings/settings_state.h"
#include "ui/common/message_box.h"

namespace tarnwick {

namespace {

QIcon verdictIcon(CheckVerdict verdict) {
    QStyle* style = QApplication::style();
    switch (verdict) {
        case CheckVerdict::Passed: return style->standardIcon(QStyle::SP_DialogApplyButton);
        case CheckVerdict::Warning: return style->standardIcon(QStyle::SP_MessageBoxWarning);
        case CheckVerdict::Failed: return style->standardIcon(QStyle::SP_MessageBoxCritical);
        case CheckVerdict::NotChecked: return style->standardIcon(QStyle::SP_MessageBoxQuestion);
    }
    // A value outside the four verdicts gets a null icon. The switch has no default label, so
    // compilers that warn about unhandled enumerators can point here when a verdict is added.
    return {};
}

// Makes the flat list that all three windows use. The last column takes the spare width, so
// callers size just the columns before it. The object name goes through QLatin1String and so has
// to be plain Latin-1 text, while the accessible name and the headers arrive already translated.
QTreeWidget* newList(QWidget* parent, const char* name, const QString& accessible, const QStringList& headers) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QLatin1String(name));
    list->setAccessibleName(accessible);
    list->setRootIsDecorated(false);
    // Wrapped text makes rows of different heights. With uniform heights the view would measure
    // one row and use that height for the rest, cutting off longer advice.
    list->setUniformRowHeights(false);
    list->setWordWrap(true);
    list->setHeaderLabels(headers);
    list->header()->setStretchLastSection(true);
    return list;
}

// One row per check: title, verdict (word and icon: colour alone is not
// enough), what to fix.
void fillCheckLines(QTreeWidget* list, const std::vector<CheckLine>& lines) {
    // Clearing deletes the old rows, so a repeated check replaces the list instead of adding to
    // it.
    list->clear();
    for (const CheckLine& line : lines) {
        // Giving the list as parent both appends the row and makes the tree its owner.
        auto* item = new QTreeWidgetItem(list, {line.title, verdictText(line.verdict), line.text});
        item->setIcon(1, verdictIcon(line.verdict));
        // The check's key and the verdict's number are stored beside the shown words, so a row can
        // be identified whatever language the interface is in.
        item->setData(0, Qt::UserRole, line.key);
        item->setData(1, Qt::UserRole, static_cast<int>(line.verdict));
        item->setToolTip(2, line.text);
    }
    // Sized after the rows are in, because the width comes from their contents. The advice column
    // is left to the stretching last section.
    list->resizeColumnToContents(0);
    list->resizeColumnToContents(1);
}

void showCheckStarted(QProgressBar* progress, QLabel* step) {
    // A range of 0 to 0 turns the bar into a busy indicator: the number of checks is not known
    // until the first progress report brings a total.
    progress->setRange(0, 0);
    progress->show();
    step->setText(translate("Идет проверка..."));
}

void showCheckProgress(QProgressBar* progress, QLabel* stepLabel, int done, int total, const QString& step) {
    // The range is set before the value, since a QProgressBar judges a value against its range.
    // With a total of 8 and 2 done the bar stands at 25 percent.
    progress->setRange(0, total);
    progress->setValue(done);
    // A report without a step name moves the bar and leaves the last named step on the label.
    if (!step.isEmpty()) stepLabel->setText(translate("Проверяется: %1").arg(step));
}

// Kept for the start of a mailing; a database that refuses it costs the
// operator nothing of what the window shows.
void keepLastCheck(SqliteDb& db, const DomainCheckReport& report) {
    // StorageError alone is caught here and goes to the log. Another kind of exception would pass
    // through to the slot that called this.
    try {
        saveLastDomainCheck(db, report);
    } catch (const StorageError& error) {
        qWarning("%s", qPrintable(error.message()));
    }
}

}  // namespace

// Hands the run a fresh options object in which just the server list is set and the other options
// keep their defaults. The Settings page calls this before each start of the check.
void askDnsServersOfDelivery(DomainCheckRun& run, const std::vector<std::string>& dnsServers) {
    DomainCheckOptions options;
    options.dns.servers = dnsServers;
    run.setOptions(options);
}

// --- Spam check --------------------------------------------------------------

SpamCheckDialog::SpamCheckDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmSpamCheck"));
    setWindowTitle(translate("Проверка на спам"));
    auto* layout = new QVBoxLayout(this);
    score_ = new QLabel(this);
    score_->setObjectName(QStringLiteral("lblSpamScore"));
    score_->setWordWrap(true);
    score_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    busy_ = new QProgressBar(this);
    busy_->setObjectName(QStringLiteral("pbSpamCheck"));
    busy_->setAccessibleName(translate("Идет проверка на спам"));
    // The bar is only shown and hidden in this window and never counts, as the spam run is
    // connected here by its final signal alone.
    busy_->setRange(0, 0);
    rules_ = newList(this, "lvSpamRules", translate("Сработавшие правила"),
                     {translate("Баллы"), translate("Правило"), translate("Описание"), translate("Что сделать")});
    score_->setBuddy(rules_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("bbSpamCheck"));
    buttons->button(QDialogButtonBox::Close)->setObjectName(QStringLiteral("btnSpamCheckClose"));
    buttons->button(QDialogButtonBox::Close)->setText(translate("Закрыть"));
    // The Close button has the reject role, so its click arrives as rejected() and not as
    // accepted().
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(score_);
    layout->addWidget(busy_);
    layout->addWidget(rules_, 1);
    layout->addWidget(buttons);
    setTabOrder(rules_, buttons->button(QDialogButtonBox::Close));
    resize(760, 420);
}

// The dialog is reused from one check to the next. The old rules are cleared here so that they are
// not read as the result of the check now running.
void SpamCheckDialog::showRunning() {
    score_->setText(translate("SpamAssassin проверяет письмо..."));
    busy_->show();
    rules_->clear();
}

void SpamCheckDialog::showReport(const SpamReport& report) {
    busy_->hide();
    rules_->clear();
    // Without a score there are no rules to list: the label carries the reason and the list stays
    // empty.
    if (report.status != SpamReport::Status::Scored) {
        score_->setText(translate("Проверка не удалась: %1").arg(report.error));
        return;
    }
    // The numbers are rounded to one decimal, but the verdict in brackets comes from isSpam(). A
    // score of 4.96 against a threshold of 5 reads as 5.0 and 5.0, so the words must not be
    // derived from the shown text.
    score_->setText(translate("Оценка: %1 при пороге %2 (%3)")
                        .arg(report.score, 0, 'f', 1)
                        .arg(report.threshold, 0, 'f', 1)
                        .arg(report.isSpam() ? translate("письмо сочтут спамом") : translate("письмо не сочтут спамом")));
    // Rows keep the order of the report; nothing is sorted here, so the worst-first order has to
    // come with it.
    for (const SpamRule& rule : report.rules) {
        auto* item = new QTreeWidgetItem(
            rules_, {QString::number(rule.points, 'f', 1), rule.name, rule.description, spamRuleHint(rule.name)});
        item->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
    }
    // Columns 0 to 2 fit their contents and column 3, the hint, gets the remaining width.
    for (int c = 0; c < 3; ++c) rules_->resizeColumnToContents(c);
}

// The settings, editor, views and group are held by reference and must outlive the action. The
// dialog parent is also the action's QObject parent and so deletes it.
SpamCheckAction::SpamCheckAction(const SettingsState& settings, MessageContent& editor, ContactViews& views,
                                 CurrentGroup& group, QWidget* dialogParent)
    : QObject(dialogParent), settings_(settings), editor_(editor), views_(views), group_(group),
      dialogParent_(dialogParent) {
    connect(&run_, &SpamCheckRun::finished, this, &SpamCheckAction::finished);
}

void SpamCheckAction::run() {
    // A second request during a check is dropped, so the report on its way still belongs to the
    // message that was sent for it.
    if (run_.active()) return;
    ContactCursor& working = views_.working();
    if (!working.isOpen() || working.isEmpty())
        throw AppError(translate("В группе нет контактов: письмо некому построить"));
    // A negative position means that no row is current. The move to the first contact is made on
    // the working cursor itself, which stays there after the check.
    if (working.position() < 0) working.first();
    // The row is copied into a hash first, so rendering works from these values and not from the
    // cursor.
    QHash<QString, QVariant> values;
    for (const QString& column : working.columns()) values.insert(column, working.value(column));
    const RowValues row(values);
    // The mode is read once and used both to choose the body and to label it, so the two cannot
    // disagree.
    const bool isHtml = editor_.isHtmlMessage();
    const RunTexts texts{editor_.subject(), isHtml ? editor_.messageHtml() : editor_.messageText(), isHtml,
                         editor_.attachmentPaths(), nullptr};
    // Rendered before the window is touched: if this throws, no busy dialog is left on the screen.
    // The run then receives a complete string and needs neither the editor nor the cursor.
    std::string message = renderContactMessage(settings_, texts, group_.columns(), row);
    if (!dialog_) dialog_ = new SpamCheckDialog(dialogParent_);
    dialog_->showRunning();
    // open() returns at once, unlike exec(), so the run can be started on the next line while the
    // window is already up.
    dialog_->open();
    run_.start(std::move(message));
}

// Closing the dialog during a check merely hides it, as nothing here deletes it on close. The
// pointer therefore stays valid and a late report is filled in unseen.
void SpamCheckAction::finished(const SpamReport& report) {
    if (report.status == SpamReport::Status::NotInstalled) {
        // The busy window goes away first, so the advice to install the package does not appear on
        // top of a check that seems to be running.
        if (dialog_) dialog_->reject();
        showMessageBox(translate("SpamAssassin не установлен. Установите пакет %1 (например, командой "
                                 "«sudo apt install %1») и повторите проверку.")
                           .arg(QLatin1String(kSpamAssassinPackage)),
                       translate("Проверка на спам"), kMbOk | kMbIconInformation);
    } else if (dialog_) {
        dialog_->showReport(report);
    }
    // Sent for every outcome, including a failed check and a missing SpamAssassin, so a listener
    // has to look at the status.
    emit reportShown(report);
}

// --- Domain check ------------------------------------------------------------

DomainCheckDialog::DomainCheckDialog(const SettingsState& settings, SqliteDb* db, QWidget* parent)
    : QDialog(parent), settings_(settings), db_(db) {
    setObjectName(QStringLiteral("frmDomainCheck"));
    setWindowTitle(translate("Проверка домена отправителя"));
    auto* layout = new QVBoxLayout(this);
    step_ = new QLabel(this);
    step_->setObjectName(QStringLiteral("lblDomainCheckStep"));
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("pbDomainCheck"));
    progress_->setAccessibleName(translate("Ход проверки"));
    lines_ = newList(this, "lvDomainChecks", translate("Проверки домена отправителя"),
                     {translate("Проверка"), translate("Итог"), translate("Что найдено и что исправить")});
    step_->setBuddy(lines_);
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("lblDomainCheckSummary"));
    summary_->setWordWrap(true);
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* buttons = new QDialogButtonBox(this);
    buttons->setObjectName(QStringLiteral("bbDomainCheck"));
    again_ = buttons->addButton(translate("Проверить снова"), QDialogButtonBox::ActionRole);
    again_->setObjectName(QStringLiteral("btnDomainCheckAgain"));
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("btnDomainCheckClose"));
    close->setText(translate("Закрыть"));
    connect(again_, &QPushButton::clicked, this, &DomainCheckDialog::start);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(&run_, &DomainCheckRun::progress, this, &DomainCheckDialog::progress);
    connect(&run_, &DomainCheckRun::finished, this, &DomainCheckDialog::finished);
    // A closed window does not wait for the DNS: the run is told to stop.
    connect(this, &QDialog::rejected, &run_, &DomainCheckRun::cancel);
    layout->addWidget(step_);
    layout->addWidget(progress_);
    layout->addWidget(lines_, 1);
    layout->addWidget(summary_);
    layout->addWidget(buttons);
    setTabOrder(lines_, again_);
    setTabOrder(again_, close);
    resize(820, 460);
}

void DomainCheckDialog::start() {
    // A call during a run returns before anything is cleared, so the rows and progress on the
    // screen are left alone.
    if (run_.active()) return;
    lines_->clear();
    summary_->clear();
    again_->setEnabled(false);
    showCheckStarted(progress_, step_);
    run_.start(settings_);
}

void DomainCheckDialog::progress(int done, int total, const QString& step) {
    showCheckProgress(progress_, step_, done, total, step);
}

// Also reached after a cancelled run. The lines of such a report are still shown, under a heading
// that says the check was interrupted.
void DomainCheckDialog::finished(const DomainCheckReport& report) {
    progress_->hide();
    again_->setEnabled(true);
    step_->setText(report.cancelled ? translate("Проверка прервана")
                                    : translate("Проверено %1").arg(QLocale().toString(report.checkedAt, QLocale::ShortFormat)));
    fillCheckLines(lines_, report.lines);
    summary_->setText(report.summary);
    // The database is optional for this window. An interrupted report is left out so that it does
    // not replace the last complete one.
    if (db_ != nullptr && !report.cancelled) keepLastCheck(*db_, report);
    emit checked(report);
}

// --- The start's box ---------------------------------------------------------

StartCheckDialog::StartCheckDialog(const QString& messageNotes, const DomainCheckReport& last,
                                   const SettingsState& settings, SqliteDb& db, DomainCheckRun& run, QWidget* parent)
    : QDialog(parent), settings_(settings), db_(db), run_(run) {
    setObjectName(QStringLiteral("frmStartCheck"));
    setWindowTitle(translate("Подтверждение"));
    auto* layout = new QVBoxLayout(this);
    if (!messageNotes.isEmpty()) {
        auto* notes = new QLabel(messageNotes, this);
        notes->setObjectName(QStringLiteral("lblStartMessageNotes"));
        notes->setWordWrap(true);
        // Plain text is forced because a QLabel otherwise guesses the format, and notes with angle
        // brackets could be taken for markup.
        notes->setTextFormat(Qt::PlainText);
        notes->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        layout->addWidget(notes);
    }
    heading_ = new QLabel(this);
    heading_->setObjectName(QStringLiteral("lblStartDomainCheck"));
    heading_->setWordWrap(true);
    lines_ = newList(this, "lvStartDomainChecks", translate("Замечания проверки домена отправителя"),
                     {translate("Проверка"), translate("Итог"), translate("Что найдено и что исправить")});
    heading_->setBuddy(lines_);
    step_ = new QLabel(this);
    step_->setObjectName(QStringLiteral("lblStartDomainCheckStep"));
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("pbStartDomainCheck"));
    progress_->setAccessibleName(translate("Ход проверки"));
    // The progress row stays hidden until checkAgain() needs it, as the box opens with a result
    // that already exists.
    step_->hide();
    progress_->hide();
    auto* question = new QLabel(translate("Начать рассылку?"), this);
    question->setObjectName(QStringLiteral("lblStartQuestion"));
    auto* buttons = new QDialogButtonBox(this);
    buttons->setObjectName(QStringLiteral("bbStartCheck"));
    again_ = buttons->addButton(translate("Проверить снова"), QDialogButtonBox::ActionRole);
    again_->setObjectName(QStringLiteral("btnStartCheckAgain"));
    QPushButton* go = buttons->addButton(translate("Начать рассылку"), QDialogButtonBox::AcceptRole);
    go->setObjectName(QStringLiteral("btnStartMailing"));
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("btnStartCancel"));
    cancel->setText(translate("Отмена"));
    // Enter does not start a mailing the box warns about: the choice is a click.
    go->setAutoDefault(false);
    again_->setAutoDefault(false);
    cancel->setDefault(true);
    connect(again_, &QPushButton::clicked, this, &StartCheckDialog::checkAgain);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The third argument ties the lambda to this box. The run lives longer than the box, and
    // without that context a later progress signal would reach deleted widgets.
    connect(&run_, &DomainCheckRun::progress, this, [this](int done, int total, const QString& step) {
        showCheckProgress(progress_, step_, done, total, step);
    });
    connect(&run_, &DomainCheckRun::finished, this, &StartCheckDialog::finished);
    layout->addWidget(heading_);
    layout->addWidget(lines_, 1);
    layout->addWidget(step_);
    layout->addWidget(progress_);
    layout->addWidget(question);
    layout->addWidget(buttons);
    setTabOrder(lines_, again_);
    setTabOrder(again_, go);
    setTabOrder(go, cancel);
    // Called once the heading and the list exist, as it writes to both.
    showReport(last);
    resize(760, 380);
}

// Covers every way out of the box. Signals the run sends later find no receiver, since the
// connections end with this object.
StartCheckDialog::~StartCheckDialog() { run_.cancel(); }

void StartCheckDialog::showReport(const DomainCheckReport& report) {
    // The report may be the earlier one given to the constructor or a fresh one; converting to
    // local time shows either by the desktop's clock.
    const QString when = QLocale().toString(report.checkedAt.toLocalTime(), QLocale::ShortFormat);
    const std::vector<CheckLine> notices = report.startNotices();
    // Cleared before the early return, so a fresh check without notices does not leave the old
    // rows in the hidden list.
    lines_->clear();
    if (notices.empty()) {
        heading_->setText(translate("Проверка домена отправителя (%1) замечаний не нашла.").arg(when));
        lines_->hide();
        return;
    }
    heading_->setText(translate("Последняя проверка домена отправителя (%1) нашла, что исправить. "
                                "Письма могут попасть в спам или быть отклонены:")
                          .arg(when));
    fillCheckLines(lines_, notices);
    // Needed after a check without notices has hidden the list and a later one finds something
    // again.
    lines_->show();
}

void StartCheckDialog::checkAgain() {
    if (run_.active()) return;
    again_->setEnabled(false);
    showCheckStarted(progress_, step_);
    // The shared helper shows the bar but not the label, which this box keeps hidden between
    // checks.
    step_->show();
    // When the run refuses to start, the waiting state set up just above is undone here instead of
    // in finished().
    if (!run_.start(settings_)) {
        again_->setEnabled(true);
        progress_->hide();
        step_->hide();
    }
}

void StartCheckDialog::finished(const DomainCheckReport& report) {
    progress_->hide();
    step_->hide();
    // Restored before the test for cancellation, so the button works again after either ending.
    again_->setEnabled(true);
    // An interrupted check changes neither the shown notices nor the stored report: the earlier
    // result still stands.
    if (report.cancelled) return;
    showReport(report);
    // The run keeps the check it started with: the fresh one.
    keepLastCheck(db_, report);
}

}  // namespace tarnwick
