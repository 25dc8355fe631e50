// The Mailing step: the run's status list and progress bar.
#pragma once

#include "ui_common/wizard_page.h"

class QPlainTextEdit;
class QProgressBar;

namespace tarnwick {

class MailingPage : public WizardPage {
    Q_OBJECT
public:
    explicit MailingPage(QWidget* parent = nullptr);

    void enter() override;

    QPlainTextEdit* statusList() const { return memMessagesStatus; }
    QProgressBar* progressBar() const { return pbSendingMessages; }

private:
    QPlainTextEdit* memMessagesStatus = nullptr;
    QProgressBar* pbSendingMessages = nullptr;
};

}  // namespace tarnwick
