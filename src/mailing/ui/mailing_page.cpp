/*
 * Builds the page that shows a run's progress, a read-only text list above a bar, and resets both
 * when the page is entered. The run's own code reaches the two widgets through the accessors.
 */
#include "mailing/ui/mailing_page.h"

#include <QPlainTextEdit>
#include <QProgressBar>
#include <QVBoxLayout>

#include "base/translation.h"

namespace tarnwick {

MailingPage::MailingPage(QWidget* parent)
    : WizardPage(QStringLiteral("tabSendMessages"), QStringLiteral("Рассылка сообщений"),
                 QStringLiteral("Чтобы начать рассылку, нажмите Разослать."), parent) {
    auto* layout = new QVBoxLayout(this);
    memMessagesStatus = new QPlainTextEdit(this);
    memMessagesStatus->setObjectName("memMessagesStatus");
    memMessagesStatus->setReadOnly(true);
    memMessagesStatus->setAccessibleName(QStringLiteral("Ход рассылки"));
    pbSendingMessages = new QProgressBar(this);
    pbSendingMessages->setObjectName("pbSendingMessages");
    pbSendingMessages->setMinimum(0);
    pbSendingMessages->setValue(0);
    pbSendingMessages->setAccessibleName(QStringLiteral("Выполнение рассылки"));
    // Stretch 1 gives the list the spare height; the bar keeps its natural one.
    layout->addWidget(memMessagesStatus, 1);
    layout->addWidget(pbSendingMessages);
}

void MailingPage::enter() {
    // Replaces the whole text, so lines left by an earlier run disappear here.
    memMessagesStatus->setPlainText(Translate("Нажмите Разослать, чтобы начать рассылку сообщений") + ".");
    pbSendingMessages->setValue(0);
}

}  // namespace tarnwick
