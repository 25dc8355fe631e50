// The HTML manual: where it is looked for, which language's pages are
// opened and which page belongs to which step or dialog. Installed it lives
// in share/doc/tarnwick/manual; in the build folder it lies in "manual"
// beside the executable. The folder holds the Russian pages, as written, and
// one subfolder per translation ("en").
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

// The pages for the language of the window's texts (currentLanguage()):
// the folder itself for Russian; else its subfolder of that language
// ("pt_BR", then "pt"), else the English one, when it holds index.html; the
// Russian pages when no translation is there. Empty when `manual` is empty.
QString manualForLanguage(const QString& manual, const QString& language);

// The page of a step (MainWindow page index) or of a dialog (its objectName);
// index.html for anything without a page of its own. A page may name its
// section after '#' ("message.html#spam").
QString manualPageForStep(int step);
QString manualPageForDialog(const QString& objectName);

}  // namespace tarnwick
