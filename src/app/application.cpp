#include "app/application.h"

#include <exception>
#include <stdexcept>

#include "ui_common/error_report.h"
#include "base/locale_setup.h"
#include "app/main_window.h"

namespace tarnwick {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    return deliverReportingErrors([&] { return QApplication::notify(receiver, event); });
}

int runApplication(int argc, char** argv) {
    // Before any window: the locale for text operations.
    setupLocale();
    // The HTML views share one graphics context; this must be set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    Application app(argc, argv);
    try {
        MainWindow window;
        // No database, no window: the database layer has already said why.
        if (!window.startUp()) return 1;
        window.show();
        return app.exec();
    } catch (const std::exception& error) {
        reportFatalError(error);
    } catch (...) {
        reportFatalError(std::runtime_error("unknown error"));
    }
    return 1;
}

}  // namespace tarnwick
