// Process start: locale, application object, main window, event loop.
#pragma once

namespace tarnwick {

int RunApplication(int argc, char** argv);

}  // namespace tarnwick
