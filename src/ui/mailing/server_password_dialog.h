// The box that asks for the password of an outgoing server that has a login
// and no password (after a restart without a credential store, or in a second
// copy), before a mailing or a test message uses it.
#pragma once
#include <QDialog>
#include <functional>

#include "mailing/mailing_steps.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace tarnwick {

class ServerPasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit ServerPasswordDialog(const ServerSettings& server, QWidget* parent = nullptr);
    ServerPasswordAnswer answer() const;

private:
    QLineEdit* edServerPassword = nullptr;
    QCheckBox* cbRememberPassword = nullptr;
    QPushButton* okButton_ = nullptr;
};

// Shows the box (or asks the test hook) and returns the answer.
ServerPasswordAnswer askServerPassword(QWidget* parent, const ServerSettings& server);

// Test hook: while set, it answers instead of the box.
using ServerPasswordHook = std::function<ServerPasswordAnswer(const ServerSettings& server)>;
void setServerPasswordHook(ServerPasswordHook hook);

}  // namespace tarnwick
