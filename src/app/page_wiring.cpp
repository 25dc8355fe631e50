#include "app/page_wiring.h"

#include "app/about_page.h"
#include "app/app_context.h"
#include "app/main_window.h"
#include "compose/ui/message_page.h"
#include "compose/ui/preview_page.h"
#include "contacts/database.h"
#include "contacts/ui/contacts_page.h"
#include "mailing/ui/mailing_page.h"
#include "ui_common/wizard_page.h"

namespace tarnwick {

void WirePages(MainWindow& window, AppContext& context) {
    // Steps whose contents are still to come show an empty page.
    auto* contacts = new ContactsPage(context.database(), context.views(), context.group(), window);
    window.addStep(contacts);
    auto* message = new MessagePage(context.settings().message, context.group(), context.database().db());
    window.addStep(message);
    window.addStep(new PreviewPage(*message, context.views(), context.group(), context.settings(), contacts));
    window.addStep(new WizardPage(QStringLiteral("tabConnectDevice"), QStringLiteral("Настройки"),
                                  QStringLiteral("Укажите пользовательскую информацию и задайте параметры SMTP.")));
    window.addStep(new MailingPage);
    window.addStep(new AboutPage(window.applicationTitle()));
    window.addStep(new WizardPage(QStringLiteral("tsAutomatization"), QString(), QString()));
}

}  // namespace tarnwick
