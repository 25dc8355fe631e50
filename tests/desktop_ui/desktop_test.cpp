// The main window as a desktop expects it: read on a dark theme, driven with
// keys only, and described to a screen reader, with every step wired as the
// application wires it.
#include <gtest/gtest.h>

#include "ui/common/contrast.h"

#include <QAccessible>
#include <QApplication>
#include <QDeadlineTimer>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QPalette>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>

#include "app/main_window.h"
#include "base/locale_setup.h"
#include "base/translation.h"
#include "settings/credential_store.h"
#include "support/qt_app.h"
#include "support/ui_test_support.h"
#include "support/window_environment.h"
#include "support/window_test.h"
#include "ui/common/file_dialogs.h"

namespace tarnwick {
namespace {

using testing_ui::AutoAnswerBoxes;

using testing_ui::WhenShown;
using testing_ui::waitFor;

// The contrast of text as painted: the most frequent colour is the
// background, the glyphs' strongest pixel the text. 1.0 when nothing but
// background was painted.
double renderedTextContrast(const QImage& shot) {
    // In this format the alpha byte is the same for each pixel, so equal colours are counted
    // together whatever their transparency was.
    const QImage image = shot.convertToFormat(QImage::Format_RGB32);
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    if (counts.empty()) return 1.0;
    QRgb background = counts.begin()->first;
    // On a tie the numerically lower colour stays, as the map is walked in rising order and only a
    // higher count replaces it.
    for (const auto& [rgb, n] : counts)
        if (n > counts[background]) background = rgb;
    // Smoothed glyph edges lie between the text and background colours, so the largest ratio is
    // the one nearest the real text colour. A ratio of 1.0 means two equal colours and is the
    // lowest there is.
    double best = 1.0;
    for (const auto& [rgb, n] : counts) best = std::max(best, contrastRatio(QColor(rgb), QColor(background)));
    return best;
}

// Light text on two dark greys, with the fields darker than the window around them. setColor()
// without a colour group sets the active, inactive and disabled colours alike, so a control that
// is disabled or in an inactive window gets the same ones.
QPalette darkPalette() {
    QPalette p;
    const QColor window(0x2d, 0x2d, 0x2d), base(0x1e, 0x1e, 0x1e), text(0xee, 0xee, 0xee);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x90));
    p.setColor(QPalette::Highlight, QColor(0x3d, 0x6e, 0xb4));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x8a, 0xb4, 0xf8));
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Light, QColor(0x55, 0x55, 0x55));
    p.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x45));
    p.setColor(QPalette::Mid, QColor(0x25, 0x25, 0x25));
    p.setColor(QPalette::Dark, QColor(0x15, 0x15, 0x15));
    p.setColor(QPalette::Shadow, Qt::black);
    return p;
}

// The steps in screen order with their page indices.
struct Step {
    const char* label;
    int page;
};
// The numbers in the label names do not follow the screen: lblMenu3 stands before lblMenu2. The
// position in this array is what counts, as the keyboard test takes Ctrl+1 for the first entry,
// Ctrl+2 for the second and so on.
constexpr Step kScreenSteps[] = {{"lblMenu0", MainWindow::kPageContacts}, {"lblMenu1", MainWindow::kPageMessage},
                                 {"lblMenu3", MainWindow::kPageSettings}, {"lblMenu2", MainWindow::kPagePreview},
                                 {"lblMenu4", MainWindow::kPageMailing},  {"lblMenu7", MainWindow::kPageAbout}};

// Adds real keyboard focus to the window fixture: start() waits until the window is active, and
// the key helpers then type into the control that has the focus.
class DesktopTest : public testing_ui::WindowTest {
protected:
    // The palette belongs to the whole application and would otherwise stay on for the next test
    // in the same process.
    void TearDown() override {
        WindowTest::TearDown();
        QApplication::setPalette(QPalette());
    }

    // catalogueDir: where the catalogues are looked for (none by default).
    void start(const QString& catalogueDir = QString()) {
        // With no directory given, the environment's own catalogue setting is left as it is.
        MainWindow::Environment env = environment_.make();
        if (!catalogueDir.isEmpty()) env.catalogueDir = catalogueDir;
        window = std::make_unique<MainWindow>(env);
        ASSERT_TRUE(window->startUp());
        window->show();
        // Qt reports a focus widget only while one of its windows is active, so without this wait
        // the key helpers would have no control to type into.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        ASSERT_TRUE(waitFor([this] { return window->currentStep() == MainWindow::kPageContacts; }));
    }
    QWidget* focused() { return QApplication::focusWidget(); }
    // A key typed into whatever holds the focus, as the operator types it.
    void key(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // With nothing focused the key goes to the window itself, where the step shortcuts can
        // still be handled.
        QWidget* target = focused() != nullptr ? focused() : window.get();
        QTest::keyClick(target, Qt::Key(code), modifiers);
    }
    // A key of a Russian layout: the key code and the text are the Cyrillic letter.
    void cyrillicAlt(char16_t upper) {
        // For Н the key code is 0x41D, the letter's own Unicode value, and the text is the small
        // н. Only the press is sent.
        QWidget* target = focused() != nullptr ? focused() : window.get();
        const QString text = QString(QChar(upper)).toLower();
        QKeyEvent press(QEvent::KeyPress, int(upper), Qt::AltModifier, text);
        QApplication::sendEvent(target, &press);
    }
    // Tab until `done` holds for the focused control; false after a whole
    // round or when Tab is trapped (the web editor hands focus back late).
    bool tabUntil(const std::function<bool(QWidget*)>& done, int limit = 80) {
        // The control that has the focus is tested before Tab is pressed, so being there already
        // succeeds without a key. A following call therefore goes on from where the last one
        // stopped.
        for (int i = 0; i < limit; ++i) {
            QWidget* before = focused();
            if (before != nullptr && done(before)) return true;
            key(Qt::Key_Tab);
            // The focus may move later than the key press, hence the wait of up to five seconds. A
            // focus that has not moved by then means Tab is trapped, and the search ends.
            if (!waitFor([&] { return focused() != before; }, 5000)) return false;
        }
        // The control reached by the very last Tab has not been looked at in the loop.
        return focused() != nullptr && done(focused());
    }
};

TEST_F(DesktopTest, StepNamesAndTitleReadOnADarkTheme) {
    // Set before the window is made, so its widgets are built under the dark colours from the
    // start.
    QApplication::setPalette(darkPalette());
    start();
    auto* stepPanel = find("Panel1");
    auto* header = find("Panel2");
    // Each of the six steps is shown in turn and all six names are measured each time, 36 in all,
    // because the current step's name may be painted differently from the others.
    for (const Step& step : kScreenSteps) {
        window->showStep(step.page);
        ASSERT_EQ(window->currentStep(), step.page) << step.label;
        QCoreApplication::processEvents();
        for (const Step& item : kScreenSteps) {
            auto* label = find(item.label, stepPanel);
            // The panel is grabbed at the label's place, not the label alone, so the text is
            // measured against what is really painted behind it. 4.5 is the ratio the WCAG
            // accessibility guidelines ask for normal text.
            EXPECT_GE(renderedTextContrast(stepPanel->grab(label->geometry()).toImage()), 4.5)
                << item.label << " on step " << step.label;
        }
        for (const char* name : {"lblStepName", "lblStepDescription"}) {
            auto* label = find<QLabel>(name, header);
            if (label->text().isEmpty()) continue;  // About has no description
            EXPECT_GE(renderedTextContrast(header->grab(label->geometry()).toImage()), 4.5)
                << name << " on step " << step.label;
        }
        // The pictures are there to be looked at; no check depends on them.
        header->grab().save(QStringLiteral("/tmp/tarnwick-dark-header-%1.png").arg(step.page));
        window->grab().save(QStringLiteral("/tmp/tarnwick-dark-step-%1.png").arg(step.page));
    }
}

// The pointer over a step name: the name reads on its panel in the
// highlight the palette gives, also when the palette's link blue is the
// default one on a dark panel.
TEST_F(DesktopTest, AHoveredStepNameReadsOnLightAndDarkPanels) {
    // Here neither of the palette's own accents will do. Against the window colour 2d2d2d the link
    // blue has a contrast of about 1.6 and this highlight about 1.2, so a hovered name painted
    // plainly in either would fall far below 4.5.
    QPalette dimLink = darkPalette();
    dimLink.setColor(QPalette::Link, QColor(0x00, 0x00, 0xff));
    dimLink.setColor(QPalette::Highlight, QColor(0x30, 0x30, 0x80));
    const struct {
        const char* name;
        QPalette palette;
    } cases[] = {{"light", QPalette()}, {"dark", darkPalette()}, {"dark with the default blue", dimLink}};
    for (const auto& c : cases) {
        // Each case sets its palette first and then makes a window of its own.
        QApplication::setPalette(c.palette);
        start();
        auto* stepPanel = find("Panel1");
        auto* label = find<QLabel>("lblMenu1", stepPanel);
        // The event is sent by hand, so the result does not depend on where the real pointer is.
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), label->mapToGlobal(QPointF(2, 2)));
        QApplication::sendEvent(label, &enter);
        QCoreApplication::processEvents();
        EXPECT_GE(renderedTextContrast(stepPanel->grab(label->geometry()).toImage()), 4.5) << c.name;
        // Contrast alone would also pass if hovering changed nothing, so the name must show a
        // different colour role or an underline too.
        const bool marked = label->foregroundRole() != QPalette::Text || label->font().underline();
        EXPECT_TRUE(marked) << c.name << ": the hover shows nothing";
        // Leaving must take back both the role and the underline.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(label, &leave);
        EXPECT_EQ(label->foregroundRole(), QPalette::Text) << c.name;
        EXPECT_FALSE(label->font().underline()) << c.name;
        // The window goes before the next case changes the application's palette.
        window.reset();
    }
}

// A screen reader lists the step names in the order the operator sees them.
TEST_F(DesktopTest, TheStepPanelListsTheStepsInScreenOrder) {
    start();
    // Turns accessibility on without a screen reader running.
    QAccessible::setActive(true);
    // Switches accessibility off again on each way out of the test, including an ASSERT that
    // returns early.
    struct Inactive {
        ~Inactive() { QAccessible::setActive(false); }
    } inactiveAfterwards;
    QAccessibleInterface* panel = QAccessible::queryAccessibleInterface(find("Panel1"));
    ASSERT_NE(panel, nullptr);
    QStringList read;
    // What a screen reader would read: the panel's children in accessible order, without those
    // that are invisible or have no name.
    for (int i = 0; i < panel->childCount(); ++i) {
        QAccessibleInterface* child = panel->child(i);
        if (child != nullptr && !child->state().invisible && !child->text(QAccessible::Name).isEmpty())
            read << child->object()->objectName();
    }
    QStringList expected;
    int previousTop = -1;
    // Qt lists direct children in the order they were added to the parent. That order must also
    // run down the screen, which is why each label has to lie lower than the one before.
    for (QLabel* label : find("Panel1")->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty()) continue;
        expected << label->objectName();
        EXPECT_GT(label->y(), previousTop) << "made out of screen order: " << label->objectName().toStdString();
        previousTop = label->y();
    }
    EXPECT_EQ(read, expected);
    // Keeps two empty or shortened lists from passing as equal. The panel has one label with text
    // more than kScreenSteps has entries.
    EXPECT_EQ(read.size(), 7);
}

// The tabs below `iface` that report the keyboard focus.
QStringList focusedTabs(QAccessibleInterface* iface, int depth = 0) {
    // Walks the accessible tree from `iface` down and collects tab names. Invisible branches are
    // left out with all they contain, and the depth limit ends the walk if the tree should loop.
    QStringList found;
    if (iface == nullptr || depth > 50 || iface->state().invisible) return found;
    if (iface->role() == QAccessible::PageTab && iface->state().focused) found << iface->text(QAccessible::Name);
    for (int i = 0; i < iface->childCount(); ++i) found += focusedTabs(iface->child(i), depth + 1);
    return found;
}

// The grid holds the focus alone: its group tab reports it only when the tabs have it.
TEST_F(DesktopTest, OnlyTheControlWithTheFocusReportsIt) {
    start();
    QAccessible::setActive(true);
    struct Inactive {
        ~Inactive() { QAccessible::setActive(false); }
    } inactiveAfterwards;
    // The grid is expected to take the focus by itself after start-up, and the first check needs
    // it there.
    ASSERT_TRUE(waitFor([&] { return qobject_cast<QTableView*>(focused()) != nullptr; }));
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window.get());
    // The group tab is the selected one, but selected is not focused, so the list has to be empty.
    EXPECT_EQ(focusedTabs(root), QStringList());
    auto* tabs = find("tbsGroups");
    tabs->setFocus();
    ASSERT_TRUE(waitFor([&] { return focused() == tabs; }));
    EXPECT_EQ(focusedTabs(root), QStringList{"Группа 1"});
    // The tab is pressed on the bus as before.
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(tabs);
    // The bar must offer at least one tab before its first child is asked for actions.
    ASSERT_GE(bar->childCount(), 1);
    ASSERT_NE(bar->child(0)->actionInterface(), nullptr);
    // The comparison is with the whole list, so an added action, such as one for taking the focus,
    // fails as well as a missing press.
    EXPECT_EQ(bar->child(0)->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
}

// The status bar's count and filter cells take the width their text needs.
TEST_F(DesktopTest, StatusCellsGrowWithTheirText) {
    start();
    for (int cell : {0, 1}) {
        // The width before any text is set serves as the lower limit for the rest of the loop.
        const int nominal = find<QLabel>(qPrintable(QStringLiteral("sbStatusPanel%1").arg(cell)))->width();
        for (const QString& text : {QStringLiteral("Контактов: 2 002"), QStringLiteral("Контактов: 1 000 000"),
                                    QStringLiteral("Фильтр: Город = Санкт-Петербург и Имя = Анна")}) {
            window->setStatusPanelText(cell, text);
            auto* panel = find<QLabel>(qPrintable(QStringLiteral("sbStatusPanel%1").arg(cell)));
            // The text needs its own width plus the frame on both sides; anything less would cut
            // it off.
            EXPECT_GE(panel->width(), panel->fontMetrics().horizontalAdvance(text) + 2 * panel->frameWidth())
                << cell << ": " << text.toStdString();
            // The texts come in different lengths, and a short one must not shrink the cell below
            // its first width.
            EXPECT_GE(panel->width(), nominal);
        }
    }
}

// Under a dark palette a line edit's frame stands out from its field.
TEST_F(DesktopTest, LineEditFramesShowOnADarkPalette) {
    QApplication::setPalette(darkPalette());
    start();
    window->showStep(MainWindow::kPageSettings);
    auto* edit = find<QLineEdit>("edUserInformationName");
    // The pixel in the middle is taken as the field's colour below, so no letter may be painted
    // there.
    edit->clear();
    // Takes the focus off the field, since a focused line edit may have a frame of another colour.
    window->setFocus();
    QCoreApplication::processEvents();
    const QImage shot = edit->grab().toImage();
    const QColor field = shot.pixelColor(shot.width() / 2, shot.height() / 2);
    double frame = 1.0;
    // The frame may lie a pixel or two in, depending on the style, so the strongest of the three
    // leftmost pixels at half height is used.
    for (int x = 0; x < 3; ++x) frame = std::max(frame, contrastRatio(shot.pixelColor(x, shot.height() / 2), field));
    EXPECT_GE(frame, 2.0);
}

TEST_F(DesktopTest, EveryStepAndADialogWorkWithKeysOnly) {
    // Starts on Contacts and goes on with keys from one part to the next: the steps, the grid and
    // its toolbar, the import dialog, and the Message page's Tab order. Each part relies on the
    // step and focus the one before left behind.
    start();
    // Ctrl+digit in screen order, Ctrl+PgUp/PgDn to the neighbours.
    for (int i = 0; i < int(std::size(kScreenSteps)); ++i) {
        // The digit keys have consecutive codes, so i = 2 gives Ctrl+3 and the third entry,
        // Settings.
        key(Qt::Key_1 + i, Qt::ControlModifier);
        EXPECT_EQ(window->currentStep(), kScreenSteps[i].page) << "Ctrl+" << i + 1;
    }
    // There is no step after the last one, and the key must not wrap round to the first.
    key(Qt::Key_PageDown, Qt::ControlModifier);  // About is the last step
    EXPECT_EQ(window->currentStep(), MainWindow::kPageAbout);
    // Already on the last step, so the first press should lead to the one before it, index 4, and
    // the last press to index 0.
    for (int i = int(std::size(kScreenSteps)) - 2; i >= 0; --i) {
        key(Qt::Key_PageUp, Qt::ControlModifier);
        EXPECT_EQ(window->currentStep(), kScreenSteps[i].page) << "Ctrl+PgUp to " << kScreenSteps[i].label;
    }
    key(Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(window->currentStep(), MainWindow::kPageMessage);
    // Alt with the caption's own Cyrillic letter.
    const struct { char16_t letter; int page; } cyrillic[] = {{u'Н', MainWindow::kPageSettings},
                                                             {u'П', MainWindow::kPagePreview},
                                                             {u'Р', MainWindow::kPageMailing},
                                                             {u'О', MainWindow::kPageAbout},
                                                             {u'С', MainWindow::kPageMessage},
                                                             {u'К', MainWindow::kPageContacts}};
    for (const auto& c : cyrillic) {
        cyrillicAlt(c.letter);
        EXPECT_EQ(window->currentStep(), c.page) << int(c.letter);
    }

    // Tab leaves the grid and reaches the toolbar; the arrows stay in the grid.
    auto* grid = find<QTableView>("dbgCustomers");
    grid->setFocus();
    ASSERT_TRUE(waitFor([&] { return grid->hasFocus(); }));
    key(Qt::Key_Tab);
    // Tab could also have gone to the next cell; it must leave the grid instead.
    EXPECT_NE(focused(), grid);
    EXPECT_TRUE(tabUntil([](QWidget* w) { return w->objectName() == "tbnColumns"; }));
    // Leaves the focus on the import button, which the Space further down presses.
    EXPECT_TRUE(tabUntil([](QWidget* w) { return w->objectName() == "tbnImport"; }));

    // The import dialog, keys only: Space on the button, Tab through the
    // dialog to the header check box, Space, Enter.
    nextFile = writeFile("two.csv", "Name;E-mail\r\nAnn;ann@a.ru\r\nBob;bob@b.ru\r\n");
    QStringList reached;
    // Registered before Space is pressed. The handler runs while the dialog is open and does all
    // its work with keys sent to the focused control.
    WhenShown dialog("frmImport", [&](QWidget* w) {
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        // The dialog being active is not enough: the first Tab needs a control inside it to start
        // from.
        ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() != nullptr && w->isAncestorOf(QApplication::focusWidget()); }));
        // Notes the controls Tab passes through, until 12 names are collected or 30 keys are
        // spent, so a dialog that loops early or leads nowhere still ends.
        for (int i = 0; i < 30 && reached.size() < 12; ++i) {
            if (QWidget* f = QApplication::focusWidget(); f != nullptr && w->isAncestorOf(f))
                reached.append(f->objectName());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        ASSERT_TRUE(tabUntil([](QWidget* f) { return f->objectName() == "cbHeader"; }));
        auto* header = qobject_cast<QAbstractButton*>(focused());
        const bool wasChecked = header->isChecked();
        QTest::keyClick(focused(), Qt::Key_Space);
        EXPECT_NE(header->isChecked(), wasChecked);
        // Ticks the box again if Space unticked it. The file's first line has to be taken as a
        // header, or it would not give the two contacts expected below.
        if (!header->isChecked()) QTest::keyClick(focused(), Qt::Key_Space);
        // Enter on the check box has to accept the dialog, with no need to go to the OK button
        // first.
        QTest::keyClick(focused(), Qt::Key_Return);
    });
    key(Qt::Key_Space);
    // Works whether the key press comes back after the dialog has closed or while it is still to
    // open.
    ASSERT_TRUE(waitFor([&] { return dialog.ran; }));
    // Only the presence of these controls on the round is checked, not their order.
    for (const char* name : {"cbHeader", "cmbEmailColumn", "cmbNameColumn", "lvPreview", "btnOk"})
        EXPECT_TRUE(reached.contains(name)) << name << " in " << reached.join(' ').toStdString();
    EXPECT_TRUE(waitFor([&] { return window->statusPanelText(0).contains('2'); })) << window->statusPanelText(0).toStdString();

    // The formatting toolbar's buttons are in the Message page's Tab order.
    window->activateWindow();
    // The window has to be active again after the dialog, or the keys below would find no focused
    // control.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    key(Qt::Key_2, Qt::ControlModifier);
    ASSERT_EQ(window->currentStep(), MainWindow::kPageMessage);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // The formatting row waits for the editor, which loads behind the window.
    auto* bold = find("BoldButton");
    ASSERT_TRUE(waitFor([&] { return bold->isEnabled(); }));
    auto* subject = find("edEmailSubject");
    // A fixed starting point, so the way to the buttons does not depend on where the step change
    // left the focus.
    subject->setFocus();
    ASSERT_TRUE(waitFor([&] { return subject->hasFocus(); }));
    EXPECT_TRUE(tabUntil([](QWidget* w) { return w->objectName() == "BoldButton"; }));
    EXPECT_TRUE(tabUntil([](QWidget* w) { return w->objectName() == "tbnAttachFile"; }));
}

TEST_F(DesktopTest, ACsvFileDroppedOnTheGridOpensTheImport) {
    start();
    auto* grid = find<QTableView>("dbgCustomers");
    // Plays a drag as Qt delivers it: the drop is sent only if the entry was accepted, and the
    // result tells whether both were. The data lives on the stack, which is enough because
    // sendEvent() finishes with it before returning.
    auto drop = [&](const QString& path) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        const QPoint at = grid->viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grid->viewport(), &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grid->viewport(), &dropped);
        return dropped.isAccepted();
    };
    // Anything but one CSV file is refused at the door.
    EXPECT_FALSE(drop(writeFile("notes.txt", "ann@a.ru\r\n")));

    // In place before the drop, as the dialog may open while the drop is still being handled or
    // shortly after.
    WhenShown dialog("frmImport", [](QWidget* w) { w->findChild<QPushButton*>("btnOk")->click(); });
    // The extension is in capitals on purpose: it must be recognised in either case.
    ASSERT_TRUE(drop(writeFile("two.CSV", "Name;E-mail\r\nAnn;ann@a.ru\r\nBob;bob@b.ru\r\n")));
    ASSERT_TRUE(waitFor([&] { return dialog.ran; }));
    EXPECT_TRUE(waitFor([&] { return window->statusPanelText(0).contains('2'); }))
        << window->statusPanelText(0).toStdString();
}

// Roles a screen reader presents as controls the operator works with.
bool interactive(QAccessibleInterface* iface) {
    // Decides by role first. A role not listed still counts if the control can take the focus,
    // except for a single tab, whose bar is listed instead.
    switch (iface->role()) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::ToolBar:
    case QAccessible::Table:
    case QAccessible::Tree:
    case QAccessible::List:
    case QAccessible::PageTabList:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::ProgressBar:
        return true;
    default:
        return iface->state().focusable && iface->role() != QAccessible::PageTab;
    }
}

// The text of the label a screen reader reads for `iface` (the label whose
// buddy it is), empty without one.
QString labelOf(QAccessibleInterface* iface) {
    // The first related label with a text that is not blank wins.
    for (const auto& relation : iface->relations(QAccessible::Label))
        if (relation.first != nullptr && !relation.first->text(QAccessible::Name).trimmed().isEmpty())
            return relation.first->text(QAccessible::Name).trimmed();
    return {};
}

// Every visible interactive control under `iface` without a name, or named
// by its value; items of lists, tables and trees are their values.
void findUnnamed(QAccessibleInterface* iface, QStringList& faults, int depth = 0) {
    // An invisible control is left out together with all that is inside it, and the depth limit
    // ends the walk if the tree should loop.
    if (iface == nullptr || depth > 50 || iface->state().invisible) return;
    const QString name = iface->text(QAccessible::Name).trimmed();
    const QString value = iface->text(QAccessible::Value).trimmed();
    QObject* object = iface->object();
    // Names the culprit in the test's output, for example QPushButton#btnOk. An accessible item
    // with no object of its own is named by the number of its role.
    const QString who = object != nullptr ? QString::fromLatin1(object->metaObject()->className()) + "#" +
                                                object->objectName()
                                          : QStringLiteral("role %1").arg(int(iface->role()));
    if (iface->role() == QAccessible::ComboBox) {
        // Qt on Linux reports a combo box's current item as its name and
        // names it on the bus by the label that has it as its buddy.
        if (labelOf(iface).isEmpty()) faults.append(who + " has no label");
    } else if (interactive(iface)) {
        // A field read out by its own content tells the operator what is in it but not what it is
        // for, so for text fields and spin boxes a name equal to the value is a fault too. On
        // other controls, equal name and value are accepted.
        if (name.isEmpty()) faults.append(who + " has no name");
        else if (!value.isEmpty() && name == value &&
                 (iface->role() == QAccessible::EditableText || iface->role() == QAccessible::SpinBox))
            faults.append(who + " is named by its value \"" + value + "\"");
    }
    // The walk ends at these, since their children are data rather than controls that need a name.
    switch (iface->role()) {
    case QAccessible::Table:
    case QAccessible::Tree:
    case QAccessible::List:
    case QAccessible::ComboBox:
        return;
    default:
        break;
    }
    for (int i = 0; i < iface->childCount(); ++i) findUnnamed(iface->child(i), faults, depth + 1);
}

// Runs the walk from `widget` down and gives one line for each fault, so an empty list is the good
// result.
QStringList unnamedIn(QWidget* widget) {
    QStringList faults;
    findUnnamed(QAccessible::queryAccessibleInterface(widget), faults);
    return faults;
}

TEST_F(DesktopTest, EveryControlOfEveryStepAndDialogHasAName) {
    start();
    for (const Step& step : kScreenSteps) {
        window->showStep(step.page);
        ASSERT_EQ(window->currentStep(), step.page);
        // Lets the step just shown finish its pending layout and showing, because the walk passes
        // over what is not visible yet.
        QCoreApplication::processEvents();
        const QStringList faults = unnamedIn(window.get());
        EXPECT_TRUE(faults.isEmpty()) << step.label << ":\n" << faults.join('\n').toStdString();
    }

    // The dialogs, opened as the operator opens them.
    struct Opening {
        int page;
        const char* button;
        const char* dialog;
    };
    // The import button asks for a file before its dialog can appear.
    nextFile = writeFile("two.csv", "Name;E-mail\r\nAnn;ann@a.ru\r\nBob;bob@b.ru\r\n");
    const Opening openings[] = {{MainWindow::kPageContacts, "tbnImport", "frmImport"},
                                {MainWindow::kPageContacts, "tbnSettings", "frmDbSettings"},
                                {MainWindow::kPageContacts, "tbnFilter", "frmFilter"},
                                {MainWindow::kPageSettings, "btnSMTPAppend", "frmSMTPSettings"}};
    for (const Opening& o : openings) {
        window->showStep(o.page);
        // Collected anew for each dialog and checked after it has closed, so the message names the
        // right one.
        QStringList faults;
        WhenShown shown(o.dialog, [&](QWidget* w) {
            faults = unnamedIn(w);
            // Rejected, not accepted, so the dialog's choices are not applied and the next one
            // opens over the same contacts and settings.
            qobject_cast<QDialog*>(w)->reject();
        });
        auto* button = find<QAbstractButton>(o.button);
        ASSERT_NE(button, nullptr);
        button->click();
        // Waits because the dialog need not have been handled by the time click() returns.
        ASSERT_TRUE(waitFor([&] { return shown.ran; })) << o.dialog;
        EXPECT_TRUE(faults.isEmpty()) << o.dialog << ":\n" << faults.join('\n').toStdString();
    }
}

// Why a screen reader would miss the open `menu`: not reachable from the
// application, not a popup menu, no item, or an item without a name.
QStringList menuFaults(QMenu* menu) {
    QStringList faults;
    const QString who = QStringLiteral("QMenu#") + menu->objectName();
    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(menu);
    bool reachable = false;
    // Looked up both ways, through the children and through the index below: a screen reader may
    // come down from the application or ask where a menu belongs.
    for (int i = 0; i < application->childCount(); ++i) reachable = reachable || application->child(i) == iface;
    if (!reachable || application->indexOfChild(iface) < 0) faults.append(who + " is not reachable from the application");
    if (iface->role() != QAccessible::PopupMenu) faults.append(who + " is not a popup menu");
    int items = 0;
    // Separators need no name. The number in a fault is the child's place with separators counted,
    // so it may be higher than the item's place among the commands.
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* item = iface->child(i);
        if (item == nullptr || item->role() == QAccessible::Separator) continue;
        ++items;
        if (item->text(QAccessible::Name).trimmed().isEmpty())
            faults.append(who + QStringLiteral(" item %1 has no name").arg(i));
    }
    // A menu without items would otherwise pass, having no item to lack a name.
    if (items == 0) faults.append(who + " shows no item");
    return faults;
}

// Checks the popup that `open` brings up (run modally or not), then closes it.
QStringList openedMenuFaults(const std::function<void()>& open) {
    QStringList faults;
    bool seen = false;
    // A menu run modally keeps `open` from returning until it is closed, so the check has to come
    // from a timer that still fires in the menu's own event loop.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // Nothing open yet, or not shown yet: the timer fires again and looks anew.
        if (menu == nullptr || !menu->isVisible()) return;
        seen = true;
        // Stopped before the menu is examined, so the handler cannot run a second time. Closing
        // the menu is then what lets a modal `open` return.
        poll.stop();
        faults = menuFaults(menu);
        menu->close();
    });
    poll.start(0);
    open();
    // A menu that does not block returns from `open` before the timer has fired once; this wait
    // gives it up to ten seconds.
    if (!seen) waitFor([&] { return seen; }, 10000);
    if (!seen) faults.append(QStringLiteral("no menu opened"));
    return faults;
}

// The header's picture and every step's icon fill their places (48 and 32
// px), in the screen's own pixels, and are drawn.
TEST_F(DesktopTest, HeaderPictureAndStepIconsFillTheirPlaces) {
    start();
    // The side of each picture in logical pixels: one header picture of 48 and the eight icons
    // imgMenu0 to imgMenu7 of 32.
    QList<std::pair<QString, int>> pictures{{QStringLiteral("imgStep"), 48}};
    for (int i = 0; i < 8; ++i) pictures.append({QStringLiteral("imgMenu%1").arg(i), 32});
    for (const auto& [name, side] : pictures) {
        auto* picture = window->findChild<QLabel*>(name);
        ASSERT_NE(picture, nullptr) << name.toStdString();
        const QPixmap pixmap = picture->pixmap();
        ASSERT_FALSE(pixmap.isNull()) << name.toStdString();
        EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), QSize(side, side)) << name.toStdString();
        // On a screen with a ratio of 2, an icon of 32 must hold 64 by 64 real pixels. A smaller
        // one scaled up would pass the logical size check above but look blurred.
        EXPECT_EQ(pixmap.size(), QSize(side, side) * picture->devicePixelRatioF()) << name.toStdString();
        const QImage image = pixmap.toImage();
        bool drawn = false;
        // One pixel that is not fully transparent is enough, and both loops stop at it.
        for (int y = 0; y < image.height() && !drawn; ++y)
            for (int x = 0; x < image.width() && !drawn; ++x) drawn = qAlpha(image.pixel(x, y)) > 0;
        EXPECT_TRUE(drawn) << name.toStdString();
    }
}

TEST_F(DesktopTest, EveryMenuIsReachableOnTheAccessibilityTreeWithNamedItems) {
    start();
    QStringList faults;
    // The menus stay children of the window on all steps, so this keeps each from being opened
    // again on the next one.
    QSet<QMenu*> checked;
    for (const Step& step : kScreenSteps) {
        window->showStep(step.page);
        for (QMenu* menu : window->findChildren<QMenu*>()) {
            // A menu whose parent is hidden belongs to a step not shown at the moment and is left
            // for the step that shows it.
            if (checked.contains(menu) || !menu->parentWidget()->isVisible()) continue;
            checked.insert(menu);
            menu->popup(window->mapToGlobal(QPoint(40, 40)));
            ASSERT_TRUE(waitFor([&] { return menu->isVisible(); })) << menu->objectName().toStdString();
            faults += menuFaults(menu);
            menu->close();
            // The next menu opens only when this one is gone, so two popups are never open at
            // once.
            ASSERT_TRUE(waitFor([&] { return !menu->isVisible(); }));
        }
    }
    QStringList names;
    for (QMenu* menu : checked) names.append(menu->objectName());
    // Guards the loop above, which passes over hidden menus without a word: a menu that was never
    // opened has to show up as a failure here.
    for (const char* expected : {"pmGroupsTabBar", "pmExport", "pmFilter", "pmCustomers", "pmDelete", "pmTemplates",
                                 "pmInsertField"})
        EXPECT_TRUE(names.contains(QLatin1String(expected))) << expected << " not opened: " << names.join(' ').toStdString();

    // Menus made when asked for: the attachment list's and a text box's own.
    window->showStep(MainWindow::kPageMessage);
    auto* attachments = find<QListWidget>("lvEmailFileList");
    ASSERT_NE(attachments, nullptr);
    // The list asks for its menu through this signal, so sending it stands for the right click.
    faults += openedMenuFaults([&] { emit attachments->customContextMenuRequested(QPoint(2, 2)); });
    auto* subject = find<QLineEdit>("edEmailSubject");
    ASSERT_NE(subject, nullptr);
    faults += openedMenuFaults([&] {
        // Asks for the menu as the keyboard's menu key would.
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(2, 2), subject->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(subject, &event);
    });
    EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
}

// The language follows the desktop: the built catalogues, LANGUAGE as the
// operator's session sets it, the window as start-up makes it.
class LanguageTest : public DesktopTest {
protected:
    void TearDown() override {
        // The window and the palette are dealt with first, while the translation they were used
        // with is still loaded.
        DesktopTest::TearDown();
        if (hadLanguage_) qputenv("LANGUAGE", previousLanguage_);
        else qunsetenv("LANGUAGE");
        // A folder without catalogues leaves the program's own Russian texts, which the other
        // tests compare with.
        setupTranslation(environment_.noCatalogue.path(), QStringLiteral("ru"));
    }
    void startIn(const char* language) {
        // Saved before the variable is overwritten, and the variable is set before start(), which
        // picks the language.
        hadLanguage_ = qEnvironmentVariableIsSet("LANGUAGE");
        previousLanguage_ = qgetenv("LANGUAGE");
        qputenv("LANGUAGE", language);
        // TARNWICK_CATALOGUES comes from the build and has to be a string literal, as
        // QStringLiteral takes nothing else.
        start(QStringLiteral(TARNWICK_CATALOGUES));
    }

private:
    // Needed beside the value, because qgetenv() gives an empty array both for a variable that is
    // not set and for one set to nothing.
    bool hadLanguage_ = false;
    QByteArray previousLanguage_;
};

// One value of LANGUAGE and the texts expected under it, in UTF-8. The flag at the end covers Qt's
// own texts, which come from Qt's translation and not from the program's catalogue.
struct LanguageCase {
    const char* language;
    const char* contactsItem;
    const char* stepName;
    const char* title;
    const char* dialogTitle;
    const char* serverLabel;
    const char* firstConnection;
    bool qtInRussian;
};

// Found by GoogleTest through the argument's namespace; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const LanguageCase& c, std::ostream* out) { *out << c.language; }

// Takes the parameter interface separately, since the fixture already has its test base through
// LanguageTest.
class WindowLanguage : public LanguageTest, public ::testing::WithParamInterface<LanguageCase> {
};

bool cyrillic(const QString& text) {
    // True if a single character lies in the Unicode block U+0400 to U+04FF, so accelerator marks
    // and Latin shortcut names in the same text do no harm.
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x0400 && c.unicode() <= 0x04FF; });
}

TEST_P(WindowLanguage, StepsDialogsAndQtsOwnTextsSpeakTheDesktopsLanguage) {
    const LanguageCase& c = GetParam();
    startIn(c.language);
    // The label is fetched as a plain QWidget, so its text is read as a property.
    EXPECT_EQ(find("lblMenu0")->property("text").toString(), QString::fromUtf8(c.contactsItem));
    EXPECT_EQ(find<QLabel>("lblStepName")->text(), QString::fromUtf8(c.stepName));
    EXPECT_TRUE(window->windowTitle().startsWith(QString::fromUtf8(c.title))) << window->windowTitle().toStdString();

    // Qt's own texts: a line edit's context menu and a standard button.
    auto* subject = find<QLineEdit>("edEmailSubject");
    ASSERT_NE(subject, nullptr);
    // Qt leaves this menu to the caller to delete. It is never shown; its first entry, Undo, is
    // all that is read.
    const std::unique_ptr<QMenu> menu(subject->createStandardContextMenu());
    ASSERT_FALSE(menu->actions().isEmpty());
    const QString undo = menu->actions().first()->text();
    // Made only for the caption of its standard Cancel button, which Qt supplies.
    QDialogButtonBox buttons(QDialogButtonBox::Cancel);
    const QString cancel = buttons.button(QDialogButtonBox::Cancel)->text();
    if (c.qtInRussian) {
        EXPECT_TRUE(cyrillic(undo)) << undo.toStdString();
        EXPECT_TRUE(cyrillic(cancel)) << cancel.toStdString();
    } else {
        // The start is compared because the entry's text may go on with the shortcut.
        EXPECT_TRUE(undo.startsWith("&Undo")) << undo.toStdString();
        EXPECT_EQ(cancel, "Cancel");
    }

    // A dialog as the operator opens it.
    window->showStep(MainWindow::kPageSettings);
    QString title, serverLabel, firstConnection;
    WhenShown shown("frmSMTPSettings", [&](QWidget* w) {
        title = w->windowTitle();
        // The server field's label is found through its buddy, the link a screen reader follows
        // too, so a label that lost its buddy fails here with an empty text.
        for (auto* label : w->findChildren<QLabel*>())
            if (label->buddy() != nullptr && label->buddy()->objectName() == "edSMTPHost") serverLabel = label->text();
        // Without the box the text stays empty and the comparison below fails.
        if (auto* connection = w->findChild<QComboBox*>("cmSMTPConnection")) firstConnection = connection->itemText(0);
        // Closes the dialog without adding a server, after the texts have been copied out of it.
        qobject_cast<QDialog*>(w)->reject();
    });
    auto* append = find<QAbstractButton>("btnSMTPAppend");
    ASSERT_NE(append, nullptr);
    append->click();
    ASSERT_TRUE(waitFor([&] { return shown.ran; }));
    EXPECT_EQ(title, QString::fromUtf8(c.dialogTitle));
    EXPECT_EQ(serverLabel, QString::fromUtf8(c.serverLabel));
    EXPECT_EQ(firstConnection, QString::fromUtf8(c.firstConnection));
}

// The second case is a list of languages with British English before Russian, and English has to
// win. GoogleTest allows no colon in a test name, so the name is the first two letters and the
// case's number: en0, en1 and ru2. The number keeps the two English cases apart.
INSTANTIATE_TEST_SUITE_P(
    Desktop, WindowLanguage,
    ::testing::Values(LanguageCase{"en", "&Contacts", "Contact List", "Tarnwick", "Outgoing Mail Server (SMTP) Settings",
                                   "&Server:", "Plain", false},
                      LanguageCase{"en_GB:ru", "&Contacts", "Contact List", "Tarnwick",
                                   "Outgoing Mail Server (SMTP) Settings", "&Server:", "Plain", false},
                      LanguageCase{"ru", "&Контакты", "Список контактов", "Тарнвик",
                                   "Настройки сервера исходящей почты (SMTP)", "&Сервер:", "Обычное", true}),
    [](const auto& info) { return std::string(info.param.language).substr(0, 2) + std::to_string(info.index); });

}  // namespace
}  // namespace tarnwick
