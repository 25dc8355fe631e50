#include "ui/common/accessibility.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

#include "base/translation.h"

namespace tarnwick {

void makeToolBarTabReachable(QToolBar* toolBar) {
    if (toolBar == nullptr) return;
    for (QToolButton* button : toolBar->findChildren<QToolButton*>()) {
        // The toolbar's own extension button stays out: it only shows what
        // does not fit, and those buttons are in the Tab order themselves.
        if (button->objectName() == QLatin1String("qt_toolbar_ext_button")) {
            button->setAccessibleName(translate("Другие кнопки"));
            continue;
        }
        button->setFocusPolicy(Qt::TabFocus);
    }
}

QLabel* addScreenReaderLabel(QWidget* control, const QString& text) {
    auto* label = new QLabel(text, control->parentWidget());
    label->setObjectName(control->objectName() + QStringLiteral("Label"));
    label->setProperty("tarnwickNoTranslate", true);  // the text comes translated
    label->setBuddy(control);
    label->hide();
    control->setAccessibleName(text);
    return label;
}

namespace {

// Qt leaves popup windows out of the application's children, and a widget
// leaves its menus out of its own, so an open menu could not be reached by
// walking the tree (only its item's focus event named it). Open menus become
// children of the application, as other toolkits show their popups.
class ApplicationWithMenus : public QAccessibleApplication {
public:
    int childCount() const override { return QAccessibleApplication::childCount() + int(openMenus().size()); }

    QAccessibleInterface* child(int index) const override {
        const int windows = QAccessibleApplication::childCount();
        if (index < windows) return QAccessibleApplication::child(index);
        const QList<QMenu*> menus = openMenus();
        index -= windows;
        return index < menus.size() ? QAccessible::queryAccessibleInterface(menus.at(index)) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        const int window = QAccessibleApplication::indexOfChild(child);
        if (window >= 0 || child == nullptr) return window;
        const int menu = int(openMenus().indexOf(qobject_cast<QMenu*>(child->object())));
        return menu < 0 ? -1 : QAccessibleApplication::childCount() + menu;
    }

private:
    static QList<QMenu*> openMenus() {
        QList<QMenu*> menus;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* menu = qobject_cast<QMenu*>(window); menu != nullptr && menu->isVisible()) menus.append(menu);
        return menus;
    }
};

// A screen reader chooses an item of an open combo box through the item's
// accessible action, which selects it in the popup's list; Qt's combo box
// takes its item only from a click or Enter there. A selection that leaves
// the list's current item elsewhere came from such an action (the keyboard
// and the mouse move the current item with the selection), and chooses it.
class ComboChoiceByAction : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Polish) {
            if (auto* box = qobject_cast<QComboBox*>(watched)) follow(box);
        }
        return false;
    }

private:
    static void follow(QComboBox* box) {
        QItemSelectionModel* selection = box->view()->selectionModel();
        if (selection == nullptr || selection->property(kFollowed).toBool()) return;
        selection->setProperty(kFollowed, true);
        QObject::connect(selection, &QItemSelectionModel::selectionChanged, box,
                         [box, selection](const QItemSelection& selected) {
                             if (!box->view()->isVisible() || selected.indexes().size() != 1) return;
                             const QModelIndex chosen = selected.indexes().first();
                             if (chosen == selection->currentIndex()) return;
                             box->setCurrentIndex(chosen.row());
                             box->hidePopup();
                             emit box->activated(chosen.row());
                         });
    }
    static constexpr const char* kFollowed = "tarnwickChoiceByAction";
};

QAccessibleInterface* applicationFactory(const QString&, QObject* object) {
    if (object == nullptr || object != qApp) return nullptr;
    return new ApplicationWithMenus;
}

}  // namespace

void installAccessibilityFixes() {
    static bool installed = false;
    if (installed || qApp == nullptr) return;
    installed = true;
    // Factories installed last are asked first, so this one comes before Qt's own.
    QAccessible::installFactory(applicationFactory);
    qApp->installEventFilter(new ComboChoiceByAction(qApp));
}

}  // namespace tarnwick
