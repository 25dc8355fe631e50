// DbSettingsDialog: switches encryption of the database on, changes its
// password or switches it off. The check of "ОК" is checkDbSettings; the
// change itself is changeEncryption (contacts/encryption.h).
#pragma once

#include <QDialog>

#include "contacts/encryption.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tarnwick {

class DbSettingsDialog : public QDialog {
    Q_OBJECT
public:
    // `encrypted`: the box starts ticked; the fields always start empty.
    explicit DbSettingsDialog(bool encrypted, QWidget* parent = nullptr);

    DbSettingsRequest request() const;
    // Shows the box that keeps the password in the desktop's credential store
    // for tarnwick-send, ticked when the store holds it now.
    void offerRemember(bool remembered);

    QCheckBox* cbDbEncrypt = nullptr;
    QLabel* lblDbPassword1 = nullptr;
    QLineEdit* edDbPassword1 = nullptr;
    QLabel* lblDbPassword2 = nullptr;
    QLineEdit* edDbPassword2 = nullptr;
    QCheckBox* cbRememberDbPassword = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

private:
    void updateFields();
    void okClicked();
};

// What the "Шифрование..." button runs: the dialog, the change, and a
// message box with the engine's text when the change failed. Returns the
// failure text (empty when nothing failed).
QString changeEncryptionWithDialog(ContactDatabase& db, QWidget* parent = nullptr);

}  // namespace tarnwick
