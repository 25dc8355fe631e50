// Shared main() of every test program: each test runs with a data folder of
// its own, so no test sees files that another one left behind.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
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

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new FreshDataFolder);
    testsupport::RunBeforeTests(argc, argv);
    return RUN_ALL_TESTS();
}
