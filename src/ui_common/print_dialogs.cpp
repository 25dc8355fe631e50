/*
 * Runs the print, page setup and preview dialogs, each replaceable on its own by a member of one
 * process-wide hook. Printing and page setup return true when accepted, with the choices stored in
 * the caller's printer.
 */
#include "ui_common/print_dialogs.h"

#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include "base/translation.h"

namespace tarnwick {

namespace {

PrintDialogHook& Hook() {
    static PrintDialogHook hook;
    return hook;
}

}  // namespace

PrintDialogHook SetPrintDialogHook(PrintDialogHook hook) {
    PrintDialogHook previous = std::move(Hook());
    Hook() = std::move(hook);
    return previous;
}

bool AskPrint(QPrinter& printer, QWidget* parent) {
    // Each member is tested separately, so a hook that sets only `print` leaves the other two
    // dialogs real.
    if (Hook().print) return Hook().print(printer);
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(Translate(QStringLiteral("Печать")));
    // A message has neither a selection to print on its own nor a current page.
    dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintPageRange |
                      QAbstractPrintDialog::PrintShowPageSize);
    return dialog.exec() == QDialog::Accepted;
}

bool AskPageSetup(QPrinter& printer, QWidget* parent) {
    if (Hook().pageSetup) return Hook().pageSetup(printer);
    QPageSetupDialog dialog(&printer, parent);
    dialog.setWindowTitle(Translate(QStringLiteral("Параметры страницы")));
    return dialog.exec() == QDialog::Accepted;
}

// The caller builds the dialog and connects its paint handler beforehand; here it is only run, and
// no result is reported.
void RunPrintPreview(QPrintPreviewDialog& dialog) {
    if (Hook().preview) {
        Hook().preview(dialog);
        return;
    }
    dialog.exec();
}

}  // namespace tarnwick
