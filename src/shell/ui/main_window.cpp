/*
 * Builds the main window and drives it from start-up to closing. The constructor lays out the
 * widgets; FormCreate then translates them, loads the settings, opens the database and reads the
 * columns, and a false result means the window must not be shown. The first show event runs
 * FormShow, which fills the editor and selects the Contacts step. Clicks and Alt keys for page
 * steps meet in lblMenu0Click, which switches pcMain, and PageChanged runs the new page's handler.
 * Page-specific work is reached through optional hooks_. FormCloseQuery writes settings and
 * columns back and can refuse the close.
 */
#include "shell/ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "contacts/data_folder.h"
#include "contacts/database.h"
#include "contacts/schema.h"
#include "contacts/ui/db_password_dialog.h"
#include "mailing/settings_file.h"
#include "shell/desktop.h"
#include "shell/error_report.h"
#include "shell/errors.h"
#include "shell/message_box.h"
#include "shell/text_routines.h"
#include "shell/translation.h"
#include "shell/ui/step_item.h"

namespace tarnwick {

namespace {

// The step items in the order of the design layout (the panel's children
// keep this order; start-up then moves them to their screen positions).
struct StepItemInfo {
    // Source text with an ampersand before the accelerator letter, as Qt writes mnemonics.
    const char* label;
    // The page to switch to, or kHelpTag for the item that opens the help file instead of a page.
    int tag;
    const char* labelName;
    const char* iconName;
    QStyle::StandardPixmap icon;
};

constexpr StepItemInfo kStepItems[] = {
    {"&Контакты", TfrmMain::kPageContacts, "lblMenu0", "imgMenu0", QStyle::SP_FileDialogDetailedView},
    {"&Сообщение", TfrmMain::kPageMessage, "lblMenu1", "imgMenu1", QStyle::SP_FileIcon},
    {"&Предпросмотр", TfrmMain::kPagePreview, "lblMenu2", "imgMenu2", QStyle::SP_FileDialogContentsView},
    {"&Настройки", TfrmMain::kPageSettings, "lblMenu3", "imgMenu3", QStyle::SP_ComputerIcon},
    {"&Рассылка", TfrmMain::kPageMailing, "lblMenu4", "imgMenu4", QStyle::SP_ArrowForward},
    {"&Автоматизация", TfrmMain::kPageAutomation, "lblMenu5", "imgMenu5", QStyle::SP_BrowserReload},
    {"Спра&вка", TfrmMain::kHelpTag, "lblMenu6", "imgMenu6", QStyle::SP_DialogHelpButton},
    {"&О программе", TfrmMain::kPageAbout, "lblMenu7", "imgMenu7", QStyle::SP_MessageBoxInformation},
};

struct PageInfo {
    const char* objectName;
    // Source text, translated each time the page's show handler runs; it also titles the hidden
    // tab.
    const char* stepName;
    const char* description;
};

// Indexed by page (= tag).
constexpr PageInfo kPages[TfrmMain::kPageCount] = {
    {"tabCustomers", "Список контактов",
     "Чтобы узнать, как импортировать данные из других программ, смотрите справку."},
    {"tabMessage", "Ввод сообщения",
     "Наберите текст сообщения, используя выражения ((B)), ((C)) и так далее."},
    {"tabMessagePreview", "Предварительный просмотр текста сообщений",
     "Показывается текст для записи, выбранной на вкладке Контакты."},
    {"tabConnectDevice", "Настройки", "Укажите пользовательскую информацию и задайте параметры SMTP."},
    {"tabSendMessages", "Рассылка сообщений", "Чтобы начать рассылку, нажмите Разослать."},
    {"tabAbout", "О программе", ""},
    {"tsAutomatization", "", ""},
};

// Vertical distance between two steps: the first icon sits at 16, the second at 72, the third at
// 128.
constexpr int kStepSpacing = 56;
constexpr int kFirstIconTop = 16;
constexpr int kIconLeft = 12;
constexpr int kLabelLeft = 52;
constexpr int kStatusWidths[3] = {110, 250, 150};

const char* const kYearText = "2010";
const char* const kReleaseDate = "18.12.2009";
const char* const kMakerWeb = "www.tarnwick.example.org";
const char* const kMakerMail1 = "info@tarnwick.example.org";
const char* const kMakerMail2 = "support@tarnwick.example.org";

// The page control without its own keyboard page switching (Ctrl+Tab,
// Ctrl+PgUp/PgDn): pages change only through the step items, which honour
// the navigation lock.
class TPageControl : public QTabWidget {
public:
    using QTabWidget::QTabWidget;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool pageKey = event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab ||
                             event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown;
        if (pageKey && (event->modifiers() & Qt::ControlModifier)) {
            // Ignored rather than accepted, so the key can still travel on to the parent widget.
            event->ignore();
            return;
        }
        QTabWidget::keyPressEvent(event);
    }
};

// The target is a dummy that makes QLabel emit linkActivated; the connected slot decides what to
// open. Escaping keeps an ampersand or angle bracket in the text from being read as markup.
QString Link(const QString& text) { return "<a href=\"#\">" + text.toHtmlEscaped() + "</a>"; }

// Returned without a parent; the layout it is added to supplies one.
QFrame* Line(QFrame::Shape shape) {
    auto* line = new QFrame;
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

void MakeWhite(QWidget* widget) {
    // Without this the widget would let its parent's background show through and the Window colour
    // set below would not be painted.
    widget->setAutoFillBackground(true);
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, Qt::white);
    widget->setPalette(p);
}

}  // namespace

// Translation, settings and database wait for FormCreate, which can report failure through its
// result.
TfrmMain::TfrmMain(Environment environment, QWidget* parent)
    : QMainWindow(parent), environment_(std::move(environment)) {
    setObjectName("frmMain");
    QFont font("Arial");
    font.setPixelSize(11);
    setFont(font);
    BuildLayout();
    // Sees key presses of the whole application, which eventFilter narrows down to this window.
    // Installed after BuildLayout, because the filter compares against edDbPath.
    qApp->installEventFilter(this);
}

TfrmMain::~TfrmMain() {
    // Taken off first, so that application events no longer pass through a window that is being
    // taken apart.
    qApp->removeEventFilter(this);
    // FormDestroy: the outgoing server records and the sending pool go first.
    if (hooks_.destroying) hooks_.destroying();
    // Both objects were given a plain pointer to mainThread_, so they are destroyed while it still
    // exists.
    smtpServer_.reset();
    mailChecker_.reset();
}

// --- layout ------------------------------------------------------------------

void TfrmMain::BuildLayout() {
    // The header, panel and pages are created without a parent; the layouts installed on this
    // widget make them its children, so they are deleted with the window.
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(BuildHeader());
    column->addWidget(Line(QFrame::HLine));
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(BuildStepPanel());
    row->addWidget(Line(QFrame::VLine));
    row->addWidget(BuildPages(), 1);
    column->addLayout(row, 1);
    setCentralWidget(central);

    auto* bar = new QStatusBar(this);
    bar->setObjectName("sbStatus");
    bar->setSizeGripEnabled(true);
    for (int i = 0; i < 3; ++i) {
        auto* panel = new QLabel(bar);
        panel->setObjectName(QString("sbStatusPanel%1").arg(i));
        panel->setFixedWidth(kStatusWidths[i]);
        panel->setFrameShape(QFrame::StyledPanel);
        panel->setFrameShadow(QFrame::Sunken);
        bar->addWidget(panel);
        statusPanels_[i] = panel;
    }
    statusPanels_[1]->setText("Все записи");
    setStatusBar(bar);
}

QWidget* TfrmMain::BuildHeader() {
    Panel2 = new QWidget;
    Panel2->setObjectName("Panel2");
    Panel2->setFixedHeight(76);
    MakeWhite(Panel2);
    auto* row = new QHBoxLayout(Panel2);
    row->setContentsMargins(16, 8, 12, 8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    lblStepName = new QLabel(Panel2);
    lblStepName->setObjectName("lblStepName");
    QFont bold = lblStepName->font();
    bold.setBold(true);
    lblStepName->setFont(bold);
    lblStepDescription = new QLabel(Panel2);
    lblStepDescription->setObjectName("lblStepDescription");
    lblStepDescription->setWordWrap(true);
    lblStepDescription->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Reserves two text lines, so a short or empty description takes the same room as a wrapped
    // one.
    lblStepDescription->setMinimumHeight(2 * lblStepDescription->fontMetrics().lineSpacing());
    texts->addWidget(lblStepName);
    texts->addWidget(lblStepDescription, 1);
    row->addLayout(texts, 1);
    imgStep = new QLabel(Panel2);
    imgStep->setObjectName("imgStep");
    imgStep->setFixedSize(48, 48);
    imgStep->setPixmap(style()->standardIcon(QStyle::SP_DriveNetIcon).pixmap(48, 48));
    row->addWidget(imgStep, 0, Qt::AlignRight | Qt::AlignVCenter);
    return Panel2;
}

// Items are placed by coordinates, since a layout would undo the moves RearrangeStepPanel makes
// later. The item at position 3 has its icon at 16 + 3 * 56 = 184 and its label 8 lower, at 192,
// which centres the 16-pixel label on the 32-pixel icon.
QWidget* TfrmMain::BuildStepPanel() {
    Panel1 = new QWidget;
    Panel1->setObjectName("Panel1");
    Panel1->setFixedWidth(161);
    MakeWhite(Panel1);
    int position = 0;
    for (const StepItemInfo& info : kStepItems) {
        const int top = kFirstIconTop + position * kStepSpacing;
        auto* icon = new TStepItem(Panel1);
        icon->setObjectName(info.iconName);
        // The icon has no text, only the tag it shares with its label; FindStepLabel relies on
        // both facts to get from one to the other.
        icon->setTag(info.tag);
        icon->setGeometry(kIconLeft, top, 32, 32);
        icon->setPixmap(style()->standardIcon(info.icon).pixmap(32, 32));
        auto* label = new TStepItem(Panel1);
        label->setObjectName(info.labelName);
        label->setTag(info.tag);
        label->setText(info.label);
        label->setGeometry(kLabelLeft, top + 8, 161 - kLabelLeft - 4, 16);
        // An icon shares its label's click and hover handlers.
        const auto click = info.tag == kHelpTag ? &TfrmMain::lblMenu6Click : &TfrmMain::lblMenu0Click;
        for (TStepItem* item : {label, icon}) {
            connect(item, &TStepItem::hovered, this, &TfrmMain::StepHovered);
            // The sender may be the icon or the label; lblMenu0Click resolves either to the label.
            connect(item, &TStepItem::clicked, this, [this, click](TStepItem* sender) { (this->*click)(sender); });
        }
        ++position;
    }
    return Panel1;
}

// Tabs are added in the order of kPages, so a tab index is also the page number and the tag of its
// step. Reordering one table without the others would open the wrong page.
QWidget* TfrmMain::BuildPages() {
    pcMain = new TPageControl;
    pcMain->setObjectName("pcMain");
    for (const PageInfo& info : kPages) {
        auto* page = new QWidget;
        page->setObjectName(info.objectName);
        pcMain->addTab(page, info.stepName);
    }
    // Pages change only through the step items.
    pcMain->tabBar()->hide();
    // page() asks pcMain for the widget, so the tabs must have been added before this.
    BuildMailingPage(page(kPageMailing));
    BuildAboutPage(page(kPageAbout));
    // Connected last, because adding the first tab already changes the current index and would run
    // a page handler during construction.
    connect(pcMain, &QTabWidget::currentChanged, this, &TfrmMain::PageChanged);
    return pcMain;
}

void TfrmMain::BuildMailingPage(QWidget* mailing) {
    auto* layout = new QVBoxLayout(mailing);
    memMessagesStatus = new QPlainTextEdit(mailing);
    memMessagesStatus->setObjectName("memMessagesStatus");
    memMessagesStatus->setReadOnly(true);
    pbSendingMessages = new QProgressBar(mailing);
    pbSendingMessages->setObjectName("pbSendingMessages");
    pbSendingMessages->setMinimum(0);
    pbSendingMessages->setValue(0);
    layout->addWidget(memMessagesStatus, 1);
    layout->addWidget(pbSendingMessages);
}

void TfrmMain::BuildAboutPage(QWidget* about) {
    auto* layout = new QVBoxLayout(about);
    layout->setContentsMargins(16, 16, 16, 16);
    lblAboutEdition = new QLabel(about);
    lblAboutEdition->setObjectName("lblAboutEdition");
    QFont big = lblAboutEdition->font();
    big.setBold(true);
    big.setPixelSize(16);
    lblAboutEdition->setFont(big);
    lblAboutRelease = new QLabel(about);
    lblAboutRelease->setObjectName("lblAboutRelease");
    layout->addWidget(lblAboutEdition);
    layout->addWidget(lblAboutRelease);
    layout->addSpacing(12);

    // Maker's links; texts are data, so translation leaves them alone.
    auto addLink = [&](const char* name, const QString& text, std::function<QUrl()> url) {
        auto* link = new QLabel(Link(text), about);
        link->setObjectName(name);
        // The literal must match the property name that the translation walk tests.
        link->setProperty("tarnwickNoTranslate", true);
        link->setTextFormat(Qt::RichText);
        link->setCursor(Qt::PointingHandCursor);
        // The address is built at the click, by a function the connection now owns.
        connect(link, &QLabel::linkActivated, this, [url = std::move(url)] { OpenWithDesktop(url()); });
        layout->addWidget(link);
        return link;
    };
    addLink("lblAboutWeb", kMakerWeb, [] { return QUrl(EnsurePrefix(kMakerWeb, "http://")); });
    addLink("lblAboutMail1", kMakerMail1, [] { return QUrl(QString("mailto:") + kMakerMail1); });
    addLink("lblAboutMail2", kMakerMail2, [] { return QUrl(QString("mailto:") + kMakerMail2); });
    layout->addSpacing(12);

    auto* pathLabel = new QLabel("Путь к базе данных (для сохранения или восстановления базы данных):", about);
    pathLabel->setObjectName("lblDbPath");
    pathLabel->setWordWrap(true);
    layout->addWidget(pathLabel);
    edDbPath = new QLineEdit(about);
    edDbPath->setObjectName("edDbPath");
    edDbPath->setReadOnly(true);
    edDbPath->installEventFilter(this);  // a click selects the whole path
    layout->addWidget(edDbPath);
    auto* open = new QLabel(about);
    open->setObjectName("lblOpenDbFolder");
    // Left out of the translation walk because FormCreate sets this text itself, already
    // translated.
    open->setProperty("tarnwickNoTranslate", true);
    open->setCursor(Qt::PointingHandCursor);
    connect(open, &QLabel::linkActivated, this, [] { OpenWithDesktop(QUrl::fromLocalFile(DataFolderPath())); });
    layout->addWidget(open);
    layout->addStretch(1);
}

void TfrmMain::RearrangeStepPanel() {
    // The design lists Preview above Settings; the screen shows Settings first
    // while each keeps its tag (= page index).
    auto swapTops = [this](const char* a, const char* b) {
        // The names must be those listed in kStepItems, as the widgets found are used directly.
        auto* first = Panel1->findChild<QWidget*>(a);
        auto* second = Panel1->findChild<QWidget*>(b);
        const QPoint p = first->pos();
        // Only the vertical positions change hands: the Preview icon goes from 128 to 184 and the
        // Settings icon from 184 to 128.
        first->move(first->x(), second->y());
        second->move(second->x(), p.y());
    };
    swapTops("lblMenu2", "lblMenu3");
    swapTops("imgMenu2", "imgMenu3");
    // Automation has no behaviour in this edition; Help and About close the gap.
    for (const char* name : {"lblMenu5", "imgMenu5"}) Panel1->findChild<QWidget*>(name)->hide();
    for (const char* name : {"lblMenu6", "imgMenu6", "lblMenu7", "imgMenu7"}) {
        auto* w = Panel1->findChild<QWidget*>(name);
        // The Help icon moves from 352 to 296, the place of the hidden Automation item, and the
        // About icon from 408 to 352. The shift is relative, so this method must run only once per
        // window.
        w->move(w->x(), w->y() - kStepSpacing);
    }
}

void TfrmMain::CentreOnScreen() {
    resize(819, 568);
    if (QScreen* screen = QApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Lines up the two centres. On a free area of 1920 by 1080 at the origin these are (959,
        // 539) and (409, 283), which puts the window at (550, 256).
        move(area.center() - rect().center());
    }
}

QWidget* TfrmMain::page(int index) const { return pcMain->widget(index); }

int TfrmMain::currentStep() const { return pcMain->currentIndex(); }

// A store supplied by the environment wins and stays owned by its supplier. Otherwise one is
// created on first use and kept, so loading and saving work with the same store and whatever it
// holds in memory.
ICredentialStore& TfrmMain::credentials() {
    if (environment_.credentials != nullptr) return *environment_.credentials;
    if (!ownCredentials_) {
        ownCredentials_ = std::make_unique<FallbackCredentialStore>(
            std::make_unique<KeychainCredentialStore>(), [] {
                ShowMessageBox(Translate(kMsgPasswordsInMemory), Translate("Предупреждение"),
                               kMbOk + kMbIconWarning);
            });
    }
    return *ownCredentials_;
}

// --- creation ----------------------------------------------------------------

bool TfrmMain::FormCreate() {
    // 1. Resizable, with its minimum.
    setMinimumSize(780, 387);

    // 2. Translation: the domain "tarnwick", catalogues beside the executable.
    SetupTranslation(environment_.catalogueDir, environment_.language);
    // Has to follow SetupTranslation, and to precede the texts set below: those pass through
    // Translate themselves and would otherwise be looked up a second time.
    TranslateForm(this);

    // 3. (Icons share their labels' hover handlers from the moment they are
    // built.) 4. Title and caption.
    title_ = Translate("Тарнвик");
    setWindowTitle(title_ + " " + Translate(kYearText));
    CentreOnScreen();

    // 5. Step panel: screen order.
    RearrangeStepPanel();

    // 6. The sending pool (at most two attempts per address) and the address
    // checker; both hand their reports to this thread and wait. The report
    // handlers are attached by the mailing and verification runs. (7. The
    // accelerator repaint is not needed with this toolkit.)
    mainThread_ = std::make_unique<TQtMainThread>();
    // The pool and the checker take a plain pointer to mainThread_, which therefore has to be
    // created before them.
    smtpServer_ = std::make_unique<TSMTPServer>(mainThread_.get());
    smtpServer_->AddressList().SetMaxTries(2);
    smtpServer_->SynchronizeEvents = true;
    mailChecker_ = std::make_unique<TMailChecker>(mainThread_.get());
    mailChecker_->SynchronizedEvents = true;

    // 8. Navigation on.
    navigationEnabled_ = true;

    // 9. The data folder on the About page.
    edDbPath->setText(DataFolderPath());
    auto* open = page(kPageAbout)->findChild<QLabel*>("lblOpenDbFolder");
    open->setText(Link(Translate("Открыть папку с базой данных")));

    // 10. Controls without behaviour in this edition: the Automation page and
    // its item (hidden in step 5); the others arrive with their pages.

    // 11. Settings (a damaged file gives defaults).
    settings_ = LoadSettings(SettingsFilePath(), credentials());

    // 12. The database; without it the window is never shown.
    database_ = std::make_unique<ContactDatabase>();
    DatabasePasswordUi passwordUi = environment_.passwordUi;
    // Callbacks given by the environment are kept; only an empty one is filled from the standard
    // windows.
    if (!passwordUi.prompt || !passwordUi.confirmCreateNew) {
        const DatabasePasswordUi windows = MakeDatabasePasswordUi();
        if (!passwordUi.prompt) passwordUi.prompt = windows.prompt;
        if (!passwordUi.confirmCreateNew) passwordUi.confirmCreateNew = windows.confirmCreateNew;
    }
    // Set before OpenDatabase, so that the question can be asked while the file is being opened.
    database_->setAskPassword(MakeAskPassword(passwordUi, database_->filePath()));
    // created_ is still false here, so a later close writes neither settings nor columns.
    if (!database_->OpenDatabase()) return false;

    // 13. Base tables and the first group's column list; the group tabs, the
    // filter menu and the template menu arrive with their own pages.
    database_->EnsureBaseTables();
    currentTable_ = kFirstContactTable;
    // columns_ belongs to currentTable_, and FormCloseQuery saves it under that table. If no list
    // can be loaded, the default columns are used.
    if (!LoadColumnList(database_->db(), currentTable_, columns_)) columns_ = BuildDefaultColumns();

    // 14., 15. and 17. (spam-check button, the two HTML views, the preview's
    // attachment panel) belong to the message editor's page. (16. Seeding
    // std::rand is not needed: nothing draws from it.)

    // 18. About page texts.
    lblAboutEdition->setText(title_ + " " + Translate(kYearText));
    lblAboutRelease->setText(Translate("Программа выпущена:") + " " +
                             QLocale().toString(ParseDate(kReleaseDate), QLocale::ShortFormat));
    // From here on closing writes settings and columns. Set last, so an unfinished creation leaves
    // the stored ones alone.
    created_ = true;
    return true;
}

void TfrmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored, and do not count as the first showing.
    if (!shownOnce_ && !event->spontaneous()) {
        // Set before the call because FormShow processes events and could otherwise be entered
        // again.
        shownOnce_ = true;
        FormShow();
    }
}

void TfrmMain::FormShow() {
    // 1. Message and Preview pages come into existence before text goes in.
    suppressShowHandlers_ = true;
    // Making each page current lets Qt show it; the flag keeps PageChanged from running handlers
    // and hooks for these two brief visits.
    pcMain->setCurrentIndex(kPageMessage);
    pcMain->setCurrentIndex(kPagePreview);
    suppressShowHandlers_ = false;
    // Lets pending show and layout events run, while clicks and keys wait until the start page has
    // been chosen.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    // 2. The saved message into the editor.
    if (hooks_.setEditorHtml) hooks_.setEditorHtml(settings_.message.previewHtml);
    // 3. Outgoing server buttons.
    if (hooks_.refreshServerButtons) hooks_.refreshServerButtons();
    // 4. Contacts step.
    SelectStepLabel(Panel1->findChild<TStepItem*>("lblMenu0"));
    // setCurrentIndex emits nothing when the index stays the same, so in that case the handler is
    // called by hand.
    if (pcMain->currentIndex() == kPageContacts) {
        RunPageShowHandler(kPageContacts);
    } else {
        pcMain->setCurrentIndex(kPageContacts);
    }
}

// --- navigation --------------------------------------------------------------

TStepItem* TfrmMain::FindStepLabel(QObject* control) const {
    auto* item = qobject_cast<TStepItem*>(control);
    if (item == nullptr) return nullptr;
    // A label is its own answer. An icon is matched by tag, so imgMenu3 leads to lblMenu3.
    if (!item->text().isEmpty()) return item;
    const QObjectList& children = Panel1->children();
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        auto* label = qobject_cast<TStepItem*>(*it);
        if (label != nullptr && !label->text().isEmpty() && label->tag() == item->tag()) return label;
    }
    return nullptr;
}

// Makes one label bold and the others plain, skipping the textless icons; a null argument would
// leave none bold.
void TfrmMain::SelectStepLabel(TStepItem* chosen) {
    for (auto* item : Panel1->findChildren<TStepItem*>()) {
        if (item->text().isEmpty()) continue;
        QFont f = item->font();
        f.setBold(item == chosen);
        item->setFont(f);
    }
}

void TfrmMain::lblMenu0Click(QObject* sender) {
    auto* control = qobject_cast<TStepItem*>(sender);
    if (!navigationEnabled_ || control == nullptr || control->tag() < 0) return;
    TStepItem* label = FindStepLabel(control);
    // The label's tag is the page index. A click on the current step ends here, so it does not run
    // the page's show handler again.
    if (label == nullptr || pcMain->currentIndex() == label->tag()) return;
    // The row being edited must be stored before Contacts is left. The check comes before the
    // label turns bold, so after a refusal the marked step still agrees with the visible page.
    if (pcMain->currentIndex() == kPageContacts && hooks_.postPendingGridEdit &&
        !hooks_.postPendingGridEdit()) {
        return;  // the grid has reported why the row was refused
    }
    SelectStepLabel(label);
    pcMain->setCurrentIndex(label->tag());
}

void TfrmMain::lblMenu6Click(QObject*) {
    if (!navigationEnabled_) return;
    // A missing file is reported by the desktop, not by us.
    OpenWithDesktop(QUrl::fromLocalFile(HelpFilePath()));
}

QString TfrmMain::HelpFilePath() {
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    // Only the last suffix is replaced: tarnwick.bin gives tarnwick.chm and a.b.bin gives a.b.chm.
    return exe.dir().filePath(exe.completeBaseName() + ".chm");
}

void TfrmMain::PageChanged(int index) {
    const int previous = previousPage_;
    // Recorded even while handlers are suppressed, so the next change still knows which page it
    // leaves.
    previousPage_ = index;
    if (suppressShowHandlers_) return;
    if (previous == kPageContacts && index != kPageContacts && hooks_.contactsHidden) hooks_.contactsHidden();
    RunPageShowHandler(index);
}

void TfrmMain::RunPageShowHandler(int index) {
    // QTabWidget reports -1 when it has no current page; the check also keeps the accesses to
    // kPages and the pageShown hooks in range.
    if (index < 0 || index >= kPageCount) return;
    lblStepName->setText(Translate(kPages[index].stepName));
    lblStepDescription->setText(Translate(kPages[index].description));
    // The third status panel keeps its text only on the Message page.
    if (index != kPageMessage) setStatusPanelText(2, QString());
    switch (index) {
        case kPageContacts:
            if (hooks_.focusContactGrid) hooks_.focusContactGrid();
            break;
        case kPageMailing:
            // Each run of this handler replaces the log text and puts the bar back to zero, so
            // earlier output does not survive a return to the page.
            memMessagesStatus->setPlainText(Translate("Нажмите Разослать, чтобы начать рассылку сообщений") + ".");
            pbSendingMessages->setValue(0);
            break;
        default:
            break;
    }
    // Runs last, so a hook can replace the texts and values set above.
    if (hooks_.pageShown[index]) hooks_.pageShown[index]();
}

void TfrmMain::StepHovered(TStepItem* item, bool entered) {
    // Hovering over an icon colours the text of its label.
    TStepItem* label = FindStepLabel(item);
    if (label == nullptr) return;
    QPalette p = label->palette();
    // Leaving restores the window's own text colour, not a remembered one, so a special colour on
    // a label would be lost.
    p.setColor(QPalette::WindowText, entered ? QColor(Qt::blue) : palette().color(QPalette::WindowText));
    label->setPalette(p);
}

void TfrmMain::setStatusPanelText(int index, const QString& text) {
    // Other indexes are ignored here, and statusPanelText answers them with an empty string.
    if (index >= 0 && index < 3) statusPanels_[index]->setText(text);
}

QString TfrmMain::statusPanelText(int index) const {
    return index >= 0 && index < 3 ? statusPanels_[index]->text() : QString();
}

bool TfrmMain::RouteAltKey(QKeyEvent* event) {
    // The character of the key code: Latin letters and digits only, so an
    // accelerator that is a Cyrillic letter is never matched.
    const int key = event->key();
    // In this range Qt's key code equals the ASCII code: Key_K is 0x4B and becomes a small k
    // below, so accelerator() has to be lower case to match. Space is left out, and so are special
    // keys such as Escape, whose codes lie far above.
    if (key <= 0x20 || key >= 0x7F) return false;
    const QChar wanted = QChar(key).toLower();
    const QObjectList& children = Panel1->children();
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        auto* label = qobject_cast<TStepItem*>(*it);
        if (label == nullptr || label->text().isEmpty() || label->accelerator() != wanted) continue;
        if (label->tag() == kHelpTag) {
            lblMenu6Click(label);
        } else {
            lblMenu0Click(label);
        }
        // The key counts as consumed even when the click handler declined, for instance while
        // navigation is locked.
        return true;
    }
    return false;
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edDbPath && event->type() == QEvent::MouseButtonRelease) {
        edDbPath->selectAll();
        // The filter runs before the line edit sees the release; false lets the edit handle it as
        // well.
        return false;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Qt hands a key press to the QWindow first, which is not a QWidget. The cast gives null
        // there, and the key is routed when it reaches a widget.
        auto* widget = qobject_cast<QWidget*>(watched);
        // Only keys typed into this window: a dialog keeps its own accelerators.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        // Alt has to be the only modifier apart from the keypad flag: Alt+1 on the keypad counts,
        // Ctrl+Alt+K does not.
        if (widget != nullptr && widget->window() == this && mods == Qt::AltModifier) {
            return RouteAltKey(key);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// --- closing -----------------------------------------------------------------

bool TfrmMain::FormCloseQuery() {
    // Without a completed FormCreate the settings may not be loaded and database_ may be null, so
    // nothing is written.
    if (!created_) return true;
    // The order matters: a refused row stops the close before anything is written, and
    // collectSettings has to bring settings_ up to date before it is saved.
    if (hooks_.postPendingGridEdit && !hooks_.postPendingGridEdit()) return false;
    if (hooks_.collectSettings) hooks_.collectSettings(settings_);
    try {
        SaveSettings(SettingsFilePath(), settings_, credentials());
    } catch (const std::exception& error) {
        ReportUnexpectedError(error);
        // Refusing the close keeps the window and its state, so the user can remove the cause and
        // try again.
        return false;
    }
    QString error;
    // The settings file has been written by now, so a failure here leaves only the columns
    // unsaved; the next attempt writes both again.
    if (!SaveColumnList(database_->db(), currentTable_, columns_, &error)) {
        ReportUnexpectedError(AppError(error));
        return false;
    }
    return true;
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    if (FormCloseQuery()) {
        event->accept();
    } else {
        // An ignored close event leaves the window open.
        event->ignore();
    }
}

}  // namespace tarnwick
