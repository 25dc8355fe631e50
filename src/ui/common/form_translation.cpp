/*
 * Replaces the interface texts of a window and its child widgets with their translations, in
 * place. translateForm marks the window and starts translateTree, which goes down through the
 * children and leaves out excluded subtrees. For each widget translateWidget handles the common
 * texts, then those of its kind, then its actions. Since the current text is itself the key for
 * the lookup, the marks keep a translated text from being looked up again.
 */
#include "ui/common/form_translation.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWidget>

#include "base/translation.h"

namespace tarnwick {

namespace {

// Set on windows and on actions alike.
constexpr const char* kTranslatedProperty = "tarnwickTranslated";
constexpr const char* kNoTranslateProperty = "tarnwickNoTranslate";

void translateActions(QWidget* widget) {
    for (QAction* action : widget->actions()) {
        // One action can belong to several widgets, such as a menu and a tool bar, so the walk may
        // meet it more than once.
        if (action->property(kTranslatedProperty).toBool()) continue;
        action->setProperty(kTranslatedProperty, true);
        action->setText(translate(action->text()));
        action->setToolTip(translate(action->toolTip()));
    }
}

// Widgets whose contents are data, not interface texts: HTML views and
// anything marked by its owner.
bool excluded(const QWidget* widget) {
    // The class is tested by name, which needs no web engine header here.
    return widget->property(kNoTranslateProperty).toBool() || widget->inherits("QWebEngineView");
}

void translateWidget(QWidget* widget) {
    widget->setWindowTitle(translate(widget->windowTitle()));
    widget->setToolTip(translate(widget->toolTip()));
    widget->setStatusTip(translate(widget->statusTip()));

    if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(translate(label->text()));
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(translate(button->text()));
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        group->setTitle(translate(group->title()));
    } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        // Only the hint is translated; the text in the field is the operator's.
        line->setPlaceholderText(translate(line->placeholderText()));
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        // The items of an editable box are left as they are.
        if (!combo->isEditable()) {
            for (int i = 0; i < combo->count(); ++i) combo->setItemText(i, translate(combo->itemText(i)));
        }
    } else if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setTabText(i, translate(tabs->tabText(i)));
            tabs->setTabToolTip(i, translate(tabs->tabToolTip(i)));
        }
    } else if (auto* tree = qobject_cast<QTreeWidget*>(widget)) {
        QTreeWidgetItem* header = tree->headerItem();
        // Only the column titles are translated; the rows of the tree are not touched.
        for (int i = 0; header != nullptr && i < header->columnCount(); ++i) {
            header->setText(i, translate(header->text(i)));
        }
    } else if (auto* menu = qobject_cast<QMenu*>(widget)) {
        menu->setTitle(translate(menu->title()));
    }
    translateActions(widget);
}

void translateTree(QWidget* widget) {
    // Returning before the loop leaves out the children as well as the widget itself.
    if (excluded(widget)) return;
    translateWidget(widget);
    for (QObject* child : widget->children()) {
        // children() also holds layouts, actions and other objects that are no widgets; the cast
        // gives null for them.
        if (auto* w = qobject_cast<QWidget*>(child)) translateTree(w);
    }
}

}  // namespace

void translateForm(QWidget* window) {
    if (window == nullptr || window->property(kTranslatedProperty).toBool()) return;
    window->setProperty(kTranslatedProperty, true);
    translateTree(window);
}

}  // namespace tarnwick
