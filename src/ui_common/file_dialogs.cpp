/*
 * Asks for a file name to open or save, through an installed hook or else through Qt's dialogs.
 * Both routes return an empty string for a cancelled choice.
 */
#include "ui_common/file_dialogs.h"

#include <QFileDialog>
#include <QFileInfo>

namespace tarnwick {

namespace {

FileDialogHook& installedHook() {
    static FileDialogHook hook;
    return hook;
}

}  // namespace

FileDialogHook setFileDialogHook(FileDialogHook hook) {
    FileDialogHook previous = std::move(installedHook());
    installedHook() = std::move(hook);
    return previous;
}

QString askOpenFileName(QWidget* parent, const QString& caption, const QString& filter) {
    // The first hook argument tells the kinds apart: false asks for a file to open, true for one
    // to save.
    if (installedHook()) return installedHook()(false, caption, filter);
    return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
}

QString askSaveFileName(QWidget* parent, const QString& caption, const QString& filter, const QString& suffix,
                        const QString& proposedName) {
    QString path;
    if (installedHook()) {
        path = installedHook()(true, caption, filter);
    } else {
        QFileDialog dialog(parent, caption, proposedName, filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(suffix);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        path = dialog.selectedFiles().constFirst();
    }
    // A hook's answer has not passed through setDefaultSuffix, so the suffix is added here for
    // both routes: "list" with suffix "csv" becomes "list.csv", "list.txt" stays. A cancelled,
    // empty path must stay empty.
    if (!path.isEmpty() && !suffix.isEmpty() && QFileInfo(path).suffix().isEmpty()) path += QLatin1Char('.') + suffix;
    return path;
}

}  // namespace tarnwick
