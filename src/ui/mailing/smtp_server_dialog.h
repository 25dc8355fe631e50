// The outgoing server dialog (frmSMTPSettings): name, host, connection type
// with a remembered port per type, authentication, thread count, messages per
// connection (1 = a session per message), messages per hour and per day
// (empty = no limit); "ОК" checks
// the entries and keeps the dialog open on the first bad one.
#pragma once
#include <QDialog>
#include <array>

#include "settings/settings_state.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace tarnwick {

// The warning beside "разрешить пароль без шифрования" (server dialog and
// bounce mailbox alike).
QString plainPasswordWarningText();

class SmtpServerDialog : public QDialog {
    Q_OBJECT
public:
    enum Connection { Plain = 0, Ssl = 1, Tls = 2 };
    explicit SmtpServerDialog(QWidget* parent = nullptr);

    // Fills the fields from a server of the list (Modify).
    void setServer(const ServerSettings& server);
    // The fields as a server; a display name left empty has become the host.
    ServerSettings server() const;

    // The checks of "ОК": true closes the dialog; false has shown the error
    // box and put the focus on the field.
    bool checkAndAccept();

    // Which typed characters each field takes (backspace always passes).
    static bool nameKeyAllowed(QChar c);
    static bool hostKeyAllowed(QChar c);
    static bool portKeyAllowed(QChar c);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void connectionChanged(int index);
    void authenticationChanged();

    std::array<QString, 3> ports_{QStringLiteral("25"), QStringLiteral("465"), QStringLiteral("25")};
    int currentConnection_ = Plain;
    bool shown_ = false;

    QLineEdit* edSMTPName = nullptr;
    QLineEdit* edSMTPHost = nullptr;
    QComboBox* cmSMTPConnection = nullptr;
    QLineEdit* edSMTPPort = nullptr;
    QCheckBox* cbSMTPAuthentication = nullptr;
    QLabel* lblUserName = nullptr;
    QLineEdit* edUserName = nullptr;
    QLabel* lblPassword = nullptr;
    QLineEdit* edPassword = nullptr;
    QCheckBox* cbPOP3Authentication = nullptr;
    QCheckBox* cbAllowPlainPassword = nullptr;
    QLabel* lblPlainPasswordWarning = nullptr;
    QSpinBox* edThreadCount = nullptr;
    QSpinBox* edMessagesPerConnection = nullptr;
    QLineEdit* edMaxPerHour = nullptr;
    QLineEdit* edMaxPerDay = nullptr;
};

}  // namespace tarnwick
