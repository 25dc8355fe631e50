// DbPasswordDialog: the prompt for the password of an encrypted database at
// start-up, with the way out "Создать новую". Also the key filter that the
// password fields of both encryption windows share.
#pragma once

#include <QDialog>

#include "contacts/encryption.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tarnwick {

// Password fields show "*" and take only single-byte printable characters
// and Backspace; every other character key (Ctrl+A, Ctrl+V, ...) is ignored.
void makePasswordField(QLineEdit* edit);

class DbPasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit DbPasswordDialog(QWidget* parent = nullptr);

    // The operator's answer after the window closed.
    PasswordPromptReply reply() const;

    QLineEdit* edDbPassword = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnCreateDb = nullptr;

private:
    PasswordPromptChoice choice_ = PasswordPromptChoice::Cancel;
};

// The prompt and the "create new" question as windows, for
// ContactDatabase::setAskPassword through makeAskPassword.
DatabasePasswordUi makeDatabasePasswordUi(QWidget* parent = nullptr);

}  // namespace tarnwick
