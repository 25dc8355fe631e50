/*
 * Builds the Settings step and ties its widgets directly to the shared settings: an edit is
 * written at once and there is no separate apply step. The constructor builds the tabs, fills the
 * fields and only then connects them; the bounce mailbox box does the same three things by itself.
 * Servers are edited in a dialog, and a row of the server list is the index of the same entry in
 * the settings, which each change must preserve. The page also serves the test message as its user
 * interface from construction to destruction, and can prepare that message from a contact.
 */
#include "ui/mailing/settings_page.h"

#include "transport/sending_pool.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QComboBox>
#include <QGroupBox>
#include <QSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "base/errors.h"
#include "base/mail_header.h"
#include "base/translation.h"
#include "compose/contact_files.h"
#include "compose/message_content.h"
#include "compose/personalize.h"
#include "contacts/contact_views.h"
#include "contacts/current_group.h"
#include "contacts/schema.h"
#include "settings/credential_store.h"
#include "mailing/dkim_key.h"
#include "mailing/mailing_steps.h"
#include "settings/settings_state.h"
#include "ui/mailing/domain_pace_editor.h"
#include "ui/mailing/send_window_editor.h"
#include "ui/mailing/sender_checks_dialogs.h"
#include "ui/mailing/server_password_dialog.h"
#include "ui/mailing/smtp_server_dialog.h"
#include "ui/common/error_report.h"
#include "ui/common/file_dialogs.h"
#include "ui/common/message_box.h"
#include "ui/common/window_services.h"

namespace tarnwick {

namespace {
// One hook for all pages of the process, built on first use. While it is empty, runServerDialog()
// shows the real dialog.
SettingsPage::ServerDialogHook& dialogHook() {
    static SettingsPage::ServerDialogHook hook;
    return hook;
}

QLineEdit* namedLineEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    return edit;
}
// Translates the text itself, so callers pass the untranslated string, and ties the label to its
// field for keyboard and screen-reader use.
QLabel* label(QWidget* parent, const QString& text, QWidget* buddy) {
    auto* label = new QLabel(translate(text), parent);
    label->setBuddy(buddy);
    return label;
}
QPushButton* button(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QPushButton(translate(text), parent);
    button->setObjectName(name);
    return button;
}
}  // namespace

void SettingsPage::setServerDialogHook(ServerDialogHook hook) { dialogHook() = std::move(hook); }

SettingsPage::SettingsPage(Parts parts, QWidget* parent)
    : WizardPage(QStringLiteral("tabConnectDevice"), QStringLiteral("Настройки"),
                 QStringLiteral("Укажите пользовательскую информацию и задайте параметры SMTP."), parent),
      parts_(parts) {
    // The test message is not owned by the page but keeps it as its interface. The destructor has
    // to take this back.
    parts_.testMessage.setUi(this);
    connect(&parts_.testMessage, &TestMessage::finished, this, &SettingsPage::testMessageFinished);

    auto* layout = new QVBoxLayout(this);
    pcSettings = new QTabWidget(this);
    pcSettings->setObjectName("pcSettings");
    pcSettings->setAccessibleName(translate("Настройки"));
    layout->addWidget(pcSettings, 1);
    pcSettings->addTab(buildUserTab(), translate("Пользовательская информация"));
    pcSettings->addTab(buildServersTab(), translate("Почтовый сервер"));
    pcSettings->addTab(buildHeadersTab(), translate("Дополнительные заголовки"));
    // Short captions: the tabs fit the window's first size whole.
    const int pace = pcSettings->addTab(new DomainPaceEditor(parts_.settings.pace), translate("Темп"));
    pcSettings->setTabToolTip(pace, translate("Темп по доменам"));
    // The editor works on the settings' own send window and on the group by reference, so both
    // must outlive the page.
    const int hours = pcSettings->addTab(new SendWindowEditor(parts_.settings.sendWindow, parts_.group), translate("Часы"));
    pcSettings->setTabToolTip(hours, translate("Часы отправки писем"));
    layout->addWidget(buildTestMessageBox(), 1);

    // The fields show the settings first; from then on an edit goes into them.
    loadFields();
    // Connected any earlier, the filling would pass stored values through the widgets and back. A
    // test body stored with a bare line feed, for example, would return with CR LF although nobody
    // edited it.
    connectUserFields();
    connectServerControls();
    connectHeaderFields();
    connectTestMessageFields();
}

// Sender identity and its DKIM signature.
QWidget* SettingsPage::buildUserTab() {
    // Made without a parent: addTab() takes the tab over, and the tab widget deletes it.
    auto* user = new QWidget;
    user->setObjectName("tsUserInformation");
    auto* userForm = new QFormLayout(user);
    edUserInformationName = namedLineEdit(user, "edUserInformationName");
    edUserInformationOrganization = namedLineEdit(user, "edUserInformationOrganization");
    edUserInformationEmail = namedLineEdit(user, "edUserInformationEmail");
    edUserInformationReplyTo = namedLineEdit(user, "edUserInformationReplyTo");
    userForm->addRow(label(user, QStringLiteral("Имя:"), edUserInformationName), edUserInformationName);
    userForm->addRow(label(user, QStringLiteral("Организация:"), edUserInformationOrganization),
                     edUserInformationOrganization);
    userForm->addRow(label(user, QStringLiteral("От кого:"), edUserInformationEmail), edUserInformationEmail);
    userForm->addRow(label(user, QStringLiteral("Ответ на адрес:"), edUserInformationReplyTo),
                     edUserInformationReplyTo);
    // The sender's DKIM signature: all three empty means no signature.
    edDkimDomain = namedLineEdit(user, "edDkimDomain");
    edDkimSelector = namedLineEdit(user, "edDkimSelector");
    edDkimKeyFile = namedLineEdit(user, "edDkimKeyFile");
    btnDkimKeyFile = button(user, "btnDkimKeyFile", QStringLiteral("Выбрать..."));
    btnDkimKeyFile->setAccessibleName(translate("Выбрать файл ключа DKIM"));
    auto* keyRow = new QHBoxLayout;
    keyRow->addWidget(edDkimKeyFile, 1);
    keyRow->addWidget(btnDkimKeyFile);
    userForm->addRow(label(user, QStringLiteral("Домен DKIM:"), edDkimDomain), edDkimDomain);
    userForm->addRow(label(user, QStringLiteral("Селектор DKIM:"), edDkimSelector), edDkimSelector);
    // The field of this row is a layout, which cannot take the focus, so the label's buddy is the
    // line edit inside it.
    userForm->addRow(label(user, QStringLiteral("Ключ DKIM:"), edDkimKeyFile), keyRow);
    // What receivers will look up about this sender, before any message goes.
    btnCheckSenderDomain = button(user, "btnCheckSenderDomain", QStringLiteral("Проверить домен отправителя"));
    auto* checkRow = new QHBoxLayout;
    checkRow->addWidget(btnCheckSenderDomain);
    checkRow->addStretch(1);
    userForm->addRow(checkRow);
    return user;
}

// Outgoing servers.
QWidget* SettingsPage::buildServersTab() {
    auto* servers = new QWidget;
    servers->setObjectName("tsSMTPServer");
    auto* serversLayout = new QVBoxLayout(servers);
    auto* listRow = new QHBoxLayout;
    lbSMTPServer = new QListWidget(servers);
    lbSMTPServer->setObjectName("lbSMTPServer");
    lbSMTPServer->setAccessibleName(translate("Серверы исходящей почты"));
    auto* serverButtons = new QVBoxLayout;
    btnSMTPAppend = button(servers, "btnSMTPAppend", QStringLiteral("Добавить..."));
    btnSMTPModify = button(servers, "btnSMTPModify", QStringLiteral("Изменить..."));
    btnSMTPDelete = button(servers, "btnSMTPDelete", QStringLiteral("Удалить"));
    serverButtons->addWidget(btnSMTPAppend);
    serverButtons->addWidget(btnSMTPModify);
    serverButtons->addWidget(btnSMTPDelete);
    serverButtons->addStretch(1);
    listRow->addWidget(lbSMTPServer, 1);
    listRow->addLayout(serverButtons);
    serversLayout->addLayout(listRow, 1);
    cbSMTPDirectServer = new QCheckBox(
        translate("Отправлять сообщения, не используя сервер исходящей почты (SMTP)"), servers);
    cbSMTPDirectServer->setObjectName("cbSMTPDirectServer");
    serversLayout->addWidget(cbSMTPDirectServer);
    serversLayout->addWidget(buildBounceMailboxBox(servers));
    return servers;
}

// Unlike the other tabs, this box builds, fills and connects its fields in one place, and
// loadFields() does not touch them. A new bounce setting needs its widget, its initial value and
// its connection here.
QWidget* SettingsPage::buildBounceMailboxBox(QWidget* parent) {
    auto* box = new QGroupBox(translate("Ящик для возвратов (POP3)"), parent);
    box->setObjectName("gbBounceMailbox");
    auto* form = new QFormLayout(box);
    edBounceHost = namedLineEdit(box, "edBounceHost");
    edBouncePort = new QSpinBox(box);
    edBouncePort->setObjectName("edBouncePort");
    edBouncePort->setRange(1, 65535);
    cbBounceSecure = new QComboBox(box);
    cbBounceSecure->setObjectName("cbBounceSecure");
    // The order is fixed by the code below, which works with indexes: 0 is no encryption, 1 is
    // SSL/TLS and 2 is STLS.
    cbBounceSecure->addItems({translate("Нет"), QStringLiteral("SSL/TLS"), QStringLiteral("STLS")});
    edBounceLogin = namedLineEdit(box, "edBounceLogin");
    edBouncePassword = namedLineEdit(box, "edBouncePassword");
    edBouncePassword->setEchoMode(QLineEdit::Password);
    auto* serverRow = new QHBoxLayout;
    serverRow->addWidget(edBounceHost, 1);
    serverRow->addWidget(label(box, QStringLiteral("Порт:"), edBouncePort));
    serverRow->addWidget(edBouncePort);
    serverRow->addWidget(label(box, QStringLiteral("Шифрование:"), cbBounceSecure));
    serverRow->addWidget(cbBounceSecure);
    form->addRow(label(box, QStringLiteral("Сервер:"), edBounceHost), serverRow);
    auto* loginRow = new QHBoxLayout;
    loginRow->addWidget(edBounceLogin, 1);
    loginRow->addWidget(label(box, QStringLiteral("Пароль:"), edBouncePassword));
    loginRow->addWidget(edBouncePassword, 1);
    form->addRow(label(box, QStringLiteral("Логин:"), edBounceLogin), loginRow);
    cbBounceAllowPlainPassword = new QCheckBox(translate("разрешить пароль без шифрования"), box);
    cbBounceAllowPlainPassword->setObjectName("cbBounceAllowPlainPassword");
    auto* plainWarning = new QLabel(plainPasswordWarningText(), box);
    plainWarning->setObjectName("lblBouncePlainPasswordWarning");
    plainWarning->setWordWrap(true);
    // The warning is a separate label, so it is repeated as the checkbox's description for screen
    // readers.
    cbBounceAllowPlainPassword->setAccessibleDescription(plainWarning->text());
    form->addRow(cbBounceAllowPlainPassword, plainWarning);
    edBounceAddress = namedLineEdit(box, "edBounceAddress");
    edBounceAddress->setPlaceholderText(translate("адрес отправителя"));
    form->addRow(label(box, QStringLiteral("Адрес ящика:"), edBounceAddress), edBounceAddress);
    cbBouncePlusAddressing =
        new QCheckBox(translate("Ящик принимает адреса вида имя+метка@домен (метка письма в адресе возврата)"), box);
    cbBouncePlusAddressing->setObjectName("cbBouncePlusAddressing");
    form->addRow(cbBouncePlusAddressing);

    // Read through a const reference first; the handlers below write through a second reference to
    // the same object. Filling comes before connecting, so it triggers none of them.
    const BounceMailboxSettings& b = parts_.settings.bounceMailbox;
    edBounceAddress->setText(b.address);
    cbBouncePlusAddressing->setChecked(b.plusAddressing);
    edBounceHost->setText(b.host);
    edBouncePort->setValue(b.port);
    // If both flags are set, SSL/TLS wins and index 1 is shown.
    cbBounceSecure->setCurrentIndex(b.useSSL ? 1 : b.useTLS ? 2 : 0);
    edBounceLogin->setText(b.login);
    edBouncePassword->setText(b.password);
    cbBounceAllowPlainPassword->setChecked(b.allowPlainPassword);
    BounceMailboxSettings& m = parts_.settings.bounceMailbox;
    // The handlers hold a reference to the settings, which must outlive the page. Host and address
    // are trimmed, while login and password are kept exactly as typed, because a space may be part
    // of them.
    connect(edBounceHost, &QLineEdit::textChanged, this, [&m](const QString& t) { m.host = t.trimmed(); });
    connect(edBouncePort, &QSpinBox::valueChanged, this, [&m](int port) { m.port = port; });
    connect(cbBounceSecure, &QComboBox::currentIndexChanged, this, [this, &m](int index) {
        // The old flag is saved before it is overwritten, as it decides the expected port. Going
        // from no encryption to SSL/TLS turns 110 into 995, but a typed 2110 stays. Switching
        // between none and STLS leaves the flag unchanged, so the port is not touched. The new
        // port reaches the settings through the spin box's own signal.
        const bool wasSsl = m.useSSL;
        m.useSSL = index == 1;
        m.useTLS = index == 2;
        // The usual port follows the choice unless another was typed.
        if (m.useSSL != wasSsl && edBouncePort->value() == (wasSsl ? 995 : 110))
            edBouncePort->setValue(m.useSSL ? 995 : 110);
    });
    connect(edBounceLogin, &QLineEdit::textChanged, this, [&m](const QString& t) { m.login = t; });
    connect(edBouncePassword, &QLineEdit::textChanged, this, [&m](const QString& t) { m.password = t; });
    connect(cbBounceAllowPlainPassword, &QCheckBox::toggled, this, [&m](bool on) { m.allowPlainPassword = on; });
    connect(edBounceAddress, &QLineEdit::textChanged, this,
            [&m](const QString& t) { m.address = t.trimmed().left(kServerTextLength); });
    connect(cbBouncePlusAddressing, &QCheckBox::toggled, this, [&m](bool on) { m.plusAddressing = on; });
    return box;
}

// Additional headers.
QWidget* SettingsPage::buildHeadersTab() {
    auto* headers = new QWidget;
    headers->setObjectName("tsAdditionalHeaders");
    auto* headersForm = new QFormLayout(headers);
    edAdditionalHeadersXMailer = namedLineEdit(headers, "edAdditionalHeadersXMailer");
    headersForm->addRow(label(headers, QStringLiteral("X-Mailer:"), edAdditionalHeadersXMailer),
                        edAdditionalHeadersXMailer);
    cbAdditionalHeadersPrecedence =
        new QCheckBox(translate("Добавить заголовок Precedence: bulk (рекомендуется)"), headers);
    cbAdditionalHeadersPrecedence->setObjectName("cbAdditionalHeadersPrecedence");
    headersForm->addRow(cbAdditionalHeadersPrecedence);
    cbAdditionalHeadersUnsubscribe = new QCheckBox(translate("Добавить заголовок Unsubscribe"), headers);
    cbAdditionalHeadersUnsubscribe->setObjectName("cbAdditionalHeadersUnsubscribe");
    headersForm->addRow(cbAdditionalHeadersUnsubscribe);
    edAdditionalHeadersUnsubscribeEmail = namedLineEdit(headers, "edAdditionalHeadersUnsubscribeEmail");
    // This label and the one for the address below are kept as members, because
    // unsubscribeClicked() greys each out together with its field.
    lblAdditionalHeadersUnsubscribeEmail =
        label(headers, QStringLiteral("E-mail:"), edAdditionalHeadersUnsubscribeEmail);
    headersForm->addRow(lblAdditionalHeadersUnsubscribeEmail, edAdditionalHeadersUnsubscribeEmail);
    edAdditionalHeadersUnsubscribeUrl = namedLineEdit(headers, "edAdditionalHeadersUnsubscribeUrl");
    edAdditionalHeadersUnsubscribeUrl->setPlaceholderText(QStringLiteral("https://example.org/u?e=((A))"));
    lblAdditionalHeadersUnsubscribeUrl =
        label(headers, QStringLiteral("Адрес отписки (https):"), edAdditionalHeadersUnsubscribeUrl);
    headersForm->addRow(lblAdditionalHeadersUnsubscribeUrl, edAdditionalHeadersUnsubscribeUrl);
    return headers;
}

QWidget* SettingsPage::buildTestMessageBox() {
    auto* test = new QGroupBox(translate("Отправить тестовое сообщение"), this);
    test->setObjectName("gbSendTestEmail");
    auto* testForm = new QFormLayout(test);
    edTestEmailAddress = namedLineEdit(test, "edTestEmailAddress");
    edTestEmailSubject = namedLineEdit(test, "edTestEmailSubject");
    memTestEmailText = new QPlainTextEdit(test);
    memTestEmailText->setObjectName("memTestEmailText");
    // The Tab key leaves the text box instead of typing a tab, so the Send button can be reached
    // from the keyboard.
    memTestEmailText->setTabChangesFocus(true);
    btnSendTestEmail = button(test, "btnSendTestEmail", QStringLiteral("Отправить"));
    testForm->addRow(label(test, QStringLiteral("Кому:"), edTestEmailAddress), edTestEmailAddress);
    testForm->addRow(label(test, QStringLiteral("Тема:"), edTestEmailSubject), edTestEmailSubject);
    testForm->addRow(label(test, QStringLiteral("Сообщение:"), memTestEmailText), memTestEmailText);
    auto* sendRow = new QHBoxLayout;
    sendRow->addStretch(1);
    sendRow->addWidget(btnSendTestEmail);
    testForm->addRow(sendRow);
    return test;
}

void SettingsPage::connectUserFields() {
    // A reference captured by reference refers to the settings object itself, so the lambdas stay
    // valid after this function returns.
    SettingsState& s = parts_.settings;
    connect(edUserInformationName, &QLineEdit::textChanged, this, [&s](const QString& t) { s.user.name = t; });
    connect(edUserInformationOrganization, &QLineEdit::textChanged, this,
            [&s](const QString& t) { s.user.organization = t; });
    connect(edUserInformationEmail, &QLineEdit::textChanged, this, [&s](const QString& t) { s.user.email = t; });
    connect(edUserInformationReplyTo, &QLineEdit::textChanged, this, [&s](const QString& t) { s.user.replyTo = t; });
    connect(edDkimDomain, &QLineEdit::textChanged, this, [&s](const QString& t) { s.user.dkimDomain = t; });
    connect(edDkimSelector, &QLineEdit::textChanged, this, [&s](const QString& t) { s.user.dkimSelector = t; });
    connect(edDkimKeyFile, &QLineEdit::textChanged, this, [&s](const QString& t) { s.user.dkimKeyFile = t; });
    connect(btnDkimKeyFile, &QPushButton::clicked, this, [this] { chooseDkimKeyFile(); });
}

void SettingsPage::connectServerControls() {
    // clicked() fires for the operator's action and not for setChecked(), so filling the box from
    // the settings does not run the handler.
    connect(cbSMTPDirectServer, &QCheckBox::clicked, this, [this] { directDeliveryClicked(); });
    // The server actions run inside runReportingErrors(), because an exception must not escape
    // from a slot into Qt's event loop.
    connect(btnSMTPAppend, &QPushButton::clicked, this, [this] { runReportingErrors([this] { appendServer(); }); });
    connect(btnSMTPModify, &QPushButton::clicked, this, [this] { runReportingErrors([this] { modifyServer(); }); });
    connect(lbSMTPServer, &QListWidget::itemDoubleClicked, this, [this] { runReportingErrors([this] { modifyServer(); }); });
    connect(btnSMTPDelete, &QPushButton::clicked, this, [this] { runReportingErrors([this] { deleteServer(); }); });
}

void SettingsPage::connectHeaderFields() {
    SettingsState& s = parts_.settings;
    connect(edAdditionalHeadersUnsubscribeUrl, &QLineEdit::textChanged, this,
            [&s](const QString& t) { s.headers.unsubscribeUrl = t; });
    connect(edAdditionalHeadersXMailer, &QLineEdit::textChanged, this,
            [&s](const QString& t) { s.headers.xMailer = t; });
    connect(cbAdditionalHeadersPrecedence, &QCheckBox::toggled, this, [&s](bool on) { s.headers.precedence = on; });
    // As this is clicked() and not toggled(), setting the box from code leaves the dependent
    // fields as they were; loadFields() calls the handler itself for that reason.
    connect(cbAdditionalHeadersUnsubscribe, &QCheckBox::clicked, this, [this] { unsubscribeClicked(); });
    connect(edAdditionalHeadersUnsubscribeEmail, &QLineEdit::textChanged, this,
            [&s](const QString& t) { s.headers.unsubscribeEmail = t; });
}

void SettingsPage::connectTestMessageFields() {
    SettingsState& s = parts_.settings;
    connect(edTestEmailAddress, &QLineEdit::textChanged, this, [&s](const QString& t) { s.testMail.emailAddress = t; });
    connect(edTestEmailSubject, &QLineEdit::textChanged, this, [&s](const QString& t) { s.testMail.subject = t; });
    // The editor separates lines with a line feed and the settings keep CR LF, so "a\nb" is stored
    // as "a\r\nb". loadFields() makes the opposite change.
    connect(memTestEmailText, &QPlainTextEdit::textChanged, this, [this] {
        parts_.settings.testMail.body = memTestEmailText->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    });
    connect(btnSendTestEmail, &QPushButton::clicked, this, [this] { runReportingErrors([this] { sendTestMessage(); }); });
    connect(btnCheckSenderDomain, &QPushButton::clicked, this, [this] { runReportingErrors([this] { checkSenderDomain(); }); });
}

// The dialog is found again by its object name among the page's direct children. It stays there
// after it is closed, so one window serves repeated checks, and renaming it in its constructor
// would make a new one on each click.
void SettingsPage::checkSenderDomain() {
    auto* dialog = findChild<DomainCheckDialog*>(QStringLiteral("frmDomainCheck"), Qt::FindDirectChildrenOnly);
    if (dialog == nullptr) dialog = new DomainCheckDialog(parts_.settings, parts_.db, this);
    // Set on each click and before start(), so a reused dialog also gets the pool's present server
    // list.
    askDnsServersOfDelivery(dialog->run(), parts_.pool.dnsServers);
    dialog->open();
    dialog->start();
}

// The test message may outlive the page and must not keep a pointer to it.
SettingsPage::~SettingsPage() { parts_.testMessage.setUi(nullptr); }

void SettingsPage::loadFields() {
    const SettingsState& s = parts_.settings;
    edUserInformationName->setText(s.user.name);
    edUserInformationOrganization->setText(s.user.organization);
    edUserInformationEmail->setText(s.user.email);
    edUserInformationReplyTo->setText(s.user.replyTo);
    edDkimDomain->setText(s.user.dkimDomain);
    edDkimSelector->setText(s.user.dkimSelector);
    edDkimKeyFile->setText(s.user.dkimKeyFile);
    edAdditionalHeadersUnsubscribeUrl->setText(s.headers.unsubscribeUrl);
    edAdditionalHeadersXMailer->setText(s.headers.xMailer);
    cbAdditionalHeadersPrecedence->setChecked(s.headers.precedence);
    cbAdditionalHeadersUnsubscribe->setChecked(s.headers.unsubscribe);
    edAdditionalHeadersUnsubscribeEmail->setText(s.headers.unsubscribeEmail);
    // Setting the checkbox above does not emit clicked(), so the fields that depend on it are
    // enabled or greyed out by this call.
    unsubscribeClicked();
    edTestEmailAddress->setText(s.testMail.emailAddress);
    edTestEmailSubject->setText(s.testMail.subject);
    // A copy, because replace() changes the string in place and the settings must keep their CR
    // LF.
    QString body = s.testMail.body;
    memTestEmailText->setPlainText(body.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    cbSMTPDirectServer->setChecked(s.directDelivery);
    // The stored number is the tab's index plus 2. With the five tabs built here, 6 opens the last
    // one, while 7 gives index 5, which does not exist, and falls back to the first tab.
    pcSettings->setCurrentIndex(s.settingsPage - 2 < pcSettings->count() ? s.settingsPage - 2 : 0);
    // No row is selected yet; firstShow() fills the list again and selects the first server.
    fillServerList(-1);
}

void SettingsPage::firstShow() {
    fillServerList(0);
    // Comes after the list is filled, because the button states depend on its row count.
    applyButtonStates();
}

// Saves the open tab and always agrees to the closing. The fields need no saving here, since their
// edits are already in the settings.
bool SettingsPage::closing() {
    storeState();
    return true;
}

void SettingsPage::storeState() { parts_.settings.settingsPage = pcSettings->currentIndex() + 2; }

// Rebuilds the list in the order of the settings, so that row and index match. modifyServer() and
// deleteServer() rely on this when they use the current row as an index.
void SettingsPage::fillServerList(int select) {
    lbSMTPServer->clear();
    for (const ServerSettings& server : parts_.settings.servers) lbSMTPServer->addItem(server.displayName);
    // A row past the end becomes the last one: asking for 2 in a list of two selects 1. An empty
    // list gives -1, which means no current row.
    if (select >= lbSMTPServer->count()) select = lbSMTPServer->count() - 1;
    lbSMTPServer->setCurrentRow(select);
}

// Append acts as the master switch: while it is disabled, so are the other two. The test looks at
// the number of rows and not at the selection, so the handlers check for a missing current row
// themselves.
void SettingsPage::applyButtonStates() {
    btnSMTPModify->setEnabled(btnSMTPAppend->isEnabled() && lbSMTPServer->count() > 0);
    btnSMTPDelete->setEnabled(btnSMTPModify->isEnabled());
}

// The hook receives the dialog itself, so it can fill in the fields before it answers whether the
// entry was accepted.
bool SettingsPage::runServerDialog(SmtpServerDialog& dialog) {
    if (dialogHook()) return dialogHook()(dialog);
    return dialog.exec() == QDialog::Accepted;
}

void SettingsPage::appendServer() {
    SmtpServerDialog dialog(this);
    if (!runServerDialog(dialog)) return;
    const ServerSettings server = dialog.server();
    storePassword(server);
    auto& list = parts_.settings.servers;
    insertServerSorted(list, server);
    // The sorted insertion decides the place, so the new entry is looked up by equality to select
    // its row. The search runs from the end, and among equal entries the last one is selected.
    // Without a match the first row is used.
    int at = 0;
    for (int i = static_cast<int>(list.size()) - 1; i >= 0; --i)
        if (list[static_cast<size_t>(i)] == server) {
            at = i;
            break;
        }
    fillServerList(at);
    applyButtonStates();
}

void SettingsPage::modifyServer() {
    const int row = lbSMTPServer->currentRow();
    auto& list = parts_.settings.servers;
    // The current row is -1 when nothing is selected. A double click reaches this method as well
    // as the button.
    if (row < 0 || row >= static_cast<int>(list.size())) return;
    // A reference into the list, valid only as long as no entry is added or removed before the
    // last use below.
    ServerSettings& current = list[static_cast<size_t>(row)];
    SmtpServerDialog dialog(this);
    dialog.setServer(current);
    if (!runServerDialog(dialog)) return;
    // The entry keeps its place until the list is next loaded, and the
    // password key read from the file, which the dialog never shows.
    std::optional<QString> passwordInFile = std::move(current.passwordInFile);
    // Copied before the entry is overwritten, since afterwards there would be nothing left to
    // compare the new password with.
    const QString oldPassword = current.password;
    current = dialog.server();
    current.passwordInFile = std::move(passwordInFile);
    if (current.password != oldPassword) storePassword(current);
    // The row's text is changed in place. The entry was not moved, so row and index still match
    // and the selection is kept.
    lbSMTPServer->item(row)->setText(current.displayName);
}

void SettingsPage::storePassword(const ServerSettings& server) {
    // Writing needs a credential store, a login, which is part of the key, and a password. If one
    // is missing, the call does nothing and reports no error.
    if (parts_.credentials == nullptr || server.login.isEmpty() || server.password.isEmpty()) return;
    parts_.credentials->write(serverCredentialKey(server.address, server.login), server.password);
}

void SettingsPage::deleteServer() {
    const int row = lbSMTPServer->currentRow();
    auto& list = parts_.settings.servers;
    if (row < 0 || row >= static_cast<int>(list.size())) return;
    if (showMessageBox(translate("Удалить сервер %1?").arg(list[static_cast<size_t>(row)].displayName),
                       translate("Подтверждение"), kMbYesNo | kMbIconQuestion) != kIdYes)
        return;
    list.erase(list.begin() + row);
    // The same row number now holds the entry that followed the deleted one. Deleting row 2 of
    // three asks for row 2 again, and fillServerList() brings it down to 1.
    fillServerList(row);
    applyButtonStates();
}

void SettingsPage::directDeliveryClicked() { parts_.settings.directDelivery = cbSMTPDirectServer->isChecked(); }

// Runs on a click and once from loadFields(). The checkbox is the source: its state goes to the
// settings, and both address fields with their labels follow it.
void SettingsPage::unsubscribeClicked() {
    const bool on = cbAdditionalHeadersUnsubscribe->isChecked();
    parts_.settings.headers.unsubscribe = on;
    edAdditionalHeadersUnsubscribeEmail->setEnabled(on);
    lblAdditionalHeadersUnsubscribeEmail->setEnabled(on);
    edAdditionalHeadersUnsubscribeUrl->setEnabled(on);
    lblAdditionalHeadersUnsubscribeUrl->setEnabled(on);
}

void SettingsPage::chooseDkimKeyFile() {
    const QString path = askOpenFileName(this, translate("Файл ключа DKIM"), translate("Ключи PEM (*.pem *.key);;Все файлы (*)"));
    // An empty path means the file dialog was cancelled, and the present key file stays.
    if (path.isEmpty()) return;
    // Checked now, so a bad key is told when it is chosen and not found only
    // when a mailing starts (the run checks it again then).
    try {
        // Called for its exception alone. On failure the field is not changed, so the settings
        // keep the earlier path.
        readDkimKeyFile(path);
    } catch (const AppError& error) {
        showMessageBox(error.message(), translate("Ошибка"), kMbOk + kMbIconError);
        return;
    }
    // The path reaches the settings through the field's textChanged handler, not from here.
    edDkimKeyFile->setText(path);
    // A warning, unlike the error above, does not reject the file: the path has already been taken
    // when the box appears.
    if (const QString warning = dkimKeyFileWarning(path); !warning.isEmpty())
        showMessageBox(warning, translate("Предупреждение"), kMbOk + kMbIconWarning);
}

void SettingsPage::sendTestMessage() {
    // One test message at a time: a click while another is being sent does nothing.
    if (parts_.testMessage.active()) return;
    const int row = lbSMTPServer->currentRow();
    // Kept apart from the page's settings: askMissingPasswords() receives it along with them, and
    // the message is sent with this object. If the call returns false, nothing is sent.
    SettingsState forMessage;
    if (!askMissingPasswords(parts_.settings, forMessage, false, row,
                             [this](const ServerSettings& server) { return askServerPassword(this, server); }))
        return;
    // Every editor mode except plain text sends the body as HTML. prepareTestMessageFor() makes
    // the same test when it inserts a contact's values, and the two have to stay in step.
    parts_.testMessage.send(row, parts_.editor.editorMode() != EditorMode::PlainText, &forMessage);
}

// Fills the test message from one contact: address, subject, body and files. The texts are set
// through the fields, so their handlers also replace the stored test message.
void SettingsPage::prepareTestMessageFor(qint64 contactId) {
    ContactCursor& working = parts_.views.working();
    // An unknown contact leaves the fields, the attachments and the shown page as they are. When
    // it is found, the working cursor remains on it.
    if (!working.locateId(contactId)) return;
    const CursorContactValues values(working);
    edTestEmailAddress->setText(formatAddress(values.fieldText(kColEmail), values.fieldText(QStringLiteral("Field0"))));
    edTestEmailSubject->setText(personalize(parts_.editor.subject(), parts_.group.columns(), values));
    // The test body goes out as HTML unless the editor is in plain text mode:
    // a contact's value must then stay text.
    const ValueForm form =
        parts_.editor.editorMode() != EditorMode::PlainText ? ValueForm::Html : ValueForm::Text;
    QString text = personalize(parts_.editor.messageText(), parts_.group.columns(), values, form);
    // The field takes plain line feeds, and its change handler puts CR LF back on the way into the
    // settings.
    memTestEmailText->setPlainText(text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // A message with files of its own per contact is tried with this
    // contact's files (and the others it carries).
    parts_.testMessage.setAttachments({});
    const QStringList entries = parts_.editor.attachmentPaths();
    // Without per-contact entries the list just emptied stands, so files prepared for an earlier
    // contact are not sent with this one.
    if (hasContactFileEntries(entries)) {
        try {
            parts_.testMessage.setAttachments(contactAttachments(entries, parts_.group.columns(), values));
        } catch (const ContactFileMissing& missing) {
            // A missing file does not stop the preparation: the reason goes to the status panel,
            // the attachment list stays empty and the page is still shown.
            setActivityText(missing.operatorText());
        }
    }
    // Last, so the page comes up with the contact's message already in place.
    parts_.navigation.showPage(this);
}

void SettingsPage::setActivityText(const QString& text) {
    parts_.panels.setStatusPanelText(StatusPanels::Activity, text);
}

void SettingsPage::lockNavigation(bool locked) {
    if (locked) parts_.navigation.lockNavigation();
    else parts_.navigation.unlockNavigation();
}

void SettingsPage::enableSendButton(bool enabled) { btnSendTestEmail->setEnabled(enabled); }

bool SettingsPage::confirm(const QString& question) {
    // Only an explicit Yes counts as consent; another result of the box is taken as a refusal.
    return showMessageBox(question, translate("Подтверждение"), kMbYesNo | kMbIconQuestion) == kIdYes;
}

}  // namespace tarnwick
