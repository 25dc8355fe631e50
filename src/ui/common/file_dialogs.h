// The open and save file dialogs of the application, with a hook through
// which tests answer them.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace tarnwick {

// `filter` in the form "CSV файлы (*.csv)". Empty result: cancelled.
QString askOpenFileName(QWidget* parent, const QString& caption, const QString& filter);
// Asks before overwriting; `suffix` is added when the typed name has none.
QString askSaveFileName(QWidget* parent, const QString& caption, const QString& filter, const QString& suffix,
                        const QString& proposedName = {});

// The folder a file dialog opens in: the home folder, then the folder of the
// last file chosen in any of the application's file dialogs.
QString lastFileFolder();
void rememberFileFolder(const QString& chosenPath);

// Replaces both dialogs for tests: the hook answers with a path (empty:
// cancelled). Returns the previous hook; an empty function restores the dialogs.
using FileDialogHook = std::function<QString(bool save, const QString& caption, const QString& filter)>;
FileDialogHook setFileDialogHook(FileDialogHook hook);

}  // namespace tarnwick
