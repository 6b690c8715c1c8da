// Small helpers the runner's tests share: running the command line in
// process, reading a file whole, and a fresh scratch folder per test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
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
inline std::filesystem::path freshScratchDir(const std::string& prefix) {
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) /
        (prefix + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir);
    return dir;
}

}  // namespace karvo::runner::testing
