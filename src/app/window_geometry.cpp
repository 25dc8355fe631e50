/*
 * Keeps a window's position, size and maximized state between starts in an ini file. Saving writes
 * the normal rectangle and a flag; restoring reads both, fits the rectangle to a screen and
 * applies the flag last. When restoring returns false the window is untouched and the caller has
 * to place it.
 */
#include "app/window_geometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>

#include <algorithm>

#include "base/data_folder.h"

namespace tarnwick {

namespace {

constexpr const char* kGroup = "MainWindow";

QString placementFile() { return dataFolderPath() + QStringLiteral("window.ini"); }

}  // namespace

// The size is settled first because the position depends on it, and the minimum wins over the
// available size. At x 1800 and 800 wide on a screen from 0 to 1920, the window moves to 1920 -
// 800 = 1120. One wider than the screen is pinned to the left edge.
QRect fitOnScreen(const QRect& window, const QRect& available, const QSize& minimum) {
    const int width = std::max(std::min(window.width(), available.width()), minimum.width());
    const int height = std::max(std::min(window.height(), available.height()), minimum.height());
    // std::clamp needs low <= high; a screen smaller than the minimum has none.
    const int x = std::max(available.left(), std::min(window.x(), available.left() + available.width() - width));
    const int y = std::max(available.top(), std::min(window.y(), available.top() + available.height() - height));
    return QRect(x, y, width, height);
}

bool restoreWindowPlacement(QWidget& window) {
    QSettings file(placementFile(), QSettings::IniFormat);
    file.beginGroup(QLatin1String(kGroup));
    const QRect saved = file.value(QStringLiteral("Geometry")).toRect();
    const bool maximized = file.value(QStringLiteral("Maximized"), false).toBool();
    file.endGroup();
    // A missing key reads as a null rectangle and ends here.
    if (!saved.isValid() || saved.width() <= 0 || saved.height() <= 0) return false;
    // The centre decides the screen; if it lies on none, as after a monitor is unplugged, the
    // primary one is used.
    QScreen* screen = QGuiApplication::screenAt(saved.center());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return false;
    window.setGeometry(fitOnScreen(saved, screen->availableGeometry(), window.minimumSize()));
    if (maximized) window.setWindowState(window.windowState() | Qt::WindowMaximized);
    return true;
}

void saveWindowPlacement(const QWidget& window) {
    // Nothing to keep when the data folder is gone; the next start centres.
    QSettings file(placementFile(), QSettings::IniFormat);
    file.beginGroup(QLatin1String(kGroup));
    const bool maximized = window.isMaximized() || window.isFullScreen();
    // normalGeometry keeps the size to return to when the window is un-maximized. Full screen is
    // stored as maximized too.
    file.setValue(QStringLiteral("Geometry"), maximized ? window.normalGeometry() : window.geometry());
    file.setValue(QStringLiteral("Maximized"), maximized);
    file.endGroup();
    file.sync();
}

}  // namespace tarnwick
