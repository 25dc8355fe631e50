// The Settings step: the server dialog's checks, key filters and port
// memory; the server list commands; the test message to a fake server; the
// grid's "Отправить сообщение..." preparation.
#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimeEdit>

#include "ui/mailing/send_window_editor.h"
#include "ui/mailing/smtp_server_dialog.h"
#include "mailing_window_fixture.h"
#include "support/dkim_verify.h"
#include "support/fake_smtp_sink.h"
#include "ui/common/file_dialogs.h"

namespace tarnwick::mailing_ui {
namespace {

using testsupport::FakeSmtpSink;

// Finds a child by object name, a QLineEdit unless another type is given. A value-returning
// function cannot use ASSERT, so a missing widget is reported by name and the null pointer goes
// back to the caller.
template <typename T = QLineEdit>
T* Field(QWidget& parent, const char* name) {
    T* found = parent.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// One filling of the dialog with its expected outcome. An empty error means that the dialog
// accepts, and focus is then unused and may be null.
struct DialogCase {
    const char* what;
    QString name, host, port;
    bool auth;
    QString user, password;
    QString error;       // empty: accepted
    const char* focus;   // the field that gets the focus on an error
};

class ServerDialogCheckTest : public ::testing::TestWithParam<DialogCase> {
protected:
    // Answers message boxes in place of a user and records them in "shown"; a real modal box would
    // stop the test.
    testing_ui::AutoAnswerBoxes boxes;
};

TEST_P(ServerDialogCheckTest, OkChecksTheFieldsInOrder) {
    const DialogCase& c = GetParam();
    SmtpServerDialog dialog;
    dialog.show();
    Field(dialog, "edSMTPName")->setText(c.name);
    Field(dialog, "edSMTPHost")->setText(c.host);
    Field(dialog, "edSMTPPort")->setText(c.port);
    Field<QCheckBox>(dialog, "cbSMTPAuthentication")->setChecked(c.auth);
    Field(dialog, "edUserName")->setText(c.user);
    Field(dialog, "edPassword")->setText(c.password);
    // Called directly and not through the button, so the return value can be compared with the
    // dialog's result and its visibility.
    const bool accepted = dialog.checkAndAccept();
    EXPECT_EQ(accepted, c.error.isEmpty());
    if (c.error.isEmpty()) {
        EXPECT_TRUE(boxes.shown.isEmpty());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        return;
    }
    // Exactly one box: the checks end at the first field in error, even if later ones are wrong
    // too.
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, c.error);
    EXPECT_EQ(boxes.shown[0].caption, QString("Ошибка"));
    EXPECT_EQ(boxes.shown[0].flags, kMbOk | kMbIconError);
    // focusWidget() gives the child that last had the focus set within this window, so the check
    // does not depend on the window being the active one.
    EXPECT_EQ(dialog.focusWidget(), Field(dialog, c.focus));
    EXPECT_TRUE(dialog.isVisible());
}

const QString kBadPort = "Порт сервера исходящей почты (SMTP) задан неверно!\r\nПорт - целое число в диапазоне от 0 до 65535.";

// Blanks count as nothing in the host, the port and the user name, but the password "   " is
// accepted, since spaces may belong to it. Port 0 is valid and 65536 is the first value too high.
// The "no user" host has an underscore and a dash and must pass the host check to reach the user
// name. Cases are named by index because a test name may not contain the spaces found in "what".
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerDialogCheckTest,
    ::testing::Values(
        DialogCase{"empty host", "n", "  ", "25", false, {}, {}, "Сервер исходящей почты (SMTP) должен быть задан!", "edSMTPHost"},
        DialogCase{"two dots", "n", "mail..example.com", "25", false, {}, {}, "Сервер исходящей почты (SMTP) задан неверно!", "edSMTPHost"},
        DialogCase{"ending dot", "n", "mail.example.", "25", false, {}, {}, "Сервер исходящей почты (SMTP) задан неверно!", "edSMTPHost"},
        DialogCase{"empty port", "n", "mail.example.com", " ", false, {}, {}, "Порт сервера исходящей почты (SMTP) должен быть задан!", "edSMTPPort"},
        DialogCase{"port 65536", "n", "mail.example.com", "65536", false, {}, {}, kBadPort, "edSMTPPort"},
        DialogCase{"port 0", "n", "mail.example.com", "0", false, {}, {}, {}, nullptr},
        DialogCase{"no user", "n", "mx_1.example-2.com", "587", true, " ", "secret", "Имя пользователя для входа на сервер должно быть задано!", "edUserName"},
        DialogCase{"no password", "n", "mail.example.com", "587", true, "me", "", "Пароль для входа на сервер должен быть задан!", "edPassword"},
        DialogCase{"blank password", "n", "mail.example.com", "587", true, "me", "   ", {}, nullptr}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(ServerDialogTest, EmptyNameBecomesTheHost) {
    testing_ui::AutoAnswerBoxes boxes;
    SmtpServerDialog dialog;
    dialog.show();
    Field(dialog, "edSMTPHost")->setText("smtp.example.com");
    ASSERT_TRUE(dialog.checkAndAccept());
    // Only the host was typed; the name is taken from it when the dialog accepts. The numbers
    // below are the values of a new server that nobody edited.
    EXPECT_EQ(dialog.server().displayName, QString("smtp.example.com"));
    EXPECT_EQ(dialog.server().port, 25);
    EXPECT_EQ(dialog.server().threads, 10);
    EXPECT_EQ(dialog.server().messagesPerConnection, 1);
}

TEST(ServerDialogTest, MessagesPerConnectionComesBackAsSetAndTyped) {
    SmtpServerDialog dialog;
    ServerSettings server;
    server.address = "smtp.example.com";
    server.messagesPerConnection = 50;
    dialog.setServer(server);
    dialog.show();
    auto* box = Field<QSpinBox>(dialog, "edMessagesPerConnection");
    EXPECT_EQ(box->value(), 50);
    const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
    // A label whose buddy is the field gives it its name for a screen reader; one such label is
    // enough.
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](QLabel* l) { return l->buddy() == box; }));
    box->setValue(100);
    // server() reads the controls as they are now, so the new value comes back without the dialog
    // being accepted.
    EXPECT_EQ(dialog.server().messagesPerConnection, 100);
}

TEST(ServerDialogTest, LimitFieldsAreEmptyForNoLimitAndRefuseOtherText) {
    testing_ui::AutoAnswerBoxes boxes;
    SmtpServerDialog dialog;
    ServerSettings server;
    server.address = "smtp.example.com";
    server.maxPerHour = 100;
    dialog.setServer(server);
    dialog.show();
    QLineEdit* perHour = Field(dialog, "edMaxPerHour");
    QLineEdit* perDay = Field(dialog, "edMaxPerDay");
    EXPECT_EQ(perHour->text(), QString("100"));
    // maxPerDay was left at its default, and no limit is shown as an empty field and not as "0".
    EXPECT_EQ(perDay->text(), QString());
    const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
    for (QLineEdit* field : {perHour, perDay})
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](QLabel* l) { return l->buddy() == field; }));
    struct Case {
        const char* hour;
        const char* day;
        bool accepted;
        int perHourValue;
        int perDayValue;
    };
    // Empty text and "0" both mean no limit. " 5000 " is trimmed to 5000. "1e3" is refused and not
    // read as 1000, and 99999999999 does not fit a 32-bit int, whose highest value is 2147483647.
    const Case cases[] = {
        {"", "", true, 0, 0},
        {"250", " 5000 ", true, 250, 5000},
        {"0", "", true, 0, 0},
        {"1e3", "", false, 0, 0},
        {"", "99999999999", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hour) + "/" + c.day);
        // setText() sends no key events, so text that the key filter would stop, such as "1e3",
        // still gets to the check.
        perHour->setText(c.hour);
        perDay->setText(c.day);
        // The same dialog and recorder serve all the cases, so boxes left from the case before
        // have to go first.
        boxes.shown.clear();
        EXPECT_EQ(dialog.checkAndAccept(), c.accepted);
        EXPECT_EQ(boxes.shown.isEmpty(), c.accepted);
        // After a refusal there is no accepted value to compare; the zeros in those rows are only
        // fillers.
        if (!c.accepted) continue;
        EXPECT_EQ(dialog.server().maxPerHour, c.perHourValue);
        EXPECT_EQ(dialog.server().maxPerDay, c.perDayValue);
    }
}

// Goes back and forth between the types by combo index: 0 is the plain connection, 1 is SSL and 2
// is STARTTLS. Each has its own default port of 25, 465 or 587 until another one is typed.
TEST(ServerDialogTest, EachConnectionTypeRemembersItsPort) {
    SmtpServerDialog dialog;
    dialog.show();
    QLineEdit* port = Field(dialog, "edSMTPPort");
    auto* type = Field<QComboBox>(dialog, "cmSMTPConnection");
    EXPECT_EQ(type->currentIndex(), 0);
    EXPECT_EQ(port->text(), QString("25"));
    type->setCurrentIndex(1);
    EXPECT_EQ(port->text(), QString("465"));
    type->setCurrentIndex(0);
    EXPECT_EQ(port->text(), QString("25"));
    // The typed port belongs to type 0 only. Type 1 must still show 465, and 2525 must come back
    // on the return to type 0, even after a visit to type 2.
    port->setText("2525");
    type->setCurrentIndex(1);
    EXPECT_EQ(port->text(), QString("465"));
    // STARTTLS starts on the submission port.
    type->setCurrentIndex(2);
    EXPECT_EQ(port->text(), QString("587"));
    type->setCurrentIndex(0);
    EXPECT_EQ(port->text(), QString("2525"));
    // Type 0 is the one with both flags off; useTLS has to follow the index as soon as it becomes
    // 2.
    EXPECT_TRUE(dialog.server().useSSL == false && dialog.server().useTLS == false);
    type->setCurrentIndex(2);
    EXPECT_TRUE(dialog.server().useTLS);
}

TEST(ServerDialogTest, KeyFiltersLetOnlyTheirCharactersThrough) {
    SmtpServerDialog dialog;
    dialog.show();
    struct Key {
        const char* field;
        QString typed;
        QString expected;
    };
    // Each row is one key press into an empty field. The host takes Latin letters, "_" and "-" but
    // not "!" or a Cyrillic letter; the name takes Cyrillic and spaces but no tab; the port and
    // limit fields take digits, so "x" and "-" vanish.
    const Key keys[] = {{"edSMTPHost", "a", "a"},   {"edSMTPHost", "!", ""},  {"edSMTPHost", "ж", ""},
                        {"edSMTPHost", "_", "_"},   {"edSMTPHost", "-", "-"}, {"edSMTPPort", "7", "7"},
                        {"edSMTPPort", "x", ""},    {"edSMTPName", "ж", "ж"}, {"edSMTPName", "\t", ""},
                        {"edSMTPName", " ", " "},   {"edMaxPerHour", "7", "7"}, {"edMaxPerHour", "x", ""},
                        {"edMaxPerDay", "-", ""}};
    for (const Key& k : keys) {
        QLineEdit* edit = Field(dialog, k.field);
        edit->clear();
        // The key code is 0 and only the text is set, so the filter has to judge the character
        // typed and not the key.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, k.typed);
        QApplication::sendEvent(edit, &press);
        EXPECT_EQ(edit->text(), k.expected) << k.field << " " << k.typed.toStdString();
    }
    QLineEdit* host = Field(dialog, "edSMTPHost");
    host->setText("ab");
    // Puts the cursor behind "ab", so that Backspace has the "b" to remove.
    host->end(false);
    // Backspace arrives with the control character "\b" as its text. A filter that looked at the
    // text alone would swallow it and make the field impossible to correct.
    QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier, "\b");
    QApplication::sendEvent(host, &backspace);
    EXPECT_EQ(host->text(), QString("a"));
}

TEST(ServerDialogTest, AuthenticationFieldsFollowTheCheckbox) {
    SmtpServerDialog dialog;
    ServerSettings server;
    server.displayName = "x";
    server.address = "h";
    server.login = "me";
    server.password = "pw";
    server.pop3AuthBeforeSmtp = true;
    server.useSSL = true;
    server.port = 465;
    dialog.setServer(server);
    dialog.show();
    // Nobody ticked the checkbox: the login given to setServer() is enough to turn authentication
    // on.
    EXPECT_TRUE(Field(dialog, "edUserName")->isEnabled());
    EXPECT_EQ(Field<QComboBox>(dialog, "cmSMTPConnection")->currentIndex(), 1);
    Field<QCheckBox>(dialog, "cbSMTPAuthentication")->setChecked(false);
    EXPECT_FALSE(Field(dialog, "edUserName")->isEnabled());
    EXPECT_FALSE(Field(dialog, "edPassword")->isEnabled());
    EXPECT_FALSE(Field<QCheckBox>(dialog, "cbPOP3Authentication")->isEnabled());
    // setServer() had brought a login, a password and the POP3 flag. Unticking the box must drop
    // all three from the result, or the server would keep credentials that the dialog shows as
    // switched off.
    const ServerSettings out = dialog.server();
    EXPECT_TRUE(out.login.isEmpty() && out.password.isEmpty() && !out.pop3AuthBeforeSmtp);
}

// --- The page in the window ----------------------------------------------

class SettingsPageTest : public MailingWindowTest {
protected:
    void TearDown() override {
        // The hook is set through a static function and so outlives the window. It is taken out
        // here so that a later test does not have its server dialog filled in by this one.
        SettingsPage::setServerDialogHook({});
        MailingWindowTest::TearDown();
    }
    // The next server dialog gets these fields and "ОК".
    void answerDialog(const QString& name, const QString& host, bool auth = false) {
        // Captured by copy, because the hook runs at a later click, when the arguments of
        // answerDialog() are gone. Its return value tells the page whether the dialog was
        // accepted, and it stays in force until the next call replaces it.
        SettingsPage::setServerDialogHook([=](SmtpServerDialog& dialog) {
            dialog.show();
            Field(dialog, "edSMTPName")->setText(name);
            Field(dialog, "edSMTPHost")->setText(host);
            Field<QCheckBox>(dialog, "cbSMTPAuthentication")->setChecked(auth);
            if (auth) {
                Field(dialog, "edUserName")->setText("me");
                Field(dialog, "edPassword")->setText("pw");
            }
            return dialog.checkAndAccept();
        });
    }
    QListWidget* list() { return window->findChild<QListWidget*>("lbSMTPServer"); }
    QPushButton* push(const char* name) { return window->findChild<QPushButton*>(name); }
    // Reads the names from the settings and not from the list widget, so the tests see the order
    // that is really stored.
    QStringList names() {
        QStringList names;
        for (const ServerSettings& s : ctx().settings().servers) names << s.displayName;
        return names;
    }
};

TEST_F(SettingsPageTest, ServersAreAddedSortedModifiedAndDeleted) {
    start();
    window->showStep(MainWindow::kPageSettings);
    EXPECT_FALSE(push("btnSMTPModify")->isEnabled());
    EXPECT_FALSE(push("btnSMTPDelete")->isEnabled());
    // Added out of order and in mixed case: "Alpha" has to come before "bravo", and "bravo", the
    // last one added, lands in row 1 and is selected there.
    for (const char* name : {"mike", "Alpha", "zulu", "bravo"}) {
        answerDialog(name, QString("%1.example.com").arg(name));
        push("btnSMTPAppend")->click();
    }
    EXPECT_EQ(names(), QStringList({"Alpha", "bravo", "mike", "zulu"}));
    EXPECT_EQ(list()->currentRow(), 1);  // the one just added
    EXPECT_TRUE(push("btnSMTPDelete")->isEnabled());

    // Modify: a new name keeps its place; unticking authentication clears the login.
    ctx().settings().servers[0].login = "old";
    // The login and password are put straight into the settings, as the servers above were added
    // without any and there would be nothing to clear.
    ctx().settings().servers[0].password = "pw";
    list()->setCurrentRow(0);
    answerDialog("yankee", "y.example.com", false);
    push("btnSMTPModify")->click();
    // "yankee" would sort behind "mike". It stays in row 0 because sorting happens when a server
    // is added, not when one is modified.
    EXPECT_EQ(names(), QStringList({"yankee", "bravo", "mike", "zulu"}));
    EXPECT_EQ(list()->item(0)->text(), QString("yankee"));
    EXPECT_TRUE(ctx().settings().servers[0].login.isEmpty());
    EXPECT_TRUE(ctx().settings().servers[0].password.isEmpty());

    // Deleting asks first; "No" keeps the server.
    list()->setCurrentRow(3);
    boxes.setAnswer(kIdNo);
    push("btnSMTPDelete")->click();
    // The question is answered "No", so all four servers have to be there still.
    EXPECT_EQ(names().size(), 4);
    ASSERT_FALSE(boxes.shown.isEmpty());
    EXPECT_EQ(boxes.shown.last().text, QString("Удалить сервер zulu?"));
    boxes.setAnswer(kIdYes);
    // Deleting the last entry selects the new last one.
    push("btnSMTPDelete")->click();
    EXPECT_EQ(names(), QStringList({"yankee", "bravo", "mike"}));
    // Row 3 of four was deleted, so the selection moves up to row 2, the new end of the list.
    EXPECT_EQ(list()->currentRow(), 2);
    list()->setCurrentRow(0);
    push("btnSMTPDelete")->click();
    // When the first row is deleted, its successor moves up and is selected, which lets the next
    // two clicks delete the rest without choosing a row.
    EXPECT_EQ(list()->currentRow(), 0);
    push("btnSMTPDelete")->click();
    push("btnSMTPDelete")->click();
    EXPECT_TRUE(names().isEmpty());
    EXPECT_FALSE(push("btnSMTPModify")->isEnabled());
    EXPECT_FALSE(push("btnSMTPDelete")->isEnabled());
}

TEST_F(SettingsPageTest, SwitchesAndFieldsReachTheSettings) {
    start();
    auto* unsubscribe = window->findChild<QCheckBox*>("cbAdditionalHeadersUnsubscribe");
    unsubscribe->click();
    // The switch starts out on, so a single click turns it off, and the address field that goes
    // with it is disabled.
    EXPECT_FALSE(ctx().settings().headers.unsubscribe);
    EXPECT_FALSE(window->findChild<QLineEdit*>("edAdditionalHeadersUnsubscribeEmail")->isEnabled());
    window->findChild<QCheckBox*>("cbSMTPDirectServer")->click();
    EXPECT_TRUE(ctx().settings().directDelivery);
    window->findChild<QLineEdit*>("edUserInformationEmail")->setText("me@example.com");
    // Setting the text is enough: the value is in the settings without leaving the field or the
    // page.
    EXPECT_EQ(ctx().settings().user.email, QString("me@example.com"));
}

// The pace tab: the default fields and the domain table go into the
// settings at once; names are cleaned, a repeated name and an empty line
// count for nothing, and a deleted line is gone.
TEST_F(SettingsPageTest, DomainPaceFieldsAndTableReachTheSettings) {
    start();
    window->showStep(MainWindow::kPageSettings);
    // A reference into the live settings, so the comparisons below see each edit without asking
    // for the state again.
    PaceState& pace = ctx().settings().pace;
    window->findChild<QSpinBox*>("edPaceConnections")->setValue(2);
    window->findChild<QSpinBox*>("edPacePerMinute")->setValue(60);
    EXPECT_EQ(pace.defaults, (DomainPaceSettings{QString(), 2, 60}));
    auto* table = window->findChild<QTableWidget*>("grdDomainPace");
    ASSERT_NE(table, nullptr);
    for (const char* name : {" GMail.com ", "", "gmail.com"}) {
        push("btnDomainPaceAppend")->click();
        // The new line is always the last row, so this names the line just added.
        table->item(table->rowCount() - 1, 0)->setText(name);
    }
    // Column 2 holds the messages per minute. The edit goes to the first gmail.com line only,
    // which later shows which of the two lines counts.
    table->item(0, 2)->setData(Qt::EditRole, 20);
    EXPECT_EQ(table->rowCount(), 3);
    // Three rows in the table give one entry: " GMail.com " is trimmed and put in lower case, the
    // empty line is left out, and the later "gmail.com" loses to the first line with its 20.
    EXPECT_EQ(pace.domains, (std::vector<DomainPaceSettings>{{"gmail.com", 1, 20}}));
    table->setCurrentCell(0, 0);
    push("btnDomainPaceDelete")->click();
    EXPECT_EQ(table->rowCount(), 2);
    // With the first line gone, the repeated name that was ignored until now takes effect, with
    // the values of a new line: 1 connection and 0 per minute.
    EXPECT_EQ(pace.domains, (std::vector<DomainPaceSettings>{{"gmail.com", 1, 0}}));
    // Every control of the tab is named for a screen reader.
    for (QWidget* w : {static_cast<QWidget*>(table), static_cast<QWidget*>(window->findChild<QSpinBox*>("edPaceConnections")),
                       static_cast<QWidget*>(window->findChild<QSpinBox*>("edPacePerMinute"))}) {
        bool labelled = !w->accessibleName().isEmpty();
        for (QLabel* label : settings->findChildren<QLabel*>())
            if (label->buddy() == w) labelled = true;
        EXPECT_TRUE(labelled) << w->objectName().toStdString();
    }
}

// The send window's tab: what the settings hold is shown, every edit goes
// back into them, the zone controls wait for their switch, and a fallback
// that names no zone is said at once.
TEST_F(SettingsPageTest, SendWindowControlsShowAndStoreTheSettings) {
    start();
    SendWindowSettings& w = ctx().settings().sendWindow;
    // Starts with the working days on and the contact zone off. The window runs from 22:00 to
    // 06:00, so its end is smaller than its start, and both times have to be shown as they are and
    // not swapped.
    w = {true, 22 * 60, 6 * 60, true, false, QStringLiteral("D"), QString()};
    auto* editor = window->findChild<SendWindowEditor*>("tsSendWindow");
    ASSERT_NE(editor, nullptr);
    // The settings were changed behind the editor's back after the window was started, so the
    // controls have to be filled again.
    editor->load();
    window->showStep(MainWindow::kPageSettings);
    window->findChild<QTabWidget*>("pcSettings")->setCurrentWidget(editor);
    auto* from = window->findChild<QTimeEdit*>("edSendWindowFrom");
    auto* to = window->findChild<QTimeEdit*>("edSendWindowTo");
    auto* column = window->findChild<QComboBox*>("cbSendWindowZoneColumn");
    auto* fallback = window->findChild<QLineEdit*>("edSendWindowFallbackZone");
    auto* zone = window->findChild<QCheckBox*>("cbSendWindowContactZone");
    // Stops the test if one of the controls is missing, before the pointers are used.
    ASSERT_TRUE(from && to && column && fallback && zone);
    EXPECT_TRUE(window->findChild<QCheckBox*>("cbSendWindow")->isChecked());
    EXPECT_EQ(from->time(), QTime(22, 0));
    EXPECT_EQ(to->time(), QTime(6, 0));
    EXPECT_TRUE(window->findChild<QCheckBox*>("cbSendWindowWorkingDays")->isChecked());
    // The column is compared by its item data, the letter that the settings store, and not by the
    // text shown.
    EXPECT_EQ(column->currentData().toString(), QStringLiteral("D"));
    EXPECT_FALSE(column->isEnabled());
    EXPECT_FALSE(fallback->isEnabled());

    from->setTime(QTime(8, 30));
    to->setTime(QTime(17, 0));
    window->findChild<QCheckBox*>("cbSendWindowWorkingDays")->setChecked(false);
    zone->setChecked(true);
    // The zone controls were disabled above, so this shows that they follow the switch at once,
    // without another load().
    EXPECT_TRUE(column->isEnabled());
    column->setCurrentIndex(column->findData(QStringLiteral("E")));
    fallback->setText(QStringLiteral(" Nowhere/Else "));
    EXPECT_FALSE(window->findChild<QLabel*>("lblSendWindowFallbackCheck")->text().isEmpty());
    fallback->setText(QStringLiteral(" Europe/Moscow "));
    EXPECT_TRUE(window->findChild<QLabel*>("lblSendWindowFallbackCheck")->text().isEmpty());
    // The times are kept as minutes since midnight: 8:30 is 510 and 17:00 is 1020. The fallback
    // zone is stored without the blanks around it.
    EXPECT_EQ(w, (SendWindowSettings{true, 8 * 60 + 30, 17 * 60, false, true, QStringLiteral("E"),
                                     QStringLiteral("Europe/Moscow")}));
    window->findChild<QCheckBox*>("cbSendWindow")->setChecked(false);
    EXPECT_FALSE(w.enabled);
    // The main switch turns off the fields below it, while their values stay in the controls.
    EXPECT_FALSE(from->isEnabled());
    // Every control of the tab is named for a screen reader.
    for (QWidget* c : editor->findChildren<QWidget*>()) {
        // Passes over labels, nameless containers and the inner parts that Qt builds into its own
        // controls and names with "qt_"; none of them needs a label of its own.
        if (qobject_cast<QLabel*>(c) || c->objectName().isEmpty() || c->objectName().startsWith(QLatin1String("qt_")))
            continue;
        // A checkbox carries its own caption, so it needs neither a buddy label nor an accessible
        // name.
        bool labelled = !c->accessibleName().isEmpty() || qobject_cast<QCheckBox*>(c);
        for (QLabel* label : editor->findChildren<QLabel*>())
            if (label->buddy() == c) labelled = true;
        EXPECT_TRUE(labelled) << c->objectName().toStdString();
    }
}

// The key file is checked when it is chosen: a file that holds no key is
// refused with its reason and leaves the field as it was; a real key is taken.
TEST_F(SettingsPageTest, DkimKeyFileIsCheckedWhenChosen) {
    start();
    QTemporaryDir dir;
    const QString bad = dir.filePath("bad.pem");
    QFile file(bad);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a key\n");
    // Closed before the click, so that the text is on disk when the page reads the file.
    file.close();
    QString answer = bad;
    // Stands in for the file dialog. "answer" is captured by reference, so assigning to it further
    // down changes what the next click chooses. The previous hook is kept and put back at the end.
    const FileDialogHook previous = setFileDialogHook([&](bool, const QString&, const QString&) { return answer; });
    auto* keyFile = window->findChild<QLineEdit*>("edDkimKeyFile");
    window->findChild<QPushButton*>("btnDkimKeyFile")->click();
    // The flags checked next tell the two kinds of box apart: an error for a file that is refused,
    // a warning for one that is taken all the same.
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].flags, kMbOk + kMbIconError);
    EXPECT_TRUE(keyFile->text().isEmpty());

    answer = QString::fromStdString(testsupport::DkimTestKey::instance().privateKeyFile);
    window->findChild<QPushButton*>("btnDkimKeyFile")->click();
    EXPECT_EQ(boxes.shown.size(), 1) << "a real key is taken without a word";
    EXPECT_EQ(ctx().settings().user.dkimKeyFile, answer);

    // A key that others may read is taken, with a warning that names its file.
    const QString readable = dir.filePath("readable.pem");
    // Works on a copy, so that the permissions of the key shared by the tests stay as they are.
    ASSERT_TRUE(QFile::copy(answer, readable));
    QFile::setPermissions(readable, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    answer = readable;
    window->findChild<QPushButton*>("btnDkimKeyFile")->click();
    ASSERT_EQ(boxes.shown.size(), 2);
    EXPECT_EQ(boxes.shown[1].flags, kMbOk + kMbIconWarning);
    EXPECT_TRUE(boxes.shown[1].text.contains(readable)) << boxes.shown[1].text.toStdString();
    EXPECT_EQ(ctx().settings().user.dkimKeyFile, readable);
    window->findChild<QLineEdit*>("edAdditionalHeadersUnsubscribeUrl")->setText("https://example.org/u?e=((A))");
    EXPECT_EQ(ctx().settings().headers.unsubscribeUrl, QString("https://example.org/u?e=((A))"));
    setFileDialogHook(previous);
}

// One sending of the test message: whether a server is selected, what the server replies to the
// recipient, and the text that the status panel must end with.
struct TestMailCase {
    const char* what;
    bool select;
    std::string rule;  // RCPT reply
    QString panel;
};

// Joins the page's helpers to the case parameters; the plain TEST_F tests of the page go on using
// the base class alone.
class TestMessageTest : public SettingsPageTest, public ::testing::WithParamInterface<TestMailCase> {};

TEST_P(TestMessageTest, TheTestMessageGoesThroughTheSelectedServer) {
    const TestMailCase& c = GetParam();
    FakeSmtpSink sink([&](const std::string&) { return c.rule; });
    // Set before anything is sent, because the text of the message is examined at the end.
    sink.keepMessages(true);
    start();
    configureMessage();
    ctx().settings().servers = {server("sink", sink.port(), 3)};
    window->showStep(MainWindow::kPageSettings);
    settings->firstShow();
    // The server is still in the list, but none is selected: the page must not fall back on the
    // only one there is.
    if (!c.select) list()->setCurrentRow(-1);
    window->findChild<QLineEdit*>("edTestEmailAddress")->setText("Иван Петров <ivan@example.com>");
    window->findChild<QLineEdit*>("edTestEmailSubject")->setText("Проверка");
    window->findChild<QPlainTextEdit*>("memTestEmailText")->setPlainText("first line\nsecond line");
    bool finished = false;
    QObject::connect(settings, &SettingsPage::testMessageFinished, [&] { finished = true; });
    push("btnSendTestEmail")->click();
    // Waits for the signal and not for a panel text, so success and failure end the wait alike and
    // a wrong text shows up in the comparison below.
    ASSERT_TRUE(waitFor([&] { return finished; }));
    EXPECT_EQ(panelText(), c.panel);
    // The button and the navigation have to be usable again after every outcome, a failed one
    // included.
    EXPECT_TRUE(push("btnSendTestEmail")->isEnabled());
    EXPECT_TRUE(window->navigationEnabled());
    if (!c.select) {
        // The missing server is noticed before anything goes out: no connection was even opened.
        EXPECT_EQ(sink.connections(), 0);
        return;
    }
    // True when the reply does not start with "250". A refused recipient leaves no message to look
    // at, so such a case ends here.
    if (c.rule.rfind("250", 0) != 0) return;
    // The server is given the bare address; the display name belongs in the To header only.
    ASSERT_EQ(sink.recipients(), std::vector<std::string>({"ivan@example.com"}));
    const std::string text = sink.messageData().at(0);
    // Only the Cyrillic name is encoded as a header word. The address behind it stays readable,
    // since an encoded address could not be used by a mail program.
    EXPECT_NE(text.find("To: " + (encodeHeaderWord("Иван Петров") + " <ivan@example.com>").toStdString()),
              std::string::npos);
    EXPECT_NE(text.find("Subject: " + encodeHeaderWord("Проверка").toStdString()), std::string::npos);
    // The text box separates lines with "\n", while SMTP needs "\r\n", so the break must have been
    // converted on the way.
    EXPECT_NE(text.find("first line\r\nsecond line"), std::string::npos);
    EXPECT_NE(text.find("Precedence: bulk"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TestMessageTest,
    ::testing::Values(TestMailCase{"sent", true, "250 OK", "Сообщение отправлено успешно."},
                      TestMailCase{"refused twice", true, "550 5.1.1 no such user",
                                   "Сообщение не отправлено. Ошибка: Пользователь не существует"},
                      TestMailCase{"no server selected", false, "250 OK", "Ошибка: Почтовый сервер не задан."}),
    [](const auto& info) { return std::to_string(info.index); });

TEST_F(SettingsPageTest, SendMessageCommandPreparesTheTestBoxForAContact) {
    start();
    configureMessage();
    addContacts(5);
    // The ID is given by the database, so it is looked up by address and not assumed to be 3.
    const qint64 id = db().scalar("SELECT ID FROM Customers WHERE Email = 'user3@example.com'").toLongLong();
    settings->prepareTestMessageFor(id);
    EXPECT_EQ(window->currentStep(), MainWindow::kPageSettings);
    // Recipient, subject and text are all filled in with this contact's own values, so the fields
    // show the finished message and not its placeholders.
    EXPECT_EQ(window->findChild<QLineEdit*>("edTestEmailAddress")->text(), QString("Name 3 <user3@example.com>"));
    EXPECT_EQ(window->findChild<QLineEdit*>("edTestEmailSubject")->text(), QString("Offer for Name 3"));
    EXPECT_EQ(window->findChild<QPlainTextEdit*>("memTestEmailText")->toPlainText(),
              QString("Dear Name 3, your code is code3."));
    // Filling the box from code has to reach the settings just as typing does.
    EXPECT_EQ(ctx().settings().testMail.emailAddress, QString("Name 3 <user3@example.com>"));
}

TEST_F(SettingsPageTest, EveryControlHasANameForScreenReaders) {
    start();
    for (QWidget* w : settings->findChildren<QWidget*>()) {
        // Only the controls that show no caption of their own are checked; buttons and checkboxes
        // carry their text.
        if (!qobject_cast<QLineEdit*>(w) && !qobject_cast<QPlainTextEdit*>(w) && !qobject_cast<QListWidget*>(w)) continue;
        // Qt builds line edits of its own into spin boxes and similar controls and names them with
        // "qt_"; the label belongs to the outer control.
        if (w->objectName().startsWith("qt_")) continue;
        bool labelled = !w->accessibleName().isEmpty();
        for (QLabel* label : settings->findChildren<QLabel*>())
            if (label->buddy() == w) labelled = true;
        EXPECT_TRUE(labelled) << w->objectName().toStdString();
    }
}

}  // namespace
}  // namespace tarnwick::mailing_ui
