/*
 * Asks for the password of an encrypted database and turns the button pressed into a reply.
 * makePasswordField gives a line edit two barriers, a key filter for single presses and a
 * validator for the text as a whole. The dialog's button handlers store a choice before they close
 * the window, and reply() reads that choice together with the field. makeDatabasePasswordUi wraps
 * the dialog and the question about a new database as callbacks that block until the operator
 * answers.
 */
#include "ui/contacts/db_password_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>
#include <QVBoxLayout>

#include "ui/common/dialog_header.h"
#include "ui/common/message_box.h"
#include "base/translation.h"
#include "ui/common/dialog_buttons.h"

namespace tarnwick {

namespace {

class PasswordKeyFilter : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning true swallows the key press, false lets the field handle it. Events of other types
    // go to the base class.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        // These keys carry control characters as their text, a carriage return for Return for
        // instance, so they are let through before the character test below.
        case Qt::Key_Backspace:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return false;
        default:
            break;
        }
        const QString text = key->text();
        if (text.isEmpty()) return false;  // arrows, Home, End: no character
        for (QChar c : text)
            if (!isPasswordCharacter(c)) return true;
        // A shortcut with Ctrl or Meta types no character here either.
        return (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) != 0;
    }
};

// Also what arrives without a key press (input methods, drops) is held to
// the password characters.
class PasswordValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        // One refused character makes the whole input Invalid and QLineEdit then takes the change
        // back, so a drop of several characters goes in completely or not at all. An empty field
        // is Acceptable, since the loop has nothing to test.
        for (QChar c : input)
            if (!isPasswordCharacter(c)) return Invalid;
        return Acceptable;
    }
};

}  // namespace

void makePasswordField(QLineEdit* edit) {
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // '*'
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    // The field is the parent of both helpers, so they are deleted with it and the caller has
    // nothing to keep.
    edit->setValidator(new PasswordValidator(edit));
    edit->installEventFilter(new PasswordKeyFilter(edit));
}

DbPasswordDialog::DbPasswordDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmDbPassword"));
    setWindowTitle(translate(QStringLiteral("Открытие базы данных")));
    auto* layout = new QVBoxLayout(this);

    addDialogHeader(this, layout, QStringLiteral("Ввод пароля"),
                    QStringLiteral("База данных зашифрована. Чтобы ее открыть, требуется ввести пароль, который был "
                                 "задан при ее шифровании.  Если пароль утерян,  то восста- новить старую базу данных "
                                 "невозможно, но можно создать новую."));

    auto* lblPassword = new QLabel(translate(QStringLiteral("Введите &пароль:")), this);
    lblPassword->setObjectName(QStringLiteral("lblDbPassword"));
    edDbPassword = new QLineEdit(this);
    edDbPassword->setObjectName(QStringLiteral("edDbPassword"));
    makePasswordField(edDbPassword);
    lblPassword->setBuddy(edDbPassword);
    layout->addWidget(lblPassword);
    layout->addWidget(edDbPassword);

    btnCreateDb = new QPushButton(translate(QStringLiteral("Создать новую")), this);
    btnCreateDb->setObjectName(QStringLiteral("btnCreateDb"));
    const OkCancelRow buttons = makeOkCancelRow(this, QStringLiteral("btnOk"), {btnCreateDb});
    btnOk = buttons.ok;
    btnCancel = buttons.cancel;
    layout->addLayout(buttons.layout);

    // OK and "create new" both close with accept(), so the result of exec() cannot tell them
    // apart. Each handler therefore sets choice_ before it closes the dialog.
    connect(btnOk, &QPushButton::clicked, this, [this] {
        choice_ = PasswordPromptChoice::Ok;
        accept();
    });
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        choice_ = PasswordPromptChoice::Cancel;
        reject();
    });
    connect(btnCreateDb, &QPushButton::clicked, this, [this] {
        choice_ = PasswordPromptChoice::CreateNew;
        accept();
    });
    // Closing the window counts as "Отмена".
    connect(this, &QDialog::rejected, this, [this] { choice_ = PasswordPromptChoice::Cancel; });
    edDbPassword->setFocus();
}

PasswordPromptReply DbPasswordDialog::reply() const {
    // The typed text leaves the dialog only with OK; after the other two choices the password in
    // the reply is empty.
    return PasswordPromptReply{choice_, choice_ == PasswordPromptChoice::Ok ? edDbPassword->text() : QString()};
}

DatabasePasswordUi makeDatabasePasswordUi(QWidget* parent) {
    // Both callbacks hold the bare parent pointer, so a parent that is passed must outlive the
    // returned object.
    DatabasePasswordUi ui;
    ui.prompt = [parent] {
        DbPasswordDialog dialog(parent);
        dialog.exec();
        return dialog.reply();
    };
    ui.confirmCreateNew = [parent] {
        const bool yes = showMessageBox(translate(kMsgCreateNewDatabase), translate(QStringLiteral("Предупреждение")),
                                        kMbYesNo | kMbIconWarning) == kIdYes;
        // Back to the front after the question.
        if (QWidget* w = parent ? parent->window() : QApplication::activeWindow()) {
            w->raise();
            w->activateWindow();
        }
        return yes;
    };
    return ui;
}

}  // namespace tarnwick
