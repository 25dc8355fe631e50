#include "ui/common/accessibility.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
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

namespace {

class NamedComboBox : public QAccessibleWidget {
public:
    explicit NamedComboBox(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {
        addControllingSignal(QStringLiteral("activated(int)"));
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return value();
        // accessibleName first, then the buddy label's text (without "&").
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == showMenuAction() || action == pressAction()) {
            box()->showPopup();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    QComboBox* box() const { return static_cast<QComboBox*>(object()); }
    QString value() const { return box()->isEditable() ? box()->lineEdit()->text() : box()->currentText(); }
};

QAccessibleInterface* comboBoxFactory(const QString& className, QObject* object) {
    if (className != QLatin1String("QComboBox") || object == nullptr || !object->isWidgetType()) return nullptr;
    return new NamedComboBox(static_cast<QComboBox*>(object));
}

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
    QAccessible::installFactory(comboBoxFactory);
    QAccessible::installFactory(applicationFactory);
}

}  // namespace tarnwick
