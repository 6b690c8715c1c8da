// Readers of files other people write, at their edges: what is no regular
// file, files and lines past their bounds, output paths through symbolic
// links, add-on files reached through links, the excerpts messages quote,
// and what a class file or a vessel's block says that the host cannot use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestWorld.h"
#include "karvohost/ClassConfig.h"
#include "karvohost/Scenario.h"
#include "karvohost/ValueBounds.h"
#include "karvohost/World.h"

namespace {

namespace fs = std::filesystem;
namespace host = karvo::host;
namespace bounds = karvo::host::bounds;
using karvo::test::TempAddon;
using karvo::test::TestWorld;
using ::testing::HasSubstr;
using ::testing::Not;

// A scratch folder for one test, emptied first.
fs::path scratch(const std::string& name) {
    const fs::path p = fs::path(::testing::TempDir()) / ("karvo_readers_" + name);
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Excerpt, IsShortAndEscaped) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"root:x:0:0:root:/root:/bin/bash", "root:x:0:0:root:/root:/bin/bash"},  // 31 characters: whole
        {std::string(40, 'a'), std::string(40, 'a')},
        {std::string(41, 'a'), std::string(40, 'a') + "..."},
        {"a\nb\tc\x7f", "a\\x0ab\\x09c\\x7f"},
        {"\xc3\xa9t\xc3\xa9", "\\xc3\\xa9t\\xc3\\xa9"},  // UTF-8 bytes one by one
        {std::string("\0x", 2), "\\x00x"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(bounds::excerpt(c.in), c.out);
    // 40 characters shown, each escape counting as one: at most 4 * 40 + 3 bytes.
    EXPECT_EQ(bounds::excerpt(std::string(1000, '\n')).size(), 4u * 40u + 3u);
}

// A folder, a character device and a FIFO: refused by each reader with the
// kind named, without reading (a FIFO without a writer would block).
TEST(BoundedReaders, RefuseWhatIsNoRegularFile) {
    const fs::path dir = scratch("kinds");
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        fs::path path;
        const char* says;
    } cases[] = {
        {dir, "is a folder, not a file"},
        {"/dev/zero", "is a device, not a regular file"},
        {"/dev/null", "is a device, not a regular file"},
        {fifo, "is a FIFO (named pipe), not a regular file"},
        {dir / "missing", "does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        const bounds::FileText whole = bounds::readBoundedFile(c.path);
        EXPECT_EQ(whole.error, c.says);
        EXPECT_TRUE(whole.content.empty());
        bounds::BoundedLineReader lines(c.path);
        std::string line;
        EXPECT_FALSE(lines.next(line));
        EXPECT_EQ(lines.error(), c.says);
        EXPECT_EQ(lines.errorLine(), 0);
        EXPECT_EQ(bounds::notRegularFile(c.path), std::optional<std::string>(c.says));
    }
    fs::remove_all(dir);
}

// Bounds of 10 bytes a line, 40 bytes and 4 lines: each fault found at the
// line it is in, before more is read.
TEST(BoundedReaders, LinesAreBoundedWhileTheyAreRead) {
    const fs::path dir = scratch("lines");
    const bounds::BoundedLineReader::Limits small{40, 10, 4};
    const struct {
        std::string content;
        std::vector<std::string> lines;  // handed out before the end or the fault
        int errorLine;                   // -1: no fault
        const char* says;
    } cases[] = {
        {"a\r\nbb\n\nlast", {"a", "bb", "", "last"}, -1, ""},
        {"0123456789\n0123456789\r\n", {"0123456789", "0123456789"}, -1, ""},  // exactly 10, "\r" not counted
        {"ok\n0123456789X\nnever\n", {"ok"}, 2, "the line is longer than 10 characters"},
        {"ok\n0123456789X", {"ok"}, 2, "the line is longer than 10 characters"},  // no end of line
        {"1\n2\n3\n4\n5\n", {"1", "2", "3", "4"}, 5, "the file has more than 4 lines"},
        {"123456789\n123456789\n123456789\n123456789\n1", {}, 0, "is larger than 40 bytes"},  // one read: no line
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        const fs::path p = dir / "f.txt";
        std::ofstream(p, std::ios::binary) << c.content;
        bounds::BoundedLineReader in(p, small);
        std::vector<std::string> got;
        std::string line;
        while (in.next(line)) got.push_back(line);
        EXPECT_EQ(got, c.lines);
        EXPECT_EQ(in.errorLine(), c.errorLine < 0 ? 0 : c.errorLine);
        EXPECT_EQ(in.error(), c.says);
    }
    // An endless line from a device is never taken in: refused as a device at
    // once, and a regular file of NULs stops at the line bound.
    const fs::path zeros = dir / "zeros";
    std::ofstream(zeros, std::ios::binary) << std::string(100000, '\0');
    bounds::BoundedLineReader in(zeros);
    std::string line;
    EXPECT_FALSE(in.next(line));
    EXPECT_EQ(in.errorLine(), 1);
    EXPECT_EQ(in.error(), "the line is longer than 4096 characters");
    fs::remove_all(dir);
}

// An output folder with links of every kind; each save path either resolves
// to a file inside it or is refused.
TEST(OutputPaths, ResolveOnceThroughEveryLinkDanglingOrNot) {
    const fs::path base = scratch("out");
    const fs::path out = base / "out";
    fs::create_directories(out / "in");
    fs::create_directories(base / "outside");
    fs::create_directory_symlink("in", out / "to-in");                     // relative, inside
    fs::create_directory_symlink("../outside", out / "to-outside");        // a folder outside
    fs::create_symlink("../outside/new.scn", out / "dangling-out");        // dangling, outside
    fs::create_symlink(base / "outside" / "x.scn", out / "absolute-out");  // dangling, absolute
    fs::create_symlink("in/new.scn", out / "dangling-in");                 // dangling, inside
    fs::create_symlink("loop-b", out / "loop-a");
    fs::create_symlink("loop-a", out / "loop-b");
    fs::create_directory_symlink("../out/in", out / "round-trip");  // leaves by name, comes back
    const fs::path real = fs::canonical(out);
    const struct {
        const char* path;
        fs::path resolved;  // empty: refused
        const char* says;
    } cases[] = {
        {"a.scn", real / "a.scn", ""},
        {"in/a.scn", real / "in" / "a.scn", ""},
        {"new/sub/a.scn", real / "new" / "sub" / "a.scn", ""},
        {"to-in/a.scn", real / "in" / "a.scn", ""},
        {"dangling-in", real / "in" / "new.scn", ""},
        {"round-trip/a.scn", real / "in" / "a.scn", ""},
        {"to-outside/a.scn", {}, "leads out of"},
        {"dangling-out", {}, "leads out of"},
        {"absolute-out", {}, "leads out of"},
        {"loop-a", {}, "goes through more than 40 symbolic links"},
        {"/etc/passwd", {}, "is not a path inside"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const bounds::InsidePath r = bounds::resolveInside(out, c.path);
        EXPECT_EQ(r.path, c.resolved);
        if (c.resolved.empty()) {
            EXPECT_THAT(r.error, HasSubstr(c.says));
        } else {
            EXPECT_EQ(r.error, "");
        }
    }
    EXPECT_TRUE(fs::is_empty(base / "outside"));
    fs::remove_all(base);
}

TEST(OutputPaths, WritingNeverFollowsALinkAtTheLastComponent) {
    const fs::path dir = scratch("nofollow");
    std::ofstream(dir / "victim") << "keep\n";
    fs::create_symlink(dir / "victim", dir / "link");
    EXPECT_THAT(bounds::writeFileNoFollow(dir / "link", "scenario\n"), HasSubstr("symbolic link"));
    EXPECT_EQ(readAll(dir / "victim"), "keep\n");
    EXPECT_EQ(bounds::writeFileNoFollow(dir / "plain.scn", "scenario\n"), "");
    EXPECT_EQ(readAll(dir / "plain.scn"), "scenario\n");
    EXPECT_EQ(bounds::writeFileNoFollow(dir / "plain.scn", "again\n"), "");  // replaced, not appended
    EXPECT_EQ(readAll(dir / "plain.scn"), "again\n");
    fs::remove_all(dir);
}

// Class files and module libraries reached through links: a link that stays
// in its folder is taken, one that leads out of it refused at the line that
// named the file (the scenario's vessel line, the class file's Module line).
TEST(AddonFiles, LinksOutOfTheirFolderAreRefused) {
    TempAddon addon;
    const fs::path elsewhere = addon.root() / "elsewhere";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "Outside.cfg") << "Mass = 100\n";
    fs::copy_file(karvo::test::addonDir() / "Modules" / "libKarvo.so", elsewhere / "libEvil.so");
    addon.write("Config/Vessels/Plain.cfg", "Mass = 100\n");
    fs::create_symlink("Plain.cfg", addon.root() / "Config/Vessels/Alias.cfg");
    fs::create_symlink(elsewhere / "Outside.cfg", addon.root() / "Config/Vessels/Linked.cfg");
    addon.write("Config/Vessels/UsesEvil.cfg", "; a stage\nModule = Evil\n");
    fs::create_symlink(elsewhere / "libEvil.so", addon.root() / "Modules/libEvil.so");
    const struct {
        const char* cls;
        std::string says;  // empty: loads
    } cases[] = {
        {"Plain", ""},
        {"Alias", ""},
        {"Linked", "links.scn:2: class 'Linked': " + (addon.root() / "Config/Vessels/Linked.cfg").string() +
                       " is a symbolic link leading out of"},
        {"UsesEvil", "links.scn:2: class 'UsesEvil': " + (addon.root() / "Config/Vessels/UsesEvil.cfg").string() +
                         ":2: module 'Evil': " + (addon.root() / "Modules/libEvil.so").string() +
                         " is a symbolic link leading out of"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cls);
        TestWorld tw(addon.root());
        const std::string scn = std::string("BEGIN_SHIPS\nV:") + c.cls + "\n  STATUS Orbiting Earth\n  RPOS 7e6 0 0\n" +
                                "  RVEL 0 0 7500\nEND\nEND_SHIPS\n";
        if (c.says.empty()) {
            EXPECT_NO_THROW(tw.load(scn, "links.scn"));
            continue;
        }
        try {
            tw.load(scn, "links.scn");
            ADD_FAILURE() << "loaded";
        } catch (const host::ScenarioError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.says));
        }
        EXPECT_TRUE(tw->vessels().empty());
    }
}

// What a class file says that cannot be used: a mesh that cannot be read is
// refused at the MeshName line; a missing one, an unknown key and a vessel's
// non-finite word only warn, with file and line.
TEST(ClassFiles, MeshProblemsAndUnknownKeys) {
    TempAddon addon;
    addon.write("Meshes/Broken.msh", "MSHX1\nGROUPS 1\nGEOM 5 1\n0 0 0\n");
    addon.write("Meshes/Good.msh", readAll(fs::path(KARVO_SOURCE_DIR) / "fuzz/corpus/mesh/small.msh"));
    const std::string cfgDir = (addon.root() / "Config/Vessels").string();
    const struct {
        const char* cfg;
        const char* block;  // a line of the vessel's block
        std::string error;  // empty: loads
        std::vector<std::string> warnings;
    } cases[] = {
        {"Mass = 5\nMeshName = Good\n", "", "", {}},
        {"Mass = 5\nMeshName = ../../../etc/passwd\n",
         "",
         cfgDir + "/C.cfg:2: MeshName: mesh '../../../etc/passwd'",
         {}},
        {"Mass = 5\n\nMeshName = Broken\n",
         "",
         cfgDir + "/C.cfg:3: MeshName: " + (addon.root() / "Meshes").string(),
         {}},
        {"Mass = 5\nMeshName = Nowhere\n",
         "",
         "",
         {cfgDir + "/C.cfg:2: MeshName: no mesh file 'Nowhere.msh' in the Meshes folder; the vessel has no shape"}},
        {"Mass = 5\nMas = 6\nsize = 2\n", "", "", {cfgDir + "/C.cfg:2: unknown class item 'Mas', ignored"}},
        {"Mass = 5\n",
         "APOINT nan 0 1e39",
         "",
         {"k.scn:3: V: 'nan' is not a finite number",
          "k.scn:3: unknown key 'APOINT' in the block of vessel 'V' (line ignored)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cfg);
        addon.write("Config/Vessels/C.cfg", c.cfg);
        TestWorld tw(addon.root());
        const std::string scn = std::string("BEGIN_SHIPS\nV:C\n  ") + c.block +
                                "\n  STATUS Orbiting Earth\n  RPOS 7e6 0 0\n  RVEL 0 0 7500\nEND\nEND_SHIPS\n";
        try {
            tw.load(scn, "k.scn");
            EXPECT_EQ(c.error, "");
        } catch (const host::ScenarioError& e) {
            EXPECT_NE(c.error, "");
            EXPECT_THAT(e.what(), HasSubstr("k.scn:2: class 'C': " + c.error));
        }
        if (c.error.empty()) {
            EXPECT_EQ(tw->warnings(), c.warnings);
        }
    }
}

// ATTACHED lines that cannot be carried out are refused at their line.
TEST(Attachments, ImpossibleLinksAreRefusedWithTheirLine) {
    TempAddon addon;
    addon.write("Config/Vessels/Node.cfg",
                "Mass = 5\nBEGIN_ATTACHMENT\nC 0 1 0 0 1 0 0 0 1 DOWN\nP 0 -1 0 0 -1 0 0 0 1 UP\nEND_ATTACHMENT\n");
    auto ship = [](const char* name, const std::string& attached) {
        return std::string(name) + ":Node\n  STATUS Orbiting Earth\n  RPOS 7e6 0 0\n  RVEL 0 0 7500\n" +
               (attached.empty() ? "" : "  ATTACHED " + attached + "\n") + "END\n";
    };
    const struct {
        std::string ships;
        int line;  // 0: loads
        const char* says;
    } cases[] = {
        {ship("A", "") + ship("B", "0:0,A"), 0, ""},
        {ship("A", "") + ship("B", "5:0,A"), 11, "ATTACHED: B has no parent attachment point 5"},
        {ship("A", "") + ship("B", "0:99999,A"), 11, "ATTACHED: A has no child attachment point 99999"},
        {ship("A", "0:0,B") + ship("B", "0:0,A"), 12, "would close a loop of attachments"},
        {ship("A", "0:0,A"), 6, "ATTACHED: A cannot hang on itself"},
        {ship("A", "") + ship("B", "0:0,A") + ship("C", "0:0,A"), 17, "(the point holds another vessel)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ships);
        TestWorld tw(addon.root());
        const std::string scn = "BEGIN_SHIPS\n" + c.ships + "END_SHIPS\n";
        if (c.line == 0) {
            tw.load(scn, "a.scn");
            EXPECT_EQ(tw.vessel("B").parent(), &tw.vessel("A"));
            continue;
        }
        try {
            tw.load(scn, "a.scn");
            ADD_FAILURE() << "loaded";
        } catch (const host::ScenarioError& e) {
            EXPECT_THAT(e.what(), HasSubstr("a.scn:" + std::to_string(c.line) + ": "));
            EXPECT_THAT(e.what(), HasSubstr(c.says));
        }
        EXPECT_TRUE(tw->vessels().empty());
    }
}

}  // namespace
