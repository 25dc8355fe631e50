#include <gtest/gtest.h>

#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include "ui/contacts/db_password_dialog.h"
#include "ui/contacts/db_settings_dialog.h"
#include "support/qt_app.h"
#include "support/ui_test_support.h"
#include "ui/common/message_box.h"

using namespace tarnwick;

namespace {

using MessageBoxes = testing_ui::AutoAnswerBoxes;

// Delivers the key press straight to the field and returns once it has been handled, so the text
// can be checked right away. Key and text are given separately, which allows control characters
// and letters without a key code of their own.
void type(QLineEdit* edit, Qt::Key key, const QString& text, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(edit, &press);
}

TEST(EncryptionDialogs, OkChecksPasswordAndConfirmationAndKeepsDialogOpen) {
    MessageBoxes boxes;
    DbSettingsDialog dialog(false);
    dialog.show();
    EXPECT_FALSE(dialog.cbDbEncrypt->isChecked());
    EXPECT_FALSE(dialog.edDbPassword1->isEnabled());
    dialog.cbDbEncrypt->setChecked(true);
    EXPECT_TRUE(dialog.edDbPassword1->isEnabled());
    EXPECT_TRUE(dialog.edDbPassword2->isEnabled());

    dialog.btnOk->click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "Пароль должен быть задан!");
    EXPECT_EQ(boxes.shown[0].caption, "Ошибка");
    EXPECT_EQ(boxes.shown[0].flags, kMbOk | kMbIconError);
    EXPECT_TRUE(dialog.isVisible());

    dialog.edDbPassword1->setText("abc");
    dialog.edDbPassword2->setText("abd");
    dialog.btnOk->click();
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].text, "Пароль подтвержден неверно!\nПароль и подтверждение должны совпадать.");
    EXPECT_TRUE(dialog.isVisible());

    dialog.edDbPassword2->setText("abc");
    dialog.btnOk->click();
    EXPECT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.request().encrypt);
    EXPECT_EQ(dialog.request().password, "abc");
}

TEST(EncryptionDialogs, EncryptedDatabaseOpensDialogTickedWithEmptyFields) {
    MessageBoxes boxes;
    DbSettingsDialog dialog(true);
    EXPECT_TRUE(dialog.cbDbEncrypt->isChecked());
    EXPECT_TRUE(dialog.edDbPassword1->text().isEmpty());
    dialog.show();
    dialog.btnOk->click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "Пароль должен быть задан!");
    // Without encryption no password is needed, so the same empty fields that were refused a
    // moment ago are now accepted.
    dialog.cbDbEncrypt->setChecked(false);
    dialog.btnOk->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.request().encrypt);
}

TEST(EncryptionDialogs, PasswordFieldIgnoresControlAndWideCharacters) {
    DbPasswordDialog prompt;
    QLineEdit* ed = prompt.edDbPassword;
    prompt.show();
    type(ed, Qt::Key_A, "a");
    type(ed, Qt::Key_B, "b");
    // If this selected the text, the "c" typed next would replace "ab" and the final check would
    // fail.
    type(ed, Qt::Key_A, QString(QChar(1)), Qt::ControlModifier);  // Ctrl+A: no select-all
    type(ed, Qt::Key_C, "c");
    type(ed, Qt::Key_unknown, QString::fromUtf8("ж"));
    type(ed, Qt::Key_unknown, QString::fromUtf8("ä"));
    type(ed, Qt::Key_Tab, "\t");
    EXPECT_EQ(ed->text(), QString::fromUtf8("abcж"));
    ed->setFocus();
    // Backspace also carries a control character as its text, yet it must still delete: "abcж"
    // becomes "abc".
    type(ed, Qt::Key_Backspace, "\b");
    EXPECT_EQ(ed->text(), "abc");
    // One refused character rejects the whole insertion, so the "ж" does not get in either.
    ed->insert(QString::fromUtf8("жä"));  // text arriving without keys is held to the same characters
    EXPECT_EQ(ed->text(), "abc");
    ed->insert(QString::fromUtf8("Ёж"));
    EXPECT_EQ(ed->text(), QString::fromUtf8("abcЁж"));
    EXPECT_EQ(ed->echoMode(), QLineEdit::Password);
}

TEST(EncryptionDialogs, PromptButtonsGiveTheThreeAnswers) {
    struct Case {
        const char* button;
        PasswordPromptChoice choice;
        const char* password;
    };
    const Case cases[] = {{"btnOk", PasswordPromptChoice::Ok, "pw"},
                          {"btnCancel", PasswordPromptChoice::Cancel, ""},
                          {"btnCreateDb", PasswordPromptChoice::CreateNew, ""}};
    for (const Case& c : cases) {
        DbPasswordDialog prompt;
        prompt.show();
        // Typed before each button is clicked, so the empty password expected for Cancel and
        // CreateNew shows that the text is dropped unless OK is chosen.
        prompt.edDbPassword->setText("pw");
        prompt.findChild<QPushButton*>(c.button)->click();
        EXPECT_FALSE(prompt.isVisible()) << c.button;
        EXPECT_EQ(prompt.reply().choice, c.choice) << c.button;
        EXPECT_EQ(prompt.reply().password, c.password) << c.button;
    }
    DbPasswordDialog closed;
    closed.show();
    closed.edDbPassword->setText("pw");
    // Closing the window without a button counts as Cancel.
    closed.close();
    EXPECT_EQ(closed.reply().choice, PasswordPromptChoice::Cancel);
}

TEST(EncryptionDialogs, CreateNewQuestionIsAskedWithWarning) {
    MessageBoxes boxes;
    // The answer has to be set beforehand, because confirmCreateNew() returns only after the box
    // has been answered. The question is asked anew on each call, hence two boxes.
    boxes.setAnswer(kIdNo);
    const DatabasePasswordUi ui = makeDatabasePasswordUi();
    EXPECT_FALSE(ui.confirmCreateNew());
    boxes.setAnswer(kIdYes);
    EXPECT_TRUE(ui.confirmCreateNew());
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0].text, kMsgCreateNewDatabase);
    EXPECT_EQ(boxes.shown[0].caption, "Предупреждение");
    EXPECT_EQ(boxes.shown[0].flags, kMbYesNo | kMbIconWarning);
}

}  // namespace
