#include "ui/mailing/mailing_dialogs.h"

#include <QDateEdit>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "base/translation.h"
#include "ui/common/dialog_buttons.h"
#include "ui/common/dialog_header.h"
#include "verify/address_checker.h"

namespace tarnwick {

namespace {
// A function-local static is created on first use, so it does not depend on initialization order.
// The reference lets the setter replace it.
ScheduleDialogHook& scheduleHook() {
    static ScheduleDialogHook hook;
    return hook;
}
CheckMethodHook& methodHook() {
    static CheckMethodHook hook;
    return hook;
}
}  // namespace

// Replaces both hooks at once; an empty function brings the real dialog back.
void setMailingDialogHooks(ScheduleDialogHook schedule, CheckMethodHook method) {
    scheduleHook() = std::move(schedule);
    methodHook() = std::move(method);
}

// Used by the Mailing page.
bool askScheduleHooked(const QDateTime& shown, QDateTime& chosen) {
    // Leaves `chosen` untouched, so the caller's invalid start value still means cancelled if the
    // dialog is then dismissed.
    if (!scheduleHook()) return false;
    chosen = scheduleHook()(shown);
    return true;
}
bool askMethodHooked(int& method) {
    if (!methodHook()) return false;
    method = methodHook()();
    return true;
}

ScheduleDialog::ScheduleDialog(const QDateTime& shown, QWidget* parent) : QDialog(parent) {
    setObjectName("frmSchedule");
    setWindowTitle(translate("Планирование рассылки"));
    auto* layout = new QVBoxLayout(this);
    addDialogHeader(this, layout, QStringLiteral("Планирование рассылки"),
                    QStringLiteral("Введите дату и время, в которое надо начать рассылку"));
    auto* form = new QFormLayout;
    dtpDate = new QDateEdit(this);
    dtpDate->setObjectName("dtpDate");
    dtpDate->setCalendarPopup(true);
    dtpTime = new QTimeEdit(this);
    dtpTime->setObjectName("dtpTime");
    dtpTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    auto* dateLabel = new QLabel(translate("Дата"), this);
    dateLabel->setBuddy(dtpDate);
    auto* timeLabel = new QLabel(translate("Время"), this);
    timeLabel->setBuddy(dtpTime);
    form->addRow(dateLabel, dtpDate);
    form->addRow(timeLabel, dtpTime);
    layout->addLayout(form);
    const OkCancelRow buttons = makeOkCancelRow(this, QStringLiteral("btnOK"));
    acceptOnOkRejectOnCancel(this, buttons);
    layout->addLayout(buttons.layout);
    // Last, because it writes to both pickers.
    setStartMoment(shown);
}

// Built as local time; a time zone carried by the moment shown is not kept.
QDateTime ScheduleDialog::startMoment() const { return QDateTime(dtpDate->date(), dtpTime->time()); }

void ScheduleDialog::setStartMoment(const QDateTime& moment) {
    dtpDate->setDate(moment.date());
    dtpTime->setTime(moment.time());
}

CheckMethodDialog::CheckMethodDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("frmMailCheckerSettings");
    setWindowTitle(translate("Проверка адресов"));
    auto* layout = new QVBoxLayout(this);
    addDialogHeader(this, layout, QStringLiteral("Проверка адресов E-mail"),
                    QStringLiteral("Выберите метод проверки адресов E-mail."));
    // The three buttons share this dialog as parent, which makes them exclude each other without a
    // button group.
    rbSyntax = new QRadioButton(translate("Проверка синтаксиса (быстро)"), this);
    rbSyntax->setObjectName("rbSyntax");
    rbSyntax->setChecked(true);
    rbSyntaxDomain = new QRadioButton(translate("Проверка синтаксиса и домена (надежнее)"), this);
    rbSyntaxDomain->setObjectName("rbSyntaxDomain");
    rbSyntaxDomainSMTPUser = new QRadioButton(translate("Проверка существования адреса (надежно, но медленно)"), this);
    rbSyntaxDomainSMTPUser->setObjectName("rbSyntaxDomainSMTPUser");
    layout->addWidget(rbSyntax);
    layout->addWidget(rbSyntaxDomain);
    layout->addWidget(rbSyntaxDomainSMTPUser);
    const OkCancelRow buttons = makeOkCancelRow(this, QStringLiteral("btnOK"));
    acceptOnOkRejectOnCancel(this, buttons);
    layout->addLayout(buttons.layout);
}

CheckMethod CheckMethodDialog::method() const {
    if (rbSyntaxDomain->isChecked()) return CheckMethod::Domain;
    if (rbSyntaxDomainSMTPUser->isChecked()) return CheckMethod::Mailbox;
    return CheckMethod::Syntax;
}

void CheckMethodDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Gives the keyboard to the first method each time the dialog is shown; it does not change
    // which button is checked.
    rbSyntax->setFocus();
}

}  // namespace tarnwick
