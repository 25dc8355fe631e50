#include "app/page_wiring.h"

#include "app/about_page.h"
#include "app/app_context.h"
#include "app/main_window.h"
#include "compose/ui/message_page.h"
#include "compose/ui/preview_page.h"
#include "contacts/database.h"
#include "mailing/ui/mailing_page.h"
#include "ui_common/wizard_page.h"

namespace tarnwick {

void WirePages(MainWindow& window, AppContext& context) {
    // Steps whose contents are still to come show an empty page.
    window.addStep(new WizardPage(QStringLiteral("tabCustomers"), QStringLiteral("Список контактов"),
                                  QStringLiteral("Чтобы узнать, как импортировать данные из других программ, "
                                                 "смотрите справку.")));
    auto* message = new MessagePage(context.settings().message, context.group(), context.database().db());
    window.addStep(message);
    // No Contacts page yet: the preview moves the grid's view only.
    ContactSelection* selection = nullptr;
    window.addStep(new PreviewPage(*message, context.views(), context.group(), context.settings(), selection));
    window.addStep(new WizardPage(QStringLiteral("tabConnectDevice"), QStringLiteral("Настройки"),
                                  QStringLiteral("Укажите пользовательскую информацию и задайте параметры SMTP.")));
    window.addStep(new MailingPage);
    window.addStep(new AboutPage(window.applicationTitle()));
    window.addStep(new WizardPage(QStringLiteral("tsAutomatization"), QString(), QString()));
}

}  // namespace tarnwick
