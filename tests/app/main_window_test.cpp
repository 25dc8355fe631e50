// The main window: first start, step panel, navigation, lock, Alt+letter,
// hover, Help, About and closing, in a temporary data folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QDialog>
#include <QDir>
#include <QLocale>
#include <QScreen>
#include <QEnterEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QToolButton>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "contacts/column_list.h"
#include "base/data_folder.h"
#include "contacts/database.h"
#include "contacts/encryption.h"
#include "support/qt_app.h"
#include "settings/credential_store.h"
#include "support/window_environment.h"
#include "settings/settings_file.h"
#include "ui/mailing/mailing_dialogs.h"
#include "ui/mailing/mailing_page.h"
#include "mailing/verification_run.h"
#include "ui/common/desktop.h"
#include "base/locale_setup.h"
#include "base/catalogue_folders.h"
#include "base/translation.h"
#include "app/main_window.h"
#include "app/manual.h"
#include "app/run_notices.h"
#include "app/window_geometry.h"
#include "transport/sending_pool.h"
#include "verify/address_checker.h"
#include "app/step_item.h"
#include "ui/common/wizard_page.h"
#include "transport/result_codes.h"
#include "support/ui_test_support.h"
#include "support/window_test.h"

namespace tarnwick {
namespace {

using testing_ui::AutoAnswerBoxes;

// A step page that records what the window asks of it.
class RecordingPage : public WizardPage {
public:
    // The second argument is the title the window puts in its header: after a click on step 3 the
    // header label reads "Шаг 3". The first is built from the same index, which lets a failed
    // check name the page.
    explicit RecordingPage(int index) : WizardPage(QString("page%1").arg(index), QString("Шаг %1").arg(index), {}) {}
    void firstShow() override { ++firstShows; }
    void enter() override { ++entered; }
    // The window asks leave() before it changes the step and closing() before it closes; a test
    // refuses either by setting the flag behind it to false. left() is just counted, so a refused
    // change must not show up there.
    bool leave() override { return leaves; }
    void left() override { ++leftCount; }
    bool closing() override { return closes; }
    // Public, so a test reads the counters and flips the flags through the plain pointers it kept
    // when it added the pages.
    int firstShows = 0, entered = 0, leftCount = 0;
    bool leaves = true, closes = true;
};

// Runs the real main window in a temporary data folder. A test prepares files or settings, calls
// start(), then acts on widgets by object name. Boxes the window shows and addresses it hands to
// the desktop are recorded in `boxes` and `opened`, so a test can count and read them. For a
// restart, call window.reset() and then start(): the data folder keeps what the first window
// wrote.
class MainWindowTest : public testing_ui::WindowTest {
protected:
    // The translation is set by a free function and does not go away with the window. Switching to
    // the folder without catalogues keeps the English texts of one test out of the next, which may
    // look for the Russian ones.
    void TearDown() override {
        WindowTest::TearDown();
        setupTranslation(environment_.noCatalogue.path(), "en");
    }

    // Creates the window as start-up does; `catalogue` holds translations.
    bool start(const std::map<QByteArray, QByteArray>& catalogue = {}, DatabasePasswordUi passwordUi = {},
               std::function<void(MainWindow&, AppContext&)> wirePages = {}) {
        MainWindow::Environment env = environment_.make(std::move(passwordUi));
        // When a test passes this function, it adds the step pages itself through addStep(), such
        // as RecordingPage. Left empty, the window gets the program's own pages, which the tests
        // on real fields need.
        env.wirePages = std::move(wirePages);
        // A catalogue brings the language "en" with it, so translated texts need no more than the
        // map. With an empty map, neither the folder nor the language from environment_ is touched
        // here.
        if (!catalogue.empty()) {
            testing_ui::writeCatalogue(catalogueDir_.path(), "en", catalogue);
            env.catalogueDir = catalogueDir_.path();
            env.language = QStringLiteral("en");
        }
        // Applied after the catalogue's "en", so a language named by the test wins over it.
        if (!startLanguage.isEmpty()) env.language = startLanguage;
        env.manualDir = manualDir_.path();
        // The new window is constructed before the assignment destroys the old one. A test that
        // starts twice therefore calls window.reset() first, or two windows would exist over the
        // same data folder for a moment.
        window = std::make_unique<MainWindow>(env);
        // On failure the window object stays, constructed but not shown, so a test can still ask
        // it whether it is visible.
        if (!window->startUp()) return false;
        window->show();
        return true;
    }

    // The language of the next start(); empty: the catalogue's, else the desktop's.
    QString startLanguage;

    // The point lies two pixels inside the widget's corner, so it hits small icons and labels
    // alike.
    void click(const char* name) { testing_ui::mouseClick(find(name), QPointF(2, 2)); }
    void altKey(int key) {
        // The key goes straight to the page control, whatever has the focus. `key` may be a Latin
        // Qt key or the code of a Cyrillic letter, and the event carries no text, so a match has
        // to come from the key code.
        QKeyEvent press(QEvent::KeyPress, key, Qt::AltModifier);
        QApplication::sendEvent(find("pcMain"), &press);
    }
    QString textOf(const char* name) { return find<QLabel>(name)->text(); }
    // A manual with every page the program names; a translation's pages in
    // the subfolder `language`.
    void writeManual(const QString& language = {}) {
        // The ASSERT macros below need a function returning void, and they leave just this
        // function: a test goes on after a failed write, though it is already marked as failed.
        QStringList pages{"index.html", "about.html"};
        for (int step = 0; step < MainWindow::kPageCount; ++step) pages << manualPageForStep(step);
        pages << manualPageForDialog("frmSchedule");
        // An empty language means the manual's root, where the Russian pages are. "en" gives the
        // subfolder "en" with the same page names.
        const QDir dir(language.isEmpty() ? manualDir_.path() : manualDir_.filePath(language));
        ASSERT_TRUE(dir.mkpath(QStringLiteral(".")));
        for (const QString& page : pages) {
            QFile file(dir.filePath(page));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("<html></html>");
        }
    }
    QUrl manualUrl(const QString& page) { return QUrl::fromLocalFile(manualDir_.filePath(page)); }
    bool isBold(const char* name) { return find(name)->font().bold(); }

private:
    // Both folders live as long as the fixture, so a second start() in one test finds the manual
    // pages written before it.
    QTemporaryDir catalogueDir_;
    QTemporaryDir manualDir_;
};

TEST_F(MainWindowTest, FirstStartInEmptyFolderCreatesDatabaseAndOpensContacts) {
    // The checks after start() prove creation only if the database was missing beforehand.
    ASSERT_FALSE(QFile::exists(databaseFilePath()));
    ASSERT_TRUE(start());
    EXPECT_TRUE(QFile::exists(databaseFilePath()));
    EXPECT_TRUE(QFile::exists(columnListFilePath("Customers")));
    EXPECT_EQ(window->context().group().columns(), buildDefaultColumns());
    EXPECT_TRUE(boxes.shown.isEmpty());

    EXPECT_EQ(window->windowTitle(), QString("Тарнвик 2010"));
    EXPECT_EQ(window->currentStep(), MainWindow::kPageContacts);
    EXPECT_EQ(textOf("lblStepName"), QString("Список контактов"));
    EXPECT_TRUE(isBold("lblMenu0"));
    EXPECT_FALSE(isBold("lblMenu1"));
    // The opening step is reached with navigation unlocked; lockNavigation() is what takes it
    // away.
    EXPECT_TRUE(window->navigationEnabled());

    EXPECT_EQ(window->statusPanelText(1), QString("Все записи"));
    // The last panel runs to the end of the bar, as a desktop status bar's last part does.
    EXPECT_GE(find("sbStatusPanel2")->width(), find("sbStatusPanel0")->width());

    EXPECT_EQ(find<QLineEdit>("edDbPath")->text(), dataFolderPath());
    EXPECT_TRUE(find<QLineEdit>("edDbPath")->isReadOnly());
    // This build's version and release day, the date in the desktop's short
    // format (Russian when it names none).
    EXPECT_EQ(textOf("lblAboutEdition"), QString("Тарнвик " TARNWICK_VERSION));
    // A release date that is not in ISO form gives an invalid QDate, whose text is empty. The
    // assertion below stops there, before a label is compared with half a sentence.
    const QDate released = QDate::fromString(TARNWICK_RELEASE_DATE, Qt::ISODate);
    ASSERT_TRUE(released.isValid());
    EXPECT_EQ(textOf("lblAboutRelease"), "Программа выпущена: " + QLocale().toString(released, QLocale::ShortFormat));
    // The check above formats with the same QLocale call a label would use. Under a Russian locale
    // the expected form is also spelt out, day first with a four-digit year.
    if (QLocale().language() == QLocale::Russian) {
        EXPECT_EQ(textOf("lblAboutRelease"), "Программа выпущена: " + released.toString("dd.MM.yyyy"));
    }
    // The pages sit in a tab widget, but its tabs stay hidden: the step panel is the way between
    // pages, and it is where the navigation lock applies.
    EXPECT_FALSE(find<QTabWidget>("pcMain")->tabBar()->isVisible());

    // The sending pool is there, idle, with two attempts per address; it has
    // nothing to send until a mailing fills it.
    EXPECT_EQ(window->context().pool().addressList().maxTries(), 2u);
    // A fresh data folder has no mail server, so the pool refuses with its own code, and the
    // checker refuses because it has no addresses.
    EXPECT_EQ(window->context().pool().start(), tarnwick::rcNoServers);
    EXPECT_FALSE(window->context().checker().start());
}

TEST_F(MainWindowTest, StepPanelShowsSettingsBeforePreviewWhileTagsArePageIndices) {
    ASSERT_TRUE(start());
    struct Item { QString name; int tag; int top; };
    QList<Item> labels;
    // Icons and labels are both StepItem objects; an icon has no text, so the text test picks out
    // the labels. isVisibleTo() asks whether an item would show with the window, which leaves out
    // the hidden lblMenu5.
    for (auto* item : find("Panel1")->findChildren<StepItem*>()) {
        if (!item->text().isEmpty() && item->isVisibleTo(window.get())) {
            labels.append({item->objectName(), item->tag(), item->y()});
        }
    }
    // findChildren() returns the items in object order, which says nothing about the screen, so
    // they are sorted by their vertical position first.
    std::sort(labels.begin(), labels.end(), [](const Item& a, const Item& b) { return a.top < b.top; });
    // The order of the rows is the expected order from top to bottom; the zeros for `top` are
    // fillers and are not compared. A tag is the index of a page, hence 3 before 2. Help has -1
    // because it has no page, and lblMenu7 carries page 5.
    const Item expected[] = {{"lblMenu0", 0, 0}, {"lblMenu1", 1, 0}, {"lblMenu3", 3, 0}, {"lblMenu2", 2, 0},
                             {"lblMenu4", 4, 0}, {"lblMenu6", -1, 0}, {"lblMenu7", 5, 0}};
    // An assertion and not an expectation, because the loop below reads seven entries by index.
    ASSERT_EQ(labels.size(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(labels[i].name, expected[i].name) << i;
        EXPECT_EQ(labels[i].tag, expected[i].tag) << i;
        // Each icon sits to the left of its label and carries its tag.
        const QString iconName = QString(labels[i].name).replace("lbl", "img");
        auto* icon = find<StepItem>(iconName.toLatin1());
        EXPECT_EQ(icon->tag(), labels[i].tag);
        // Together the two lines ask that icon and label overlap in height. For a label at 100 and
        // an icon 32 high, the icon's top must lie from 69 to 131; at 132 it would belong to the
        // row below.
        EXPECT_LT(icon->y(), labels[i].top + icon->height()) << "beside its own label";
        EXPECT_GT(icon->y() + icon->height(), labels[i].top);
    }
    // Number 5 exists as a label and an icon, but neither may show, which is why the list above
    // goes from lblMenu4 to lblMenu6.
    EXPECT_FALSE(find("lblMenu5")->isVisibleTo(window.get()));
    EXPECT_FALSE(find("imgMenu5")->isVisibleTo(window.get()));
}

TEST_F(MainWindowTest, ClickingAStepItemSwitchesPageAndHeader) {
    ASSERT_TRUE(start());
    // `clearsActivity` tells whether the change empties status panel 2. Of the pages listed,
    // Message is the one that keeps the text.
    struct Case { const char* item; int page; const char* name; const char* description; bool clearsActivity; };
    // The rows are a walk, each starting on the page the row before it ended on, and no row names
    // the page already shown. Labels and icons are mixed to show that both switch the step.
    const Case cases[] = {
        {"lblMenu1", 1, "Ввод сообщения",
         "Наберите текст сообщения, используя выражения ((B)), ((C)) и так далее.", false},
        {"imgMenu3", 3, "Настройки", "Укажите пользовательскую информацию и задайте параметры SMTP.", true},
        {"lblMenu2", 2, "Предварительный просмотр текста сообщений",
         "Показывается текст для записи, выбранной на вкладке Контакты.", true},
        {"imgMenu4", 4, "Рассылка сообщений", "Чтобы начать рассылку, нажмите Разослать.", true},
        {"lblMenu7", 5, "О программе", "", true},
        {"imgMenu0", 0, "Список контактов",
         "Чтобы узнать, как импортировать данные из других программ, смотрите справку.", true},
    };
    for (const Case& c : cases) {
        // Filled anew before each click, so an empty panel afterwards can only come from this
        // change of step.
        window->setStatusPanelText(2, "занят");
        click(c.item);
        EXPECT_EQ(window->currentStep(), c.page) << c.item;
        EXPECT_EQ(textOf("lblStepName"), QString(c.name)) << c.item;
        EXPECT_EQ(textOf("lblStepDescription"), QString(c.description)) << c.item;
        EXPECT_EQ(window->statusPanelText(2).isEmpty(), c.clearsActivity) << c.item;
        // A click on an icon makes its label bold, not the icon, so "imgMenu3" is looked up as
        // "lblMenu3". The loop then requires that label to be bold and the other labels not to be.
        const QString label = QString(c.item).replace("img", "lbl");
        for (auto* item : find("Panel1")->findChildren<StepItem*>()) {
            if (!item->text().isEmpty()) {
                EXPECT_EQ(item->font().bold(), item->objectName() == label) << c.item;
            }
        }
    }
    // The walk ended on Contacts. Back on the mailing step, before any mailing has run, the log
    // holds its hint and the progress bar stands at zero.
    click("lblMenu4");
    EXPECT_EQ(find<QPlainTextEdit>("memMessagesStatus")->toPlainText(),
              QString("Нажмите Разослать, чтобы начать рассылку сообщений."));
    EXPECT_EQ(find<QProgressBar>("pbSendingMessages")->value(), 0);
}

TEST_F(MainWindowTest, PagesAreShownOnceThenEnteredAndLeftOncePerChange) {
    std::vector<RecordingPage*> pages;
    // The test's own pages replace the program's. They are added in index order, so pages[i] is
    // the page of step i.
    ASSERT_TRUE(start({}, {}, [&](MainWindow& w, AppContext&) {
        for (int i = 0; i < MainWindow::kPageCount; ++i) {
            pages.push_back(new RecordingPage(i));
            w.addStep(pages.back());
        }
    }));
    // Start-up calls firstShow() on each page, including those no one has opened yet, so a page
    // must not take that call as a sign that it is on screen.
    for (RecordingPage* page : pages) EXPECT_EQ(page->firstShows, 1) << page->objectName().toStdString();
    EXPECT_EQ(pages[0]->entered, 1) << "the window opens on Contacts";
    std::map<int, int> shown;
    // Connected after start(), so the entry into Contacts at start-up is not in the map; from here
    // on it holds one count for each page entered.
    QObject::connect(window.get(), &MainWindow::stepEntered, [&](int index) { ++shown[index]; });
    click("lblMenu0");  // already shown: nothing
    click("lblMenu1");
    click("imgMenu1");  // already shown: nothing
    click("lblMenu3");
    EXPECT_EQ(shown, (std::map<int, int>{{1, 1}, {3, 1}}));
    // Contacts was left for Message and Message for step 3. Step 3 is still current, so its count
    // stays at zero; the clicks on a step already shown added nothing.
    EXPECT_EQ(pages[0]->leftCount, 1);
    EXPECT_EQ(pages[1]->leftCount, 1);
    EXPECT_EQ(pages[3]->leftCount, 0);
    EXPECT_EQ(textOf("lblStepName"), QString("Шаг 3"));
}

TEST_F(MainWindowTest, LockedNavigationIgnoresClicksAltKeysAndHelp) {
    // The translation gives the Message step the letter M, so that Alt+M has something to match
    // and is stopped by the lock alone.
    ASSERT_TRUE(start({{"&Сообщение", "&Message"}}));
    window->lockNavigation();
    click("lblMenu1");
    altKey(Qt::Key_M);
    click("lblMenu6");
    EXPECT_EQ(window->currentStep(), MainWindow::kPageContacts);
    EXPECT_TRUE(opened.isEmpty());
    // The same key works once the lock is gone. Without this half, the test would also pass if
    // Alt+M matched no step at all.
    window->unlockNavigation();
    altKey(Qt::Key_M);
    EXPECT_EQ(window->currentStep(), MainWindow::kPageMessage);
}

TEST_F(MainWindowTest, AltLetterSelectsTheStepOfALatinAccelerator) {
    // Five steps get Latin letters, while Message and Mailing are missing from the map and keep
    // their Russian texts. The manual is written next because Alt+H has to find a page.
    ASSERT_TRUE(start({{"&Контакты", "&Contacts"},
                       {"&Настройки", "&Settings"},
                       {"&Предпросмотр", "&Preview"},
                       {"Спра&вка", "&Help"},
                       {"&О программе", "&About"}}));
    writeManual();
    // The label's text keeps the ampersand; it marks the letter that Alt selects.
    EXPECT_EQ(textOf("lblMenu3"), QString("&Settings"));
    struct Case { int key; int page; };
    // The order matters for the last two: C leads back to Contacts, and Z, which no step has, must
    // leave the window there.
    const Case cases[] = {{Qt::Key_S, 3}, {Qt::Key_P, 2}, {Qt::Key_A, 5}, {Qt::Key_C, 0}, {Qt::Key_Z, 0}};
    for (const Case& c : cases) {
        altKey(c.key);
        EXPECT_EQ(window->currentStep(), c.page) << c.key;
    }
    // Help has no page of its own, so it opens the manual page of the step shown, here still
    // Contacts.
    altKey(Qt::Key_H);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], manualUrl("contacts.html"));
}

TEST_F(MainWindowTest, PageControlKeysDoNotBypassTheStepItems) {
    ASSERT_TRUE(start());
    window->lockNavigation();
    // QTabWidget turns its pages on Ctrl+Tab and Ctrl+Shift+Tab by itself, which would go round
    // the step panel and its lock. Ctrl+PageUp and Ctrl+PageDown are the window's own step keys,
    // and the lock must stop them as well.
    for (int key : {Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_PageDown, Qt::Key_PageUp}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier);
        QApplication::sendEvent(find("pcMain"), &press);
        EXPECT_EQ(window->currentStep(), MainWindow::kPageContacts) << key;
    }
}

TEST_F(MainWindowTest, CyrillicAcceleratorsAreMatchedByTheirOwnLetter) {
    // No catalogue is given, so the step texts are the Russian originals with their Cyrillic
    // letters marked.
    ASSERT_TRUE(start());
    // Russian layout: the key reports the Cyrillic letter of the accelerator.
    const struct { char16_t letter; int page; } cases[] = {
        {u'С', MainWindow::kPageMessage}, {u'Н', MainWindow::kPageSettings}, {u'П', MainWindow::kPagePreview},
        {u'Р', MainWindow::kPageMailing}, {u'О', MainWindow::kPageAbout},    {u'К', MainWindow::kPageContacts}};
    for (const auto& c : cases) {
        // Qt uses the upper-case Unicode value as the key code of a letter, so the char16_t can be
        // passed on as a key without a table. К comes last and leaves the window on Contacts for
        // the check of Ж.
        altKey(c.letter);
        EXPECT_EQ(window->currentStep(), c.page) << int(c.letter);
    }
    altKey(u'Ж');  // no step has it
    EXPECT_EQ(window->currentStep(), MainWindow::kPageContacts);
}

TEST_F(MainWindowTest, ControlKeysWalkTheStepsInScreenOrder) {
    ASSERT_TRUE(start());
    // Sends one Ctrl key and returns the step shown afterwards, so each line below starts from the
    // result of the line before it.
    auto ctrl = [this](int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier);
        QApplication::sendEvent(find("pcMain"), &press);
        return window->currentStep();
    };
    // Digits count the places in the step panel from the top, without Help. The third place is
    // Settings, and the next one down is Preview although its page index is lower. The sixth is
    // About, since Help above it is skipped.
    EXPECT_EQ(ctrl(Qt::Key_3), MainWindow::kPageSettings);
    EXPECT_EQ(ctrl(Qt::Key_PageDown), MainWindow::kPagePreview);
    EXPECT_EQ(ctrl(Qt::Key_6), MainWindow::kPageAbout);
    // At either end the walk stops and does not wrap round: PageDown stays on About, and PageUp
    // below stays on Contacts.
    EXPECT_EQ(ctrl(Qt::Key_PageDown), MainWindow::kPageAbout);
    EXPECT_EQ(ctrl(Qt::Key_1), MainWindow::kPageContacts);
    EXPECT_EQ(ctrl(Qt::Key_PageUp), MainWindow::kPageContacts);
    EXPECT_EQ(ctrl(Qt::Key_7), MainWindow::kPageContacts);  // Help is no step
}

TEST_F(MainWindowTest, PointingAtAnIconHighlightsItsLabel) {
    ASSERT_TRUE(start());
    auto* label = find("lblMenu3");
    // The theme's own colours: its text colour, its link colour under the pointer.
    EXPECT_EQ(label->foregroundRole(), QPalette::Text);
    // The pointer enters the icon, yet the colour is checked on the label: the two act as one
    // item. The neighbouring label must keep its colour.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(find("imgMenu3"), &enter);
    EXPECT_EQ(label->foregroundRole(), QPalette::Link);
    EXPECT_EQ(find("lblMenu2")->foregroundRole(), QPalette::Text);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(find("imgMenu3"), &leave);
    EXPECT_EQ(label->foregroundRole(), QPalette::Text);
}

TEST_F(MainWindowTest, HelpAndAboutLinksGoToTheDesktop) {
    ASSERT_TRUE(start());
    // Without pages the click on Help would end in a warning box and open nothing, and the count
    // below would be one short.
    writeManual();
    click("imgMenu6");
    EXPECT_EQ(window->currentStep(), MainWindow::kPageContacts) << "Help has no page";
    for (const char* link : {"lblAboutWeb", "lblAboutMail1", "lblOpenDbFolder"}) {
        // Emits the label's signal directly, so no link has to be hit with the mouse. The argument
        // is just "#", so the addresses checked below come from the window's handlers and not from
        // the link text.
        QMetaObject::invokeMethod(find(link), "linkActivated", Q_ARG(QString, "#"));
    }
    // One address from Help and one from each of the three links. Asserted because the lines below
    // read four entries by index.
    ASSERT_EQ(opened.size(), 4);
    EXPECT_EQ(opened[0], manualUrl("contacts.html"));
    EXPECT_EQ(opened[1].toString(), QString("http://www.tarnwick.example.org"));
    EXPECT_EQ(opened[2].scheme(), QString("mailto"));
    EXPECT_EQ(opened[3], QUrl::fromLocalFile(dataFolderPath()));
}

TEST_F(MainWindowTest, APageThatRefusesKeepsTheStepAndTheWindowOpen) {
    std::vector<RecordingPage*> pages;
    ASSERT_TRUE(start({}, {}, [&](MainWindow& w, AppContext&) {
        for (int i = 0; i < MainWindow::kPageCount; ++i) {
            pages.push_back(new RecordingPage(i));
            w.addStep(pages.back());
        }
    }));
    // Both refusals are set, but they are separate questions: clicking a step meets the first,
    // closing the window meets the second.
    pages[0]->leaves = false;
    pages[0]->closes = false;
    click("lblMenu1");
    // A refused change must leave nothing half done: the same step, the same bold label, and the
    // target page not entered.
    EXPECT_EQ(window->currentStep(), MainWindow::kPageContacts);
    EXPECT_TRUE(isBold("lblMenu0"));
    EXPECT_EQ(pages[1]->entered, 0);
    EXPECT_FALSE(window->close());
    EXPECT_FALSE(QFile::exists(settingsFilePath())) << "nothing is saved while a page refuses";
    // Only the refusal to close is lifted; leave() would still refuse. The window closes all the
    // same, so closing does not depend on the answer to leave().
    pages[0]->closes = true;
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(QFile::exists(settingsFilePath()));
}

TEST_F(MainWindowTest, ClosingWritesTheSettingsAndTheColumnList) {
    ASSERT_TRUE(start());
    // The name goes straight into the shared settings and the column width into the group, while
    // the subject is typed into a field. Closing has to collect all three.
    window->context().settings().user.name = "Иван";
    // The Message step owns the message and writes it back when the window closes.
    find<QLineEdit>("edEmailSubject")->setText("Тема");
    window->context().group().columns()[1].width = 123;
    ASSERT_TRUE(window->close());
    // Read from the file and not from the window, with the fixture's credential store as the
    // second source loadSettings() needs.
    const SettingsState saved = loadSettings(settingsFilePath(), store);
    EXPECT_EQ(saved.user.name, QString("Иван"));
    EXPECT_EQ(saved.message.subject, QString("Тема"));

    // The next start reads both back.
    window.reset();
    ASSERT_TRUE(start());
    EXPECT_EQ(window->context().settings().user.name, QString("Иван"));
    // The width is not part of the settings file; it comes back through the group's column list
    // file.
    EXPECT_EQ(window->context().group().columns()[1].width, 123);
}

// Whichever tab of the Settings step was open, the next start opens it again.
TEST_F(MainWindowTest, EverySettingsTabReopensAtTheNextStart) {
    ASSERT_TRUE(start());
    // Counted at run time, so a tab added later is tested without a change here. The lower limit
    // below keeps the loop from passing with next to nothing to do.
    const int tabs = find<QTabWidget>("pcSettings")->count();
    ASSERT_GE(tabs, 4);
    window.reset();
    // Each round uses two windows: the first selects the tab and closes, which saves it, and the
    // second shows whether it came back. The resets make sure that one window is gone before the
    // next is built.
    for (int tab = 0; tab < tabs; ++tab) {
        ASSERT_TRUE(start());
        window->showStep(MainWindow::kPageSettings);
        find<QTabWidget>("pcSettings")->setCurrentIndex(tab);
        ASSERT_TRUE(window->close());
        window.reset();
        ASSERT_TRUE(start());
        // Read without opening the Settings step, so the tab has to be restored at start-up and
        // not on the first visit.
        EXPECT_EQ(find<QTabWidget>("pcSettings")->currentIndex(), tab);
        window.reset();
    }
}

TEST_F(MainWindowTest, UnknownSecureValueIsToldOnceAtStart) {
    // The file is written before any window exists, so the folder it belongs in has to be made
    // first.
    ASSERT_TRUE(ensureDataFolder());
    QFile file(settingsFilePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // "Secure" holds a word the program does not know. The blanks around its equals sign are
    // accepted, since the box below names the value.
    file.write("[EmailServer1]\nAddress=mail.example\nSecure = bogus\n");
    file.close();
    ASSERT_TRUE(start());
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown[0].text.contains("[EmailServer1]")) << boxes.shown[0].text.toStdString();
    EXPECT_TRUE(boxes.shown[0].text.contains("bogus"));
    ASSERT_EQ(window->context().settings().servers.size(), 1u);
    // An unknown value falls back to TLS, so a typing error in the file cannot make a server go
    // without encryption.
    EXPECT_TRUE(window->context().settings().servers[0].useTLS) << "never plain";
}

TEST_F(MainWindowTest, FileThatIsNoDatabaseEndsTheStartWithoutAWindow) {
    ASSERT_TRUE(ensureDataFolder());
    QFile file(databaseFilePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A file full of the letter x has no SQLite header. It is compared with the same 4096 bytes
    // after the failed start.
    file.write(QByteArray(4096, 'x'));
    file.close();
    EXPECT_FALSE(start());
    EXPECT_FALSE(window->isVisible());
    QFile again(databaseFilePath());
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), QByteArray(4096, 'x')) << "the file is left as it was";
}

// Returns an empty array when the file cannot be opened, so a comparison with expected content
// also fails for a file that is gone.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A file that cannot be opened is named with its path and reason; "Нет" ends
// the start with the file kept, "Да" sets it aside unchanged and starts with
// an empty database.
TEST_F(MainWindowTest, DatabaseThatCannotBeOpenedIsToldAndCanBeSetAside) {
    ASSERT_TRUE(ensureDataFolder());
    const QByteArray damaged = QByteArray("SQLite format 3") + QByteArray(1000, 'x');  // cut short mid-page
    {
        // The inner block closes the file, and so writes it out, before start() reads it.
        QFile file(databaseFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    // Set before start(), because the box appears and is answered while startUp() is running.
    boxes.setAnswer(kIdNo);
    EXPECT_FALSE(start());
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown[0].text.contains(databaseFilePath())) << boxes.shown[0].text.toStdString();
    EXPECT_TRUE(boxes.shown[0].text.contains("не является базой данных")) << boxes.shown[0].text.toStdString();
    // Masked, so an icon flag added to the box does not matter, as long as it offers Yes and No.
    EXPECT_EQ(boxes.shown[0].flags & kMbYesNo, kMbYesNo);
    EXPECT_EQ(fileBytes(databaseFilePath()), damaged);

    // Cleared so that the count after the second start covers that start alone.
    boxes.shown.clear();
    boxes.setAnswer(kIdYes);
    window.reset();
    ASSERT_TRUE(start());
    // The end of the name is chosen at run time, hence the wildcard. Exactly one file must match:
    // one damaged database set aside once.
    const QStringList aside = QDir(dataFolderPath()).entryList({"Tarnwick.db.damaged-*"});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(fileBytes(dataFolderPath() + aside[0]), damaged);
    // The question comes first, then a notice naming the file set aside, so that the operator can
    // find it again.
    ASSERT_EQ(boxes.shown.size(), 2);
    EXPECT_TRUE(boxes.shown[1].text.contains(aside[0])) << boxes.shown[1].text.toStdString();
    EXPECT_TRUE(window->context().database().isOpen());
    EXPECT_EQ(window->context().database().db().scalar("SELECT count(*) FROM Customers").toInt(), 0);
}

// Settings that cannot be written (the file's name is taken by a folder, as a
// read-only or full data folder would refuse it): after the error the window
// offers to close without saving, and closes on "Да".
TEST_F(MainWindowTest, SettingsThatCannotBeSavedStillLetTheWindowClose) {
    ASSERT_TRUE(start());
    // Makes a folder out of the settings file's name and puts another folder inside it. A folder
    // that is not empty can neither be written to as a file nor be replaced by one.
    ASSERT_TRUE(QDir().mkpath(settingsFilePath() + "/blocked"));
    boxes.setAnswer(kIdNo);
    EXPECT_FALSE(window->close());
    // Two boxes for each attempt: the error with the path, then the question. "Нет" keeps the
    // window open.
    ASSERT_EQ(boxes.shown.size(), 2);
    EXPECT_TRUE(boxes.shown[0].text.contains(settingsFilePath())) << boxes.shown[0].text.toStdString();
    EXPECT_EQ(boxes.shown[1].text, QString("Настройки не удалось сохранить. Закрыть программу без сохранения?"));
    boxes.setAnswer(kIdYes);
    EXPECT_TRUE(window->close());
    // The second attempt tries to save again and so shows both boxes once more, 2 + 2, before "Да"
    // lets the window go.
    EXPECT_EQ(boxes.shown.size(), 4);
}

// An encrypted file asks for its password at start-up: a wrong one asks
// again, the right one opens it, "Отмена" ends the start with the file kept.
TEST_F(MainWindowTest, EncryptedDatabaseAsksForItsPasswordAtStart) {
    {
        ContactDatabase db;
        ASSERT_TRUE(db.openDatabase());
        db.ensureBaseTables();
        // An empty string back means that the encryption worked.
        ASSERT_EQ(reEncryptDatabase(db, "secret"), QString());
        db.close();
    }
    QFile file(databaseFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray encrypted = file.readAll();
    file.close();

    struct Case { QStringList typed; bool opens; int prompts; };
    // `typed` holds one password for each prompt. In the first row "wrong" is refused and "secret"
    // opens the database, which makes two prompts.
    const Case cases[] = {
        {{"wrong", "secret"}, true, 2},
        {{}, false, 1},  // the first answer is "Отмена"
    };
    for (const Case& c : cases) {
        int prompts = 0;
        DatabasePasswordUi ui;
        // `prompts` is both the index of the next password and the count checked below. Once the
        // list is used up, the reply keeps its default choice, which the window has to take as
        // "Отмена". The function refers to locals of this round, so it must not be called after
        // the round ends.
        ui.prompt = [&] {
            PasswordPromptReply reply;
            if (prompts < c.typed.size()) {
                reply.choice = PasswordPromptChoice::Ok;
                reply.password = c.typed[prompts];
            }
            ++prompts;
            return reply;
        };
        // Declines to create a new database, so a failed password cannot end with the encrypted
        // file being replaced.
        ui.confirmCreateNew = [] { return false; };
        window.reset();
        EXPECT_EQ(start({}, ui), c.opens);
        EXPECT_EQ(prompts, c.prompts);
        if (c.opens) {
            EXPECT_TRUE(window->context().database().isEncrypted());
        }
    }
    window.reset();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The bytes were read before both rounds, so the round that opened the database with the right
    // password must not have changed them either.
    EXPECT_EQ(file.readAll(), encrypted) << "cancelling leaves the file untouched";
}

using testing_ui::waitFor;

TEST_F(MainWindowTest, TheMessageAndTheSettingsReachTheFileWithoutAClose) {
    ASSERT_TRUE(start());
    // Leaving the Message step writes what it holds.
    window->showStep(MainWindow::kPageMessage);
    find<QLineEdit>("edEmailSubject")->setText("Тема до сбоя");
    // The change of step is what saves the subject, and it is done when showStep() returns: the
    // next line reads the file without waiting.
    window->showStep(MainWindow::kPageSettings);
    EXPECT_EQ(loadSettings(settingsFilePath(), store).message.subject, QString("Тема до сбоя"));
    // A change on a step that stays current is written a few seconds later.
    find<QLineEdit>("edUserInformationName")->setText("Пётр");
    // No step change and no close follow here, so the write has to come from a timer. The test
    // polls the file for up to 30 seconds and goes on as soon as the name is there.
    EXPECT_TRUE(waitFor([this] { return loadSettings(settingsFilePath(), store).user.name == "Пётр"; }, 30000));
}

TEST_F(MainWindowTest, TheGridAndItsCountFollowTheRowsTheVerificationRemoved) {
    ASSERT_TRUE(start());
    SqliteDb& db = window->context().database().db();
    // Four of the seven have no "@" and are to be removed: bad1, bad2, bad3 and "no at sign". The
    // good ones stand between them, so the grid cannot pass by dropping just its last rows.
    const QStringList emails{"a@b.test", "bad1", "c@d.test", "bad2", "bad3", "e@f.test", "no at sign"};
    // Written straight into the table, behind the window's back, so the views have to be refreshed
    // before grid and count show the rows.
    for (const QString& email : emails) db.exec(QString("INSERT INTO Customers (Email, Sent) VALUES ('%1', 0)").arg(email));
    window->context().views().refresh();
    auto* grid = find<QTableView>("dbgCustomers");
    EXPECT_EQ(window->statusPanelText(StatusPanels::ContactCount), QString("Контактов: 7"));
    EXPECT_EQ(grid->model()->rowCount(), 7);

    window->context().settings().user.email = "sender@example.com";
    // The second hook answers in place of a dialog that would wait for the operator; the box
    // answer below does the same for message boxes.
    setMailingDialogHooks({}, [] { return 0; });
    boxes.setAnswer(kIdYes);
    window->showStep(MainWindow::kPageMailing);
    // The cast holds because start() was called without a page function, so the mailing step is
    // the program's own page.
    auto* mailing = static_cast<MailingPage*>(window->page(MainWindow::kPageMailing));
    find<QToolButton>("tbnCheckEmail")->click();
    // The result is kept and asserted only after the hooks are taken back. A timeout asserted here
    // would leave the function early, with the hooks still set for later tests.
    const bool done = waitFor([&] { return !mailing->verification().active(); });
    setMailingDialogHooks({}, {});
    ASSERT_TRUE(done);

    // 7 - 4 = 3. No refresh is called after the run, so grid and count have to follow the deletion
    // by themselves.
    EXPECT_EQ(window->statusPanelText(StatusPanels::ContactCount), QString("Контактов: 3"));
    ASSERT_EQ(grid->model()->rowCount(), 3);
    QStringList shown;
    for (int row = 0; row < 3; ++row) shown << grid->model()->index(row, 0).data().toString();
    EXPECT_EQ(shown, QStringList({"a@b.test", "c@d.test", "e@f.test"}));
}

TEST_F(MainWindowTest, WithoutACredentialStoreTheEncryptedDatabaseKeepsTheServerPasswordsWhenTheOperatorAgrees) {
    {
        ContactDatabase db;
        ASSERT_TRUE(db.openDatabase());
        db.ensureBaseTables();
        ASSERT_EQ(reEncryptDatabase(db, "secret"), QString());
    }
    {
        QFile ini(settingsFilePath());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // A server with a login but no password, as a file may be left when there is no store to
        // hold the password.
        ini.write("[EmailServer1]\nAddress=smtp.example.com\nLogin=me\n");
    }
    DatabasePasswordUi ui;
    ui.prompt = [] {
        PasswordPromptReply reply;
        reply.choice = PasswordPromptChoice::Ok;
        reply.password = "secret";
        return reply;
    };
    ui.confirmCreateNew = [] { return false; };
    // Does the work of start() with another credential store and without showing the window. The
    // window gets a pointer to the store, not a copy.
    auto startWithoutStore = [&](FallbackCredentialStore& fallback) {
        MainWindow::Environment env = environment_.make(ui);
        env.credentials = &fallback;
        window = std::make_unique<MainWindow>(env);
        return window->startUp();
    };
    boxes.setAnswer(kIdYes);
    {
        // The false makes the inner store one that is not available, which is the condition under
        // which passwords need another place.
        FallbackCredentialStore fallback(std::make_unique<MemoryCredentialStore>(false));
        ASSERT_TRUE(startWithoutStore(fallback));
        // A store that is not there loses nothing yet: no box at the start.
        EXPECT_TRUE(boxes.shown.isEmpty());
        EXPECT_FALSE(window->context().settings().passwordsInDatabase);
        // Told once a password would be lost, with the offer.
        window->context().settings().servers[0].password = "typed-password";
        // Saving is the moment the password would be lost, so the question comes here. The "Да"
        // set above accepts the offer, and the flag checked below turns on.
        window->saveNow();
        ASSERT_EQ(boxes.shown.size(), 1);
        EXPECT_TRUE(boxes.shown[0].text.contains("База контактов зашифрована")) << boxes.shown[0].text.toStdString();
        EXPECT_TRUE(window->context().settings().passwordsInDatabase);
        // A further change and save must not ask again: the answer is kept in the settings, and
        // the count of boxes stays at one.
        window->context().settings().servers[0].login = "me-again";
        window->saveNow();
        EXPECT_EQ(boxes.shown.size(), 1);
        QFile ini(settingsFilePath());
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
        const QByteArray text = ini.readAll();
        // The settings file records where the passwords are but not the password itself. The next
        // start needs that switch to know that it has to look in the database.
        EXPECT_FALSE(text.contains("typed-password"));
        EXPECT_TRUE(text.contains("PasswordsInDatabase=1"));
        // Ends the window while the store of this block still exists, and before the next window
        // opens the same database.
        window.reset();
    }
    // The next start reads the password from the database and asks nothing.
    boxes.shown.clear();
    // A new and empty store, so the password checked below cannot have been remembered by the
    // first one.
    FallbackCredentialStore fallback(std::make_unique<MemoryCredentialStore>(false));
    ASSERT_TRUE(startWithoutStore(fallback));
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_EQ(window->context().settings().servers[0].password, QString("typed-password"));
}

TEST_F(MainWindowTest, F1OpensTheManualPageOfTheStepShown) {
    ASSERT_TRUE(start());
    writeManual();
    struct Case { int step; const char* page; };
    const Case cases[] = {{MainWindow::kPageContacts, "contacts.html"}, {MainWindow::kPageMessage, "message.html"},
                          {MainWindow::kPagePreview, "preview.html"},   {MainWindow::kPageSettings, "settings.html"},
                          {MainWindow::kPageMailing, "mailing.html"},   {MainWindow::kPageAbout, "about.html"}};
    for (const Case& c : cases) {
        window->showStep(c.step);
        // Asserted, because the page opened by F1 depends on the step shown; a failed change would
        // make the checks below misleading.
        ASSERT_EQ(window->currentStep(), c.step);
        opened.clear();
        // Typed wherever the focus is in the window: here the page itself.
        QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
        QApplication::sendEvent(window->page(c.step), &f1);
        ASSERT_EQ(opened.size(), 1) << c.page;
        EXPECT_EQ(opened[0], manualUrl(c.page));
    }
    // "Справка" in the step panel asks for the same page; a run's lock stops both.
    opened.clear();
    // The loop ended on About, so Help opens about.html. F1 under the lock adds nothing, which is
    // why the list below has one entry and not two.
    click("lblMenu6");
    window->lockNavigation();
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(find("pcMain"), &f1);
    window->unlockNavigation();
    EXPECT_EQ(opened, QList<QUrl>{manualUrl("about.html")});
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(MainWindowTest, F1OpensTheManualInTheLanguageOfTheWindow) {
    // An English session: the window's texts and the manual's pages are English.
    ASSERT_TRUE(start({{"Контакты", "Contacts"}}));
    // One translated text is enough to make "en" the language of the session. The rest of the test
    // depends on it.
    ASSERT_EQ(currentLanguage(), QStringLiteral("en"));
    writeManual();
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    // Without an English translation the Russian pages are better than none.
    window->showStep(MainWindow::kPageMailing);
    // Only the root has pages so far. The Russian page opens and no box appears, so falling back
    // is not reported as a missing manual.
    QApplication::sendEvent(find("pcMain"), &f1);
    EXPECT_EQ(opened, QList<QUrl>{manualUrl("mailing.html")});
    // The English pages appear while the window is running and the next F1 finds them, so the
    // folder is chosen at each request and not once at start-up.
    writeManual(QStringLiteral("en"));
    opened.clear();
    QApplication::sendEvent(find("pcMain"), &f1);
    EXPECT_EQ(opened, QList<QUrl>{manualUrl("en/mailing.html")});
    EXPECT_TRUE(boxes.shown.isEmpty());

    // The same manual in a Russian session: the pages as written.
    window.reset();
    // The English pages are still there; the language alone now leads back to the root.
    startLanguage = QStringLiteral("ru");
    ASSERT_TRUE(start());
    ASSERT_EQ(currentLanguage(), QStringLiteral("ru"));
    opened.clear();
    window->showStep(MainWindow::kPageMailing);
    QApplication::sendEvent(find("pcMain"), &f1);
    EXPECT_EQ(opened, QList<QUrl>{manualUrl("mailing.html")});
}

TEST_F(MainWindowTest, TheManualOfALanguageIsItsOwnThenEnglishThenRussian) {
    QTemporaryDir manual;
    const QDir dir(manual.path());
    // "." is the root with the Russian pages. Opening index.html for writing creates it empty, and
    // that is enough: its presence marks a folder as a manual.
    for (const char* folder : {".", "en", "pt"}) {
        ASSERT_TRUE(dir.mkpath(QString::fromLatin1(folder)));
        QFile index(dir.filePath(QString::fromLatin1(folder) + QStringLiteral("/index.html")));
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(dir.mkpath(QStringLiteral("de")));  // a folder without pages is no translation
    struct Case {
        const char* language;
        QString folder;
    };
    // "pt_BR" has no folder of its own and goes to "pt". "de" has a folder without index.html and
    // goes to "en". An empty language gives the root, as "ru" does.
    const Case cases[] = {{"ru", manual.path()},         {"en", dir.filePath("en")}, {"pt_BR", dir.filePath("pt")},
                          {"pt", dir.filePath("pt")},    {"de", dir.filePath("en")}, {"", manual.path()}};
    for (const Case& c : cases)
        EXPECT_EQ(manualForLanguage(manual.path(), QString::fromLatin1(c.language)), c.folder) << c.language;
    // With the English index gone, "de" falls one step further, to the root. Without a manual
    // folder at all, the answer is an empty path and not a guess.
    ASSERT_TRUE(QFile::remove(dir.filePath("en/index.html")));
    EXPECT_EQ(manualForLanguage(manual.path(), QStringLiteral("de")), manual.path());
    EXPECT_EQ(manualForLanguage(QString(), QStringLiteral("en")), QString());
}

TEST_F(MainWindowTest, F1InADialogOpensTheDialogsPage) {
    ASSERT_TRUE(start());
    writeManual();
    QDialog dialog(window.get());
    // The page is chosen by the dialog's object name: frmSchedule leads to dialog-schedule.html.
    dialog.setObjectName("frmSchedule");
    dialog.setModal(true);
    dialog.show();
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &f1);
    EXPECT_EQ(opened, QList<QUrl>{manualUrl("dialog-schedule.html")});

    // A window left open beside the steps opens its section of a page.
    opened.clear();
    // The path is taken from the environment the window itself uses, so the page is certain to be
    // where the window looks for it.
    QFile page(QDir(window->context().environment().manualDir).filePath("message.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.close();
    QDialog spam(window.get());
    spam.setObjectName("frmSpamCheck");
    spam.show();
    QApplication::sendEvent(&spam, &f1);
    QUrl section = manualUrl("message.html");
    // The expected address is message.html#spam: the page of the Message step, opened at one of
    // its sections.
    section.setFragment("spam");
    EXPECT_EQ(opened, QList<QUrl>{section});
}

TEST_F(MainWindowTest, AMissingManualIsToldWithTheFoldersSearched) {
    ASSERT_TRUE(start());  // the manual folder is empty
    window->showStep(MainWindow::kPageMessage);
    click("lblMenu6");
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown[0].text.contains(window->context().environment().manualDir)) << boxes.shown[0].text.toStdString();
    // The whole value is compared, so the box is a warning with nothing but an OK button.
    EXPECT_EQ(boxes.shown[0].flags, kMbOk + kMbIconWarning);

    // Without a folder of its own the window searches the installed places, then beside the program.
    const QStringList folders = manualFolders();
    EXPECT_EQ(folders.last(), QDir(QCoreApplication::applicationDirPath()).filePath("manual"));
    // Has to be checked before the order below: indexOf() gives -1 for a missing entry, and -1
    // would pass as "earlier" than any place in the list.
    EXPECT_TRUE(folders.contains(QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath("doc/tarnwick/manual")));
    EXPECT_LT(folders.indexOf(QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath("doc/tarnwick/manual")),
              folders.indexOf(QDir(QCoreApplication::applicationDirPath()).filePath("manual")));
}

TEST_F(MainWindowTest, ADesktopThatCannotOpenTheManualIsTold) {
    ASSERT_TRUE(start());
    writeManual();
    // Replaces the opener after start-up with one that reports failure. The manual exists, so the
    // box can only come from the desktop's refusal.
    setDesktopOpener([](const QUrl&) { return false; });
    click("lblMenu6");
    ASSERT_EQ(boxes.shown.size(), 1);
    // The message ends with the plain file path and not a file URL, so the operator can open the
    // page by hand.
    EXPECT_TRUE(boxes.shown[0].text.endsWith(manualUrl("contacts.html").toLocalFile())) << boxes.shown[0].text.toStdString();
}

TEST_F(MainWindowTest, TheWindowComesBackWhereItWasClosed) {
    ASSERT_TRUE(start());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Small odd offsets, so that neither a default position nor the minimum size can match by
    // chance. The size is above the minimum, which the window would otherwise enforce and so
    // change the rectangle.
    const QRect placed(area.x() + 7, area.y() + 9, window->minimumWidth() + 3, window->minimumHeight() + 5);
    window->setGeometry(placed);
    ASSERT_TRUE(window->close());
    window.reset();
    ASSERT_TRUE(start());
    // geometry() and setGeometry() both leave out the window frame, so the two rectangles can be
    // compared directly.
    EXPECT_EQ(window->geometry(), placed);
}

TEST(InstalledData, ABuiltProgramReadsItsOwnCataloguesBeforeTheInstalledOnes) {
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath("Languages");
    // The build has to place the catalogues beside the test program; without that folder the
    // checks below would mean nothing.
    ASSERT_TRUE(QFileInfo(beside).isDir());
    // An older installed copy's catalogue must not hide the build's own texts.
    EXPECT_EQ(catalogueFolders().first(), beside);
    // None installed for this language: the build folder's place.
    EXPECT_EQ(findCatalogueDir("xx"), beside);
    const QString user = QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath("locale");
    // "xx" has no catalogue beside the program, so writing one into the user's data folder moves
    // the answer there. The order of the folders decides only between places that have the
    // language.
    testing_ui::writeCatalogue(user, "xx", {{"Контакты", "Contacts"}});
    EXPECT_EQ(findCatalogueDir("xx"), user);
}

TEST(WindowPlacement, ASavedPlaceIsFittedInsideTheScreen) {
    const QRect screen(0, 0, 1280, 800);
    const QSize minimum(780, 387);
    struct Case { const char* what; QRect saved; QRect area; QRect fitted; };
    // A window that fits is moved and keeps its size: 1000 + 900 passes the right edge at 1280, so
    // x becomes 1280 - 900 = 380, and y becomes 800 - 600 = 200. One larger than the screen is cut
    // to 1280 by 800. The last row has a screen with negative coordinates, where -1500 is a valid
    // place and must not be pulled to zero.
    const Case cases[] = {
        {"inside stays", {100, 50, 900, 600}, screen, {100, 50, 900, 600}},
        {"off to the right and below", {1000, 700, 900, 600}, screen, {380, 200, 900, 600}},
        {"left of and above the screen", {-500, -40, 900, 600}, screen, {0, 0, 900, 600}},
        {"larger than the screen (a bigger scale now)", {-10, 0, 2560, 1600}, screen, {0, 0, 1280, 800}},
        {"a screen smaller than the minimum", {50, 50, 900, 600}, {0, 0, 700, 380}, {0, 0, 780, 387}},
        {"a second screen to the left", {-1500, 100, 900, 600}, {-1920, 0, 1920, 1080}, {-1500, 100, 900, 600}},
    };
    // The minimum size wins over the screen: on 700 by 380 the window still gets 780 by 387,
    // placed at the corner so that its top left part can be reached.
    for (const Case& c : cases) EXPECT_EQ(fitOnScreen(c.saved, c.area, minimum), c.fitted) << c.what;
}

TEST(RunNotices, OnlyRunsOverAMinuteAreToldWithTheirCounts) {
    QList<QStringList> notices;
    // Catches the notices in a list in place of the desktop. The sender set before is kept and put
    // back at the end, since it is shared by the whole process.
    const NoticeSender previous = setNoticeSender([&](const QString& summary, const QString& body) {
        notices.append({summary, body});
    });
    // One millisecond under the limit gives no notice, while the run of exactly kNoticeAfterMs
    // further down does: the limit itself counts as long enough.
    noticeMailingEnd(nullptr, 10, 2, kNoticeAfterMs - 1);
    noticeVerificationEnd(nullptr, 10, 2, 5000);
    EXPECT_TRUE(notices.isEmpty());
    // Counts in the desktop's locale.
    const QLocale before;
    struct Case {
        QLocale::Language language;
        QLocale::Territory territory;
        const char* thousand;
    };
    // 1000 is the smallest count with a thousands separator: a no-break space in Russian, a comma
    // in American English. 998 stays the same in both, and the sentences stay Russian, since only
    // the numbers follow the locale.
    for (const Case& c : {Case{QLocale::Russian, QLocale::Russia, "1\u00a0000"},
                          Case{QLocale::English, QLocale::UnitedStates, "1,000"}}) {
        notices.clear();
        QLocale::setDefault(QLocale(c.language, c.territory));
        noticeMailingEnd(nullptr, 998, 2, kNoticeAfterMs);
        noticeVerificationEnd(nullptr, 1000, 17, 3 * kNoticeAfterMs);
        EXPECT_EQ(notices, (QList<QStringList>{{"Рассылка закончена", "Отправлено: 998, не отправлено: 2"},
                                               {"Проверка адресов выполнена",
                                                QStringLiteral("Проверено адресов: %1, неправильных: 17")
                                                    .arg(QString::fromUtf8(c.thousand))}}))
            << notices.value(1).value(1).toStdString();
    }
    // The default locale holds for the whole process. The checks above are expectations and not
    // assertions, so a failed one still reaches these two lines.
    QLocale::setDefault(before);
    setNoticeSender(previous);
}

}  // namespace
}  // namespace tarnwick
