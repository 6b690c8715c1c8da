// Small helpers the runner's tests share: running the command line in
// process, reading a file whole, and a fresh scratch folder per test (as a
// function, and as a fixture that makes and removes it).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Cli.h"

namespace karvo::runner::testing {

struct CliRun {
    int code;
    std::string out, err;
};

// karvo-host with these arguments, its output and status.
inline CliRun run(std::vector<std::string> args) {
    args.insert(args.begin(), "karvo-host");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int code = runCli(static_cast<int>(argv.size()), argv.data(), out, err, false);
    return {code, out.str(), err.str()};
}

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// <TempDir>/<prefix><test name>, emptied; the caller creates what it needs.
// A parameterised test's name ("Test/Case") gives one folder, not two.
inline std::filesystem::path freshScratchDir(const std::string& prefix) {
    std::string name = prefix + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / name;
    std::filesystem::remove_all(dir);
    return dir;
}

// A fixture whose tests each have a scratch folder dir_ of their own,
// freshScratchDir(prefix) made before the test and removed after it. The
// prefix names the fixture; the test name and the generation's TempDir keep
// tests that run at once apart. Base is ::testing::Test or a TestWithParam.
template <typename Base>
class WithScratchFolder : public Base {
protected:
    explicit WithScratchFolder(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override {
        dir_ = freshScratchDir(prefix_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;

private:
    std::string prefix_;
};

using ScratchFolderTest = WithScratchFolder<::testing::Test>;
template <typename Param>
using ScratchFolderTestWithParam = WithScratchFolder<::testing::TestWithParam<Param>>;

}  // namespace karvo::runner::testing
