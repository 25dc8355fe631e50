#include "shell/ui/application.h"

#include <exception>
#include <stdexcept>

#include "shell/error_report.h"
#include "shell/locale_setup.h"
#include "shell/ui/main_window.h"

namespace tarnwick {

int RunApplication(int argc, char** argv) {
    // Before any window: the locale for text operations.
    SetupLocale();
    TApplication app(argc, argv);
    try {
        TfrmMain window;
        // No database, no window: the database layer has already said why.
        if (!window.FormCreate()) return 1;
        window.show();
        return app.exec();
    } catch (const std::exception& error) {
        ReportFatalError(error);
    } catch (...) {
        ReportFatalError(std::runtime_error("unknown error"));
    }
    return 1;
}

}  // namespace tarnwick
