// Hooks shared by every test program.
#pragma once

namespace testsupport {

// Called once from main() before the tests run. A test program that needs a
// QApplication registers a hook through registerBeforeTests (see qt_app.h).
void runBeforeTests(int& argc, char** argv);

using BeforeTestsHook = void (*)(int& argc, char** argv);
bool registerBeforeTests(BeforeTestsHook hook);

}  // namespace testsupport
