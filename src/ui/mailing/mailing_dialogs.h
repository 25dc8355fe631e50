// The two small dialogs of the Mailing step: the start time of a scheduled
// mailing and the method of an address verification.
#pragma once
#include <QDateTime>
#include <QDialog>
#include <functional>

class QDateEdit;
class QRadioButton;
class QTimeEdit;

namespace tarnwick {

enum class CheckMethod : int;

// "Планирование рассылки" (frmSchedule).
class ScheduleDialog : public QDialog {
    Q_OBJECT
public:
    explicit ScheduleDialog(const QDateTime& shown, QWidget* parent = nullptr);
    // The date picker's day plus the time picker's time of day.
    QDateTime startMoment() const;
    void setStartMoment(const QDateTime& moment);

private:
    QDateEdit* dtpDate = nullptr;
    QTimeEdit* dtpTime = nullptr;
};

// "Проверка адресов" (frmMailCheckerSettings); always opens on the first choice.
class CheckMethodDialog : public QDialog {
    Q_OBJECT
public:
    explicit CheckMethodDialog(QWidget* parent = nullptr);
    // 0 syntax, 1 syntax and domain, 2 mailbox.
    CheckMethod method() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QRadioButton* rbSyntax = nullptr;
    QRadioButton* rbSyntaxDomain = nullptr;
    QRadioButton* rbSyntaxDomainSMTPUser = nullptr;
};

// Test hook: when set, the Mailing step asks it instead of showing the
// dialogs. The schedule hook gets the moment the dialog would show and
// returns the chosen one (invalid: "Отмена"); the method hook returns the
// method (-1: "Отмена").
using ScheduleDialogHook = std::function<QDateTime(const QDateTime& shown)>;
using CheckMethodHook = std::function<int()>;
void setMailingDialogHooks(ScheduleDialogHook schedule, CheckMethodHook method);

}  // namespace tarnwick
