// The print, print preview and page set-up dialogs of the application, with a
// hook through which tests answer them in place of the operator.
#pragma once

#include <functional>

class QPrinter;
class QPrintPreviewDialog;
class QWidget;

namespace tarnwick {

// Asks where and how to print; the printer keeps the choices. True: print.
bool askPrint(QPrinter& printer, QWidget* parent);
// Asks for the paper, orientation and margins; the printer keeps them. True: confirmed.
bool askPageSetup(QPrinter& printer, QWidget* parent);
// Shows the preview dialog modally until the operator closes it.
void runPrintPreview(QPrintPreviewDialog& dialog);

// Replaces the dialogs for tests. `print` and `pageSetup` stand for the two
// dialogs (they may change the printer; true confirms); `preview` receives
// the preview dialog instead of its modal run and closes it before it
// returns. Returns the previous hook; an empty hook restores the dialogs.
struct PrintDialogHook {
    std::function<bool(QPrinter& printer)> print;
    std::function<bool(QPrinter& printer)> pageSetup;
    std::function<void(QPrintPreviewDialog& dialog)> preview;
};
PrintDialogHook setPrintDialogHook(PrintDialogHook hook);

}  // namespace tarnwick
