/*
 * Runs the print, page set-up and preview dialogs, or the hook function installed in place of one.
 * The hook is a single static value shared by the three functions. Both asking functions work on
 * the caller's own printer, so what is set there is still in it after they return.
 */
#include "ui/common/print_dialogs.h"

#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include "base/translation.h"

namespace tarnwick {

namespace {

PrintDialogHook& installedHook() {
    static PrintDialogHook hook;
    return hook;
}

}  // namespace

PrintDialogHook setPrintDialogHook(PrintDialogHook hook) {
    PrintDialogHook previous = std::move(installedHook());
    installedHook() = std::move(hook);
    return previous;
}

bool askPrint(QPrinter& printer, QWidget* parent) {
    // Each function of the hook is tested by itself, so a hook may replace one dialog and leave
    // the others real.
    if (installedHook().print) return installedHook().print(printer);
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(translate(QStringLiteral("Печать")));
    // A message has neither a selection to print on its own nor a current page.
    dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintPageRange |
                      QAbstractPrintDialog::PrintShowPageSize);
    return dialog.exec() == QDialog::Accepted;
}

bool askPageSetup(QPrinter& printer, QWidget* parent) {
    if (installedHook().pageSetup) return installedHook().pageSetup(printer);
    QPageSetupDialog dialog(&printer, parent);
    dialog.setWindowTitle(translate(QStringLiteral("Параметры страницы")));
    return dialog.exec() == QDialog::Accepted;
}

void runPrintPreview(QPrintPreviewDialog& dialog) {
    if (installedHook().preview) {
        // The hook gets the caller's dialog before any exec, so it has to drive the dialog itself.
        installedHook().preview(dialog);
        return;
    }
    dialog.exec();
}

}  // namespace tarnwick
