// The Message and Preview steps in the real main window: formatting with the
// toolbar, the three editor modes, fields, attachments, templates, the saved
// message, paging through contacts and links in the preview.
#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QWebEngineSettings>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

#include "app/about_page.h"
#include "app/main_window.h"
#include "base/locale_setup.h"
#include "base/translation.h"
#include "ui/compose/document_printing.h"
#include "ui/compose/html_editor_toolbar.h"
#include "ui/compose/html_view.h"
#include "ui/compose/message_page.h"
#include "ui/compose/preview_page.h"
#include "ui/compose/source_editor.h"
#include "contacts/contact_selection.h"
#include "contacts/database.h"
#include "settings/credential_store.h"
#include "support/window_environment.h"
#include "support/test_support.h"
#include "support/ui_test_support.h"
#include "support/window_test.h"
#include "transport/mime_writer.h"
#include "ui/common/desktop.h"
#include "ui/common/print_dialogs.h"
#include "ui/common/wizard_page.h"

namespace testsupport {
// The HTML views need the web engine prepared as the program does it, before
// the application exists.
inline const bool kWebEngineApplicationRegistered = registerBeforeTests([](int& argc, char** argv) {
    // An application that already exists is kept, since Qt allows one per process. The pointer
    // from new is not stored here; other code reaches the object through
    // QCoreApplication::instance().
    if (QCoreApplication::instance() == nullptr) {
        tarnwick::prepareHtmlViews();
        new QApplication(argc, argv);
    }
});
}  // namespace testsupport

namespace tarnwick {
namespace {

using testing_ui::AutoAnswerBoxes;

using testing_ui::waitFor;

// The grid's selection as the Contacts page would keep it: on the grid's view.
class FakeSelection : public ContactSelection {
public:
    explicit FakeSelection(ContactCursor& grid) : grid_(grid) {}
    qint64 currentContactId() const override { return grid_.isOpen() ? grid_.currentId() : 0; }
    // Logs the id before looking for it, so selected lists each request in order, found or not.
    // Moving the grid as well lets a test compare the log with the grid's own current id.
    bool selectContact(qint64 id) override {
        selected.append(id);
        return grid_.locateId(id);
    }
    bool postPendingEdit() override { return true; }
    void refreshContacts() override {}
    QList<qint64> selected;

private:
    ContactCursor& grid_;
};

// Builds a real main window per test, with the Message and Preview pages wired in. message and
// preview are set by start() and go with the window of that moment: after close() they must not be
// used until the next start() has filled them again.
class MessagePreviewTest : public testing_ui::WindowTest {
protected:
    // Yes is the standing answer to message boxes, so a test that needs No has to set it, and that
    // setting holds until it is changed.
    MessagePreviewTest() { boxes.setAnswer(kIdYes); }

    // Starts the window with the real pages; the preview's selection is a fake.
    // `waitForViews`: returns once both HTML views have loaded (else at once).
    void start(bool waitForViews = true) {
        // The order matters: the hook is placed in env before the window takes it, startUp() comes
        // before the window is shown, and the views are waited for before the prompts go in. With
        // waitForViews false the caller gets the pages while the browser engine may still be
        // loading.
        MainWindow::Environment env = environment_.make();
        env.wirePages = [this](MainWindow& w, AppContext& context) {
            // Created before the preview page, which gets a raw pointer to it. A second start()
            // replaces the object, so the old window has to be gone by then; close() sees to that.
            selection = std::make_unique<FakeSelection>(context.views().grid());
            w.addStep(new WizardPage(QStringLiteral("tabCustomers"), QStringLiteral("Список контактов"), {}));
            message = new MessagePage(context.settings().message, context.group(), context.database().db());
            w.addStep(message);
            preview = new PreviewPage(*message, context.views(), context.group(), context.settings(),
                                      selection.get());
            w.addStep(preview);
            w.addStep(new WizardPage(QStringLiteral("tabConnectDevice"), QStringLiteral("Настройки"), {}));
            w.addStep(new WizardPage(QStringLiteral("tabSendMessages"), QStringLiteral("Рассылка сообщений"), {}));
            w.addStep(new AboutPage(w.applicationTitle()));
            w.addStep(new WizardPage(QStringLiteral("tsAutomatization"), QString(), QString()));
        };
        window = std::make_unique<MainWindow>(env);
        ASSERT_TRUE(window->startUp());
        window->show();
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        if (waitForViews) {
            ASSERT_TRUE(message->editorView().waitReady());
            ASSERT_TRUE(preview->previewView().waitReady());
        }
        MessagePage::Prompts prompts;
        // These callbacks read nextFiles and nextName at the moment they are asked, so a test sets
        // the answer just before the click. An unset nextName acts as a cancelled prompt, and each
        // proposed text is logged in proposals.
        prompts.chooseAttachments = [this] { return nextFiles; };
        prompts.promptName = [this](const QString&, const QString& text) -> std::optional<QString> {
            proposals.append(text);
            return nextName;
        };
        message->setPrompts(prompts);
    }
    // Closes the window as the operator does (the settings file is written).
    void close() {
        // The next start() makes its environment from the same environment_, which is how a
        // restart reads back what this close wrote.
        window->close();
        window.reset();
    }

    // Inserts straight into the table, so the views have to be refreshed before the grid sees the
    // rows. A row is the e-mail, then the values behind markers B and C; value() turns a missing
    // column into an empty string, so two entries are enough. The grid ends on its first contact.
    void addContacts(const QList<QStringList>& rows) {
        SqliteDb& db = window->context().database().db();
        for (const QStringList& row : rows)
            db.scalar(QStringLiteral("INSERT INTO Customers (Email, Field0, Field1) VALUES (?, ?, ?)"),
                      {row.value(0), row.value(1), row.value(2)});
        window->context().views().refresh();
        window->context().views().grid().first();
    }

    void clickButton(const char* name) { find<QAbstractButton>(name)->click(); }
    // Emits the label's signal directly instead of hitting the link text with the mouse. The link
    // is a toggle: from formatted or source mode it leads to plain text, from plain text back to
    // formatted.
    void clickModeLink() { emit find<QLabel>("lblEmailHTMLEditor")->linkActivated(QStringLiteral("#")); }
    // Runs an application script in the editor and waits for it.
    QVariant inEditor(const QString& script) { return message->editorView().evaluate(script); }
    // Selects the contents of the element with this id in the editor.
    void selectInEditor(const QString& id) {
        // The range covers the contents of the element and not the element itself, so a command
        // such as bold works inside the block. The id must exist in the body, as the script does
        // not check for null.
        inEditor(QStringLiteral("(function(){var r=document.createRange();"
                                "r.selectNodeContents(document.getElementById('%1'));"
                                "var s=getSelection();s.removeAllRanges();s.addRange(r);return 1;})()")
                     .arg(id));
    }
    QString previewBody() { return preview->previewView().bodyHtml(); }

    std::unique_ptr<FakeSelection> selection;
    MessagePage* message = nullptr;
    PreviewPage* preview = nullptr;
    QStringList nextFiles;
    std::optional<QString> nextName;
    QStringList proposals;
};

TEST_F(MessagePreviewTest, ToolbarFormattingSurvivesSourceAndPlainModes) {
    start();
    window->showStep(MainWindow::kPageMessage);
    // One block per command, each with its own id, so every button acts on a known selection and
    // its result can be looked for by its text.
    message->setEditorHtml(QStringLiteral("<div id=\"a\">Жирный текст</div><div id=\"b\">пункт списка</div>"
                                          "<div id=\"c\">красный</div><div id=\"d\">ссылка</div>"));
    HtmlEditorToolbar::Prompts prompts;
    prompts.chooseColor = [](const QColor&) { return std::optional<QColor>(QColor(255, 0, 0)); };
    prompts.askLinkAddress = [] { return std::optional<QString>(QStringLiteral("https://example.org/")); };
    message->formattingToolbar().setPrompts(prompts);

    selectInEditor("a");
    clickButton("BoldButton");
    selectInEditor("b");
    clickButton("UnorderedListButton");
    selectInEditor("c");
    clickButton("ForeColorButton");
    selectInEditor("d");
    clickButton("LinkButton");

    const QString formatted = message->messageHtml();
    EXPECT_TRUE(formatted.contains(QStringLiteral("<b>Жирный текст</b>"))) << formatted.toStdString();
    EXPECT_TRUE(formatted.contains(QStringLiteral("<ul><li>пункт списка</li></ul>"))) << formatted.toStdString();
    // Browsers may write the colour as a font attribute or as a style, so either spelling of pure
    // red passes.
    EXPECT_TRUE(formatted.contains(QStringLiteral("color=\"#ff0000\"")) ||
                formatted.contains(QStringLiteral("rgb(255, 0, 0)")))
        << formatted.toStdString();
    EXPECT_TRUE(formatted.contains(QStringLiteral("<a href=\"https://example.org/\">ссылка</a>")))
        << formatted.toStdString();
    // Each block, the list item included, becomes one line; the lines are joined by CR LF, with
    // none at the end.
    const QString text = message->messageText();
    EXPECT_EQ(text, QStringLiteral("Жирный текст\r\nпункт списка\r\nкрасный\r\nссылка"));

    // Source mode shows the same HTML; back in the editor nothing changed.
    clickButton("tbnEmailSource");
    EXPECT_EQ(message->editorMode(), EditorMode::HtmlSource);
    // The source box must show the very string messageHtml() gave, and later reads in both modes
    // are compared with that same string, so any reformatting on the way through the source would
    // show.
    EXPECT_EQ(find<HtmlSourceEditor>("memEmailText")->toPlainText(), formatted);
    EXPECT_FALSE(find("EmailHTMLEditorToolbarFrame")->isVisible());
    EXPECT_TRUE(find("memEmailText")->isVisible());
    EXPECT_EQ(message->messageHtml(), formatted);
    clickButton("tbnEmailMessage");
    EXPECT_EQ(message->editorMode(), EditorMode::Formatted);
    EXPECT_TRUE(find("ewbEmailText")->isVisible());
    EXPECT_EQ(message->messageHtml(), formatted);

    // Plain text: asked first, the text stays, formatting goes.
    clickModeLink();
    // One box so far: the switches to the source and back asked nothing, and the step to plain
    // text gave the one warning.
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Форматирование текста будет потеряно. Продолжить?"));
    EXPECT_EQ(message->editorMode(), EditorMode::PlainText);
    EXPECT_FALSE(find("pnlEmailHTMLEditorMode")->isVisible());
    EXPECT_EQ(message->messageText(), text);
    const QString plainHtml = message->messageHtml();
    EXPECT_FALSE(plainHtml.contains(QStringLiteral("<b>")));
    EXPECT_TRUE(find<QLabel>("lblEmailHTMLEditor")->text().contains(QStringLiteral("С оформлением")));

    // And back to formatted: same body, and through source and back again.
    clickModeLink();
    EXPECT_EQ(message->editorMode(), EditorMode::Formatted);
    EXPECT_EQ(message->messageHtml(), plainHtml);
    clickButton("tbnEmailSource");
    clickButton("tbnEmailMessage");
    EXPECT_EQ(message->messageHtml(), plainHtml);
    EXPECT_EQ(message->messageText(), text);
}

TEST_F(MessagePreviewTest, TextTypedInSourceModeSurvivesEverySwitch) {
    start();
    window->showStep(MainWindow::kPageMessage);
    clickButton("tbnEmailSource");
    auto* source = find<HtmlSourceEditor>("memEmailText");
    // Typed into the box directly, so the editor behind it has not seen this text. The switch
    // below has to take it from the source box to pass.
    source->setPlainText(QStringLiteral("<div>Строка <i>один</i></div><div>два</div>"));
    // Straight from source to plain text keeps what was typed there.
    clickModeLink();
    EXPECT_EQ(message->editorMode(), EditorMode::PlainText);
    EXPECT_EQ(message->messageText(), QStringLiteral("Строка один\r\nдва"));
    // An empty body switches to plain text without a question.
    clickModeLink();
    message->setEditorHtml(QStringLiteral("<div></div>"));
    const int questions = boxes.shown.size();
    clickModeLink();
    EXPECT_EQ(boxes.shown.size(), questions);
    EXPECT_EQ(message->editorMode(), EditorMode::PlainText);
    // Answering No keeps mode and content.
    clickModeLink();
    // The link has just led back from plain text, so this bold body is put into formatted mode,
    // where the next click asks and gets No.
    message->setEditorHtml(QStringLiteral("<div><b>x</b></div>"));
    boxes.setAnswer(kIdNo);
    clickModeLink();
    EXPECT_EQ(message->editorMode(), EditorMode::Formatted);
    EXPECT_EQ(message->messageHtml(), QStringLiteral("<div><b>x</b></div>"));
}

TEST_F(MessagePreviewTest, InsertedFieldsAreFilledInPreview) {
    start();
    addContacts({{"ivan@example.org", "Иван", "Москва"}, {"olga@example.org", "Ольга", "Тверь"}});
    window->showStep(MainWindow::kPageMessage);
    QMenu* menu = message->insertFieldMenu();
    QStringList captions;
    for (QAction* action : menu->actions()) captions << action->text();
    // The position in the menu matches the number given to insertField: 1 puts in ((B)) and 2 puts
    // in ((C)). Entries after the first three are left out of the comparison.
    EXPECT_EQ(captions.mid(0, 3), QStringList({"A - E-mail", "B - Имя", "C - Поле 1"})) << captions.join("|").toStdString();

    auto* subject = find<QLineEdit>("edEmailSubject");
    subject->setText(QStringLiteral("Здравствуйте, !"));
    subject->setFocus();
    ASSERT_TRUE(waitFor([&] { return subject->hasFocus(); }));
    // Twelve letters, a comma and a space put position 14 right before the exclamation mark. The
    // marker ((B)) is five characters long, so the caret ends at 14 + 5 = 19.
    subject->setCursorPosition(14);
    message->insertField(1);
    EXPECT_EQ(subject->text(), QStringLiteral("Здравствуйте, ((B))!"));
    EXPECT_EQ(subject->cursorPosition(), 19);

    // Into the editor at its caret.
    message->setEditorHtml(QStringLiteral("<div id=\"x\">Город:</div>"));
    // While the subject has the focus, a marker goes there, so it must have lost the focus before
    // the next insert, or ((C)) would land in the wrong place.
    message->editorView().setFocus();
    ASSERT_TRUE(waitFor([&] { return !subject->hasFocus(); }));
    inEditor(QStringLiteral("(function(){var r=document.createRange();r.selectNodeContents(document.getElementById('x'));"
                            "r.collapse(false);var s=getSelection();s.removeAllRanges();s.addRange(r);return 1;})()"));
    message->insertField(2);
    EXPECT_TRUE(message->messageHtml().contains(QStringLiteral("Город:((C))"))) << message->messageHtml().toStdString();

    // Into the source box at its caret, focused or not.
    clickButton("tbnEmailSource");
    auto* source = find<HtmlSourceEditor>("memEmailText");
    // Scintilla counts positions in bytes. The closing tag is six ASCII characters and so six
    // bytes, which is why length minus 6 lands before it although the Cyrillic text ahead takes
    // more bytes than letters.
    source->append(QStringLiteral("<div>Имя: </div>"));
    // The caret before "</div>" at the end.
    source->SendScintilla(QsciScintilla::SCI_GOTOPOS, source->SendScintilla(QsciScintilla::SCI_GETLENGTH) - 6);
    message->insertField(1);
    EXPECT_TRUE(source->toPlainText().endsWith(QStringLiteral("<div>Имя: ((B))</div>")));
    clickButton("tbnEmailMessage");

    window->showStep(MainWindow::kPagePreview);
    EXPECT_EQ(find<QLineEdit>("edEmailPreviewSubject")->text(), QStringLiteral("Здравствуйте, Иван!"));
    EXPECT_EQ(find<QLineEdit>("edEmailPreviewAddress")->text(), QStringLiteral("Иван <ivan@example.org>"));
    const QString body = previewBody();
    EXPECT_TRUE(body.contains(QStringLiteral("Город:Москва"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("Имя: Иван"))) << body.toStdString();
}

// The preview says which markers stay empty for how many contacts, and its
// link steps through exactly those contacts; a marker with a default (put in
// through the Insert Field menu) leaves no hole and shows its default.
TEST_F(MessagePreviewTest, PreviewLineCountsEmptyMarkersAndStepsThroughThoseContacts) {
    start();
    // The holes by contact: b@ has an empty name and d@ a name of blanks, so B is missing twice;
    // c@ has no town, so C is missing once. a@ is complete.
    addContacts({{"a@example.org", "Анна", "Москва"},
                 {"b@example.org", "", "Тверь"},
                 {"c@example.org", "Сергей", ""},
                 {"d@example.org", "  ", "Тула"}});
    window->showStep(MainWindow::kPageMessage);
    message->setSubject(QStringLiteral("Здравствуйте, ((B))!"));
    message->setEditorHtml(QStringLiteral("<div id=\"x\">Город: ((C))</div>"));
    window->showStep(MainWindow::kPagePreview);
    QLabel* line = preview->holesLine();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->objectName(), QStringLiteral("lblEmailPreviewHoles"));
    // The count may still be running when the page is shown, so the line's text is settled once
    // checking() turns false. Later visits to the preview that read the line wait again.
    ASSERT_TRUE(waitFor([&] { return !preview->checking(); }));
    EXPECT_TRUE(line->isVisible());
    const QString text = line->text();
    // Each finding has its own link, numbered from 0 in the order shown: finding:0 is B and
    // finding:1 is C.
    EXPECT_TRUE(text.contains(QStringLiteral("((B)) пусто у 2 контактов \u2014 <a href=\"finding:0\">показать</a>")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("((C)) пусто у одного контакта"))) << text.toStdString();

    auto* to = find<QLineEdit>("edEmailPreviewAddress");
    EXPECT_EQ(to->text(), QStringLiteral("Анна <a@example.org>"));
    // Two contacts lack B, so the third click wraps round to the first of them. Neither has a
    // usable name, so the address stands alone.
    const QStringList expected = {"b@example.org", "d@example.org", "b@example.org"};
    for (const QString& address : expected) {
        emit line->linkActivated(QStringLiteral("finding:0"));
        EXPECT_EQ(to->text(), address);
        // Blanks are dropped before comparing, because a name of blanks and an empty name may
        // leave different spacing in the subject.
        EXPECT_EQ(find<QLineEdit>("edEmailPreviewSubject")->text().remove(QLatin1Char(' ')), QStringLiteral("Здравствуйте,!"))
            << address.toStdString();
    }
    EXPECT_TRUE(line->text().contains(QStringLiteral("показать (1 / 2)"))) << line->text().toStdString();
    emit line->linkActivated(QStringLiteral("finding:1"));
    EXPECT_EQ(to->text(), QStringLiteral("Сергей <c@example.org>"));

    // B with a default through the menu: no hole left for B; the contact
    // without a name reads the default.
    window->showStep(MainWindow::kPageMessage);
    QMenu* withDefault = message->insertFieldMenu()->findChild<QMenu*>(QStringLiteral("pmInsertFieldWithDefault"));
    ASSERT_NE(withDefault, nullptr);
    EXPECT_EQ(withDefault->title(), QStringLiteral("Вставить поле со значением по умолчанию…"));
    QAction* itemB = withDefault->findChild<QAction*>(QStringLiteral("miFieldWithDefault1"));
    ASSERT_NE(itemB, nullptr);
    auto* subject = find<QLineEdit>("edEmailSubject");
    subject->setText(QStringLiteral("Здравствуйте, !"));
    subject->setFocus();
    ASSERT_TRUE(waitFor([&] { return subject->hasFocus(); }));
    subject->setCursorPosition(14);
    // The default's text comes through the same promptName callback as the template names, so
    // nextName answers it.
    nextName = QStringLiteral("дорогой клиент");
    itemB->trigger();
    EXPECT_EQ(subject->text(), QStringLiteral("Здравствуйте, ((B|дорогой клиент))!"));
    window->showStep(MainWindow::kPagePreview);
    ASSERT_TRUE(waitFor([&] { return !preview->checking(); }));
    // With B covered by its default, C moves up to finding:0, which the link below relies on.
    EXPECT_FALSE(line->text().contains(QStringLiteral("((B))"))) << line->text().toStdString();
    EXPECT_TRUE(line->text().contains(QStringLiteral("((C)) пусто у одного контакта"))) << line->text().toStdString();
    emit line->linkActivated(QStringLiteral("finding:0"));
    EXPECT_EQ(to->text(), QStringLiteral("Сергей <c@example.org>"));
    selection->selectContact(window->context().views().grid().idAt(1));
    preview->refreshPreview(true);
    EXPECT_EQ(find<QLineEdit>("edEmailPreviewSubject")->text(), QStringLiteral("Здравствуйте, дорогой клиент!"));

    // A message without holes shows no line.
    window->showStep(MainWindow::kPageMessage);
    // Both markers now carry defaults, B in the subject and C in the body, so the line has nothing
    // to report and hides.
    message->setEditorHtml(QStringLiteral("<div>Город: ((C|ваш город))</div>"));
    window->showStep(MainWindow::kPagePreview);
    ASSERT_TRUE(waitFor([&] { return !preview->checking(); }));
    EXPECT_FALSE(line->isVisible()) << line->text().toStdString();
}

TEST_F(MessagePreviewTest, AttachmentsWithIconsReachThePreview) {
    start();
    addContacts({{"ivan@example.org", "Иван", ""}});
    const QString a = files.filePath("отчёт.txt");
    const QString b = files.filePath("b.pdf");
    // The files must exist on disk, because a path without a file gets the missing-file icon
    // further down.
    for (const QString& path : {a, b}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    window->showStep(MainWindow::kPageMessage);
    EXPECT_FALSE(find("pnlEmailFileList")->isVisible());
    nextFiles = {a, b};
    clickButton("tbnAttachFile");
    auto* list = find<QListWidget>("lvEmailFileList");
    ASSERT_EQ(list->count(), 2);
    EXPECT_TRUE(find("pnlEmailFileList")->isVisible());
    EXPECT_EQ(list->selectedItems().size(), 2);
    // The same file again stays one item.
    message->addAttachmentItem(files.filePath("b.pdf"));
    EXPECT_EQ(list->count(), 2);

    // Remove one with the Delete key.
    list->clearSelection();
    // Just one item is selected here. Both were selected when they were added, so without clearing
    // that first the Delete key would take both.
    list->item(0)->setSelected(true);
    const QString removed = list->item(0)->text();
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(list, &del);
    ASSERT_EQ(list->count(), 1);
    const QString kept = list->item(0)->text();
    EXPECT_NE(kept, removed);

    window->showStep(MainWindow::kPagePreview);
    auto* previewList = find<QListWidget>("lvEmailPreviewFileList");
    EXPECT_TRUE(find("pnlEmailPreviewFileList")->isVisible());
    ASSERT_EQ(previewList->count(), 1);
    EXPECT_EQ(previewList->item(0)->text(), kept);
    EXPECT_FALSE(previewList->item(0)->icon().isNull());
    // The icon number is kept on the item under this role; 0 is the missing-file icon, so a file
    // that exists must give another number.
    EXPECT_NE(previewList->item(0)->data(Qt::UserRole + 1).toInt(), 0);

    // The file goes away: the missing-file icon, and it no longer opens.
    ASSERT_TRUE(QFile::remove(message->attachmentPaths().value(0)));
    // Both steps are entered again after the file is gone, so each gets the chance to look at the
    // disk anew.
    window->showStep(MainWindow::kPageMessage);
    EXPECT_EQ(message->attachmentIcon(0), 0);
    EXPECT_FALSE(message->openAttachment(0));
    EXPECT_TRUE(opened.isEmpty());
    window->showStep(MainWindow::kPagePreview);
    EXPECT_EQ(previewList->item(0)->data(Qt::UserRole + 1).toInt(), 0);

    // Removing the last one hides both panels.
    window->showStep(MainWindow::kPageMessage);
    list->item(0)->setSelected(true);
    message->removeSelectedAttachments();
    EXPECT_FALSE(find("pnlEmailFileList")->isVisible());
    window->showStep(MainWindow::kPagePreview);
    EXPECT_FALSE(find("pnlEmailPreviewFileList")->isVisible());
}

// A body with Cyrillic, a table, a local picture, a remote picture and a link.
QString richBody(const QString& picture) {
    // Mixes markup that could suffer on the way through a template or the settings: a marker, a
    // table, a local picture and a remote one. The local picture is given as a file URL, built by
    // QUrl from the plain path that fills %1.
    return QStringLiteral("<div>Привет, ((B))!</div><table border=\"1\"><tbody><tr><td>ячейка</td><td>2</td></tr>"
                          "</tbody></table><div><img src=\"%1\"> <img src=\"https://example.org/logo.png\"></div>"
                          "<div><a href=\"https://example.org/\">сайт</a></div>")
        .arg(QUrl::fromLocalFile(picture).toString());
}

QString writePicture(const QString& path) {
    // Sixteen red pixels are enough for a valid PNG. The path is returned, so the call can stand
    // where the file name is needed.
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    image.save(path, "PNG");
    return path;
}

TEST_F(MessagePreviewTest, TemplateRoundTripBringsBackSubjectBodyAndAttachments) {
    start();
    window->showStep(MainWindow::kPageMessage);
    const QString picture = writePicture(files.filePath("картинка.png"));
    message->setSubject(QStringLiteral("Предложение"));
    message->setEditorHtml(richBody(picture));
    // Read back from the editor rather than taken from richBody(), since the browser may write the
    // markup its own way; the loaded template is compared with this form.
    const QString body = message->messageHtml();
    message->addAttachment(picture);

    // No templates: only "Сохранить..." shows.
    QMenu* menu = message->templatesMenu();
    // The menu brings its entries up to date on this signal, so each look at them sends it first;
    // no menu is opened on screen.
    emit menu->aboutToShow();
    EXPECT_FALSE(menu->findChild<QAction*>("miSep1Template") == nullptr);
    auto visibleTexts = [&] {
        QStringList texts;
        for (QAction* action : menu->actions())
            if (action->isVisible() && !action->isSeparator()) texts << action->text();
        return texts;
    };
    EXPECT_EQ(visibleTexts(), QStringList({"Сохранить..."}));

    nextName = QStringLiteral("Осень");
    menu->findChild<QAction*>("miSaveTemplate")->trigger();
    EXPECT_EQ(proposals, QStringList({"Предложение"}));
    emit menu->aboutToShow();
    EXPECT_EQ(visibleTexts(), QStringList({"Осень", "Сохранить...", "Редактировать список..."}));

    // Change everything, then load the template back.
    message->setSubject(QStringLiteral("другое"));
    // Subject, body, attachments and mode are all changed, so none of them can match later just
    // because it was never touched.
    message->setEditorHtml(QStringLiteral("<div>другое</div>"));
    message->clearAttachments();
    clickModeLink();  // plain text
    ASSERT_EQ(message->editorMode(), EditorMode::PlainText);
    emit menu->aboutToShow();
    menu->actions().first()->trigger();
    EXPECT_EQ(message->subject(), QStringLiteral("Предложение"));
    EXPECT_EQ(message->editorMode(), EditorMode::Formatted);
    EXPECT_EQ(message->messageHtml(), body);
    EXPECT_EQ(message->attachmentPaths(), QStringList({picture}));
    EXPECT_TRUE(find("pnlEmailFileList")->isVisible());
}

TEST_F(MessagePreviewTest, SavedMessageSurvivesRestartAndSendsLocalPictureInline) {
    start();
    window->showStep(MainWindow::kPageMessage);
    const QString picture = writePicture(files.filePath("фото.png"));
    message->setSubject(QStringLiteral("Тема ((B))"));
    message->setEditorHtml(richBody(picture));
    // Taken before the close, because the window and its editor are gone after it and the next
    // start() brings new ones.
    const QString body = message->messageHtml();
    message->addAttachment(picture);
    close();

    start();
    EXPECT_EQ(message->subject(), QStringLiteral("Тема ((B))"));
    EXPECT_EQ(message->editorMode(), EditorMode::Formatted);
    EXPECT_EQ(message->messageHtml(), body);
    EXPECT_EQ(message->attachmentPaths(), QStringList({picture}));

    // The local picture goes out as an inline part, the remote one stays a link.
    MessageFields fields;
    fields.bodyFormat = BodyFormat::Html;
    // The body is handed over as one UTF-8 piece; rewriteInlineImages changes it in place and puts
    // the picture into inlineImages.
    fields.body = {body.toStdString()};
    rewriteInlineImages(fields);
    // The sum equals the inline count just when attachments is empty, so this says that the
    // picture was not added there as well.
    ASSERT_EQ(fields.inlineImages.count() + fields.attachments.count(), fields.inlineImages.count());
    EXPECT_EQ(fields.inlineImages.count(), 1);
    const QString sent = QString::fromStdString(fields.body.front());
    EXPECT_FALSE(sent.contains(QStringLiteral("file://"))) << sent.toStdString();
    EXPECT_TRUE(sent.contains(QStringLiteral("src=\"cid:"))) << sent.toStdString();
    EXPECT_TRUE(sent.contains(QStringLiteral("src=\"https://example.org/logo.png\""))) << sent.toStdString();
}

TEST_F(MessagePreviewTest, EveryNavigationButtonMovesPreviewAndGridSelection) {
    start();
    addContacts({{"a@example.org", "Анна", ""}, {"b@example.org", "Борис", ""}, {"c@example.org", "", ""}});
    window->showStep(MainWindow::kPageMessage);
    message->setSubject(QStringLiteral("Для ((B))"));
    message->setEditorHtml(QStringLiteral("<div>Адрес ((A))</div>"));
    window->showStep(MainWindow::kPagePreview);
    // The preview draws again while it hits the current contact. After the First button that is
    // position 0, so the draws 0 and 0 are thrown away and 2 is taken. All three draws must be
    // used up, which is checked after the loop.
    std::deque<int> draws = {0, 0, 2};
    preview->setRandomSource([&](int bound) {
        EXPECT_EQ(bound, 3);
        const int k = draws.front();
        draws.pop_front();
        return k;
    });

    // What the preview must look like after one click; the four flags tell whether the First,
    // Prior, Next and Last buttons are enabled. A null button means the state on entering the
    // step.
    struct Step {
        const char* button;
        const char* to;       // "Кому:" afterwards
        bool first, prior, next, last;
    };
    // On the first contact the two backward buttons are off, on the last the two forward ones, and
    // in the middle all four are on. The last contact has no name, so its bare address is shown.
    const Step steps[] = {
        {nullptr, "Анна <a@example.org>", false, false, true, true},
        {"btnEmailPreviewNext", "Борис <b@example.org>", true, true, true, true},
        {"btnEmailPreviewLast", "c@example.org", true, true, false, false},
        {"btnEmailPreviewPrior", "Борис <b@example.org>", true, true, true, true},
        {"btnEmailPreviewFirst", "Анна <a@example.org>", false, false, true, true},
        {"btnEmailPreviewRandom", "c@example.org", true, true, false, false},  // draws 0, 0 (current), then 2
    };
    QList<qint64> expectedSelection;
    for (const Step& step : steps) {
        if (step.button) clickButton(step.button);
        EXPECT_EQ(find<QLineEdit>("edEmailPreviewAddress")->text(), QString::fromUtf8(step.to)) << step.button;
        EXPECT_EQ(find("btnEmailPreviewFirst")->isEnabled(), step.first) << step.button;
        EXPECT_EQ(find("btnEmailPreviewPrior")->isEnabled(), step.prior) << step.button;
        EXPECT_EQ(find("btnEmailPreviewNext")->isEnabled(), step.next) << step.button;
        EXPECT_EQ(find("btnEmailPreviewLast")->isEnabled(), step.last) << step.button;
        EXPECT_TRUE(find("btnEmailPreviewRandom")->isEnabled());
        // The entry row adds nothing, since merely showing the step selects no contact; each click
        // selects exactly one.
        if (step.button) expectedSelection << window->context().views().grid().currentId();
    }
    EXPECT_TRUE(draws.empty());
    EXPECT_EQ(selection->selected, expectedSelection);
    EXPECT_EQ(find<QLineEdit>("edEmailPreviewSubject")->text(), QStringLiteral("Для "));
    EXPECT_TRUE(previewBody().contains(QStringLiteral("Адрес c@example.org")));
    // Back in the Contacts step the grid stands on the contact last previewed.
    EXPECT_EQ(window->context().views().grid().valueAt(window->context().views().grid().position(), "Email"),
              QVariant(QStringLiteral("c@example.org")));
}

TEST_F(MessagePreviewTest, NoContactShowsBareSenderAndEmptyBody) {
    start();
    window->context().settings().user = {QStringLiteral("Отдел продаж"), {}, QStringLiteral(" sales@example.org "),
                                         QStringLiteral("reply@example.org")};
    window->showStep(MainWindow::kPageMessage);
    message->setEditorHtml(QStringLiteral("<div>текст</div>"));
    window->showStep(MainWindow::kPagePreview);
    EXPECT_EQ(find<QLineEdit>("edEmailPreviewEmail")->text(), QStringLiteral("sales@example.org"));
    EXPECT_EQ(find<QLineEdit>("edEmailPreviewReplyTo")->text(), QStringLiteral("reply@example.org"));
    EXPECT_EQ(find<QLineEdit>("edEmailPreviewAddress")->text(), QString());
    // With no contact even a body that has no markers is left out, and an empty div stands in its
    // place.
    EXPECT_EQ(previewBody(), QStringLiteral("<div></div>"));
    for (const char* name : {"btnEmailPreviewFirst", "btnEmailPreviewPrior", "btnEmailPreviewNext",
                             "btnEmailPreviewLast", "btnEmailPreviewRandom"})
        EXPECT_FALSE(find(name)->isEnabled()) << name;
    // With a contact, the sender shows with its name.
    addContacts({{"a@example.org", "Анна", ""}});
    // The contact was added while the preview was on screen, so the page has to be told to read
    // again.
    preview->refreshPreview();
    EXPECT_EQ(find<QLineEdit>("edEmailPreviewEmail")->text(), QStringLiteral("Отдел продаж <sales@example.org>"));
    EXPECT_EQ(find<QLineEdit>("edEmailPreviewReplyTo")->text(), QStringLiteral("Отдел продаж <reply@example.org>"));
}

// Clicks the element with this id in the preview with the mouse.
void clickInPreview(HtmlView& view, const QString& id) {
    // Finds the middle of the element in view coordinates. The script runs although the preview
    // has JavaScript switched off for the message itself, because evaluate() works in the
    // application's script world. An id that is not in the body gives no pair of numbers and fails
    // the size check.
    const QVariantList rect = view.evaluate(QStringLiteral("(function(){var r=document.getElementById('%1')"
                                                           ".getBoundingClientRect();return [r.left+r.width/2,"
                                                           "r.top+r.height/2];})()")
                                                .arg(id))
                                  .toList();
    ASSERT_EQ(rect.size(), 2);
    // QWebEngineView passes input to an inner widget, its focus proxy, so the click has to go
    // there; the view itself is used if there is none.
    QWidget* target = view.focusProxy() ? view.focusProxy() : &view;
    testing_ui::mouseClick(target, QPointF(rect[0].toDouble(), rect[1].toDouble()));
}

TEST_F(MessagePreviewTest, LinksOpenOutsideOnlyForWebAndMailAndPreviewStays) {
    start();
    addContacts({{"a@example.org", "Анна", ""}});
    window->showStep(MainWindow::kPageMessage);
    message->setEditorHtml(QStringLiteral(
        "<div><a id=\"file\" href=\"file:///etc/hostname\">файл</a></div>"
        "<div><a id=\"js\" href=\"javascript:document.body.innerHTML='gone'\">скрипт</a></div>"
        "<div><a id=\"web\" href=\"https://example.org/page\">сайт</a></div>"
        "<div><a id=\"mail\" target=\"_blank\" href=\"mailto:info@example.org\">почта</a></div>"
        "<div><img src=\"x.png\" onerror=\"document.title='ran'\">((B))</div>"));
    window->showStep(MainWindow::kPagePreview);
    HtmlView& view = preview->previewView();
    EXPECT_FALSE(view.settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));
    const QString shown = previewBody();
    ASSERT_TRUE(shown.contains(QStringLiteral("Анна")));
    const QUrl address = view.url();

    // The two links that must do nothing are clicked first. When the web link arrives as the
    // single entry in opened, it is clear that neither of them was handed out before it.
    clickInPreview(view, "file");
    clickInPreview(view, "js");
    clickInPreview(view, "web");
    ASSERT_TRUE(waitFor([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QList<QUrl>({QUrl("https://example.org/page")}));
    clickInPreview(view, "mail");
    ASSERT_TRUE(waitFor([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened.last(), QUrl("mailto:info@example.org"));

    EXPECT_EQ(view.url(), address);
    EXPECT_EQ(previewBody(), shown);
    // The broken picture carries an onerror script that would set the title, so the title shows
    // whether scripts in the message ran.
    EXPECT_NE(view.evaluate(QStringLiteral("document.title")).toString(), QStringLiteral("ran"));
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// Whatever the operator can reach has a name a screen reader can say: its own
// text, an accessible name, or a label that names it as its buddy.
TEST_F(MessagePreviewTest, EveryControlOfBothStepsHasAName) {
    start();
    for (WizardPage* page : {static_cast<WizardPage*>(message), static_cast<WizardPage*>(preview)}) {
        // The buddies of all labels on the page are collected first, as a label may come after its
        // control in the list of children.
        QSet<QWidget*> named;
        for (QLabel* label : page->findChildren<QLabel*>())
            if (label->buddy()) named.insert(label->buddy());
        for (QWidget* w : page->findChildren<QWidget*>()) {
            // A label counts as a control only if it can take the focus, as one whose links are
            // reached by keyboard does.
            const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                                 qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QsciScintilla*>(w) ||
                                 qobject_cast<QListWidget*>(w) || qobject_cast<QWebEngineView*>(w) ||
                                 (qobject_cast<QLabel*>(w) && w->focusPolicy() != Qt::NoFocus);
            // Parts that Qt builds into its own widgets (a spin box's editor, a
            // toolbar's overflow button) are named by Qt.
            if (!control || qobject_cast<QAbstractSpinBox*>(w->parentWidget()) != nullptr ||
                w->objectName().startsWith(QLatin1String("qt_")))
                continue;
            // A button's caption is read out by itself. The other kinds need an accessible name or
            // a buddy label, so an edit box is not excused by the text in it.
            auto* button = qobject_cast<QAbstractButton*>(w);
            const bool hasName = !w->accessibleName().isEmpty() || named.contains(w) ||
                                 (button && !button->text().isEmpty());
            EXPECT_TRUE(hasName) << page->objectName().toStdString() << ": " << w->objectName().toStdString()
                                 << " (" << w->metaObject()->className() << ")";
        }
    }
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

TEST_F(MessagePreviewTest, SizeBoxPictureAndAlignmentKeysActOnTheSelection) {
    start();
    window->showStep(MainWindow::kPageMessage);
    window->activateWindow();
    message->setEditorHtml(QStringLiteral("<div id=\"a\">крупно</div><div id=\"b\">по центру</div><div id=\"c\">x</div>"));
    const QString picture = writePicture(files.filePath("p.png"));
    HtmlEditorToolbar::Prompts prompts;
    prompts.choosePicture = [&] { return std::optional<QString>(picture); };
    message->formattingToolbar().setPrompts(prompts);

    selectInEditor("a");
    // The keys go to the size box while the selection is in the editor, so the selection has to
    // survive until each new size reaches it.
    for (int i = 0; i < 2; ++i) {  // 3 -> 5 with the arrow key
        QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
        QApplication::sendEvent(find<QSpinBox>("edFontSize"), &up);
    }
    // Ctrl+E reaches "По центру" through the editor's blocked keys.
    selectInEditor("b");
    // The web engine's inner widget receives the keys, so the shortcut is sent there and not to
    // the view.
    QWidget* target = message->editorView().focusProxy();
    ASSERT_NE(target, nullptr);
    QKeyEvent ctrlE(QEvent::KeyPress, Qt::Key_E, Qt::ControlModifier);
    QApplication::sendEvent(target, &ctrlE);
    selectInEditor("c");
    clickButton("ImageButton");

    const QString html = message->messageHtml();
    EXPECT_TRUE(html.contains(QStringLiteral("<font size=\"5\">крупно</font>"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("text-align: center"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("<img src=\"%1\">").arg(QUrl::fromLocalFile(picture).toString(QUrl::FullyEncoded))))
        << html.toStdString();

    // In plain text the formatting keys do nothing.
    clickModeLink();
    ASSERT_EQ(message->editorMode(), EditorMode::PlainText);
    // Taken after the switch, so the comparison at the end shows just the effect of Ctrl+B on a
    // body that is selected as a whole.
    const QString plain = message->messageHtml();
    inEditor(QStringLiteral("(function(){var r=document.createRange();r.selectNodeContents(document.body);"
                            "var s=getSelection();s.removeAllRanges();s.addRange(r);return 1;})()"));
    QKeyEvent ctrlB(QEvent::KeyPress, Qt::Key_B, Qt::ControlModifier);
    QApplication::sendEvent(message->editorView().focusProxy(), &ctrlB);
    EXPECT_EQ(message->messageHtml(), plain);
}

TEST_F(MessagePreviewTest, TemplateListRenamesAndDeletes) {
    start();
    window->showStep(MainWindow::kPageMessage);
    message->setSubject(QStringLiteral("Первое"));
    // Two saves in one run: the second is appended to the menu, so Один stays ahead of Два
    // although the alphabet has them the other way round.
    nextName = QStringLiteral("Один");
    message->templates().saveTemplate();
    nextName = QStringLiteral("Два");
    message->templates().saveTemplate();
    QStringList shownEntries;
    MessagePage::Prompts prompts;
    prompts.promptName = [this](const QString&, const QString&) { return nextName; };
    // Plays the list dialog from inside: the callbacks take the entry's index and its present
    // name, rename also the new one. Index 1 still means Два after the first rename, since a
    // rename does not move an entry.
    prompts.editList = [&](const QString& label, const QStringList& entries, const auto& rename, const auto& remove) {
        EXPECT_EQ(label, QStringLiteral("Список шаблонов"));
        shownEntries = entries;
        EXPECT_TRUE(rename(0, QStringLiteral("Один"), QStringLiteral("Первый")));
        EXPECT_FALSE(rename(1, QStringLiteral("Два"), QStringLiteral("Первый")));  // duplicate name
        EXPECT_TRUE(remove(1, QStringLiteral("Два")));
    };
    message->setPrompts(prompts);
    QMenu* menu = message->templatesMenu();
    emit menu->aboutToShow();
    menu->findChild<QAction*>("miEditTemplateList")->trigger();
    EXPECT_EQ(shownEntries, QStringList({"Один", "Два"}));
    ASSERT_FALSE(boxes.shown.isEmpty());
    EXPECT_EQ(boxes.shown.last().text, QStringLiteral("Все шаблоны должны иметь разные имена."));
    emit menu->aboutToShow();
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Первый"));
    EXPECT_EQ(message->templates().menuNames(), QStringList({"Первый"}));
}

// A tiny web server that records the paths asked of it.
class RecordingServer {
public:
    RecordingServer() {
        // No port is named, so the system picks a free one, and url() asks the server for it.
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            // One signal may stand for several waiting connections, so they are taken until none
            // is left.
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // The path is the second word of the request: GET /a.png HTTP/1.1 gives
                    // /a.png. Fewer than two words give an empty string.
                    const QByteArray request = socket->readAll();
                    paths << QString::fromLatin1(request.split(' ').value(1));
                    // Each request gets an empty 404. The path is logged already, and the tests
                    // that use the server ask what was requested, not what was shown.
                    socket->write("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path); }
    QTcpServer server;
    QStringList paths;
};

// A tracking pixel (or a contact's value in a picture's address) reaches no
// server until the operator asks; the operator's own pictures show at once,
// and the message itself keeps every address as it was written.
TEST_F(MessagePreviewTest, RemotePicturesWaitForTheOperatorAndLocalOnesShow) {
    start();
    addContacts({{"a@example.org", "Анна", ""}});
    RecordingServer web;
    const QString local = writePicture(files.filePath("local.png"));
    // Both addresses go in with one arg() call, so a percent sign inside the first cannot be
    // mistaken for a place marker when the second is filled in.
    const QString html = QStringLiteral("<div><img src=\"%1\"><img src=\"%2\"></div>")
                             .arg(web.url("/pixel.png?id=((A))"), QUrl::fromLocalFile(local).toString());
    window->showStep(MainWindow::kPageMessage);
    message->setEditorHtml(html);
    const QString wire = message->messageHtml();
    auto* editorBar = find<QWidget>("pnlEmailRemotePictures");
    ASSERT_TRUE(waitFor([&] { return editorBar->isVisible(); }));
    window->showStep(MainWindow::kPagePreview);
    auto* bar = find<QWidget>("pnlEmailPreviewRemotePictures");
    ASSERT_TRUE(waitFor([&] { return bar->isVisible(); }));
    // images[1] is the local picture; a width above 0 means it was decoded. Waiting for it also
    // gives a request for the remote one time to show up in the server's log before that is
    // checked.
    ASSERT_TRUE(waitFor([&] {
        return preview->previewView().evaluate(QStringLiteral("document.images[1].naturalWidth")).toInt() > 0;
    }));
    EXPECT_TRUE(web.paths.isEmpty()) << web.paths.join(' ').toStdString();
    EXPECT_FALSE(message->remotePicturesAllowed());

    clickButton("pnlEmailPreviewRemotePicturesLoad");
    ASSERT_TRUE(waitFor([&] { return !web.paths.isEmpty(); }));
    // Only the start is compared, since the contact's address filled in after it may be encoded in
    // the URL.
    EXPECT_TRUE(web.paths.first().startsWith(QStringLiteral("/pixel.png?id="))) << web.paths.first().toStdString();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(message->remotePicturesAllowed());
    // The editor follows the message's choice; what goes out is unchanged.
    window->showStep(MainWindow::kPageMessage);
    EXPECT_EQ(message->messageHtml(), wire);
    close();

    // The choice is kept with the saved message.
    start();
    EXPECT_TRUE(message->remotePicturesAllowed());
    EXPECT_TRUE(message->editorView().remotePicturesAllowed());
}

TEST_F(MessagePreviewTest, PreviewLoadsTheMessagesPicturesAndNothingElse) {
    start();
    addContacts({{"a@example.org", "Анна", ""}});
    RecordingServer web;
    window->showStep(MainWindow::kPageMessage);
    // Five kinds of outside resource in one body: a style sheet, a frame, a video, a background
    // and a picture, each with its own path, so the server's log tells which were fetched.
    message->setEditorHtml(QStringLiteral("<div><link rel=\"stylesheet\" href=\"%1\"><iframe src=\"%2\"></iframe>"
                                          "<video src=\"%3\"></video>"
                                          "<span style=\"font-family:x; background:url(%4)\">фон</span></div>"
                                          "<div><img src=\"%5\"></div>")
                               .arg(web.url("/style.css"), web.url("/frame.html"), web.url("/clip.mp4"),
                                    web.url("/background.png"), web.url("/picture.png")));
    window->showStep(MainWindow::kPagePreview);
    // Pictures from the internet wait for the operator's word.
    auto* bar = find<QWidget>("pnlEmailPreviewRemotePictures");
    ASSERT_TRUE(waitFor([&] { return bar->isVisible(); }));
    // The permission covers pictures: the background is accepted in the log too but not required,
    // while the other three paths must not appear.
    clickButton("pnlEmailPreviewRemotePicturesLoad");
    ASSERT_TRUE(waitFor([&] { return web.paths.contains(QStringLiteral("/picture.png")); }));
    // The picture is the last resource of the body; what came before it was refused.
    for (const QString& path : web.paths)
        EXPECT_TRUE(path == QStringLiteral("/picture.png") || path == QStringLiteral("/background.png"))
            << path.toStdString();
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

TEST_F(MessagePreviewTest, EnterInTheEditorStartsADivBlock) {
    start();
    window->showStep(MainWindow::kPageMessage);
    message->setEditorHtml(QStringLiteral("<div>первая</div>"));
    // Puts the caret behind the last letter of the first block, so the new paragraph starts after
    // it and takes no text along.
    inEditor(QStringLiteral("(function(){var r=document.createRange();r.selectNodeContents(document.body.firstChild);"
                            "r.collapse(false);var s=getSelection();s.removeAllRanges();s.addRange(r);return 1;})()"));
    // What the Enter key runs in an editable document (synthesised key events
    // do not reach the offscreen browser; typing was checked on a display).
    inEditor(QStringLiteral("document.execCommand('insertParagraph'); document.execCommand('insertText', false, 'x'); 1"));
    ASSERT_TRUE(waitFor([&] { return message->messageHtml().contains(QLatin1Char('x')); }));
    EXPECT_EQ(message->messageHtml(), QStringLiteral("<div>первая</div><div>x</div>"));
}

// The accessible below `root` (itself included) that satisfies `match`, depth first.
QAccessibleInterface* findAccessible(QAccessibleInterface* root,
                                     const std::function<bool(QAccessibleInterface*)>& match, int depth = 0) {
    // Nodes of web content can go away while the tree is in use, so each one is checked for null
    // and for still being valid. Depth is capped: the root is 0 and level 41 is cut off, which
    // ends the search in a very deep tree.
    if (root == nullptr || !root->isValid() || depth > 40) return nullptr;
    if (match(root)) return root;
    for (int i = 0; i < root->childCount(); ++i)
        if (QAccessibleInterface* found = findAccessible(root->child(i), match, depth + 1)) return found;
    return nullptr;
}

// A text node of the document reading exactly `text`, as a screen reader gets it.
QAccessibleInterface* findTextNode(QAccessibleInterface* root, const QString& text) {
    // Both the role and the name must fit, because an enclosing node may carry the same name as
    // the text inside it.
    return findAccessible(root, [&](QAccessibleInterface* node) {
        return node->role() == QAccessible::StaticText && node->text(QAccessible::Name) == text;
    });
}

// What the tree below `root` holds, for a failure message.
QString accessibleTree(QAccessibleInterface* root, int depth = 0) {
    // One node per line, indented by two blanks per level, with its role as a number and its name.
    // The same checks and depth limit apply as in the search, so a failing test prints what the
    // search could see.
    if (root == nullptr || !root->isValid() || depth > 40) return {};
    QString out = QString(depth * 2, QLatin1Char(' ')) +
                  QStringLiteral("%1 '%2'\n").arg(int(root->role())).arg(root->text(QAccessible::Name));
    for (int i = 0; i < root->childCount(); ++i) out += accessibleTree(root->child(i), depth + 1);
    return out;
}

// Types as the keyboard does, into the control that has the focus.
void typeInto(QWidget* target, const QString& text) {
    // Each character travels as the event's text with key code 0, so no key code has to be found
    // for brackets or punctuation.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
    }
}

// A screen reader reads the message in the editor and the preview, and writes
// in the editor: from the view's accessible down to the body's text, then the
// body focused through its accessible action and typed into.
TEST_F(MessagePreviewTest, EditorAndPreviewDocumentsAreReadAndWrittenThroughTheAccessibilityBus) {
    start();
    // The offscreen platform has no bus; this is what a listening screen
    // reader makes the platform do.
    QAccessible::setActive(true);
    // Switches accessibility off in the destructor, so it also happens when an ASSERT leaves the
    // test early and later tests do not run with it.
    struct Inactive {
        ~Inactive() { QAccessible::setActive(false); }
    } inactiveAfterwards;
    addContacts({{"ivan@example.org", "Иван", "Москва"}});
    window->showStep(MainWindow::kPageMessage);
    message->setEditorHtml(QStringLiteral("<div>Привет</div>"));
    HtmlView& editor = message->editorView();
    QAccessibleInterface* editorRoot = QAccessible::queryAccessibleInterface(&editor);
    ASSERT_NE(editorRoot, nullptr);
    // The engine builds its accessible tree some time after the body is put in, so the text is
    // waited for, and the whole tree is printed if it does not come.
    ASSERT_TRUE(waitFor([&] { return findTextNode(editorRoot, QStringLiteral("Привет")) != nullptr; }))
        << accessibleTree(editorRoot).toStdString();

    // The body is the editable part and can take the focus.
    QAccessibleInterface* body = findAccessible(editorRoot, [](QAccessibleInterface* node) {
        // Editable alone is not enough: the node must offer the focus action too, and the
        // interface is checked for null before its actions are asked.
        return node->state().editable && node->actionInterface() != nullptr &&
               node->actionInterface()->actionNames().contains(QAccessibleActionInterface::setFocusAction());
    });
    ASSERT_NE(body, nullptr) << accessibleTree(editorRoot).toStdString();
    ASSERT_NE(body->textInterface(), nullptr);
    EXPECT_EQ(body->textInterface()->text(0, body->textInterface()->characterCount()), QStringLiteral("Привет"));
    body->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
    // The action may take effect in the engine a little later; keys sent before that might not
    // reach the body.
    ASSERT_TRUE(waitFor([&] { return body->state().focused; }));
    QWidget* keys = editor.focusProxy();
    ASSERT_NE(keys, nullptr);
    // End moves the caret behind Привет, otherwise the text might be typed in front of it.
    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
    QApplication::sendEvent(keys, &end);
    typeInto(keys, QStringLiteral(", ((B))!"));
    ASSERT_TRUE(waitFor([&] { return message->messageHtml() == QStringLiteral("<div>Привет, ((B))!</div>"); }))
        << message->messageHtml().toStdString();
    // The tree follows the edit.
    EXPECT_TRUE(waitFor([&] { return findTextNode(editorRoot, QStringLiteral("Привет, ((B))!")) != nullptr; }))
        << accessibleTree(editorRoot).toStdString();

    // The preview reads the filled-in message and offers nothing to edit.
    window->showStep(MainWindow::kPagePreview);
    HtmlView& shown = preview->previewView();
    QAccessibleInterface* previewRoot = QAccessible::queryAccessibleInterface(&shown);
    ASSERT_NE(previewRoot, nullptr);
    ASSERT_TRUE(waitFor([&] { return findTextNode(previewRoot, QStringLiteral("Привет, Иван!")) != nullptr; }))
        << accessibleTree(previewRoot).toStdString();
    EXPECT_EQ(findAccessible(previewRoot, [](QAccessibleInterface* node) { return node->state().editable; }), nullptr)
        << accessibleTree(previewRoot).toStdString();
}

// Tab and Shift+Tab leave the editor at once, even when they come before the
// web engine has taken the focus (such a Tab used to be lost there).
TEST_F(MessagePreviewTest, TabAndShiftTabLeaveTheEditorAtOnce) {
    start();
    window->showStep(MainWindow::kPageMessage);
    message->setEditorHtml(QStringLiteral("<div>Привет</div>"));
    HtmlView& editor = message->editorView();
    auto* subject = find<QLineEdit>("edEmailSubject");
    // The focus may sit on the view or on one of its inner widgets, and it may be nowhere at all
    // while it moves, so all three cases are covered.
    const auto inEditorNow = [&] {
        QWidget* focus = QApplication::focusWidget();
        return focus != nullptr && (focus == &editor || editor.isAncestorOf(focus));
    };
    // The first round may meet an engine that has not had the focus yet; the later ones repeat the
    // same moves with one that has.
    for (int round = 0; round < 3; ++round) {
        editor.setFocus();
        ASSERT_TRUE(waitFor(inEditorNow));
        // Sent to whatever holds the focus right now, without waiting for the web engine to take
        // it over.
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &tab);
        EXPECT_FALSE(inEditorNow()) << "round " << round;

        editor.setFocus();
        ASSERT_TRUE(waitFor(inEditorNow));
        QKeyEvent backtab(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &backtab);
        // Going back must land exactly on the subject box. Going forward is checked just for
        // having left the editor.
        EXPECT_EQ(QApplication::focusWidget(), subject) << "round " << round;
    }
    // No Tab reached the message.
    EXPECT_EQ(message->messageHtml(), QStringLiteral("<div>Привет</div>"));
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// What a poppler tool prints for a PDF file ("" when it failed).
QString pdfTool(const char* tool, const QString& pdf) {
    // A missing tool fails the test with a hint, while a tool that runs and fails gives an empty
    // string, which then fails the caller's own check.
    const QString program = QStandardPaths::findExecutable(QString::fromLatin1(tool));
    if (program.isEmpty()) {
        ADD_FAILURE() << tool << " (poppler-utils) is missing; scripts/install-deps.sh installs it";
        return {};
    }
    QProcess process;
    // pdftotext writes to the standard output when told "-".
    QStringList arguments{pdf};
    if (program.endsWith(QLatin1String("pdftotext"))) arguments << QStringLiteral("-");
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0) return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Answers the print dialogs for one test and puts the real ones back after it.
class PrintAnswers {
public:
    // setPrintDialogHook hands back the hook it replaces, which the destructor sets again. The
    // object has to live to the end of the test, so it is held in a named variable.
    explicit PrintAnswers(PrintDialogHook hook) : previous_(setPrintDialogHook(std::move(hook))) {}
    ~PrintAnswers() { setPrintDialogHook(previous_); }

private:
    PrintDialogHook previous_;
};

TEST_F(MessagePreviewTest, CtrlPPrintsTheMessageToPdfWithThePageSetUpKept) {
    start();
    window->showStep(MainWindow::kPageMessage);
    message->setEditorHtml(QStringLiteral("<div>Печать письма Tarnwick</div>"));
    // The print callback reads this variable when the dialog would open, so each print step sets
    // its target file before it triggers the print.
    QString pdf;
    int printDialogs = 0;
    PrintDialogHook hook;
    hook.pageSetup = [](QPrinter& printer) {
        printer.setPageOrientation(QPageLayout::Landscape);
        return true;
    };
    hook.print = [&](QPrinter& printer) {
        ++printDialogs;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    };
    // The hook is copied here, so it must be complete before this line; later changes to hook
    // would not reach the dialogs.
    PrintAnswers answers(hook);
    DocumentPrinting& printing = message->formattingToolbar().printing();
    bool finished = false, printedOk = false;
    // The result comes by signal, possibly after the key press has been handled, so each further
    // round clears finished and then waits for it.
    QObject::connect(&printing, &DocumentPrinting::printFinished, [&](bool ok) {
        finished = true;
        printedOk = ok;
    });
    auto pressCtrlP = [](QWidget* target) {
        target->setFocus();
        QKeyEvent ctrlP(QEvent::KeyPress, Qt::Key_P, Qt::ControlModifier);
        QApplication::sendEvent(target, &ctrlP);
    };

    // Page set-up first; the print from the subject box keeps it.
    find<QAction>("PrintSetupCmd")->trigger();
    pdf = files.filePath("письмо.pdf");
    pressCtrlP(find("edEmailSubject"));
    ASSERT_EQ(printDialogs, 1);
    ASSERT_TRUE(waitFor([&] { return finished; }));
    EXPECT_TRUE(printedOk);
    EXPECT_TRUE(pdfTool("pdftotext", pdf).contains(QStringLiteral("Печать письма Tarnwick")));
    // pdfinfo prints a line such as Page size: 842 x 595 pts. Width above height shows that the
    // landscape setting from the page set-up reached this print job.
    const QRegularExpressionMatch size =
        QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+)")).match(pdfTool("pdfinfo", pdf));
    ASSERT_TRUE(size.hasMatch());
    EXPECT_GT(size.captured(1).toDouble(), size.captured(2).toDouble()) << "landscape";

    // The editor itself ignores the key.
    pressCtrlP(message->editorView().focusProxy());
    EXPECT_EQ(printDialogs, 1);

    // From the source box: what was typed there is printed.
    clickButton("tbnEmailSource");
    find<HtmlSourceEditor>("memEmailText")->setPlainText(QStringLiteral("<div>Новый текст в источнике</div>"));
    finished = false;
    pdf = files.filePath("источник.pdf");
    pressCtrlP(find("memEmailText"));
    ASSERT_EQ(printDialogs, 2);
    ASSERT_TRUE(waitFor([&] { return finished; }));
    EXPECT_TRUE(pdfTool("pdftotext", pdf).contains(QStringLiteral("Новый текст в источнике")));

    // A file that cannot be written is reported, not taken for printed.
    finished = false;
    // The folders in this path do not exist, so the PDF file cannot be made. The finished signal
    // still has to come, with false.
    pdf = files.filePath("нет/такой/папки.pdf");
    find<QAction>("FilePrintCmd")->trigger();
    ASSERT_TRUE(waitFor([&] { return finished; }));
    EXPECT_FALSE(printedOk);
    ASSERT_FALSE(boxes.shown.isEmpty());
    EXPECT_EQ(boxes.shown.last().text, QStringLiteral("Не удалось напечатать сообщение."));
}

TEST_F(MessagePreviewTest, PrintPreviewShowsTheMessagesPages) {
    start();
    window->showStep(MainWindow::kPageMessage);
    // Enough lines for more than one page.
    QString body;
    // Eighty lines of 16 pt come to at least 1280 pt, more than the 842 pt height of an A4 sheet
    // in portrait.
    for (int i = 1; i <= 80; ++i) body += QStringLiteral("<div style=\"font-size:16pt\">Строка %1</div>").arg(i);
    message->setEditorHtml(body);
    int pages = 0;
    PrintDialogHook hook;
    hook.preview = [&](QPrintPreviewDialog& dialog) {
        dialog.show();  // paints the pages before it returns
        // The page count is read between show() and close(), while the pages are laid out. The
        // local preview hides the fixture's member of that name.
        if (auto* preview = dialog.findChild<QPrintPreviewWidget*>()) pages = preview->pageCount();
        dialog.close();
    };
    PrintAnswers answers(hook);
    // Pages are counted, not read: screen resolution keeps the pictures small.
    message->formattingToolbar().printing().printer().setResolution(96);
    find<QAction>("FilePrintPreviewCmd")->trigger();
    EXPECT_GE(pages, 2);
}

TEST_F(MessagePreviewTest, SizeBoxHandsTheEditorTypedNumbersAndStepsWithinOneToSeven) {
    start();
    window->showStep(MainWindow::kPageMessage);
    message->setEditorHtml(QStringLiteral("<div id=\"a\">текст</div>"));
    selectInEditor("a");
    // Records what the editor is handed.
    inEditor(QStringLiteral("(function(){if(!window.handed){window.handed=[];var run=document.execCommand.bind(document);"
                            "document.execCommand=function(c,u,v){if(c==='fontSize')handed.push(String(v));"
                            "return run(c,u,v);};}return 1;})()"));
    auto* box = find<QSpinBox>("edFontSize");
    // A start value, the keys pressed and the sizes the editor was handed for them, as recorded by
    // the wrapper put around document.execCommand. The wrapper still runs the real command, and
    // its check for window.handed keeps it from being wrapped twice.
    struct Case {
        const char* name;
        int start;
        QList<int> keys;  // Qt key codes; digits are typed over the whole text
        QStringList handed;
    };
    // Typed numbers go through as they are, after each digit: 1 then 2 hands over 1 and 12. Arrows
    // stay within 1 to 7: seven steps up from 1 give six values, as the last has nowhere to go,
    // and one step down from 9 lands on 7, not 8.
    const Case cases[] = {
        {"typed 9", 3, {Qt::Key_9}, {"9"}},
        {"typed 12", 3, {Qt::Key_1, Qt::Key_2}, {"1", "12"}},
        {"cleared", 3, {Qt::Key_Backspace}, {}},
        {"arrows up from 1", 1, {Qt::Key_Up, Qt::Key_Up, Qt::Key_Up, Qt::Key_Up, Qt::Key_Up, Qt::Key_Up, Qt::Key_Up},
         {"2", "3", "4", "5", "6", "7"}},
        {"arrows down from 2", 2, {Qt::Key_Down, Qt::Key_Down}, {"1"}},
        {"arrow down from a typed 9", 9, {Qt::Key_Down}, {"7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The start value is set before the log is emptied, so what setValue itself may hand over
        // does not count.
        box->setValue(c.start);
        inEditor(QStringLiteral("handed.length=0;1"));
        box->findChild<QLineEdit*>()->selectAll();
        for (int key : c.keys) {
            // Qt's codes for the digit keys equal their character codes, so the key makes its own
            // text. Other keys get none.
            const QString text = key >= Qt::Key_0 && key <= Qt::Key_9 ? QString(QChar(key)) : QString();
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
            QApplication::sendEvent(box, &press);
        }
        EXPECT_EQ(inEditor(QStringLiteral("handed.join(',')")).toString(), c.handed.join(QLatin1Char(',')));
    }
}

TEST_F(MessagePreviewTest, ClickOnAMenuButtonOpensItsMenuTwoPixelsBelowIt) {
    start();
    window->showStep(MainWindow::kPageMessage);
    for (const char* name : {"tbnTemplates", "tbnInsertField"}) {
        SCOPED_TRACE(name);
        auto* button = find<QToolButton>(name);
        QMenu* menu = button->menu();
        ASSERT_NE(menu, nullptr);
        button->click();
        ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }));
        // The menu's top left corner is the button's bottom left one, moved down by two: a button
        // 24 high at y 100 gives a menu at y 126.
        EXPECT_EQ(menu->pos(), button->mapToGlobal(QPoint(0, button->height())) + QPoint(0, 2));
        menu->close();
    }
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// Counts the loads a view starts; a switch or a page turn that reuses the
// document starts none.
struct LoadCounter {
    // The lambda keeps the counter's address, so a counter must stay where it was made. Loads
    // begun before it was made are not counted.
    explicit LoadCounter(HtmlView& view) {
        QObject::connect(view.htmlPage(), &QWebEnginePage::loadStarted, [this] { ++loads; });
    }
    int loads = 0;
};

// Marks the body's first block in the application's script world; the mark
// goes with the block if the body is put in anew.
void markFirstBlock(HtmlView& view) {
    // The mark is a property of the node and not an attribute, so it does not appear in the body's
    // HTML. The body must have a first element.
    view.evaluate(QStringLiteral("document.body.firstElementChild.twMark = 1; 1"));
}
bool firstBlockMarked(HtmlView& view) {
    return view.evaluate(QStringLiteral("document.body.firstElementChild.twMark === 1")).toBool();
}

TEST_F(MessagePreviewTest, SwitchesAndPageTurnsOverAnUnchangedBodyKeepTheDocument) {
    start();
    addContacts({{"a@example.org", "Анна"}, {"b@example.org", "Борис"}, {"c@example.org", "Вера"}});
    window->showStep(MainWindow::kPageMessage);
    const QString body = QStringLiteral("<div>Первый блок</div><div><b>второй</b></div>");
    message->setEditorHtml(body);
    HtmlView& editor = message->editorView();
    LoadCounter editorLoads(editor);
    markFirstBlock(editor);

    // To the source and back untouched, to plain text and back, and the step
    // left and entered again: the same document, the same nodes.
    clickButton("tbnEmailSource");
    clickButton("tbnEmailMessage");
    EXPECT_TRUE(firstBlockMarked(editor));
    window->showStep(MainWindow::kPageContacts);
    window->showStep(MainWindow::kPageMessage);
    EXPECT_TRUE(firstBlockMarked(editor));
    EXPECT_EQ(message->messageHtml(), body);
    // An edit in the source is put in (the blocks before it kept).
    clickButton("tbnEmailSource");
    find<HtmlSourceEditor>("memEmailText")->append(QStringLiteral("<div>третий</div>"));
    clickButton("tbnEmailMessage");
    EXPECT_TRUE(firstBlockMarked(editor));
    EXPECT_EQ(message->messageHtml(), body + QStringLiteral("<div>третий</div>"));
    EXPECT_EQ(editorLoads.loads, 0);

    // Paging through contacts whose message reads the same keeps the preview's
    // document; a message that differs per contact is put in.
    window->showStep(MainWindow::kPagePreview);
    HtmlView& view = preview->previewView();
    LoadCounter previewLoads(view);
    markFirstBlock(view);
    // The message has no markers yet, so the next contact gets the very same body and the document
    // is left alone.
    clickButton("btnEmailPreviewNext");
    EXPECT_TRUE(firstBlockMarked(view));
    window->showStep(MainWindow::kPageMessage);
    message->setEditorHtml(QStringLiteral("<div>Здравствуйте, ((B))</div>"));
    window->showStep(MainWindow::kPagePreview);
    EXPECT_EQ(previewBody(), QStringLiteral("<div>Здравствуйте, Борис</div>"));
    markFirstBlock(view);
    clickButton("btnEmailPreviewNext");
    EXPECT_EQ(previewBody(), QStringLiteral("<div>Здравствуйте, Вера</div>"));
    // The one block reads differently for Вера and is a new node, yet the load counter stays at 0:
    // the body was changed inside the loaded page.
    EXPECT_FALSE(firstBlockMarked(view));
    EXPECT_EQ(previewLoads.loads, 0);
}

TEST_F(MessagePreviewTest, MessageStepReachedBeforeItsEditorLoadedEndsUpEditable) {
    start();
    const QString body = QStringLiteral("<div>Сохраненный <b>текст</b></div><div>вторая строка</div>");
    message->setEditorHtml(body);
    // Read back from the editor, so the comparison after the restart does not depend on how the
    // browser writes the markup.
    const QString saved = message->messageHtml();
    close();

    // The window is on screen before the browser engine has started; the
    // operator goes straight to the Message step.
    start(false);
    // The checks up to the wait depend on the engine not being ready; if it were, those on the
    // loading label would say nothing.
    ASSERT_FALSE(message->editorView().isReady());
    window->showStep(MainWindow::kPageMessage);
    EXPECT_TRUE(find("lblEmailEditorLoading")->isVisible());
    EXPECT_FALSE(find("ewbEmailText")->isVisible());
    EXPECT_FALSE(find("EmailHTMLEditorToolbarFrame")->isEnabled());
    EXPECT_FALSE(find("pnlEmailHTMLEditorMode")->isEnabled());
    // The subject can be written meanwhile.
    find<QLineEdit>("edEmailSubject")->setText(QStringLiteral("Тема"));

    ASSERT_TRUE(waitFor([&] { return message->editorView().isReady(); }));
    EXPECT_FALSE(find("lblEmailEditorLoading")->isVisible());
    EXPECT_TRUE(find("ewbEmailText")->isVisible());
    EXPECT_TRUE(find("EmailHTMLEditorToolbarFrame")->isEnabled());
    EXPECT_TRUE(find("pnlEmailHTMLEditorMode")->isEnabled());
    EXPECT_EQ(message->messageHtml(), saved);
    // The subject typed during loading must not be overwritten when the saved message reaches the
    // editor.
    EXPECT_EQ(message->subject(), QStringLiteral("Тема"));
    // Editable: typing at the end of the body goes in.
    EXPECT_TRUE(inEditor(QStringLiteral("document.body.isContentEditable")).toBool());
    inEditor(QStringLiteral("(function(){var r=document.createRange();r.selectNodeContents(document.body.lastChild);"
                            "r.collapse(false);var s=getSelection();s.removeAllRanges();s.addRange(r);"
                            "document.execCommand('insertText',false,'!');return 1;})()"));
    EXPECT_EQ(message->messageHtml(), QString(saved).replace(QStringLiteral("вторая строка"), QStringLiteral("вторая строка!")));
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// A body put in by changing only what differs reads exactly as the same body
// assigned whole, and the blocks around an edit are the same nodes after it.
TEST_F(MessagePreviewTest, BodyUpdatedInPlaceEqualsTheBodyAssignedWhole) {
    start();
    HtmlView& view = message->editorView();
    // lastBlockKept says that the block marked before the update must still be the last one
    // afterwards. False makes no claim, it just skips that check.
    struct Case {
        const char* name;
        QString before, after;
        bool lastBlockKept;
    };
    // Rows with true end in the same y block before and after, and an edit ahead of it must not
    // replace it. In the append row the marked y is no longer last; in the two rows with an empty
    // side there is no block to compare.
    const Case cases[] = {
        {"a word", "<div>Здравствуйте, Анна</div><div>y</div>", "<div>Здравствуйте, Борис</div><div>y</div>", true},
        {"an attribute", "<div><a href=\"https://a.example/\">x</a></div><div>y</div>",
         "<div><a href=\"https://b.example/\">x</a></div><div>y</div>", true},
        {"a tag", "<div><b>x</b></div><div>y</div>", "<div><i>x</i></div><div>y</div>", true},
        {"blocks inserted", "<div>a</div><div>y</div>", "<div>a</div><div>b</div><div>c</div><div>y</div>", true},
        {"blocks removed", "<div>a</div><div>b</div><div>c</div><div>y</div>", "<div>a</div><div>y</div>", true},
        {"block appended", "<div>a</div><div>y</div>", "<div>a</div><div>y</div><div>z</div>", false},
        {"text and element swap", "<div>a<br>b</div><div>y</div>", "<div><br>ab</div><div>y</div>", true},
        {"a table", "<table><tr><td>1</td></tr></table><div>y</div>",
         "<table><tbody><tr><td>2</td><td>3</td></tr></tbody></table><div>y</div>", true},
        {"loose markup", "<div>a</div><div>y</div>", "<p>un<b>closed<div>y</div>", false},
        {"a comment", "<!--a--><div>y</div>", "<!--b--><div>y</div>", true},
        {"entities and spaces", "<div>a&nbsp; b</div><div>y</div>", "<div>a &amp;&nbsp;b</div><div>y</div>", true},
        {"to empty", "<div>a</div><div>y</div>", "", false},
        {"from empty", "", "<div>a</div><div>y</div>", false},
    };
    const QString mark = QStringLiteral("(function(){var b=document.body.lastElementChild;if(b)b.twMark=1;return 1;})()");
    const QString marked = QStringLiteral("!!document.body.lastElementChild&&document.body.lastElementChild.twMark===1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.setBodyHtml(c.before);
        view.evaluate(mark);
        view.updateBodyHtml(c.after);
        // Read before the whole body is assigned below. Both texts come through bodyHtml(), so
        // what the parser adds, such as a missing tbody or closing tags, is the same on both
        // sides.
        const QString updated = view.bodyHtml();
        if (c.lastBlockKept) {
            EXPECT_TRUE(view.evaluate(marked).toBool());
        }
        view.setBodyHtml(c.after);
        EXPECT_EQ(updated, view.bodyHtml());
    }
}

TEST_F(MessagePreviewTest, EditedSourceChangesOnlyWhatWasEditedAndStaysEditable) {
    start();
    window->showStep(MainWindow::kPageMessage);
    message->setEditorHtml(QStringLiteral("<div>один</div><div>два</div>"));
    HtmlView& editor = message->editorView();
    markFirstBlock(editor);
    clickButton("tbnEmailSource");
    find<HtmlSourceEditor>("memEmailText")->append(QStringLiteral("<div>три</div>"));
    clickButton("tbnEmailMessage");
    EXPECT_TRUE(firstBlockMarked(editor));
    EXPECT_EQ(message->messageHtml(), QStringLiteral("<div>один</div><div>два</div><div>три</div>"));
    // A block that came in through the source must be open to typing like the others.
    EXPECT_TRUE(inEditor(QStringLiteral("document.body.lastElementChild.isContentEditable")).toBool());
}

// The body a start is given is stored without waiting on the editor: the
// answer comes after storeStateThen has returned, and it is what the editor
// gives in each mode (the edited source put back first).
TEST_F(MessagePreviewTest, StoredBodyComesFromTheEditorWithoutWaiting) {
    start();
    window->showStep(MainWindow::kPageMessage);
    // A reference to the live settings, so it shows what storeStateThen wrote without asking for
    // the settings again.
    MessageState& stored = window->context().settings().message;
    struct Case {
        const char* name;
        EditorMode mode;
        QString body;
    };
    const std::vector<Case> cases = {
        {"Formatted", EditorMode::Formatted, QStringLiteral("<div>один <b>два</b></div>")},
        {"Source", EditorMode::HtmlSource, QStringLiteral("<div>из исходника</div>")},
        {"PlainText", EditorMode::PlainText, QStringLiteral("строка 1\r\nстрока 2")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A different body goes in first, so a case cannot pass on what the one before left in the
        // editor.
        message->setEditorHtml(QStringLiteral("<div>прежний</div>"));
        if (c.mode == EditorMode::Formatted) {
            message->setEditorHtml(c.body);
        } else if (c.mode == EditorMode::HtmlSource) {
            clickButton("tbnEmailSource");
            find<HtmlSourceEditor>("memEmailText")->setPlainText(c.body);
        } else {
            // Two blocks become two lines in plain text, joined by CR LF, which is the body this
            // case expects.
            message->setEditorHtml(QStringLiteral("<div>строка 1</div><div>строка 2</div>"));
            boxes.setAnswer(kIdYes);
            clickModeLink();
        }
        ASSERT_EQ(message->editorMode(), c.mode);
        // Emptied so that a body stored earlier cannot be taken for the answer.
        stored.body.clear();
        bool done = false;
        message->storeStateThen([&] { done = true; });
        EXPECT_FALSE(done);  // no event loop ran inside the call
        ASSERT_TRUE(waitFor([&] { return done; }));
        EXPECT_EQ(stored.body, c.body);
        // Source mode is stored as HTML like the formatted one; the flag is false just for plain
        // text.
        EXPECT_EQ(stored.isHtml, c.mode != EditorMode::PlainText);
        if (c.mode == EditorMode::HtmlSource) clickButton("tbnEmailMessage");
        if (c.mode == EditorMode::PlainText) clickModeLink();
    }
}

}  // namespace
}  // namespace tarnwick
