#include "shell/ui/application.h"

#include <QApplication>
#include <QMainWindow>

namespace tarnwick {

// Placeholder until the main window lands.
int RunApplication(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.show();
    return app.exec();
}

}  // namespace tarnwick
