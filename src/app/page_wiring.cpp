#include "app/page_wiring.h"

#include <QAction>

#include <array>

#include "app/about_page.h"
#include "app/app_context.h"
#include "app/main_window.h"
#include "app/run_notices.h"
#include "ui/compose/message_page.h"
#include "ui/compose/preview_page.h"
#include "contacts/database.h"
#include "ui/contacts/contacts_page.h"
#include "ui/mailing/mailing_page.h"
#include "ui/mailing/sender_checks_dialogs.h"
#include "ui/mailing/settings_page.h"
#include "ui/common/error_report.h"
#include "transport/sending_pool.h"
#include "ui/common/wizard_page.h"

namespace tarnwick {

void wirePages(MainWindow& window, AppContext& context) {
    auto* contacts = new ContactsPage(context.database(), context.views(), context.group(), window);
    contacts->setCommandCredentials(&context.desktopCredentials());
    auto* message = new MessagePage(context.settings().message, context.group(), context.database().db());
    auto* preview = new PreviewPage(*message, context.views(), context.group(), context.settings(), contacts);
    auto* settings = new SettingsPage(
        {context.settings(), context.pool(), context.testMessage(), *message, context.views(), context.group(), window,
         window, &context.credentials(), &context.database().db()});
    auto* mailing = new MailingPage({context.mailingRun(), context.runHistory(), context.verificationRun(),
                                     context.bounceRun(), context.pool(), context.database().db(), context.views(),
                                     context.group(), context.settings(), window, window, context.clock(),
                                     &context.database()});

    // The grid's "Отправить сообщение..." fills the test message for the
    // contact and opens the Settings step.
    QObject::connect(contacts, &ContactsPage::sendMessageRequested, settings, &SettingsPage::prepareTestMessageFor);
    contacts->sendMessageAction()->setEnabled(true);
    // "Проверить на спам" checks the message of the contact the preview shows.
    auto* spamCheck = new SpamCheckAction(context.settings(), *message, context.views(), context.group(), message);
    spamCheck->setObjectName(QStringLiteral("spamCheckAction"));
    QObject::connect(message, &MessagePage::spamCheckRequested, spamCheck,
                     [spamCheck] { runReportingErrors([spamCheck] { spamCheck->run(); }); });
    // A run over a minute ends with a desktop notification.
    announceLongRuns(*mailing, window);

    // Added by page index; the screen's order is the step table's.
    std::array<WizardPage*, MainWindow::kPageCount> pages{};
    pages[MainWindow::kPageContacts] = contacts;
    pages[MainWindow::kPageMessage] = message;
    pages[MainWindow::kPagePreview] = preview;
    pages[MainWindow::kPageSettings] = settings;
    pages[MainWindow::kPageMailing] = mailing;
    pages[MainWindow::kPageAbout] = new AboutPage(window.applicationTitle());
    pages[MainWindow::kPageAutomation] = new WizardPage(QStringLiteral("tsAutomatization"), QString(), QString());
    for (WizardPage* page : pages) window.addStep(page);
}

}  // namespace tarnwick
