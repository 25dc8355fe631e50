// Hooks shared by every test program.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

// Called once from main() before the tests run. A test program that needs a
// QApplication registers a hook through registerBeforeTests (see qt_app.h).
void runBeforeTests(int& argc, char** argv);

using BeforeTestsHook = void (*)(int& argc, char** argv);
bool registerBeforeTests(BeforeTestsHook hook);

// A TCP socket listening on host:port (port 0: any free one), its port in
// `bound`. Throws std::runtime_error when it cannot listen.
int listenTcp(const std::string& host, uint16_t port, uint16_t& bound);

}  // namespace testsupport
