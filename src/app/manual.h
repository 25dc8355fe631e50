// The HTML manual: where it is looked for and which page belongs to which
// step or dialog. Installed it lives in share/doc/tarnwick/manual; in the
// build folder it lies in "manual" beside the executable.
#pragma once

#include <QString>
#include <QStringList>

namespace tarnwick {

// The folders searched, in order: doc/tarnwick/manual in each data folder
// (~/.local/share, /usr/local/share, /usr/share), ../share/doc/tarnwick/manual
// from the executable, then "manual" beside it.
QStringList manualFolders();

// The first folder of `folders` that holds index.html; empty when none does.
QString findManual(const QStringList& folders);

// The page of a step (MainWindow page index) or of a dialog (its objectName);
// index.html for anything without a page of its own.
QString manualPageForStep(int step);
QString manualPageForDialog(const QString& objectName);

}  // namespace tarnwick
