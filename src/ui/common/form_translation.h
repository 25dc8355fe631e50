// Translation of a window's interface texts, through the same catalogue as Translate.
#pragma once

class QWidget;

namespace tarnwick {

// Translates a window's own texts (title, labels, buttons, tabs, tool tips,
// menus, lists) once; later calls on the same window do nothing. Subtrees of
// HTML views and of widgets with the property "tarnwickNoTranslate" are skipped.
void translateForm(QWidget* window);

}  // namespace tarnwick
