// The Settings step: the sender identity, the outgoing server list with its
// dialog and the direct-delivery switch, the additional headers, and the
// test message box. Edits go into the settings state at once; the window
// writes the file when it closes.
#pragma once
#include <memory>

#include "mailing/test_message.h"
#include "ui/common/wizard_page.h"

class QCheckBox;
class QComboBox;
class QSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace tarnwick {

class ContactViews;
class ICredentialStore;
class CurrentGroup;
class MessageContent;
class SendingPool;
class SqliteDb;
class StatusPanels;
class StepNavigation;
struct SettingsState;
struct ServerSettings;

class SettingsPage : public WizardPage, private TestMessageUi {
    Q_OBJECT
public:
    struct Parts {
        SettingsState& settings;
        SendingPool& pool;
        TestMessage& testMessage;  // answered by this page while it lives
        MessageContent& editor;
        ContactViews& views;
        CurrentGroup& group;
        StepNavigation& navigation;
        StatusPanels& panels;
        // Where a password typed in the server dialog goes at once, so that a
        // missing store is told then and not at exit; null: only the settings.
        ICredentialStore* credentials = nullptr;
        // Where the last sender-domain check is kept; null: nowhere.
        SqliteDb* db = nullptr;
    };
    explicit SettingsPage(Parts parts, QWidget* parent = nullptr);
    ~SettingsPage() override;

    void firstShow() override;
    bool closing() override;
    void storeState() override;

    // The commands of the page.
    void appendServer();
    void modifyServer();
    void deleteServer();
    void sendTestMessage();
    // The contacts grid's "Отправить сообщение...": the test box gets the
    // contact with this ID (its address, the personalised subject and text)
    // and the Settings step is shown. Nothing is sent yet.
    void prepareTestMessageFor(qint64 contactId);

    TestMessage& testMessage() { return parts_.testMessage; }
    // The server dialog opens through this while set (tests answer it).
    using ServerDialogHook = std::function<bool(class SmtpServerDialog& dialog)>;
    static void setServerDialogHook(ServerDialogHook hook);

signals:
    void testMessageFinished();

private:
    // TestMessageUi
    void setActivityText(const QString& text) override;
    void lockNavigation(bool locked) override;
    void enableSendButton(bool enabled) override;
    bool confirm(const QString& question) override;

    // The page by area: each part builds its controls, then connects them
    // to the settings once loadFields has filled them.
    QWidget* buildUserTab();
    QWidget* buildServersTab();
    QWidget* buildHeadersTab();
    QWidget* buildTestMessageBox();
    // The mailbox that bounces and unsubscribe requests come back to.
    QWidget* buildBounceMailboxBox(QWidget* parent);
    void connectUserFields();
    void connectServerControls();
    void connectHeaderFields();
    void connectTestMessageFields();
    void loadFields();
    void fillServerList(int select);
    void applyButtonStates();
    void directDeliveryClicked();
    void unsubscribeClicked();
    void chooseDkimKeyFile();
    bool runServerDialog(SmtpServerDialog& dialog);
    void storePassword(const ServerSettings& server);

    Parts parts_;

    QTabWidget* pcSettings = nullptr;
    QLineEdit* edUserInformationName = nullptr;
    QLineEdit* edUserInformationOrganization = nullptr;
    QLineEdit* edUserInformationEmail = nullptr;
    QLineEdit* edUserInformationReplyTo = nullptr;
    QLineEdit* edDkimDomain = nullptr;
    QLineEdit* edDkimSelector = nullptr;
    QLineEdit* edDkimKeyFile = nullptr;
    QPushButton* btnDkimKeyFile = nullptr;
    QListWidget* lbSMTPServer = nullptr;
    QPushButton* btnSMTPAppend = nullptr;
    QPushButton* btnSMTPModify = nullptr;
    QPushButton* btnSMTPDelete = nullptr;
    QCheckBox* cbSMTPDirectServer = nullptr;
    QLineEdit* edBounceHost = nullptr;
    QSpinBox* edBouncePort = nullptr;
    QComboBox* cbBounceSecure = nullptr;
    QLineEdit* edBounceLogin = nullptr;
    QLineEdit* edBounceAddress = nullptr;
    QCheckBox* cbBouncePlusAddressing = nullptr;
    QLineEdit* edBouncePassword = nullptr;
    QCheckBox* cbBounceAllowPlainPassword = nullptr;
    QLineEdit* edAdditionalHeadersXMailer = nullptr;
    QCheckBox* cbAdditionalHeadersPrecedence = nullptr;
    QCheckBox* cbAdditionalHeadersUnsubscribe = nullptr;
    QLabel* lblAdditionalHeadersUnsubscribeEmail = nullptr;
    QLineEdit* edAdditionalHeadersUnsubscribeEmail = nullptr;
    QLabel* lblAdditionalHeadersUnsubscribeUrl = nullptr;
    QLineEdit* edAdditionalHeadersUnsubscribeUrl = nullptr;
    QLineEdit* edTestEmailAddress = nullptr;
    QLineEdit* edTestEmailSubject = nullptr;
    QPlainTextEdit* memTestEmailText = nullptr;
    QPushButton* btnSendTestEmail = nullptr;
    QPushButton* btnCheckSenderDomain = nullptr;
    void checkSenderDomain();
};

}  // namespace tarnwick
