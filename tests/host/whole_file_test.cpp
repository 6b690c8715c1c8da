// Outputs written whole or not at all, never through a link.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "karvohost/WholeFile.h"

namespace fs = std::filesystem;
using namespace karvo::host::files;

namespace {

// Returns the file's bytes unchanged, read in binary mode, so the tests can compare contents
// exactly.
std::string readAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class WholeFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own folder named after the test. It is emptied first so that
        // leftovers from an earlier run never count in entries().
        dir_ = fs::path(::testing::TempDir()) /
               ("whole-file-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Files in the folder other than the ones named.
    std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }
    fs::path dir_;
};

TEST_F(WholeFile, ReplacesAPlainFileAndLeavesNoTemporary) {
    std::ofstream(dir_ / "report.json") << "old\n";
    // An empty string from writeWholeFile means success; any other value is the error message.
    EXPECT_EQ(writeWholeFile(dir_ / "report.json", "new\n"), "");
    EXPECT_EQ(readAll(dir_ / "report.json"), "new\n");
    // A single entry shows that no temporary file was left beside report.json.
    EXPECT_EQ(entries(), 1u);
}

TEST_F(WholeFile, RefusesALinkAFolderAndAFifoAndLeavesThemAsTheyAre) {
    const fs::path outside = dir_ / "outside.txt";
    std::ofstream(outside) << "keep\n";
    fs::create_symlink(outside, dir_ / "link.json");
    fs::create_directory(dir_ / "folder.json");
    ASSERT_EQ(::mkfifo((dir_ / "fifo.json").c_str(), 0600), 0);
    EXPECT_NE(writeWholeFile(dir_ / "link.json", "x").find("symbolic link"), std::string::npos);
    EXPECT_NE(writeWholeFile(dir_ / "folder.json", "x").find("folder"), std::string::npos);
    EXPECT_NE(writeWholeFile(dir_ / "fifo.json", "x").find("not a plain file"), std::string::npos);
    EXPECT_EQ(readAll(outside), "keep\n");
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.json"));
    // The four entries are outside.txt, the link, the folder and the FIFO, so the refused writes
    // created nothing.
    EXPECT_EQ(entries(), 4u);
}

TEST_F(WholeFile, AnAbandonedWriterLeavesTheOldFileAndNoTemporary) {
    std::ofstream(dir_ / "telemetry.csv") << "old\n";
    {
        // The writer creates its temporary file when it is constructed. Leaving this scope without
        // commit() must remove that file and leave the target untouched.
        WholeFileWriter w(dir_ / "telemetry.csv");
        ASSERT_EQ(w.error(), "");
        EXPECT_TRUE(fs::exists(w.temporaryPath()));
        std::int64_t pid = 0;
        // The temporary's name carries the writing process's id, which isTemporaryName parses out.
        EXPECT_TRUE(isTemporaryName(w.temporaryPath().filename().string(), pid));
        EXPECT_EQ(pid, ::getpid());
        EXPECT_TRUE(w.write("half a li"));
    }
    EXPECT_EQ(readAll(dir_ / "telemetry.csv"), "old\n");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(WholeFile, ALinkPlantedBeforeCommitIsNotReplaced) {
    const fs::path outside = dir_ / "outside.txt";
    std::ofstream(outside) << "keep\n";
    WholeFileWriter w(dir_ / "summary.json");
    ASSERT_EQ(w.error(), "");
    w.write("{}\n");
    // The link is planted after the temporary exists, so commit() has to check the target again at
    // commit time.
    fs::create_symlink(outside, dir_ / "summary.json");
    EXPECT_NE(w.commit().find("symbolic link"), std::string::npos);
    EXPECT_EQ(readAll(outside), "keep\n");
    // The two entries are outside.txt and the link; the temporary has been removed.
    EXPECT_EQ(entries(), 2u);
}

TEST_F(WholeFile, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    // A file-size limit makes every write past it fail (EFBIG once SIGXFSZ is
    // ignored), as a full device would.
    std::ofstream(dir_ / "plot.png") << "old\n";
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // A 16-byte limit lets the 1000-byte write fail part way through. The old 4-byte file was
    // written before the limit was set.
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string error = writeWholeFile(dir_ / "plot.png", std::string(1000, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &old);
    // The limit and the handler are restored before any check, so readAll and later tests run
    // without them.
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_NE(error.find("writing failed"), std::string::npos) << error;
    EXPECT_EQ(readAll(dir_ / "plot.png"), "old\n");
    EXPECT_EQ(entries(), 1u);
}

TEST(WholeFileNames, TemporaryNamesAreRecognised) {
    std::int64_t pid = 0;
    // The accepted form is a dot, the target's name, ".karvo-tmp-", the decimal pid, "-" and a
    // trailing number.
    EXPECT_TRUE(isTemporaryName(".report.json.karvo-tmp-1234-0", pid));
    EXPECT_EQ(pid, 1234);
    EXPECT_FALSE(isTemporaryName("report.json", pid));
    // A pid with a non-digit in it is refused, as are an empty pid and an empty trailing number.
    EXPECT_FALSE(isTemporaryName(".report.json.karvo-tmp-12x4-0", pid));
    EXPECT_FALSE(isTemporaryName(".report.json.karvo-tmp--0", pid));
    EXPECT_FALSE(isTemporaryName(".report.json.karvo-tmp-12-", pid));
}

}  // namespace
