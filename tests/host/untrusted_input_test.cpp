// Files other people write: what the readers refuse (with file and line, and
// before anything is loaded), what they only warn about, and the checks the
// refusals rest on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "TestWorld.h"
#include "karvohost/ClassConfig.h"
#include "karvohost/Mesh.h"
#include "karvohost/ModuleRegistry.h"
#include "karvohost/ValueBounds.h"

namespace {

namespace fs = std::filesystem;
namespace host = karvo::host;
namespace bounds = karvo::host::bounds;
using karvo::test::TempAddon;
using karvo::test::TestWorld;
using ::testing::HasSubstr;

// No number in a message may run to dozens of digits.
void expectReadable(const std::string& message) {
    // A run of 16 digits fails the check, so a value printed in fixed notation (1e308 written out
    // has 309 digits) is caught, while the short form "1e+308" passes; the 300-character cap
    // catches any other runaway text.
    EXPECT_FALSE(std::regex_search(message, std::regex("[0-9]{16}"))) << message;
    EXPECT_LT(message.size(), 300u) << message;
}

// A scenario whose line 6 is `line`, in the block of a plain vessel (line 4).
std::string oneShip(const std::string& line, const std::string& date = "51544.5") {
    return "BEGIN_ENVIRONMENT\n  Date MJD " + date +
           "\nEND_ENVIRONMENT\n"  // lines 1-3
           "BEGIN_SHIPS\n"        // 4
           "P:Karvo/Payload\n"    // 5
           "  " +
           line +
           "\n"                 // 6
           "  RVEL 0 0 7700\n"  // 7
           "END\nEND_SHIPS\n";
}

// Each case loads into a fresh world. A refused case must throw ScenarioError whose text starts
// with "hostile.scn:<line>: ", names the value and limit in short form, and leaves no vessel
// behind.
TEST(UntrustedScenario, AbsurdValuesAreRefusedWithFileAndLine) {
    struct Case {
        const char* line;
        const char* date;
        int errorLine;  // 0: accepted
        const char* says;
    };
    // Bounds: |RPOS| <= 1e10 m, |RVEL| <= 1e5 m/s, levels 0..1, MJD 15020..88069.
    const Case cases[] = {
        {"RPOS 1e308 0 0", "51544.5", 6, "RPOS of length 1e+308 m is beyond 1e+10 m"},
        {"RPOS 6e9 -8e9 0", "51544.5", 0, ""},  // length exactly 1e10 (6-8-10 triangle); 1.000008e10 below
        {"RPOS 6e9 -8.0001e9 0", "51544.5", 6, "RPOS of length 1.00001e+10 m"},
        {"RPOS nan 0 0", "51544.5", 6, "RPOS needs three numbers"},
        {"RPOS inf 0 0", "51544.5", 6, "RPOS needs three numbers"},
        {"RVEL 60000 80000 1", "51544.5", 6, "RVEL of length 100000 m/s is beyond 100000 m/s"},
        {"PRPLEVEL 0:2", "51544.5", 6, "PRPLEVEL 0: 2 is outside 0 .. 1"},
        {"PRPLEVEL 0:1", "51544.5", 0, ""},
        {"PRPLEVEL 0:0.5 1:-0.001", "51544.5", 6, "PRPLEVEL 1: -0.001 is outside 0 .. 1"},
        {"THLEVEL 0:1e308", "51544.5", 6, "THLEVEL 0: 1e+308 is outside 0 .. 1"},
        {"AROT 0 2e6 0", "51544.5", 6, "AROT 2e+06 deg is outside -1e+06 .. 1e+06 deg"},
        {"VROT 0 0 1e300", "51544.5", 6, "VROT of length 1e+300 deg/s"},
        {"RPOS 7e6 0 0", "1e308", 2, "Date MJD 1e+308 is outside 15020 .. 88069"},
        {"RPOS 7e6 0 0", "88069", 0, ""},
        {"RPOS 7e6 0 0", "15019.9", 2, "Date MJD 15019.9 is outside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " / MJD " + c.date);
        // A new world per case keeps a vessel from an accepted case from spoiling the emptiness
        // check of the next one.
        TestWorld tw;
        if (c.errorLine == 0) {
            EXPECT_NO_THROW(tw.load(oneShip(c.line, c.date), "hostile.scn"));
            continue;
        }
        try {
            tw.load(oneShip(c.line, c.date), "hostile.scn");
            // Reached only if load returned normally for a case that should be refused.
            ADD_FAILURE() << "accepted";
        } catch (const host::ScenarioError& e) {
            EXPECT_EQ(e.line(), c.errorLine);
            // The trailing ": " pins the exact line, so "hostile.scn:6" cannot match a longer
            // number such as 60.
            EXPECT_THAT(e.what(), HasSubstr("hostile.scn:" + std::to_string(c.errorLine) + ": "));
            EXPECT_THAT(e.what(), HasSubstr(c.says));
            expectReadable(e.what());
        }
        // The RVEL line after the bad one is valid, but no vessel may exist: the whole scenario is
        // refused before anything enters the world.
        EXPECT_TRUE(tw->vessels().empty());
    }
}

// Two copies of the real module: one where modules belong, one outside the
// Modules folder that a hostile class file or class name tries to reach.
class PlainNames : public ::testing::Test {
protected:
    // The same library is copied outside Modules under the names the hostile values aim at. A path
    // that escaped would find a real loadable file there, so a refusal can only come from the name
    // check, not from a missing file.
    void SetUp() override {
        addon_.linkKarvoModule();
        fs::create_directories(addon_.root() / "elsewhere");
        fs::copy_file(karvo::test::addonDir() / "Modules" / "libKarvo.so", addon_.root() / "elsewhere" / "Karvo.so");
        fs::copy_file(karvo::test::addonDir() / "Modules" / "libKarvo.so", addon_.root() / "elsewhere" / "Evil.so");
    }
    // Loads one vessel of `className`; the error text, or "" if it loaded.
    std::string load(const std::string& className) {
        // The class line is the scenario's second line, so every class-name refusal reads
        // "names.scn:2". On a refusal, no vessel may have been created.
        TestWorld tw(addon_.root());
        try {
            tw.load("BEGIN_SHIPS\nS:" + className + "\n  STATUS Orbiting Earth\nEND\nEND_SHIPS\n", "names.scn");
        } catch (const host::ScenarioError& e) {
            EXPECT_TRUE(tw->vessels().empty());
            return e.what();
        }
        return "";
    }
    TempAddon addon_;
};

TEST_F(PlainNames, ModuleValuesWithPathsAreRefusedBeforeLoading) {
    const std::string outside = (addon_.root() / "elsewhere" / "Evil").string();
    struct Case {
        std::string module;
        bool refused;
    };
    const Case cases[] = {
        {"Karvo", false},  // control: the plain name loads from Modules
        {"../elsewhere/Karvo", true},
        {outside, true},  // absolute: Modules/ + "/abs/.../Evil.so" is the absolute file itself
        {"..\\elsewhere\\Karvo", true},
        {"C:Karvo", true},
        {"..", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        // The class file is rewritten per case. The leading comment line puts `Module =` on its
        // second line, which the errors below must cite together with the scenario line that named
        // the class.
        addon_.write("Config/Vessels/Stage.cfg", "; a stage\nModule = " + c.module + "\n");
        const std::string error = load("Stage");
        if (!c.refused) {
            EXPECT_EQ(error, "");
            continue;
        }
        EXPECT_THAT(error, HasSubstr("Stage.cfg:2: Module: "));
        // The error carries both locations: the class file item and the scenario line that led to
        // it.
        EXPECT_THAT(error, HasSubstr("names.scn:2"));
    }
    // The registry refuses such names too, whoever asks.
    host::ModuleRegistry registry(addon_.root() / "Modules");
    // The registry is asked directly, without any class file, so its check does not rely on the
    // config reader.
    EXPECT_THROW(registry.load("../elsewhere/Karvo"), host::ModuleError);
    EXPECT_THROW(registry.load(outside), host::ModuleError);
    EXPECT_NO_THROW(registry.load("Karvo"));
}

TEST_F(PlainNames, ClassNamesArePlainPartsUnderConfigVessels) {
    // Class files a path could reach outside Config/Vessels, and the files
    // that plain parts name inside it.
    addon_.write("Config/Outside.cfg", "Module = Karvo\n");
    addon_.write("Config/Vessels/Outside.cfg", "; the control: reachable as a plain name\nMass = 10\n");
    addon_.write("Config/Vessels/Inside.cfg", "Mass = 10\n");
    // The 670 kg mass is read back after the save below, to show that a backslash name found this
    // file.
    addon_.write("Config/Vessels/Karvo/BOZ.cfg", "Mass = 670\n");
    addon_.write("Config/Vessels/Deep/er/Crate.cfg", "Mass = 5\n");
    struct Case {
        std::string className;
        const char* loads;  // the class file it resolves to (under Config/Vessels), or null: refused
    };
    const Case cases[] = {
        {"Inside", "Inside.cfg"},
        {"Outside", "Outside.cfg"},
        {"Karvo\\BOZ", "Karvo/BOZ.cfg"},
        {"Karvo/BOZ", "Karvo/BOZ.cfg"},
        {"kARVO\\boz", "Karvo/BOZ.cfg"},  // each part without regard to case
        {"Deep\\er/Crate", "Deep/er/Crate.cfg"},
        {"../Outside", nullptr},
        {"..\\Outside", nullptr},
        {"..\\x", nullptr},
        {"Karvo/../Outside", nullptr},  // would still land inside, but ".." is never a part
        {"a/../b", nullptr},
        {"Karvo\\..\\..\\Outside", nullptr},
        {"C:Outside", nullptr},
        {"C:x", nullptr},
        {"C:\\x", nullptr},
        {"Karvo\\C:BOZ", nullptr},
        {"Karvo//BOZ", "Karvo/BOZ.cfg"},  // as a Windows path: the doubled separator is passed over
        {"/Inside", "Inside.cfg"},
        {"\\Karvo\\\\BOZ", "Karvo/BOZ.cfg"},
        {"Karvo\\CON", nullptr},  // a Windows device
        {"aux.txt", nullptr},
        {"Karvo\\", nullptr},
        {"Karvo/", nullptr},
        {"\\", nullptr},
        {".hidden", nullptr},
        {"Karvo\\.BOZ", nullptr},
        {".\\Inside", nullptr},
        {"Karvo\x01" "BOZ", nullptr},
    };
    // Accepted names must agree across all three layers. The load succeeds, findClassConfig
    // resolves to the expected file and splitClassName reports no error. Refused names must fail
    // in all three.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.className);
        const std::string error = load(c.className);
        if (c.loads != nullptr) {
            EXPECT_EQ(error, "");
            const auto found = host::findClassConfig(addon_.root(), c.className);
            ASSERT_TRUE(found.has_value());
            // fs::equivalent compares the files themselves, so a name spelt in other case or with
            // other separators passes when it reaches the same file.
            EXPECT_TRUE(fs::equivalent(*found, addon_.root() / "Config" / "Vessels" / c.loads));
            EXPECT_EQ(host::splitClassName(c.className).error, std::nullopt);
            continue;
        }
        EXPECT_THAT(error, HasSubstr("names.scn:2: vessel class: "));
        EXPECT_NE(host::splitClassName(c.className).error, std::nullopt);
        EXPECT_EQ(host::findClassConfig(addon_.root(), c.className), std::nullopt);
        expectReadable(error);
    }
    // The parts in order; the class keeps its name as spelt through a save.
    EXPECT_EQ(host::splitClassName("Karvo\\Payload").parts, (std::vector<std::string>{"Karvo", "Payload"}));
    TestWorld tw(addon_.root());
    tw.load("BEGIN_SHIPS\nS:Karvo\\BOZ\n  STATUS Orbiting Earth\n  RPOS 7000000 0 0\nEND\nEND_SHIPS\n", "names.scn");
    // The save writes the class name with the backslash it was loaded with, not a normalised
    // spelling.
    EXPECT_THAT(tw.save(), HasSubstr("\nS:Karvo\\BOZ\n"));
    EXPECT_DOUBLE_EQ(tw.vessel("S").emptyMass, 670.0);
}

// Each item sits on the second line after a comment line, so a refusal must cite "crate.cfg:2".
TEST(UntrustedClassFile, AbsurdItemsAreRefusedWithTheirLine) {
    struct Case {
        const char* item;
        const char* says;
    };
    const Case cases[] = {
        {"Mass = 1e308", "Mass 1e+308 kg is outside 0 .. 1e+07 kg"},
        {"Mass = 1e7", nullptr},
        {"Size = 0", "Size 0 m is outside (0, 100000] m"},
        {"Inertia = 1 0 1", "Inertia 0 m^2 is outside (0, 1e+08] m^2"},
        {"Inertia = 1 nan 1", "Inertia needs three numbers"},
        {"CrossSections = 1 1 -3", "CrossSections -3 m^2 is outside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        // Parsing is outside the try, so these items must parse without error; their bounds are
        // only enforced when applyDefinition puts them on a vessel.
        const auto cfg = host::parseClassConfig(std::string("; plain\n") + c.item + "\n", "crate.cfg");
        host::Vessel v("v", "crate");
        if (c.says == nullptr) {
            EXPECT_NO_THROW(cfg.applyDefinition(v));
            continue;
        }
        try {
            cfg.applyDefinition(v);
            ADD_FAILURE() << "accepted";
        } catch (const host::ConfigError& e) {
            EXPECT_THAT(e.what(), HasSubstr("crate.cfg:2: "));
            EXPECT_THAT(e.what(), HasSubstr(c.says));
            expectReadable(e.what());
        }
    }
    // An attachment point with a coordinate of 1e300 is refused already by parseClassConfig,
    // without any vessel.
    EXPECT_THROW(host::parseClassConfig("BEGIN_ATTACHMENT\nP 0 0 1e300 0 0 1 0 1 0 X\nEND_ATTACHMENT\n", "a.cfg"),
                 host::ConfigError);
}

TEST(UntrustedMesh, DeclaredCountsAreBoundedByTheFile) {
    // GEOM 3 1 declares three vertices and one triangle, which exactly fill the five lines that
    // follow; this is the control that a sound mesh parses.
    const std::string triangle = "MSHX1\nGROUPS 1\nGEOM 3 1\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n";
    EXPECT_EQ(host::parseMesh(triangle, "t.msh").groups.at(0).vertices.size(), 3u);
    struct Case {
        std::string text;
        const char* where;
    };
    const Case cases[] = {
        {"MSHX1\nGROUPS 1\nGEOM 1000000000 1\n0 0 0\n", "big.msh:3: GEOM declares 1000000000 vertices"},
        // Within the caps but beyond the file: nothing beyond the file is reserved.
        {"MSHX1\nGROUPS 1\nGEOM 1000000 2000000\n0 0 0\n", "big.msh:4: group 0 ends before its vertices do"},
        {"MSHX1\nGROUPS 1\nGEOM 3 2\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n", "big.msh:7: group 0 ends before its triangles do"},
        {"MSHX1\nGROUPS 10000000\nGEOM 0 0\n", "big.msh:2: GROUPS 10000000 is beyond the 10000 allowed"},
        {"MSHX1\nGROUPS 10000\nGEOM 0 0\n", "big.msh:3: group 1 has no GEOM line"},
        {"MSHX1\nGROUPS 1\nGEOM 1 0\n0 1e308 0\n", "big.msh:4: vertex value 1e+308"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        try {
            // Each case must throw MeshError with the file, the line and the reason. A count that
            // passes the caps is still checked against the lines the file really holds.
            host::parseMesh(c.text, "big.msh");
            ADD_FAILURE() << "accepted";
        } catch (const host::MeshError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.where));
        }
    }
}

TEST(UntrustedScenario, OverlongLinesAndUnknownKeys) {
    TestWorld tw;
    // The "  ; " prefix adds four characters, so the line is kMaxLineChars + 4 long. It is refused
    // even though it is only a comment, and the scenario's first line is fine.
    const std::string longLine = "  ; " + std::string(bounds::kMaxLineChars, 'x');
    EXPECT_THAT([&] { tw.load("BEGIN_SHIPS\n" + longLine + "\nEND_SHIPS\n", "long.scn"); },
                ::testing::ThrowsMessage<host::ScenarioError>(HasSubstr("long.scn:2: the line has")));

    // A misspelt key in a plain vessel's block and in the module's: the run
    // goes on, with one warning for each naming file, line and key.
    struct Sink : host::WorldObserver {
        // Collects every warning text handed to observers, in the order given.
        void onWarning(const std::string& text) override { seen.push_back(text); }
        std::vector<std::string> seen;
    } sink;
    tw->addObserver(&sink);
    tw.load(
        "BEGIN_SHIPS\n"
        "P:Karvo/Payload\n"
        "  STATUS Orbiting Earth\n"
        "  PAYLAOD X\n"  // line 4
        "END\n"
        "K:Karvo\n"
        "  STATUS Orbiting Earth\n"
        "  RPOS 7000000 0 0\n"
        "  PAYLAOD P\n"  // line 9
        "END\n"
        "END_SHIPS\n",
        "typo.scn");
    EXPECT_NE(tw.findVessel("P"), nullptr);
    EXPECT_NE(tw.findVessel("K"), nullptr);
    const std::vector<std::string> expected = {
        "typo.scn:4: unknown key 'PAYLAOD' in the block of vessel 'P' (line ignored)",
        "typo.scn:9: unknown key 'PAYLAOD' in the block of vessel 'K' (line ignored)",
    };
    // Only the two typo warnings may appear, in file order, and observers must get the same texts
    // as the world's own list.
    EXPECT_EQ(tw->warnings(), expected);
    EXPECT_EQ(sink.seen, expected);
}

TEST(ValueBounds, NamesAndPaths) {
    // A plain name is one part: no separator, no drive prefix, no leading dot and no control
    // character. An inner dot, as in "a.b", is allowed.
    for (const char* ok : {"Karvo", "Karvo-Lunar", "a.b", "BOZ_2"})
        EXPECT_EQ(bounds::notPlainName(ok), std::nullopt) << ok;
    for (const char* bad : {"", "a/b", "a\\b", "..", "../x", "/tmp/evil", "C:evil", ".x", "a\tb"})
        EXPECT_NE(bounds::notPlainName(bad), std::nullopt) << bad;
    // Only a whole ".." part is refused, so "a..b.scn" and "..a" pass. A rooted path, a drive
    // prefix or an empty path fails.
    for (const char* ok : {"a.scn", "sub/a.scn", "sub\\a.scn", "a..b.scn", "..a"})
        EXPECT_EQ(bounds::notInsidePath(ok), std::nullopt) << ok;
    for (const char* bad : {"", "/etc/x", "\\x", "../x", "a/../../x", "a\\..\\x", "..", "C:\\x", "c:x"})
        EXPECT_NE(bounds::notInsidePath(bad), std::nullopt) << bad;
    // Values are printed in short form, so huge numbers stay readable in messages.
    EXPECT_EQ(bounds::readable(1e308), "1e+308");
    EXPECT_EQ(bounds::readable(0.5), "0.5");
}

TEST(ValueBounds, ContainmentFollowsSymlinks) {
    const fs::path base = fs::path(::testing::TempDir()) / "karvo_contain";
    // Clears what an earlier, interrupted run may have left, so create_directory_symlink does not
    // fail on an existing link.
    fs::remove_all(base);
    fs::create_directories(base / "out" / "sub");
    fs::create_directories(base / "outside");
    fs::create_directory_symlink(base / "outside", base / "out" / "link");
    EXPECT_TRUE(bounds::staysInside(base / "out", "a.scn"));
    // Folders that do not exist yet are accepted, as long as the path they spell stays under the
    // base.
    EXPECT_TRUE(bounds::staysInside(base / "out", "sub/new/a.scn"));  // folders not made yet
    // "link" resolves to a folder outside the base, so containment is judged on the resolved path,
    // not on the spelling.
    EXPECT_FALSE(bounds::staysInside(base / "out", "link/a.scn"));
    EXPECT_FALSE(bounds::staysInside(base / "out", "../out2/a.scn"));
    EXPECT_FALSE(bounds::staysInside(base / "out", base / "outside" / "a.scn"));
    fs::remove_all(base);
}

}  // namespace
