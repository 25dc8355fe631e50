/*
 * Asks the operator for a server's password and returns it with the choice to remember it.
 * askServerPassword() runs the box modally and reads answer() after exec(), when the result code
 * is settled. A hook shared by the whole process can answer instead, and then no window is made.
 * Nothing here stores the password; that is up to the caller.
 */
#include "ui/mailing/server_password_dialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "base/translation.h"
#include "ui/common/dialog_buttons.h"
#include "ui/common/dialog_header.h"

namespace tarnwick {

namespace {
// A local static is built on first use, so the hook can be set at any stage of start-up.
ServerPasswordHook& hook() {
    static ServerPasswordHook h;
    return h;
}
}  // namespace

// Setting an empty function brings the box back.
void setServerPasswordHook(ServerPasswordHook h) { hook() = std::move(h); }

ServerPasswordDialog::ServerPasswordDialog(const ServerSettings& server, QWidget* parent) : QDialog(parent) {
    setObjectName("frmServerPassword");
    setWindowTitle(translate("Пароль сервера исходящей почты"));
    auto* layout = new QVBoxLayout(this);
    addDialogHeader(this, layout, QStringLiteral("Пароль сервера исходящей почты"),
                    QStringLiteral("Сервер требует пароль, а он не сохранен."));
    auto* text = new QLabel(translate("Введите пароль пользователя %1 для сервера %2 (%3).")
                                .arg(server.login, server.displayName, server.address),
                            this);
    text->setObjectName("lblServerPassword");
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* form = new QFormLayout;
    edServerPassword = new QLineEdit(this);
    edServerPassword->setObjectName("edServerPassword");
    edServerPassword->setEchoMode(QLineEdit::Password);
    auto* label = new QLabel(translate("П&ароль:"), this);
    label->setBuddy(edServerPassword);
    form->addRow(label, edServerPassword);
    layout->addLayout(form);
    cbRememberPassword = new QCheckBox(translate("Запомнить до закрытия программы"), this);
    cbRememberPassword->setObjectName("cbRememberPassword");
    cbRememberPassword->setChecked(true);
    layout->addWidget(cbRememberPassword);
    // The same row as every other box (no icons on its buttons).
    const OkCancelRow buttons = makeOkCancelRow(this);
    okButton_ = buttons.ok;
    // textChanged does not fire for the initial empty field, so the button is disabled by hand.
    okButton_->setEnabled(false);
    connect(edServerPassword, &QLineEdit::textChanged, this,
            [this](const QString& t) { okButton_->setEnabled(!t.isEmpty()); });
    acceptOnOkRejectOnCancel(this, buttons);
    layout->addLayout(buttons.layout);
    // The sentence on one line where it fits in a hundred characters; a
    // longer one wraps at that width, not at the buttons' width.
    const int chars = fontMetrics().averageCharWidth();
    const QMargins margins = layout->contentsMargins();
    // With 7-pixel characters the limits are 448 and 700. A 500-pixel sentence with margins of 11
    // on each side gives 500 + 22 + 7 = 529.
    setMinimumWidth(std::clamp(fontMetrics().horizontalAdvance(text->text()) + margins.left() + margins.right() + chars,
                               64 * chars, 100 * chars));
    edServerPassword->setFocus();
}

ServerPasswordAnswer ServerPasswordDialog::answer() const {
    ServerPasswordAnswer a;
    // Accepted with text counts as given; otherwise the password stays unset.
    a.given = result() == QDialog::Accepted && !edServerPassword->text().isEmpty();
    if (a.given) a.password = edServerPassword->text();
    a.remember = cbRememberPassword->isChecked();
    return a;
}

ServerPasswordAnswer askServerPassword(QWidget* parent, const ServerSettings& server) {
    if (hook()) return hook()(server);
    ServerPasswordDialog dialog(server, parent);
    dialog.exec();
    return dialog.answer();
}

}  // namespace tarnwick
