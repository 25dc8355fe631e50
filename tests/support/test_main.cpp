// Shared main() of every test program: each test runs with a data folder of
// its own, so no test sees files that another one left behind.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/test_support.h"

namespace {

class FreshDataFolder : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-test-XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        if (made == nullptr) std::abort();
        folder_ = made;
        ::setenv("XDG_DATA_HOME", folder_.c_str(), 1);
        ::setenv("HOME", folder_.c_str(), 1);
    }
    void OnTestEnd(const testing::TestInfo&) override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::string folder_;
};

// The parent of a process, from /proc/<pid>/stat; -1 when it is gone.
pid_t parentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');  // the command name may hold blanks and parentheses
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    pid_t parent = -1;
    fields >> state >> parent;
    return parent;
}

// WebEngine starts helper processes (a zygote, renderers) that inherit the
// test program's output. One left behind after the program ends keeps CTest
// waiting for the end of that output until the test's time-out, so every
// process this program started ends with it.
void endChildProcesses() {
    std::set<pid_t> ours{::getpid()};
    for (bool grew = true; grew;) {
        grew = false;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t pid = static_cast<pid_t>(std::stol(name));
            if (!ours.count(pid) && ours.count(parentOf(pid))) grew = ours.insert(pid).second || grew;
        }
    }
    ours.erase(::getpid());
    for (pid_t pid : ours) ::kill(pid, SIGKILL);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new FreshDataFolder);
    testsupport::runBeforeTests(argc, argv);
    const int result = RUN_ALL_TESTS();
    endChildProcesses();
    return result;
}
