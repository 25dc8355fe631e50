/*
 * Translates the visible texts of a finished window in place by walking its widget tree once. The
 * window and each action are marked with a dynamic property, because translating replaces the
 * source text and a second pass would look up a translation as if it were a source. Subtrees
 * holding data are left out, and texts set after the walk are not covered.
 */
#include "ui_common/form_translation.h"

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

constexpr const char* kTranslatedProperty = "tarnwickTranslated";
constexpr const char* kNoTranslateProperty = "tarnwickNoTranslate";

void TranslateActions(QWidget* widget) {
    for (QAction* action : widget->actions()) {
        // One action can be attached to several widgets, such as a menu and a toolbar, so the walk
        // may meet it again; the mark lets only the first meeting translate it.
        if (action->property(kTranslatedProperty).toBool()) continue;
        action->setProperty(kTranslatedProperty, true);
        action->setText(Translate(action->text()));
        action->setToolTip(Translate(action->toolTip()));
    }
}

// Widgets whose contents are data, not interface texts: HTML views and
// anything marked by its owner.
bool Excluded(const QWidget* widget) {
    return widget->property(kNoTranslateProperty).toBool() || widget->inherits("QWebEngineView");
}

void TranslateWidget(QWidget* widget) {
    widget->setWindowTitle(Translate(widget->windowTitle()));
    widget->setToolTip(Translate(widget->toolTip()));
    widget->setStatusTip(Translate(widget->statusTip()));

    if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(Translate(label->text()));
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(Translate(button->text()));
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        group->setTitle(Translate(group->title()));
    } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        line->setPlaceholderText(Translate(line->placeholderText()));
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        // The items of an editable combo box may be the user's own entries, so only fixed choices
        // are translated.
        if (!combo->isEditable()) {
            for (int i = 0; i < combo->count(); ++i) combo->setItemText(i, Translate(combo->itemText(i)));
        }
    } else if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setTabText(i, Translate(tabs->tabText(i)));
            tabs->setTabToolTip(i, Translate(tabs->tabToolTip(i)));
        }
    } else if (auto* tree = qobject_cast<QTreeWidget*>(widget)) {
        QTreeWidgetItem* header = tree->headerItem();
        for (int i = 0; header != nullptr && i < header->columnCount(); ++i) {
            header->setText(i, Translate(header->text(i)));
        }
    } else if (auto* menu = qobject_cast<QMenu*>(widget)) {
        menu->setTitle(Translate(menu->title()));
    }
    TranslateActions(widget);
}

void TranslateTree(QWidget* widget) {
    // Returning here skips the children too, so marking a container keeps everything inside it
    // untranslated.
    if (Excluded(widget)) return;
    TranslateWidget(widget);
    for (QObject* child : widget->children()) {
        if (auto* w = qobject_cast<QWidget*>(child)) TranslateTree(w);
    }
}

}  // namespace

void TranslateForm(QWidget* window) {
    if (window == nullptr || window->property(kTranslatedProperty).toBool()) return;
    // Only the top window gets this mark; the recursion does not consult it.
    window->setProperty(kTranslatedProperty, true);
    TranslateTree(window);
}

}  // namespace tarnwick
