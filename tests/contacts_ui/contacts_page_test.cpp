// The Contacts step in the real window, driven by objectName as an operator
// would: import, editing, columns, filters, deleting, export, groups and the
// database password. Every test has its own data folder.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QFont>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWheelEvent>

#include <xlsxwriter.h>

#include <functional>
#include <memory>

#include "app/main_window.h"
#include "base/locale_setup.h"
#include "base/translation.h"
#include "contacts/bounce_marks.h"
#include "contacts/column_list.h"
#include "contacts/contact_views.h"
#include "contacts/database.h"
#include "contacts/encryption.h"
#include "ui/contacts/contacts_page.h"
#include "ui/filters/filter_menu.h"
#include "settings/credential_store.h"
#include "settings/database_password.h"
#include "support/window_environment.h"
#include "settings/settings_column_widths.h"
#include "settings/settings_file.h"
#include "support/qt_app.h"
#include "support/ui_test_support.h"
#include "support/window_test.h"
#include "ui/common/desktop.h"
#include "ui/common/file_dialogs.h"

namespace tarnwick {
namespace {

using testing_ui::AutoAnswerBoxes;

// Limit in milliseconds, 30 seconds, for the unzip child process of the export test;
// waitForFinished() gives false past it and the test stops there.
constexpr int kDeadlineMs = 30000;

using testing_ui::WhenShown;
using testing_ui::waitFor;

// Looks the child up by objectName and type together, at any depth below `parent`. A miss is
// recorded as a test failure but null is still returned, so a caller that chains a call onto the
// result needs the name to exist with that type.
template <typename T = QWidget>
T* Child(QWidget* parent, const char* name) {
    T* found = parent->findChild<T*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Delivers the key press to `target` at once, before the call returns, without queueing it. The
// event carries no text and no release follows, so this suits keys such as Enter, Esc and Insert,
// not typing.
void press(QWidget* target, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

// Encodes ASCII and the 64 letters from А to я, which lie in the same order in Unicode and in
// Windows-1251. Б is U+0411, one past А, so it becomes 0xC0 + 1 = 0xC1; я is 63 past А and becomes
// 0xFF. A letter outside that run, such as Ё, fails the test instead of writing a wrong byte.
QByteArray cp1251(const char16_t* text) {
    QByteArray bytes;
    for (const char16_t* c = text; *c != 0; ++c) {
        const char16_t ch = *c;
        if (ch < 0x80) bytes.append(static_cast<char>(ch));
        else if (ch >= u'А' && ch <= u'я') bytes.append(static_cast<char>(0xC0 + (ch - u'А')));
        else ADD_FAILURE() << "no byte for " << int(ch);
    }
    return bytes;
}

// The base class supplies what the tests share: the window, the environment it is made from, the
// recorded message boxes, the path for the next file choice and the list of opened URLs. The
// helpers here reach the page through the window by objectName, so they work only after start()
// has succeeded.
class ContactsPageTest : public testing_ui::WindowTest {
protected:

    // Makes the window from the fixture's environment and shows it. A start-up that is refused
    // gives false before anything is shown; the password prompt is needed only for a test that
    // opens an encrypted database.
    bool start(DatabasePasswordUi passwordUi = {}) {
        MainWindow::Environment env = environment_.make(std::move(passwordUi));
        window = std::make_unique<MainWindow>(env);
        if (!window->startUp()) return false;
        window->show();
        return waitFor([this] { return window->isVisible(); });
    }
    // The old window is destroyed before the new one is made from the same environment, so the
    // second start has to read back what the first one stored. A failed start leaves only this
    // helper; the calling test goes on.
    void restart(DatabasePasswordUi passwordUi = {}) {
        window->close();
        window.reset();
        ASSERT_TRUE(start(std::move(passwordUi)));
    }

    ContactsPage* page() { return find<ContactsPage>("tabCustomers"); }
    QTableView* grid() { return find<QTableView>("dbgCustomers"); }
    // Asked of the grid on each call and not kept, because restart() replaces the window along
    // with its grid and model.
    QAbstractItemModel* model() { return grid()->model(); }
    // The open cell editor (a closed one lingers until the event loop deletes it).
    QLineEdit* cellEditor() {
        // Item views parent their cell editors to the viewport, so that is where the search
        // starts.
        for (auto* editor : grid()->viewport()->findChildren<QLineEdit*>())
            if (editor->isVisible()) return editor;
        return nullptr;
    }
    // Gives the text the grid shows, which can differ from what is stored; the tests that care
    // about the stored value query the database as well.
    QString cell(int row, int column) { return model()->index(row, column).data().toString(); }
    // Status panel 0 holds the contact count and panel 1 the description of the filter.
    QString countText() { return window->statusPanelText(0); }
    QString filterText() { return window->statusPanelText(1); }
    // click() runs the button's handler before it returns. When the handler opens a modal dialog,
    // the call comes back after that dialog has closed, so whatever answers the dialog must be set
    // up beforehand.
    void click(const char* name) { find<QAbstractButton>(name)->click(); }
    QAction* action(QWidget* menu, const QString& name) {
        auto* found = menu->findChild<QAction*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    // Finds a filter menu entry by its exact visible text. The menu is never popped up here, so it
    // is rebuilt by hand first; that is how a filter saved a moment ago can be found under its
    // name. Hidden entries do not count as found.
    QAction* filterItem(const QString& text) {
        auto* menu = find<FilterMenu>("pmFilter");
        menu->rebuild();
        for (QAction* a : menu->actions())
            if (a->text() == text && a->isVisible()) return a;
        ADD_FAILURE() << "no filter item " << text.toStdString();
        return nullptr;
    }

    // Imports through the button and the dialog; `inDialog` may change the choices.
    void importFile(const QString& path, const std::function<void(QWidget*)>& inDialog = {}) {
        // Set before the click, since the import takes its path from here while the click is still
        // being handled.
        nextFile = path;
        // Registered before the click, because the dialog holds up click() until it is closed. The
        // caller's own checks run first and OK is pressed after them, so they see the dialog still
        // open with its choices changeable.
        WhenShown dialog("frmImport", [&](QWidget* w) {
            if (inDialog) inDialog(w);
            Child<QPushButton>(w, "btnOk")->click();
        });
        click("tbnImport");
        // Without this check an import that never showed its dialog would go unnoticed by callers
        // that look only at the contacts.
        ASSERT_TRUE(dialog.ran);
    }
    // Three contacts: ann@a.ru Анна, bob@b.ru Борис, cid@c.ru Вадим, with a town.
    void importThree() {
        // The header line is plain ASCII and the rows are Windows-1251 bytes, so each test that
        // starts from these contacts also passes through the decoding. In the grid they become
        // rows 0 to 2 in file order, with the address in column A, the name in B and the town in
        // C.
        importFile(writeFile("three.csv", QByteArray("Name;E-mail;City\r\n") +
                                              cp1251(u"Анна;ann@a.ru;Тверь\r\nБорис;bob@b.ru;Омск\r\n"
                                                     u"Вадим;cid@c.ru;Тверь\r\n")));
        ASSERT_EQ(countText(), QString("Контактов: 3"));
    }
};

// The file holds name, address and town in that order, while the grid puts the address first.
// Иван, the first field of the first line, is therefore expected in cell (0, 1) and his address in
// cell (0, 0).
TEST_F(ContactsPageTest, ImportsAWindows1251FileThroughTheDialog) {
    ASSERT_TRUE(start());
    EXPECT_EQ(countText(), QString("Контактов: 0"));
    const QString path = writeFile("people.csv", QByteArray("Name;E-mail;City\r\n") +
                                                     cp1251(u"Иван;ivan@example.com;Москва\r\nПетр;petr@example.com;Тверь\r\n"));
    importFile(path, [](QWidget* dialog) {
        // The guesses: header line, e-mail in B, name in A; two lines in the preview.
        EXPECT_TRUE(Child<QCheckBox>(dialog, "cbHeader")->isChecked());
        // The list counts from 0, so index 1 is column B.
        EXPECT_EQ(Child<QComboBox>(dialog, "cmbEmailColumn")->currentIndex(), 1);
        EXPECT_EQ(Child<QComboBox>(dialog, "cmbNameColumn")->currentText(), QString("A - Name"));
        // The group is still empty here, as the count of 0 above shows, and appending is not
        // offered.
        EXPECT_FALSE(Child<QCheckBox>(dialog, "cbAppend")->isEnabled());
        auto* preview = Child<QTreeWidget>(dialog, "lvPreview");
        EXPECT_EQ(preview->topLevelItemCount(), 2);
        EXPECT_EQ(preview->headerItem()->text(2), QString("C - City"));
        // Turning the header off shows the first line as a row, and back.
        Child<QCheckBox>(dialog, "cbHeader")->setChecked(false);
        // Two contacts and the header line, now treated as data, make three rows.
        EXPECT_EQ(preview->topLevelItemCount(), 3);
        Child<QCheckBox>(dialog, "cbHeader")->setChecked(true);
        // Switching the header off and on again must not lose the guess for the address column.
        EXPECT_EQ(Child<QComboBox>(dialog, "cmbEmailColumn")->currentIndex(), 1);
    });
    EXPECT_EQ(countText(), QString("Контактов: 2"));
    EXPECT_EQ(model()->headerData(0, Qt::Horizontal).toString(), QString("A - E-mail"));
    EXPECT_EQ(model()->headerData(2, Qt::Horizontal).toString(), QString("C - City"));
    EXPECT_EQ(cell(0, 0), QString("ivan@example.com"));
    EXPECT_EQ(cell(0, 1), QString::fromUtf16(u"Иван"));
    EXPECT_EQ(cell(1, 2), QString::fromUtf16(u"Тверь"));
    // An import that marks no contact ends without a message box; the next test covers the one
    // that does.
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(ContactsPageTest, AnImportSaysHowManyOfItsContactsTheSuppressionListMarked) {
    ASSERT_TRUE(start());
    SqliteDb& db = window->context().database().db();
    suppressAddress(db, {"bob@b.ru", BounceMark::Unsubscribed, "2026-12-01", {}, "bye"});
    suppressAddress(db, {"cid@c.ru", BounceMark::Bounced, "2026-12-01", "5.1.1", "no such user"});
    importThree();
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown.front().text,
              QString("Импортировано контактов: 3. Из них в списке исключений (возврат, жалоба или отписка): 2; "
                      "они отмечены и не получат рассылку."));
    EXPECT_EQ(markedCount(db, "Customers"), 2);
    // Reads the raw number in the column, so a change in how an unsubscribed address is stored
    // fails here even if the counting still works.
    EXPECT_EQ(db.scalar("SELECT BounceMark FROM Customers WHERE Email = 'bob@b.ru'").toInt(), 3);
}

// Starts a large import over three existing contacts, cancels it while rows are being written, and
// expects the group's count, columns and rows to be the old ones.
TEST_F(ContactsPageTest, CancelledImportLeavesTheGroupAsItWas) {
    ASSERT_TRUE(start());
    importThree();
    QByteArray big = "E-mail;Name\r\n";
    // The 400000 rows make the import long enough to be caught between its first and its last row;
    // a small file could be finished before Cancel is pressed.
    for (int i = 0; i < 400000; ++i) big += "person" + QByteArray::number(i) + "@example.com;Person " + QByteArray::number(i) + "\r\n";
    const QString path = writeFile("big.csv", big);
    nextFile = path;
    // This and the progress handler below are both in place before the single click, which leads
    // from the import dialog straight on to the progress window.
    WhenShown dialog("frmImport", [](QWidget* w) { Child<QPushButton>(w, "btnOk")->click(); });
    bool cancelledHalfWay = false;
    WhenShown progress("frmProgress", [&](QWidget* w) {
        auto* bar = Child<QProgressBar>(w, "pbProgress");
        // Cancel once the rows are being written, before the end.
        ASSERT_TRUE(waitFor([bar] { return bar->maximum() > 0 && bar->value() > 0; }));
        // Taken before Cancel is pressed, while the bar still shows how far the writing had come.
        cancelledHalfWay = bar->value() < bar->maximum();
        Child<QPushButton>(w, "btnCancel")->click();
    });
    click("tbnImport");
    ASSERT_TRUE(dialog.ran);
    ASSERT_TRUE(progress.ran);
    // Guards the test itself: a cancel that came after the last row would prove nothing about
    // undoing a partial import.
    EXPECT_TRUE(cancelledHalfWay);
    EXPECT_EQ(countText(), QString("Контактов: 3"));
    // The cancelled file has two columns only, so City still standing in C shows that its column
    // list was not kept either.
    EXPECT_EQ(model()->headerData(2, Qt::Horizontal).toString(), QString("C - City"));
    EXPECT_EQ(cell(2, 0), QString("cid@c.ru"));
}

// A workbook of two sheets asks which one to import, with names and the
// rows holding anything; a cancel there imports nothing, the second sheet
// chosen comes into the import dialog and into the group.
TEST_F(ContactsPageTest, AWorkbookOfTwoSheetsAsksWhichOneAndImportsIt) {
    ASSERT_TRUE(start());
    // The empty file serves to get a path in the test's data folder; libxlsxwriter writes the
    // workbook to that path when it is closed.
    const QString path = writeFile("two.xlsx", {});
    lxw_workbook* book = workbook_new(path.toUtf8().constData());
    lxw_worksheet* first = workbook_add_worksheet(book, "Клиенты");
    // One row goes into the first sheet and three into the second, so the row counts shown in the
    // sheet list, 1 and 3, tell the two apart.
    worksheet_write_string(first, 0, 0, "ivan@example.com", nullptr);
    worksheet_write_string(first, 0, 1, "Иван", nullptr);
    lxw_worksheet* second = workbook_add_worksheet(book, "Партнёры");
    const char* rows[][2] = {{"E-mail", "Имя"}, {"anna@example.com", "Анна"}, {"oleg@example.com", "Олег"}};
    for (lxw_row_t r = 0; r < 3; ++r)
        for (lxw_col_t c = 0; c < 2; ++c) worksheet_write_string(second, r, c, rows[r][c], nullptr);
    // Nothing is in the file until this call, which also frees the workbook and its sheets; the
    // pointers above must not be used after it.
    ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);

    // The cancelled pass comes first, while the group is still empty. Each pass makes its own
    // handlers, which live until the end of the loop body.
    for (const bool choose : {false, true}) {
        SCOPED_TRACE(choose ? "second sheet" : "cancelled");
        nextFile = path;
        WhenShown sheets("frmSheet", [&](QWidget* w) {
            auto* list = Child<QTreeWidget>(w, "lvSheets");
            ASSERT_EQ(list->topLevelItemCount(), 2);
            EXPECT_EQ(list->topLevelItem(0)->text(0), QString::fromUtf16(u"Клиенты"));
            EXPECT_EQ(list->topLevelItem(0)->text(1), QString("1"));
            EXPECT_EQ(list->topLevelItem(1)->text(0), QString::fromUtf16(u"Партнёры"));
            // The count includes the header line: one header and two contacts.
            EXPECT_EQ(list->topLevelItem(1)->text(1), QString("3"));
            // The first sheet is selected as the dialog opens, so the pass that wants the second
            // one has to select it itself.
            EXPECT_EQ(list->currentItem(), list->topLevelItem(0));
            if (!choose) {
                Child<QPushButton>(w, "btnCancel")->click();
                return;
            }
            list->setCurrentItem(list->topLevelItem(1));
            Child<QPushButton>(w, "btnOk")->click();
        });
        WhenShown dialog("frmImport", [&](QWidget* w) {
            // The second sheet's guesses: its header line, e-mail in A, name in B.
            EXPECT_TRUE(Child<QCheckBox>(w, "cbHeader")->isChecked());
            EXPECT_EQ(Child<QComboBox>(w, "cmbEmailColumn")->currentText(), QString("A - E-mail"));
            EXPECT_EQ(Child<QComboBox>(w, "cmbNameColumn")->currentText(), QString::fromUtf16(u"B - Имя"));
            // The preview leaves out the header line, so the sheet's three rows show as two.
            EXPECT_EQ(Child<QTreeWidget>(w, "lvPreview")->topLevelItemCount(), 2);
            // The choice of one contact per address is offered for address books, not for a
            // workbook.
            EXPECT_FALSE(Child<QCheckBox>(w, "cbEveryAddress")->isVisible());
            Child<QPushButton>(w, "btnOk")->click();
        });
        click("tbnImport");
        ASSERT_TRUE(sheets.ran);
        // Ties the two dialogs together: cancelling the sheet choice must not lead on to the
        // import dialog, and choosing a sheet must.
        EXPECT_EQ(dialog.ran, choose);
    }
    EXPECT_EQ(countText(), QString("Контактов: 2"));
    EXPECT_EQ(cell(0, 0), QString("anna@example.com"));
    EXPECT_EQ(cell(1, 1), QString::fromUtf16(u"Олег"));
    EXPECT_TRUE(boxes.shown.isEmpty());
}

// An address book's card with two addresses: one contact per address as
// the dialog first offers, or only the preferred one when the operator
// unticks "one contact per address".
TEST_F(ContactsPageTest, AnAddressBookCardGivesOneContactPerAddressOrOnlyThePreferredOne) {
    ASSERT_TRUE(start());
    // Иван's card has two addresses, of which the home one is marked as preferred, and Анна's has
    // one. One contact per address gives 2 + 1 = 3, the preferred ones alone 1 + 1 = 2.
    const QString path = writeFile("people.vcf",
                                   "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Иван Петров\r\nN:Петров;Иван;;;\r\n"
                                   "EMAIL;TYPE=work:ivan@work.example\r\nEMAIL;TYPE=home,pref:ivan@home.example\r\n"
                                   "END:VCARD\r\n"
                                   "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Анна\r\nEMAIL:anna@example.com\r\nEND:VCARD\r\n");
    // The expected addresses are in grid order and their number also serves as the expected
    // preview and contact count.
    struct Case {
        bool every;
        QStringList emails;
    };
    // The second pass imports into the group the first one filled. A count of 2 afterwards, not 5,
    // shows that the import replaced the contacts and did not add to them.
    for (const Case& c : {Case{true, {"ivan@work.example", "ivan@home.example", "anna@example.com"}},
                          Case{false, {"ivan@home.example", "anna@example.com"}}}) {
        SCOPED_TRACE(c.every ? "every address" : "preferred only");
        importFile(path, [&](QWidget* w) {
            auto* every = Child<QCheckBox>(w, "cbEveryAddress");
            EXPECT_TRUE(every->isVisible());
            EXPECT_TRUE(every->isChecked());
            auto* preview = Child<QTreeWidget>(w, "lvPreview");
            EXPECT_EQ(preview->topLevelItemCount(), 3);
            every->setChecked(c.every);
            // The preview has to follow the check box while the dialog is open, before OK.
            EXPECT_EQ(preview->topLevelItemCount(), c.emails.size());
        });
        EXPECT_EQ(countText(), QString("Контактов: %1").arg(c.emails.size()));
        QStringList emails;
        for (int r = 0; r < model()->rowCount(); ++r) emails << cell(r, 0);
        EXPECT_EQ(emails, c.emails);
        // Row 0 is Иван's in both passes. The name is the card's FN text; N has the surname first.
        EXPECT_EQ(cell(0, 1), QString::fromUtf16(u"Иван Петров"));
    }
    EXPECT_TRUE(boxes.shown.isEmpty());
}

// One long session in the grid, in which the parts build on each other: an edit stored with Enter,
// an edit stored by changing rows, a new row refused for its address and dropped with Esc, and
// last the wheel.
TEST_F(ContactsPageTest, EditingACellAndADuplicateAddress) {
    ASSERT_TRUE(start());
    importThree();
    // Edit: type into B of the second row, Enter stores it.
    const QModelIndex name = model()->index(1, 1);
    grid()->setCurrentIndex(name);
    grid()->edit(name);
    auto* editor = cellEditor();
    ASSERT_NE(editor, nullptr);
    editor->setText("Boris");
    press(editor, Qt::Key_Return);  // the editor hands its text over from the event loop
    ASSERT_TRUE(waitFor([this] { return cell(1, 1) == QString("Boris"); }));
    // Checks the database as well as the grid, since a cell could show the new text without its
    // being stored. Column B is kept in Field0.
    EXPECT_EQ(window->context().database().db().scalar("SELECT Field0 FROM Customers WHERE Email = 'bob@b.ru'").toString(),
              QString("Boris"));

    // Moving to another row with the editor open stores the row first.
    const QModelIndex first = model()->index(0, 1);
    grid()->setCurrentIndex(first);
    grid()->edit(first);
    editor = cellEditor();
    ASSERT_NE(editor, nullptr);
    editor->setText("Ann");
    // Changing the row while the editor is open is what should store the text. The query right
    // below does not wait for the event loop, so the storing has to happen within this call.
    grid()->setCurrentIndex(model()->index(2, 1));
    EXPECT_EQ(window->context().database().db().scalar("SELECT Field0 FROM Customers WHERE Email = 'ann@a.ru'").toString(),
              QString("Ann"));
    ASSERT_TRUE(waitFor([this] { return cellEditor() == nullptr; }));
    EXPECT_EQ(grid()->currentIndex().row(), 2);
    // The grid's current row and the position of the view behind it must move together, or later
    // commands would act on another contact than the one highlighted.
    EXPECT_EQ(window->context().views().grid().position(), 2);
    EXPECT_EQ(cell(0, 1), QString("Ann"));

    // A new row with an address that is there already: the box, and the row stays.
    press(grid(), Qt::Key_Insert);
    // The new row counts at once, although it has not been stored yet.
    EXPECT_EQ(countText(), QString("Контактов: 4"));
    // Three contacts fill rows 0 to 2, so the new one is row 3.
    const QModelIndex email = model()->index(3, 0);
    grid()->setCurrentIndex(email);
    grid()->edit(email);
    editor = cellEditor();
    ASSERT_NE(editor, nullptr);
    editor->setText("ann@a.ru");
    press(editor, Qt::Key_Return);
    ASSERT_TRUE(waitFor([this] { return !boxes.shown.isEmpty(); }));
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, QString("Повторный адрес E-mail"));
    EXPECT_EQ(boxes.shown[0].caption, QString("Ошибка"));
    // After the refusal the row is still being inserted, with the typed address open to
    // correction.
    EXPECT_EQ(window->context().views().grid().state(), CursorState::Insert);
    EXPECT_EQ(countText(), QString("Контактов: 4"));
    // The step does not change while the row is refused.
    window->showStep(MainWindow::kPageMessage);
    // Leaving the page would have to store the row, which is impossible with this address, so the
    // step stays where it is.
    EXPECT_EQ(window->currentStep(), MainWindow::kPageContacts);
    // Esc drops the new row.
    press(grid(), Qt::Key_Escape);
    EXPECT_EQ(countText(), QString("Контактов: 3"));

    // The wheel moves one row per turn, towards the operator to the next one.
    grid()->setCurrentIndex(model()->index(0, 0));
    // Wheel deltas are in eighths of a degree and one notch of a common mouse is 120. The first
    // turn below is three notches, -360, and still moves a single row; negative means towards the
    // operator.
    auto wheel = [this](int delta) {
        QWheelEvent event(QPointF(5, 5), grid()->viewport()->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(grid()->viewport(), &event);
    };
    wheel(-360);
    EXPECT_EQ(grid()->currentIndex().row(), 1);
    // The page and the view must name the same contact after a move that went through neither
    // keyboard nor click.
    EXPECT_EQ(page()->currentContactId(), window->context().views().grid().idAt(1));
    wheel(120);
    EXPECT_EQ(grid()->currentIndex().row(), 0);
}

TEST_F(ContactsPageTest, HiddenColumnKeepsItsWidth) {
    ASSERT_TRUE(start());
    grid()->setColumnWidth(2, 120);
    // Ticks or unticks the third entry of the column dialog, which stands for grid column 2, and
    // accepts it.
    auto choose = [this](bool show) {
        WhenShown dialog("frmFieldSelection", [show](QWidget* w) {
            auto* list = Child<QListWidget>(w, "clbFields");
            list->item(2)->setCheckState(show ? Qt::Checked : Qt::Unchecked);
            Child<QPushButton>(w, "btnOk")->click();
        });
        click("tbnColumns");
        ASSERT_TRUE(dialog.ran);
    };
    choose(false);
    EXPECT_TRUE(grid()->isColumnHidden(2));
    SettingsColumnWidthStore widths(settingsFilePath());
    // The fallback value is 0, so a width that was never written cannot pass for the expected 120.
    EXPECT_EQ(widths.readWidth("Customers", "ColumnWidth2", 0), 120);
    EXPECT_FALSE(window->context().group().columns()[2].visible);

    grid()->setColumnWidth(3, 90);  // unrelated columns keep theirs
    choose(true);
    EXPECT_FALSE(grid()->isColumnHidden(2));
    // The width comes back as 120, not as a default and not as the 90 just given to the
    // neighbouring column.
    EXPECT_EQ(grid()->columnWidth(2), 120);
    EXPECT_EQ(window->context().group().columns()[2].width, 120);
    EXPECT_EQ(window->context().group().columns()[3].width, 90);

    // Dragging C's title to the front moves it in the column list, title and all.
    grid()->horizontalHeader()->moveSection(2, 0);
    // Moving section 2 to place 0 turns the order A, B, C into C, A, B. The titles keep their
    // letters, so the first column is now called C, and the model's own column 0 has changed with
    // it, not just the header's painting.
    EXPECT_EQ(window->context().group().columns()[0].title, QString("C - Поле 1"));
    EXPECT_EQ(model()->headerData(0, Qt::Horizontal).toString(), QString("C - Поле 1"));
    EXPECT_EQ(model()->headerData(1, Qt::Horizontal).toString(), QString("A - E-mail"));
    // The width travels with the column to its new place.
    EXPECT_EQ(grid()->columnWidth(0), 120);
    // Leaving the step writes the list.
    window->showStep(MainWindow::kPageMessage);
    ColumnList saved;
    // Read from the database into a fresh list, so the check does not rest on what the running
    // window holds in memory.
    ASSERT_TRUE(loadColumnList(window->context().database().db(), "Customers", saved));
    EXPECT_EQ(saved[0].title, QString("C - Поле 1"));
}

TEST_F(ContactsPageTest, FilterWithTwoRowsOrSavedAndAppliedFromTheMenuThenVisibleRowsDeleted) {
    ASSERT_TRUE(start());
    importThree();
    WhenShown filter("frmFilter", [](QWidget* w) {
        Child<QComboBox>(w, "cmbField1")->setCurrentIndex(0);  // E-mail
        Child<QComboBox>(w, "cmbOper1")->setCurrentIndex(0);   // Равно
        Child<QLineEdit>(w, "edValue1")->setText("ann@a.ru");
        Child<QComboBox>(w, "cmbField2")->setCurrentIndex(2);  // City
        Child<QComboBox>(w, "cmbOper2")->setCurrentIndex(2);   // Содержит
        Child<QLineEdit>(w, "edValue2")->setText(QString::fromUtf16(u"мск"));
        Child<QRadioButton>(w, "rbOR")->click();
        Child<QPushButton>(w, "btnOk")->click();
    });
    click("tbnFilter");
    ASSERT_TRUE(filter.ran);
    EXPECT_EQ(countText(), QString("Контактов: 2"));
    // Only the letters a to z change case in the readable form.
    const QString readable = QString::fromUtf16(u"[A - E-mail] Равно 'ann@a.ru' ИЛИ [C - City] Содержит 'мск'");
    EXPECT_EQ(filterText(), readable);
    EXPECT_EQ(cell(1, 0), QString("bob@b.ru"));

    // Saved under a name, switched off, applied again from the menu.
    WhenShown prompt("frmName", [&readable](QWidget* w) {
        // The name offered for a new filter is its readable form.
        EXPECT_EQ(Child<QLineEdit>(w, "edName")->text(), readable);
        Child<QLineEdit>(w, "edName")->setText(QString::fromUtf16(u"Анна или Омск"));
        Child<QPushButton>(w, "OkButton")->click();
    });
    filterItem("Сохранить...")->trigger();
    ASSERT_TRUE(prompt.ran);
    // Once saved, the filter is shown by its name instead of its conditions.
    EXPECT_EQ(filterText(), QString::fromUtf16(u"Фильтр: Анна или Омск"));
    filterItem("Отключить фильтр")->trigger();
    EXPECT_EQ(filterText(), QString("Все записи"));
    EXPECT_EQ(countText(), QString("Контактов: 3"));
    filterItem(QString::fromUtf16(u"Анна или Омск"))->trigger();
    EXPECT_EQ(countText(), QString("Контактов: 2"));
    EXPECT_EQ(filterText(), QString::fromUtf16(u"Фильтр: Анна или Омск"));

    // "Удалить видимые" removes the two; the third is left.
    auto* pmDelete = find<QMenu>("pmDelete");
    // The menu is not opened here, so its signal is sent by hand; the page then gives the entries
    // the wording that fits the current view before the text is read.
    emit pmDelete->aboutToShow();
    QAction* deleteAll = action(pmDelete, "miDeleteAll");
    EXPECT_EQ(deleteAll->text(), QString("Удалить видимые"));
    // Set before the command runs, because the question is asked and answered while trigger() is
    // still at work.
    boxes.setAnswer(kIdYes);
    deleteAll->trigger();
    ASSERT_FALSE(boxes.shown.isEmpty());
    EXPECT_EQ(boxes.shown.last().text, QString("Вы хотите удалить видимые записи?"));
    // The filter is still on and both of its rows are gone, hence 0. Switching it off brings up
    // the contact that had been hidden and must not have been deleted.
    EXPECT_EQ(countText(), QString("Контактов: 0"));
    filterItem("Отключить фильтр")->trigger();
    EXPECT_EQ(countText(), QString("Контактов: 1"));
    EXPECT_EQ(cell(0, 0), QString("cid@c.ru"));
}

TEST_F(ContactsPageTest, ExportsTheViewToASpreadsheet) {
    ASSERT_TRUE(start());
    importThree();
    // The filter hides nothing here, but with one switched on the export entry speaks of the
    // visible records.
    filterItem("Не отправлены")->trigger();  // every imported contact has Sent 0
    EXPECT_EQ(countText(), QString("Контактов: 3"));
    auto* pmExport = find<QMenu>("pmExport");
    emit pmExport->aboutToShow();
    QAction* toExcel = action(pmExport, "miExportToExcel");
    EXPECT_EQ(toExcel->text(), QString("Экспорт видимых в MS Excel..."));
    WhenShown fields("frmFieldSelection", [](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), QString("Выбор полей для экспорта"));
        Child<QPushButton>(w, "btnOk")->click();  // the visible columns: E-mail, Имя, City
    });
    toExcel->trigger();
    ASSERT_TRUE(fields.ran);
    // The finished workbook is handed over for opening, and its path is taken from there.
    ASSERT_EQ(opened.size(), 1);
    const QString path = opened[0].toLocalFile();
    ASSERT_TRUE(QFile::exists(path));
    QProcess unzip;
    // A workbook is a zip archive; -p writes the two named members one after the other to standard
    // output. The cell texts are looked for in the sheet itself, so the export has to keep them
    // there and not in a shared string table. The group's name comes from the workbook member, as
    // the sheet's title.
    unzip.start("unzip", {"-p", path, "xl/worksheets/sheet1.xml", "xl/workbook.xml"});
    // Also false when unzip cannot be started at all.
    ASSERT_TRUE(unzip.waitForFinished(kDeadlineMs));
    const QString xml = QString::fromUtf8(unzip.readAllStandardOutput());
    for (const char16_t* text : {u"E-mail", u"Имя", u"City", u"ann@a.ru", u"Борис", u"Тверь", u"Группа 1"})
        EXPECT_TRUE(xml.contains(QString::fromUtf16(text))) << QString::fromUtf16(text).toStdString();
}

TEST_F(ContactsPageTest, ThePlusBesideTheGroupTabsAddsAGroup) {
    ASSERT_TRUE(start());
    auto* tabs = find<QTabBar>("tbsGroups");
    auto* plus = find<QToolButton>("tbnAddGroup");
    EXPECT_TRUE(plus->isVisible());
    // The button is found by a screen reader through this name.
    EXPECT_FALSE(plus->accessibleName().isEmpty());
    // Accepts the name the dialog suggests.
    WhenShown add("frmName", [](QWidget* w) { Child<QPushButton>(w, "OkButton")->click(); });
    plus->click();
    ASSERT_TRUE(add.ran);
    EXPECT_EQ(tabs->count(), 2);
    // The new group is the second tab and becomes the current one.
    EXPECT_EQ(tabs->currentIndex(), 1);
}

TEST_F(ContactsPageTest, AddsRenamesAndDeletesAGroup) {
    ASSERT_TRUE(start());
    importThree();
    auto* tabs = find<QTabBar>("tbsGroups");
    auto* pm = find<QMenu>("pmGroupsTabBar");
    WhenShown add("frmName", [](QWidget* w) {
        // The suggestion is numbered after the one group that exists already.
        EXPECT_EQ(Child<QLineEdit>(w, "edName")->text(), QString("Группа 2"));
        Child<QPushButton>(w, "OkButton")->click();
    });
    action(pm, "miAddGroup")->trigger();
    ASSERT_TRUE(add.ran);
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->currentIndex(), 1);
    // The new group is current and has its own, empty, contact list.
    EXPECT_EQ(countText(), QString("Контактов: 0"));

    WhenShown blank("frmName", [](QWidget* w) {
        // A name of spaces alone counts as empty and keeps OK disabled; a real name enables it
        // again in the same dialog.
        Child<QLineEdit>(w, "edName")->setText("   ");
        EXPECT_FALSE(Child<QPushButton>(w, "OkButton")->isEnabled());
        Child<QLineEdit>(w, "edName")->setText(QString::fromUtf16(u"Клиенты"));
        Child<QPushButton>(w, "OkButton")->click();
    });
    // Acts on the current tab, which is still the group just added.
    action(pm, "miRenameGroup")->trigger();
    ASSERT_TRUE(blank.ran);
    EXPECT_EQ(tabs->tabText(1), QString::fromUtf16(u"Клиенты"));

    // Going to the first group and back shows that the count follows the tab, and leaves the
    // second group current for the deletion.
    tabs->setCurrentIndex(0);
    EXPECT_EQ(countText(), QString("Контактов: 3"));
    tabs->setCurrentIndex(1);
    EXPECT_EQ(countText(), QString("Контактов: 0"));

    // This question is answered with OK, whereas deleting the visible contacts is answered with
    // Yes.
    boxes.setAnswer(kIdOk);
    action(pm, "miDeleteGroup")->trigger();
    ASSERT_FALSE(boxes.shown.isEmpty());
    EXPECT_EQ(boxes.shown.last().text, QString::fromUtf16(u"Удалить \"Клиенты\"?"));
    EXPECT_EQ(tabs->count(), 1);
    // The other group is left, becomes current and still has its three contacts.
    EXPECT_EQ(tabs->tabText(0), QString("Группа 1"));
    EXPECT_EQ(countText(), QString("Контактов: 3"));
}

TEST_F(ContactsPageTest, DatabasePasswordSetThroughTheButtonIsAskedAtTheNextStart) {
    ASSERT_TRUE(start());
    importThree();
    WhenShown settings("frmDbSettings", [](QWidget* w) {
        Child<QCheckBox>(w, "cbDbEncrypt")->setChecked(true);
        Child<QLineEdit>(w, "edDbPassword1")->setText("Secret1");
        Child<QLineEdit>(w, "edDbPassword2")->setText("Secret1");
        Child<QPushButton>(w, "btnOk")->click();
    });
    click("tbnSettings");
    ASSERT_TRUE(settings.ran);
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_TRUE(window->context().database().isEncrypted());
    // The grid reads the re-encrypted file at once.
    EXPECT_EQ(countText(), QString("Контактов: 3"));
    EXPECT_EQ(cell(0, 0), QString("ann@a.ru"));

    // The counter has to outlive the window made by restart(), since the prompt refers to it.
    int asked = 0;
    DatabasePasswordUi ui;
    ui.prompt = [&asked] {
        ++asked;
        return PasswordPromptReply{PasswordPromptChoice::Ok, QStringLiteral("Secret1")};
    };
    restart(ui);
    // Once and no more: the password was not kept anywhere that would spare the question, and the
    // right answer is not asked for again.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(countText(), QString("Контактов: 3"));
    EXPECT_EQ(cell(2, 0), QString("cid@c.ru"));
}

// The encryption dialog keeps the database password for tarnwick-send in
// the credential store only when asked, and drops it when unticked, when the
// password changes without it, and when the database is decrypted.
TEST_F(ContactsPageTest, DatabasePasswordIsKeptForTheCommandOnlyWhenAsked) {
    ASSERT_TRUE(start());
    importThree();
    // Entries are kept under a key made from the database's file path, which stays the same
    // throughout the test.
    const QString key = databaseCredentialKey(window->context().database().filePath());
    MemoryCredentialStore& store = environment_.store;
    // One pass through the dialog: what is entered, the state the check box should open in, and
    // the entry expected in the store afterwards.
    struct Step {
        const char* what;
        bool encrypt;
        const char* password;
        bool remember;
        bool shownTicked;  // the box's state as the dialog opens
        const char* held;  // nullptr: no entry afterwards
    };
    // The order matters, as each step starts from the database and store the previous one left.
    // The box should open ticked just when the step before left an entry: after "password changed,
    // still ticked" Secret2 is held, so the next step opens ticked; that step removes the entry,
    // so the one after opens unticked.
    const Step steps[] = {
        {"encrypted without it", true, "Secret1", false, false, nullptr},
        {"asked for", true, "Secret1", true, false, "Secret1"},
        {"password changed, still ticked", true, "Secret2", true, true, "Secret2"},
        {"password changed, unticked", true, "Secret3", false, true, nullptr},
        {"asked for again", true, "Secret3", true, false, "Secret3"},
        {"decrypted", false, "", false, true, nullptr},
    };
    for (const Step& s : steps) {
        // Starts as the opposite of what is expected, so a handler that never read the box cannot
        // pass.
        bool shownTicked = !s.shownTicked;
        bool offered = false;
        WhenShown settings("frmDbSettings", [&](QWidget* w) {
            auto* remember = Child<QCheckBox>(w, "cbRememberDbPassword");
            offered = remember->isVisible();
            shownTicked = remember->isChecked();
            Child<QCheckBox>(w, "cbDbEncrypt")->setChecked(s.encrypt);
            // Keeping a password makes sense only for an encrypted database, so the box follows
            // the encryption choice.
            EXPECT_EQ(remember->isEnabled(), s.encrypt) << s.what;
            if (s.encrypt) {
                remember->setChecked(s.remember);
                Child<QLineEdit>(w, "edDbPassword1")->setText(QString::fromUtf8(s.password));
                Child<QLineEdit>(w, "edDbPassword2")->setText(QString::fromUtf8(s.password));
            }
            Child<QPushButton>(w, "btnOk")->click();
        });
        click("tbnSettings");
        ASSERT_TRUE(settings.ran) << s.what;
        EXPECT_TRUE(offered) << s.what;
        EXPECT_EQ(shownTicked, s.shownTicked) << s.what;
        EXPECT_EQ(window->context().database().isEncrypted(), s.encrypt) << s.what;
        // Absence is tested with contains(), because value() gives an empty string both for a
        // missing key and for an empty entry.
        if (s.held == nullptr) {
            EXPECT_FALSE(store.entries().contains(key)) << s.what;
        } else {
            EXPECT_EQ(store.entries().value(key), QString::fromUtf8(s.held)) << s.what;
        }
    }
    EXPECT_TRUE(boxes.shown.isEmpty());
    // Nothing else of the store was touched, and the password is in no other entry.
    for (auto it = store.entries().cbegin(); it != store.entries().cend(); ++it)
        EXPECT_FALSE(it.value().startsWith(QStringLiteral("Secret"))) << it.key().toStdString();

    // A store that does not answer: the operator who asked for it is told.
    store.setAvailable(false);
    // The last step above decrypted the database, so this encrypts it anew with a store that
    // cannot take the password.
    WhenShown asked("frmDbSettings", [](QWidget* w) {
        Child<QCheckBox>(w, "cbDbEncrypt")->setChecked(true);
        Child<QCheckBox>(w, "cbRememberDbPassword")->setChecked(true);
        Child<QLineEdit>(w, "edDbPassword1")->setText("Secret4");
        Child<QLineEdit>(w, "edDbPassword2")->setText("Secret4");
        Child<QPushButton>(w, "btnOk")->click();
    });
    click("tbnSettings");
    ASSERT_TRUE(asked.ran);
    // The failure to keep the password does not undo the encryption. It is reported in one box,
    // the first of the whole test, which names the command that will lack the password.
    EXPECT_TRUE(window->context().database().isEncrypted());
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown.front().text.contains(QStringLiteral("tarnwick-send"))) << boxes.shown.front().text.toStdString();
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

TEST_F(ContactsPageTest, AMarkedContactIsStruckThroughAndItsMarkCanBeCleared) {
    ASSERT_TRUE(start());
    importThree();
    SqliteDb& db = window->context().database().db();
    // Writes the mark straight to the database, so the page knows nothing of it until the refresh
    // below.
    applyBounceNotice(db, {BounceNotice::Kind::Permanent, "bob@b.ru", "5.1.1", "550 5.1.1 no such user", {}});
    window->context().views().refresh();
    ASSERT_TRUE(waitFor([this] { return model()->index(1, 0).data(Qt::FontRole).value<QFont>().strikeOut(); }));
    EXPECT_FALSE(model()->index(0, 0).data(Qt::FontRole).value<QFont>().strikeOut());
    const QString tip = model()->index(1, 0).data(Qt::ToolTipRole).toString();
    // Both the status code and the server's words should be in the tip, so the operator can see
    // why the contact was marked.
    EXPECT_TRUE(tip.contains("5.1.1")) << tip.toStdString();
    EXPECT_TRUE(tip.contains("no such user")) << tip.toStdString();

    // The preset filter shows exactly the marked contact.
    filterItem("Возвраты и отписки")->trigger();
    ASSERT_TRUE(waitFor([this] { return countText() == QString("Контактов: 1"); })) << countText().toStdString();
    filterItem("Отключить фильтр")->trigger();
    ASSERT_TRUE(waitFor([this] { return countText() == QString("Контактов: 3"); }));

    // The command works on the current row, which has to be chosen again after the filter changed
    // the view.
    grid()->setCurrentIndex(model()->index(1, 0));
    action(find<QMenu>("pmCustomers"), "miClearBounceMark")->trigger();
    // coalesce lets a cleared mark be either NULL or 0.
    EXPECT_EQ(db.scalar("SELECT coalesce(BounceMark, 0) FROM Customers WHERE Email = 'bob@b.ru'").toInt(), 0);
    // No refresh is called after the command, so the command itself has to bring the grid up to
    // date.
    EXPECT_FALSE(model()->index(1, 0).data(Qt::FontRole).value<QFont>().strikeOut());
}

}  // namespace
}  // namespace tarnwick
