#include "base/locale_setup.h"

namespace tarnwick {

QLocale desktopLocale(const QLocale& system) {
    if (system.language() == QLocale::C || system.language() == QLocale::AnyLanguage)
        return QLocale(QLocale::Russian, QLocale::Russia);
    return system;
}

void setupLocale() {
    // Only Qt's default changes: the process's C locale is left alone so that
    // number parsing in the engine keeps its "." decimal point.
    QLocale::setDefault(desktopLocale());
}

}  // namespace tarnwick
