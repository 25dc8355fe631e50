#include "ui/common/accessibility.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QHash>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

#include <utility>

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
                             emit box->textActivated(box->itemText(chosen.row()));
                         });
    }
    static constexpr const char* kFollowed = "tarnwickChoiceByAction";
};

// Qt's tab of a tab bar reports the focus whenever it is the current tab, so
// a screen reader heard the grid and the group tab below it both focused.
// A tab bar's tabs here report it only while the bar has the keyboard focus;
// the rest is what Qt's tabs give: name, tooltip, place, selection, press.
class Tab : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    Tab(QTabBar* bar, int index) : bar_(bar), index_(index) {}

    bool isValid() const override { return bar_ != nullptr && index_ < bar_->count(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return bar_ != nullptr ? bar_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(bar_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    void setText(QAccessible::Text, const QString&) override {}

    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        if (t == QAccessible::Name) {
            QString name = bar_->accessibleTabName(index_);
            if (name.isEmpty()) name = QString(bar_->tabText(index_)).remove(QRegularExpression(QStringLiteral("&(?!&)")));
            return name;
        }
        if (t == QAccessible::Description) return bar_->tabToolTip(index_);
        return {};
    }

    QRect rect() const override {
        if (!isValid()) return {};
        const QRect r = bar_->tabRect(index_);
        return QRect(bar_->mapToGlobal(r.topLeft()), r.size());
    }

    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        const bool current = index_ == bar_->currentIndex();
        s.focusable = bar_->focusPolicy() != Qt::NoFocus;
        s.selectable = true;
        s.selected = current;
        s.focused = current && bar_->hasFocus();
        s.disabled = !bar_->isTabEnabled(index_);
        s.invisible = !bar_->isVisible() || !bar_->isTabVisible(index_);
        s.offscreen = !bar_->rect().intersects(bar_->tabRect(index_));
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        if (action == pressAction() && isValid()) bar_->setCurrentIndex(index_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<QTabBar> bar_;
    int index_;
};

class TabList : public QAccessibleWidget {
public:
    explicit TabList(QTabBar* bar) : QAccessibleWidget(bar, QAccessible::PageTabList) {}
    ~TabList() override {
        for (QAccessible::Id id : std::as_const(tabs_)) QAccessible::deleteAccessibleInterface(id);
    }

    // Its own name, else (as Qt's) the current tab's.
    QString text(QAccessible::Text t) const override {
        QString own = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && own.isEmpty())
            if (QAccessibleInterface* current = child(bar()->currentIndex())) own = current->text(t);
        return own;
    }

    int childCount() const override { return bar()->count(); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= bar()->count()) return nullptr;
        if (const QAccessible::Id id = tabs_.value(index)) return QAccessible::accessibleInterface(id);
        auto* tab = new Tab(bar(), index);
        tabs_.insert(index, QAccessible::registerAccessibleInterface(tab));
        return tab;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (auto it = tabs_.cbegin(); it != tabs_.cend(); ++it)
            if (QAccessible::accessibleInterface(it.value()) == child) return it.key();
        return -1;
    }
    QAccessibleInterface* focusChild() const override {
        return bar()->hasFocus() ? child(bar()->currentIndex()) : nullptr;
    }

private:
    QTabBar* bar() const { return static_cast<QTabBar*>(object()); }
    mutable QHash<int, QAccessible::Id> tabs_;
};

QAccessibleInterface* tabBarFactory(const QString& className, QObject* object) {
    if (className != QLatin1String("QTabBar") || object == nullptr || !object->isWidgetType()) return nullptr;
    return new TabList(static_cast<QTabBar*>(object));
}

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
    QAccessible::installFactory(tabBarFactory);
    QAccessible::installFactory(applicationFactory);
    qApp->installEventFilter(new ComboChoiceByAction(qApp));
}

}  // namespace tarnwick
