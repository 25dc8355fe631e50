#include "app/page_wiring.h"

#include "app/about_page.h"
#include "app/app_context.h"
#include "app/main_window.h"
#include "contacts/database.h"
#include "mailing/saved_message_editor.h"
#include "mailing/ui/mailing_page.h"
#include "mailing/ui/settings_page.h"
#include "transport/sending_pool.h"
#include "verify/address_checker.h"
#include "ui_common/wizard_page.h"

namespace tarnwick {

void WirePages(MainWindow& window, AppContext& context) {
    // Stand-in for the Message page until it is wired in: the saved message.
    auto* editor = new SavedMessageEditor(context.settings().message);
    QObject::connect(&window, &QObject::destroyed, [editor] { delete editor; });
    // Steps whose contents are still to come show an empty page.
    window.addStep(new WizardPage(QStringLiteral("tabCustomers"), QStringLiteral("Список контактов"),
                                  QStringLiteral("Чтобы узнать, как импортировать данные из других программ, "
                                                 "смотрите справку.")));
    auto* message = new WizardPage(QStringLiteral("tabMessage"), QStringLiteral("Ввод сообщения"),
                                   QStringLiteral("Наберите текст сообщения, используя выражения ((B)), ((C)) и "
                                                  "так далее."));
    message->setClearsActivityPanel(false);
    window.addStep(message);
    window.addStep(new WizardPage(QStringLiteral("tabMessagePreview"),
                                  QStringLiteral("Предварительный просмотр текста сообщений"),
                                  QStringLiteral("Показывается текст для записи, выбранной на вкладке Контакты.")));
    window.addStep(new SettingsPage({context.settings(), context.pool(), *editor, context.views(), context.group(),
                                     window, window}));
    window.addStep(new MailingPage({context.pool(), context.checker(), context.database().db(), context.views(),
                                    context.group(), context.settings(), *editor, window, window}));
    window.addStep(new AboutPage(window.applicationTitle()));
    window.addStep(new WizardPage(QStringLiteral("tsAutomatization"), QString(), QString()));
}

}  // namespace tarnwick
