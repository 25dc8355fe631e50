// The main window's size and position from one run to the next, kept in
// "window.ini" in the data folder, so a second data folder (--data-dir)
// keeps its own and tests never see the user's.
#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace tarnwick {

// The window's rectangle moved and, where it must be, shrunk so that it lies
// inside `available` (a screen's free area in device-independent pixels),
// never smaller than `minimum`; a screen smaller than that gets its top-left.
QRect fitOnScreen(const QRect& window, const QRect& available, const QSize& minimum);

// Puts the window where it was last saved, fitted onto the screen under its
// centre (or the primary one). False when nothing usable was saved.
bool restoreWindowPlacement(QWidget& window);
void saveWindowPlacement(const QWidget& window);

}  // namespace tarnwick
