// Process-wide locale for text operations, set once before any window exists.
#pragma once

#include <QLocale>

namespace tarnwick {

// The locale for dates, numbers and comparisons: the desktop's regional
// settings (QLocale::system(), from LC_ALL, LC_TIME, LC_NUMERIC, LANG), or
// Russian when they name none (the C locale).
QLocale desktopLocale(const QLocale& system = QLocale::system());

// Makes desktopLocale() the default locale. Qt never follows later changes of
// the desktop's regional settings.
void setupLocale();

}  // namespace tarnwick
