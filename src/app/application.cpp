#include "app/application.h"

#include <QIcon>

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "app/command_line.h"
#include "base/data_folder.h"

#include "ui/common/error_report.h"
#include "base/locale_setup.h"
#include "base/translation.h"
#include "app/main_window.h"
#include "ui/compose/html_view.h"

// The resources of a static library are linked only when something names them.
namespace tarnwick {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    return deliverReportingErrors([&] { return QApplication::notify(receiver, event); });
}

void setApplicationIdentity() {
    // Qt's own state (QSettings, caches) goes under these names, and the
    // desktop matches the window to the menu entry by the desktop file name.
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("tarnwick.org"));
    QCoreApplication::setApplicationName(QStringLiteral("tarnwick"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARNWICK_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tarnwick.Tarnwick"));
}

int runApplication(int argc, char** argv) {
    // Before any window: the locale for dates, numbers and comparisons, and the
    // language of the texts (the command line's answers already use it).
    setupLocale();
    setupTranslation();
    setApplicationIdentity();
    initAppResources();
    // Read before the application object exists: --help and --version are
    // answered without a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine commandLine = parseCommandLine(arguments);
    switch (commandLine.action) {
    case CommandLine::Action::Help:
    case CommandLine::Action::Version:
        std::fputs(commandLine.output.toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLine::Action::Error:
        std::fputs(commandLine.output.toLocal8Bit().constData(), stderr);
        return 1;
    case CommandLine::Action::Run:
        break;
    }
    if (!commandLine.dataDir.isEmpty()) setDataFolderOverride(commandLine.dataDir);
    prepareHtmlViews();
    if (::geteuid() == 0) {
        // The browser engine refuses its sandbox to root and would end the
        // program; the views are safe without it as they are set up then.
        std::fputs((translate("Тарнвик запущен от имени root: просмотр писем работает без песочницы "
                              "браузера и не загружает картинки из сети.") +
                    QLatin1Char('\n'))
                       .toLocal8Bit()
                       .constData(),
                   stderr);
        runHtmlViewsWithoutSandbox();
    }
    Application app(argc, argv);
    // The installed theme icon first; the copy built into the program when
    // it runs from the build folder.
    app.setWindowIcon(QIcon::fromTheme(QStringLiteral("org.tarnwick.Tarnwick"),
                                       QIcon(QStringLiteral(":/icons/org.tarnwick.Tarnwick.svg"))));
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
