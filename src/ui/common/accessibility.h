// What every window needs for keyboard and screen-reader use beyond Qt's
// defaults: toolbar buttons in the Tab order, names for controls without a
// visible label, and open menus reachable in the accessible tree.
#pragma once

class QLabel;
class QString;
class QToolBar;
class QWidget;

namespace tarnwick {

// Puts every button of the toolbar (also those Qt made for its actions) in
// the Tab order. Call after the toolbar's buttons exist.
void makeToolBarTabReachable(QToolBar* toolBar);

// Names a control that has no visible label of its own (a row of a grid).
// Qt on Linux takes a combo box's name on the bus from the label that has it
// as its buddy (its own accessible name there is the current item), so the
// name is given both ways: as the accessible name and as a hidden buddy
// label beside the control. Call after the control has its parent and
// objectName.
QLabel* addScreenReaderLabel(QWidget* control, const QString& text);

// Open menus as children of the application in the accessible tree, combo
// boxes that take an item chosen through its accessible action, and tabs
// that report the focus only while their bar has it. Once
// per application, after the QApplication exists.
void installAccessibilityFixes();

}  // namespace tarnwick
