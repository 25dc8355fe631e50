// What every window needs for keyboard and screen-reader use beyond Qt's
// defaults: toolbar buttons in the Tab order, and combo boxes that a screen
// reader names by what they are, not by the item they show.
#pragma once

class QToolBar;

namespace tarnwick {

// Puts every button of the toolbar (also those Qt made for its actions) in
// the Tab order. Call after the toolbar's buttons exist.
void makeToolBarTabReachable(QToolBar* toolBar);

// Qt on Linux reports a combo box's current item as its accessible name
// and ignores the name the window gave it; this serves combo boxes with an
// interface that reports the given name (or the buddy label's text) and
// keeps the current item as the value. Once per application, after the
// QApplication exists.
void installAccessibilityFixes();

}  // namespace tarnwick
