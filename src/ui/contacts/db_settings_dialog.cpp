#include "ui/contacts/db_settings_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/contacts/db_password_dialog.h"
#include "ui/common/dialog_header.h"
#include "ui/common/message_box.h"
#include "base/translation.h"
#include "ui/common/dialog_buttons.h"

namespace tarnwick {

DbSettingsDialog::DbSettingsDialog(bool encrypted, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmDbSettings"));
    setWindowTitle(translate(QStringLiteral("Шифрование базы данных")));
    auto* layout = new QVBoxLayout(this);

    addDialogHeader(this, layout, QStringLiteral("Шифрование базы данных"),
                    QStringLiteral("ВНИМАНИЕ: Обязательно сохраните пароль. В случае утери пароля "
                                                        "вос- становить базу данных будет невозможно."));

    cbDbEncrypt = new QCheckBox(translate(QStringLiteral("&Шифровать базу данных")), this);
    cbDbEncrypt->setObjectName(QStringLiteral("cbDbEncrypt"));
    cbDbEncrypt->setMinimumWidth(QFontMetrics(cbDbEncrypt->font()).horizontalAdvance(cbDbEncrypt->text()) + 15);
    layout->addWidget(cbDbEncrypt);

    auto* grid = new QGridLayout;
    lblDbPassword1 = new QLabel(translate(QStringLiteral("&Пароль:")), this);
    lblDbPassword1->setObjectName(QStringLiteral("lblDbPassword1"));
    edDbPassword1 = new QLineEdit(this);
    edDbPassword1->setObjectName(QStringLiteral("edDbPassword1"));
    makePasswordField(edDbPassword1);
    lblDbPassword1->setBuddy(edDbPassword1);
    lblDbPassword2 = new QLabel(translate(QStringLiteral("По&дтверждение:")), this);
    lblDbPassword2->setObjectName(QStringLiteral("lblDbPassword2"));
    edDbPassword2 = new QLineEdit(this);
    edDbPassword2->setObjectName(QStringLiteral("edDbPassword2"));
    makePasswordField(edDbPassword2);
    lblDbPassword2->setBuddy(edDbPassword2);
    grid->addWidget(lblDbPassword1, 0, 0);
    grid->addWidget(edDbPassword1, 0, 1);
    grid->addWidget(lblDbPassword2, 1, 0);
    grid->addWidget(edDbPassword2, 1, 1);
    layout->addLayout(grid);

    cbRememberDbPassword = new QCheckBox(
        translate(QStringLiteral("&Запомнить пароль базы в хранилище паролей для tarnwick-send")), this);
    cbRememberDbPassword->setObjectName(QStringLiteral("cbRememberDbPassword"));
    cbRememberDbPassword->setVisible(false);
    layout->addWidget(cbRememberDbPassword);

    const OkCancelRow buttons = makeOkCancelRow(this);
    btnOk = buttons.ok;
    btnCancel = buttons.cancel;
    layout->addLayout(buttons.layout);

    cbDbEncrypt->setChecked(encrypted);
    updateFields();
    connect(cbDbEncrypt, &QCheckBox::toggled, this, [this](bool on) {
        updateFields();
        if (on && isVisible()) edDbPassword1->setFocus();
    });
    connect(btnOk, &QPushButton::clicked, this, &DbSettingsDialog::okClicked);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void DbSettingsDialog::updateFields() {
    const bool on = cbDbEncrypt->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(lblDbPassword1), static_cast<QWidget*>(edDbPassword1),
                       static_cast<QWidget*>(lblDbPassword2), static_cast<QWidget*>(edDbPassword2),
                       static_cast<QWidget*>(cbRememberDbPassword)})
        w->setEnabled(on);
}

void DbSettingsDialog::offerRemember(bool remembered) {
    cbRememberDbPassword->setChecked(remembered);
    cbRememberDbPassword->setVisible(true);
}

void DbSettingsDialog::okClicked() {
    const DbSettingsCheck check = checkDbSettings(cbDbEncrypt->isChecked(), edDbPassword1->text(), edDbPassword2->text());
    if (check != DbSettingsCheck::Ok) {
        // After a failed check the dialog stays open with both entries kept, and the focus returns
        // to the first password.
        showMessageBox(translate(dbSettingsCheckMessage(check)), translate(QStringLiteral("Ошибка")),
                       kMbOk | kMbIconError);
        edDbPassword1->setFocus();
        return;
    }
    accept();
}

DbSettingsRequest DbSettingsDialog::request() const {
    const bool on = cbDbEncrypt->isChecked();
    return DbSettingsRequest{on, on ? edDbPassword1->text() : QString(),
                             on && !cbRememberDbPassword->isHidden() && cbRememberDbPassword->isChecked()};
}

QString changeEncryptionWithDialog(ContactDatabase& db, QWidget* parent) {
    bool waiting = false;
    // An empty optional tells changeEncryption that the operator backed out. Otherwise the request
    // is copied out of the dialog before the dialog is destroyed on return.
    const QString failure = changeEncryption(db, [parent, &waiting](bool encrypted) -> std::optional<DbSettingsRequest> {
        DbSettingsDialog dialog(encrypted, parent);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        // The file is rewritten while the operator waits.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        waiting = true;
        return dialog.request();
    });
    // Override cursors form a stack, so one is taken off only if the callback put one on; after a
    // cancel waiting is still false. This comes before the message box, which would otherwise
    // appear under the wait cursor.
    if (waiting) QApplication::restoreOverrideCursor();
    if (!failure.isEmpty())
        showMessageBox(failure, translate(QStringLiteral("Ошибка")), kMbOk | kMbIconError);
    return failure;
}

}  // namespace tarnwick
