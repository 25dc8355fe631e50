// Process start: locale, application object, main window, event loop.
#pragma once

#include <QApplication>

namespace tarnwick {

// The application object: an error that escapes an event handler is
// reported and the event loop goes on.
class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Organisation, application and desktop file names, version.
void setApplicationIdentity();

int runApplication(int argc, char** argv);

}  // namespace tarnwick
