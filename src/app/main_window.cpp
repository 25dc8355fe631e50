#include "app/main_window.h"

#include <QPointer>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <vector>

#include "app/manual.h"
#include "app/page_wiring.h"
#include "app/window_geometry.h"
#include "app/step_item.h"
#include "app/steps.h"
#include "base/data_folder.h"
#include "base/translation.h"
#include "contacts/database.h"
#include "contacts/encryption.h"
#include "ui/common/accessibility.h"
#include "ui/common/contrast.h"
#include "ui/common/desktop.h"
#include "ui/common/error_report.h"
#include "ui/common/form_translation.h"
#include "ui/common/message_box.h"
#include "ui/common/readable_frames.h"
#include "ui/common/wizard_page.h"
#include "ui/compose/html_view.h"

// The resources of a static library are linked only when something names them;
// the window's tests build it without the application's start-up.
void initAppResources() { Q_INIT_RESOURCE(app_resources); }

namespace tarnwick {

namespace {

// The picture drawn to fill `size` on this screen. QIcon never scales a
// picture up, and some of the style's pictures exist at 16 px only (the
// settings step's computer), which left them at half their place.
QPixmap fillingPixmap(const QIcon& icon, QSize size, qreal ratio) {
    QPixmap pixmap = icon.pixmap(size, ratio);
    const QSize wanted = size * ratio;
    if (pixmap.isNull() || pixmap.size() == wanted) return pixmap;
    pixmap = pixmap.scaled(wanted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

// The step panel's grid: a 32 px picture 12 px from the edge, its label
// 8 px to the right of it, 24 px between the steps.
constexpr int kStepIcon = 32;
constexpr int kStepGap = 24;
constexpr int kIconLeft = 12;
constexpr int kLabelGap = 8;
constexpr int kFirstIconTop = 16;
constexpr int kStatusWidths[3] = {110, 250, 150};
constexpr int kAutosaveMs = 3000;

const char* const kYearText = "2010";

// The page control without its own keyboard page switching (Ctrl+Tab,
// Ctrl+PgUp/PgDn): pages change only through the step items, which honour
// the navigation lock.
class StepPageControl : public QTabWidget {
public:
    using QTabWidget::QTabWidget;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool pageKey = event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab ||
                             event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown;
        if (pageKey && (event->modifiers() & Qt::ControlModifier)) {
            event->ignore();
            return;
        }
        QTabWidget::keyPressEvent(event);
    }
};

QFrame* sunkenLine(QFrame::Shape shape) {
    auto* line = new QFrame;
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The header and the step panel stand out like a document on the desktop's
// theme: its base colour with its text colour, so light, dark and
// high-contrast themes all read.
void paintAsDocument(QWidget* widget) {
    widget->setAutoFillBackground(true);
    widget->setBackgroundRole(QPalette::Base);
    widget->setForegroundRole(QPalette::Text);
}

}  // namespace

MainWindow::MainWindow(Environment environment, QWidget* parent)
    : QMainWindow(parent), context_(std::move(environment)) {
    setObjectName("frmMain");
    installAccessibilityFixes();
    installReadableFrames();
    buildLayout();
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow() {
    qApp->removeEventFilter(this);
    // Pages go before the context whose parts they hold references to.
    delete pcMain;
    pcMain = nullptr;
}

// --- layout ------------------------------------------------------------------

void MainWindow::buildLayout() {
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(sunkenLine(QFrame::HLine));
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(buildStepPanel());
    row->addWidget(sunkenLine(QFrame::VLine));
    pcMain = new StepPageControl;
    pcMain->setObjectName("pcMain");
    pcMain->setAccessibleName(translate("Шаги"));
    pcMain->tabBar()->hide();  // pages change only through the step items
    // Its focus goes to the hidden tab bar, where Tab would stop for good.
    pcMain->setFocusPolicy(Qt::NoFocus);
    pcMain->tabBar()->setFocusPolicy(Qt::NoFocus);
    connect(pcMain, &QTabWidget::currentChanged, this, &MainWindow::pageChanged);
    row->addWidget(pcMain, 1);
    column->addLayout(row, 1);
    setCentralWidget(central);

    auto* bar = new QStatusBar(this);
    bar->setObjectName("sbStatus");
    bar->setSizeGripEnabled(true);
    for (int i = 0; i < 3; ++i) {
        auto* panel = new QLabel(bar);
        panel->setObjectName(QString("sbStatusPanel%1").arg(i));
        panel->setFrameShape(QFrame::StyledPanel);
        panel->setFrameShadow(QFrame::Sunken);
        // The last panel takes the rest of the bar: a run's countdown and
        // test-message texts are longer than its nominal width.
        if (i == 2) {
            panel->setMinimumWidth(kStatusWidths[i]);
            bar->addWidget(panel, 1);
        } else {
            panel->setFixedWidth(kStatusWidths[i]);
            bar->addWidget(panel);
        }
        statusPanels_[i] = panel;
    }
    statusPanels_[1]->setText("Все записи");
    setStatusBar(bar);
}

QWidget* MainWindow::buildHeader() {
    panel2 = new QWidget;
    panel2->setObjectName("Panel2");
    panel2->setFixedHeight(76);
    paintAsDocument(panel2);
    auto* row = new QHBoxLayout(panel2);
    row->setContentsMargins(16, 8, 12, 8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    lblStepName = new QLabel(panel2);
    lblStepName->setObjectName("lblStepName");
    lblStepName->setForegroundRole(QPalette::Text);
    QFont bold = lblStepName->font();
    bold.setBold(true);
    lblStepName->setFont(bold);
    lblStepDescription = new QLabel(panel2);
    lblStepDescription->setObjectName("lblStepDescription");
    lblStepDescription->setForegroundRole(QPalette::Text);
    lblStepDescription->setWordWrap(true);
    lblStepDescription->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblStepDescription->setMinimumHeight(2 * lblStepDescription->fontMetrics().lineSpacing());
    texts->addWidget(lblStepName);
    texts->addWidget(lblStepDescription, 1);
    row->addLayout(texts, 1);
    imgStep = new QLabel(panel2);
    imgStep->setObjectName("imgStep");
    imgStep->setFixedSize(48, 48);
    // The style's network picture exists at 16 px only and is never scaled up,
    // so it drew at 16 in a 48 px place: the desktop theme's picture, else
    // the program's own, which scales to any size and screen.
    initAppResources();
    const QIcon picture = QIcon::fromTheme(QStringLiteral("network-workgroup"),
                                           QIcon(QStringLiteral(":/icons/org.tarnwick.Tarnwick.svg")));
    imgStep->setPixmap(fillingPixmap(picture, QSize(48, 48), devicePixelRatioF()));
    row->addWidget(imgStep, 0, Qt::AlignRight | Qt::AlignVCenter);
    return panel2;
}

QWidget* MainWindow::buildStepPanel() {
    panel1 = new QWidget;
    panel1->setObjectName("Panel1");
    // Wide enough for the boldest step name in the desktop's font (the
    // current step is bold): a larger font or a longer translation cut the
    // names at the nominal size.
    QFont bold = panel1->font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    int widest = 0;
    for (const StepInfo& info : kSteps)
        widest = std::max(widest, metrics.horizontalAdvance(QString(info.label).remove(QLatin1Char('&'))));
    constexpr int kLabelLeft = kIconLeft + kStepIcon + kLabelGap;
    panel1->setFixedWidth(std::max(161, kLabelLeft + widest + 8));
    paintAsDocument(panel1);
    auto* grid = new QGridLayout(panel1);
    grid->setContentsMargins(kIconLeft, kFirstIconTop, 4, kFirstIconTop);
    grid->setHorizontalSpacing(kLabelGap);
    grid->setVerticalSpacing(kStepGap);
    // Made in screen order: a screen reader lists the children in the order
    // they were made, and a hidden step takes no row.
    int row = 0;
    for (const StepInfo& info : kSteps) {
        auto* icon = new StepItem(panel1);
        icon->setObjectName(info.iconName);
        icon->setTag(info.page);
        icon->setFixedSize(kStepIcon, kStepIcon);
        icon->setPixmap(
            fillingPixmap(style()->standardIcon(info.icon), QSize(kStepIcon, kStepIcon), devicePixelRatioF()));
        auto* label = new StepItem(panel1);
        label->setObjectName(info.labelName);
        label->setTag(info.page);
        label->setText(info.label);
        label->setForegroundRole(QPalette::Text);
        grid->addWidget(icon, row, 0);
        grid->addWidget(label, row, 1, Qt::AlignVCenter);
        icon->setVisible(!info.hidden);
        label->setVisible(!info.hidden);
        ++row;
        // An icon shares its label's click and hover handlers.
        const bool help = info.page == kHelpTag;
        for (StepItem* item : {label, icon}) {
            connect(item, &StepItem::hovered, this, &MainWindow::stepHovered);
            connect(item, &StepItem::clicked, this, [this, help](StepItem* sender) {
                if (help) {
                    openHelp();
                } else {
                    selectStep(sender);
                }
            });
        }
    }
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(row, 1);
    return panel1;
}

void MainWindow::centreOnScreen() {
    resize(819, 568);
    if (QScreen* screen = QApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
}

void MainWindow::addStep(WizardPage* page) {
    pages_.push_back(page);
    const bool quiet = suppressPageHandlers_;
    suppressPageHandlers_ = true;  // the first page added becomes current without entering
    pcMain->addTab(page, page->stepName());
    suppressPageHandlers_ = quiet;
}

WizardPage* MainWindow::page(int index) const {
    return index >= 0 && index < pageCount() ? pages_[static_cast<std::size_t>(index)] : nullptr;
}

int MainWindow::currentStep() const { return pcMain->currentIndex(); }

// --- creation ----------------------------------------------------------------

bool MainWindow::startUp() {
    setMinimumSize(780, 387);
    setupTranslation(context_.environment().catalogueDir, context_.environment().language);
    translateForm(this);
    title_ = translate("Тарнвик");
    setWindowTitle(title_ + " " + translate(kYearText));
    if (!restoreWindowPlacement(*this)) centreOnScreen();

    // A password change cut short by a crash is settled before anything
    // reads the data folder: no clear copy of the database stays behind.
    recoverInterruptedEncryptionChange(databaseFilePath());
    context_.createEngines();
    navigationEnabled_ = true;
    context_.loadSettings();
    // Values the settings file could not take as they stand (a hand-edited
    // file): told once, before the database may ask for its password.
    if (const QStringList& warnings = context_.settings().loadWarnings; !warnings.isEmpty())
        showMessageBox(warnings.join(QStringLiteral("\n")), translate("Предупреждение"), kMbOk + kMbIconWarning);
    // Without the database the window is never shown; a file that cannot be
    // opened is named with its reason, and the operator may set it aside.
    if (!context_.openDatabase() && !offerEmptyDatabase()) return false;
    context_.createRuns();

    const auto& wire = context_.environment().wirePages;
    if (wire) {
        wire(*this, context_);
    } else {
        wirePages(*this, context_);
    }
    for (WizardPage* page : pages_) translateForm(page);
    created_ = true;
    // A crash or a kill must not take the message and the settings back to
    // the last normal close.
    autosaveTimer_ = new QTimer(this);
    autosaveTimer_->setInterval(kAutosaveMs);
    connect(autosaveTimer_, &QTimer::timeout, this, &MainWindow::autosave);
    autosaveTimer_->start();
    return true;
}

bool MainWindow::offerEmptyDatabase() {
    const QString failure = context_.openFailure();
    if (failure.isEmpty()) return false;  // the operator gave up at the password prompt
    const QString path = databaseFilePath();
    const QString question =
        translate("Не удалось открыть базу данных.") + QStringLiteral("\n") + path + QStringLiteral("\n\n") +
        translate("Причина") + QStringLiteral(": ") + failure + QStringLiteral("\n\n") +
        translate("Переместить этот файл в сторону (он останется в той же папке под другим именем) и начать с "
                  "пустой базой данных?") +
        QStringLiteral("\n") + translate("Нет - выйти из программы.");
    if (showMessageBox(question, translate("Ошибка"), kMbYesNo | kMbIconError) != kIdYes) return false;
    QString error;
    const QString aside = moveDatabaseAside(path, &error);
    if (aside.isEmpty()) {
        showMessageBox(translate("Не удалось переместить файл %1: %2").arg(path, error), translate("Ошибка"),
                       kMbOk | kMbIconError);
        return false;
    }
    if (!context_.openDatabase()) {
        showMessageBox(context_.openFailure(), translate("Ошибка"), kMbOk | kMbIconError);
        return false;
    }
    showMessageBox(translate("Поврежденный файл сохранен как %1. Программа начинает работу с пустой базой данных.")
                       .arg(aside),
                   translate("Информация"), kMbOk | kMbIconInformation);
    return true;
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!shownOnce_ && !event->spontaneous()) {
        shownOnce_ = true;
        showFirstTime();
    }
}

void MainWindow::showFirstTime() {
    // Every page comes into existence before any page fills itself.
    suppressPageHandlers_ = true;
    for (int i = 0; i < pageCount(); ++i) pcMain->setCurrentIndex(i);
    suppressPageHandlers_ = false;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // The HTML views start the browser engine and load their empty documents
    // behind the window once it is on screen; what is put into them meanwhile
    // waits for them (the Message step shows that its editor is loading).
    QTimer::singleShot(0, this, [this] {
        for (HtmlView* view : findChildren<HtmlView*>()) view->load();
    });
    for (WizardPage* page : pages_) page->firstShow();

    selectStepLabel(panel1->findChild<StepItem*>("lblMenu0"));
    if (pcMain->currentIndex() == kPageContacts) {
        enterPage(kPageContacts);
    } else {
        pcMain->setCurrentIndex(kPageContacts);
    }
}

// --- navigation --------------------------------------------------------------

StepItem* MainWindow::findStepLabel(QObject* control) const {
    auto* item = qobject_cast<StepItem*>(control);
    if (item == nullptr) return nullptr;
    if (!item->text().isEmpty()) return item;
    const QObjectList& children = panel1->children();
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        auto* label = qobject_cast<StepItem*>(*it);
        if (label != nullptr && !label->text().isEmpty() && label->tag() == item->tag()) return label;
    }
    return nullptr;
}

void MainWindow::selectStepLabel(StepItem* chosen) {
    for (auto* item : panel1->findChildren<StepItem*>()) {
        if (item->text().isEmpty()) continue;
        QFont f = item->font();
        f.setBold(item == chosen);
        item->setFont(f);
    }
}

void MainWindow::selectStep(QObject* sender) {
    auto* control = qobject_cast<StepItem*>(sender);
    if (!navigationEnabled_ || control == nullptr || control->tag() < 0) return;
    StepItem* label = findStepLabel(control);
    if (label == nullptr || pcMain->currentIndex() == label->tag() || page(label->tag()) == nullptr) return;
    if (WizardPage* current = page(pcMain->currentIndex()); current != nullptr && !current->leave()) return;
    selectStepLabel(label);
    pcMain->setCurrentIndex(label->tag());
}

void MainWindow::showStep(int index) {
    for (auto* item : panel1->findChildren<StepItem*>()) {
        if (!item->text().isEmpty() && item->tag() == index) {
            selectStep(item);
            return;
        }
    }
}

void MainWindow::showPage(const QWidget* shown) {
    const auto at = std::find(pages_.begin(), pages_.end(), shown);
    if (at != pages_.end()) showStep(int(at - pages_.begin()));
}

void MainWindow::openHelp() {
    if (!navigationEnabled_) return;
    openManualPage(manualPageForStep(currentStep()));
}

QString MainWindow::manualFolder() const {
    const QString& own = context_.environment().manualDir;
    return manualForLanguage(findManual(own.isEmpty() ? manualFolders() : QStringList{own}), currentLanguage());
}

void MainWindow::openManualPage(const QString& page) {
    const QString folder = manualFolder();
    if (folder.isEmpty()) {
        const QString& own = context_.environment().manualDir;
        const QStringList searched = own.isEmpty() ? manualFolders() : QStringList{own};
        showMessageBox(translate("Руководство пользователя не найдено. Оно ищется в папках:") +
                           QStringLiteral("\n") + searched.join(QStringLiteral("\n")),
                       translate("Справка"), kMbOk + kMbIconWarning);
        return;
    }
    const QDir dir(folder);
    const qsizetype hash = page.indexOf(QLatin1Char('#'));
    const QString name = hash < 0 ? page : page.left(hash);
    // A manual older than the program may lack a page: its contents then.
    const bool present = dir.exists(name);
    const QString file = present ? name : QStringLiteral("index.html");
    QUrl url = QUrl::fromLocalFile(dir.filePath(file));
    if (present && hash >= 0) url.setFragment(page.mid(hash + 1));
    // A desktop without a browser answers false and shows nothing itself.
    if (!openWithDesktop(url))
        showMessageBox(translate("Не удалось открыть руководство пользователя в браузере. Откройте файл вручную:") +
                           QStringLiteral("\n") + dir.filePath(file),
                       translate("Справка"), kMbOk + kMbIconWarning);
}

void MainWindow::pageChanged(int index) {
    const int previous = previousPage_;
    previousPage_ = index;
    if (suppressPageHandlers_) return;
    if (WizardPage* left = page(previous); left != nullptr && previous != index) {
        left->left();
        left->storeState();
        writeSettings();
    }
    enterPage(index);
}

void MainWindow::saveNow() {
    if (!created_) return;
    for (WizardPage* page : pages_) page->storeState();
    writeSettings();
}

void MainWindow::saveNowThen(std::function<void()> done) {
    if (!created_) {
        done();
        return;
    }
    // Every page stores at once; the files are written when the last one has
    // (one more count, so that pages that answer at once do not end it early).
    struct Stores {
        size_t left;
        std::function<void()> done;
    };
    auto stores = std::make_shared<Stores>(Stores{pages_.size() + 1, std::move(done)});
    const auto stored = [self = QPointer<MainWindow>(this), stores] {
        if (--stores->left > 0 || self == nullptr) return;
        self->writeSettings();
        stores->done();
    };
    for (WizardPage* page : pages_) page->storeStateThen(stored);
    stored();
}

void MainWindow::autosave() {
    // A run has written them at its start and locks the steps; a dialog may
    // be half-way through a change.
    if (!created_ || !navigationEnabled_ || QApplication::activeModalWidget() != nullptr) return;
    if (WizardPage* current = page(pcMain->currentIndex())) current->storeState();
    writeSettings();
}

void MainWindow::writeSettings() {
    try {
        context_.saveSettingsIfChanged();
        lastSaveError_.clear();
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        if (text == lastSaveError_) return;
        lastSaveError_ = text;
        reportUnexpectedError(error);
    }
}

void MainWindow::enterPage(int index) {
    WizardPage* entered = page(index);
    if (entered == nullptr) return;
    lblStepName->setText(translate(entered->stepName()));
    lblStepDescription->setText(translate(entered->description()));
    if (entered->clearsActivityPanel()) setStatusPanelText(Activity, QString());
    entered->enter();
    emit stepEntered(index);
}

void MainWindow::stepHovered(StepItem* item, bool entered) {
    StepItem* label = findStepLabel(item);
    if (label == nullptr) return;
    // A colour of the theme that reads on the panel (4.5:1 at least): the
    // link colour, else the highlight's; a theme whose blue is too dark for
    // its dark panel gets the text colour underlined instead.
    QPalette::ColorRole role = QPalette::Text;
    if (entered) {
        const QColor panel = label->palette().color(QPalette::Base);
        for (QPalette::ColorRole candidate : {QPalette::Link, QPalette::Highlight, QPalette::LinkVisited}) {
            if (contrastRatio(label->palette().color(candidate), panel) >= 4.5) {
                role = candidate;
                break;
            }
        }
    }
    label->setForegroundRole(role);
    QFont font = label->font();
    font.setUnderline(entered && role == QPalette::Text);
    label->setFont(font);
}

void MainWindow::setStatusPanelText(int index, const QString& text) {
    if (index < 0 || index >= 3) return;
    QLabel* panel = statusPanels_[index];
    panel->setText(text);
    // The count and the filter's name keep their nominal width and grow with
    // a longer text (a count in the millions, a long filter name, a larger
    // font), so nothing in them is cut; the last panel takes the rest.
    if (index < 2) panel->setFixedWidth(std::max(kStatusWidths[index], panel->sizeHint().width()));
}

QString MainWindow::statusPanelText(int index) const {
    return index >= 0 && index < 3 ? statusPanels_[index]->text() : QString();
}

bool MainWindow::routeAltKey(QKeyEvent* event) {
    // Two characters may name the step: the key code's (a Latin letter or
    // digit under any layout that reports one) and the character the key
    // typed under the operator's layout, so a Cyrillic accelerator answers
    // to its own letter as well.
    QList<QChar> wanted;
    const int key = event->key();
    if (key > 0x20 && key <= 0xFFFF && QChar(char16_t(key)).isLetterOrNumber())
        wanted.append(QChar(char16_t(key)).toLower());
    if (const QString typed = event->text(); typed.size() == 1 && typed.at(0).isLetterOrNumber())
        wanted.append(typed.at(0).toLower());
    if (wanted.isEmpty()) return false;
    const QObjectList& children = panel1->children();
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        auto* label = qobject_cast<StepItem*>(*it);
        if (label == nullptr || label->text().isEmpty() || !wanted.contains(label->accelerator())) continue;
        if (label->tag() == kHelpTag) {
            openHelp();
        } else {
            selectStep(label);
        }
        return true;
    }
    return false;
}

bool MainWindow::routeStepKey(QKeyEvent* event) {
    // The numbered steps in screen order: Ctrl+1, Ctrl+2... pick one,
    // Ctrl+PgUp and Ctrl+PgDn go to the previous and the next one.
    std::vector<int> order;
    for (const StepInfo& info : kSteps)
        if (isNumberedStep(info)) order.push_back(info.page);
    const int steps = int(order.size());
    const int key = event->key();
    int target = -1;
    if (key >= Qt::Key_1 && key < Qt::Key_1 + std::min(steps, 9)) {
        target = order[std::size_t(key - Qt::Key_1)];
    } else if (key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
        const auto at = std::find(order.begin(), order.end(), pcMain->currentIndex());
        if (at == order.end()) return false;
        const int position = int(at - order.begin()) + (key == Qt::Key_PageDown ? 1 : -1);
        if (position < 0 || position >= steps) return true;  // no step beyond the first or the last
        target = order[std::size_t(position)];
    } else {
        return false;
    }
    showStep(target);
    return true;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        // Only keys typed into this window: a dialog keeps its own accelerators.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if (widget != nullptr && widget->window() == this) {
            if (mods == Qt::AltModifier) return routeAltKey(key);
            if (mods == Qt::ControlModifier) return routeStepKey(key);
        }
        if (widget != nullptr && key->key() == Qt::Key_F1 && mods == Qt::NoModifier) {
            QWidget* top = widget->window();
            if (top == this) {
                openHelp();
                return true;
            }
            // A dialog of this program, modal or not: its own page of the manual.
            if (top != nullptr && top->objectName().startsWith(QLatin1String("frm"))) {
                openManualPage(manualPageForDialog(top->objectName()));
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// --- closing -----------------------------------------------------------------

bool MainWindow::agreeToClose() {
    if (!created_) return true;
    for (WizardPage* page : pages_)
        if (!page->closing()) return false;
    try {
        context_.save();
    } catch (const std::exception& error) {
        reportUnexpectedError(error);
        // A read-only or full data folder would otherwise keep the window
        // open for good: the operator may leave without saving.
        return showMessageBox(translate("Настройки не удалось сохранить. Закрыть программу без сохранения?"),
                              translate("Подтверждение"), kMbYesNo | kMbIconQuestion) == kIdYes;
    }
    return true;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (agreeToClose()) {
        if (created_) saveWindowPlacement(*this);
        event->accept();
    } else {
        event->ignore();
    }
}

}  // namespace tarnwick
