#include "app/page_wiring.h"

#include "app/about_page.h"
#include "app/app_context.h"
#include "app/main_window.h"
#include "contacts/ui/contacts_page.h"
#include "mailing/ui/mailing_page.h"
#include "ui_common/wizard_page.h"

namespace tarnwick {

void WirePages(MainWindow& window, AppContext& context) {
    // Steps whose contents are still to come show an empty page.
    window.addStep(new ContactsPage(context.database(), context.views(), context.group(), window));
    auto* message = new WizardPage(QStringLiteral("tabMessage"), QStringLiteral("Ввод сообщения"),
                                   QStringLiteral("Наберите текст сообщения, используя выражения ((B)), ((C)) и "
                                                  "так далее."));
    message->setClearsActivityPanel(false);
    window.addStep(message);
    window.addStep(new WizardPage(QStringLiteral("tabMessagePreview"),
                                  QStringLiteral("Предварительный просмотр текста сообщений"),
                                  QStringLiteral("Показывается текст для записи, выбранной на вкладке Контакты.")));
    window.addStep(new WizardPage(QStringLiteral("tabConnectDevice"), QStringLiteral("Настройки"),
                                  QStringLiteral("Укажите пользовательскую информацию и задайте параметры SMTP.")));
    window.addStep(new MailingPage);
    window.addStep(new AboutPage(window.applicationTitle()));
    window.addStep(new WizardPage(QStringLiteral("tsAutomatization"), QString(), QString()));
}

}  // namespace tarnwick
