#include "support/test_support.h"

#include <vector>

namespace testsupport {

namespace {
std::vector<BeforeTestsHook>& Hooks() {
    static std::vector<BeforeTestsHook> hooks;
    return hooks;
}
}  // namespace

bool RegisterBeforeTests(BeforeTestsHook hook) {
    Hooks().push_back(hook);
    return true;
}

void RunBeforeTests(int& argc, char** argv) {
    for (BeforeTestsHook hook : Hooks()) hook(argc, argv);
}

}  // namespace testsupport
