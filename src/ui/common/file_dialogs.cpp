/*
 * Asks for file paths, either through Qt's dialogs or through an installed hook. The hook and the
 * last used folder are static values shared by all callers, and the folder is kept in memory only.
 * A path chosen in a real dialog updates the folder, which the next dialog starts from; a hook's
 * answer leaves it alone.
 */
#include "ui/common/file_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace tarnwick {

namespace {

FileDialogHook& installedHook() {
    static FileDialogHook hook;
    return hook;
}

QString& folder() {
    static QString path;
    return path;
}

}  // namespace

QString lastFileFolder() {
    // Checked at each call, since the folder may have been removed after it was remembered.
    if (folder().isEmpty() || !QFileInfo(folder()).isDir()) return QDir::homePath();
    return folder();
}

void rememberFileFolder(const QString& chosenPath) {
    // The empty path of a cancelled dialog keeps the earlier folder.
    if (!chosenPath.isEmpty()) folder() = QFileInfo(chosenPath).absolutePath();
}

FileDialogHook setFileDialogHook(FileDialogHook hook) {
    FileDialogHook previous = std::move(installedHook());
    installedHook() = std::move(hook);
    return previous;
}

QString askOpenFileName(QWidget* parent, const QString& caption, const QString& filter) {
    if (installedHook()) return installedHook()(false, caption, filter);
    const QString path = QFileDialog::getOpenFileName(parent, caption, lastFileFolder(), filter);
    rememberFileFolder(path);
    return path;
}

QString askSaveFileName(QWidget* parent, const QString& caption, const QString& filter, const QString& suffix,
                        const QString& proposedName) {
    QString path;
    if (installedHook()) {
        path = installedHook()(true, caption, filter);
    } else {
        // An absolute proposal opens in its own folder; a bare name is placed in the last used
        // one.
        const QString start =
            QFileInfo(proposedName).isAbsolute() ? proposedName : QDir(lastFileFolder()).filePath(proposedName);
        QFileDialog dialog(parent, caption, start, filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(suffix);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        path = dialog.selectedFiles().constFirst();
        rememberFileFolder(path);
    }
    // Also covers hook answers: with suffix "csv", "list" becomes "list.csv", while "list.txt"
    // stays as typed.
    if (!path.isEmpty() && !suffix.isEmpty() && QFileInfo(path).suffix().isEmpty()) path += QLatin1Char('.') + suffix;
    return path;
}

}  // namespace tarnwick
