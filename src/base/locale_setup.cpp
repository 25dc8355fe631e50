#include "base/locale_setup.h"

#include <QLocale>

namespace tarnwick {

void setupLocale() {
    // Dates, numbers and text comparisons follow Russian conventions whatever
    // the desktop says; the process's C locale is left alone so that number
    // parsing in the engine keeps its "." decimal point.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
}

}  // namespace tarnwick
