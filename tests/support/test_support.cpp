#include "support/test_support.h"

#include <vector>

namespace testsupport {

namespace {
std::vector<BeforeTestsHook>& Hooks() {
    static std::vector<BeforeTestsHook> hooks;
    return hooks;
}
}  // namespace

bool registerBeforeTests(BeforeTestsHook hook) {
    Hooks().push_back(hook);
    return true;
}

void runBeforeTests(int& argc, char** argv) {
    for (BeforeTestsHook hook : Hooks()) hook(argc, argv);
}

}  // namespace testsupport
