// Scenario files: creation order, standard lines, round trip, number
// format, kept sections and errors with file and line.
#include <gtest/gtest.h>

#include <fstream>

#include "RecordingVessel.h"
#include "TestWorld.h"
#include "karvohost/ModuleRegistry.h"
#include "karvohost/ScenarioFile.h"
#include "WritableText.h"

namespace {

using karvo::test::RecordingVessel;
using karvo::test::TestWorld;
namespace host = karvo::host;
using Lines = std::vector<std::string>;

// Two tanks, two thrusters (both on tank 0), a child point and a parent
// point; records what it sees of the creation order.
class Tanker : public RecordingVessel {
public:
    using RecordingVessel::RecordingVessel;
    void clbkSetClassCaps(FILEHANDLE cfg) override {
        RecordingVessel::clbkSetClassCaps(cfg);
        PROPELLANT_HANDLE t0 = CreatePropellantResource(1000.0);
        CreatePropellantResource(200.0);
        CreateThruster(_V(0, 0, -1), _V(0, 0, 1), 100.0, t0, 3000.0);
        CreateThruster(_V(0, 0, -1), _V(0, 0, 1), 100.0, t0, 3000.0);
        CreateAttachment(false, _V(0, 0, 2), _V(0, 0, 1), _V(1, 0, 0), "TOP");
        CreateAttachment(true, _V(0, 0, -2), _V(0, 0, -1), _V(1, 0, 0), "BOTTOM");
    }
    void clbkPostCreation() override {
        RecordingVessel::clbkPostCreation();
        parentAtPostCreation = GetAttachmentStatus(GetAttachmentHandle(true, 0)) != nullptr;
    }
    bool parentAtPostCreation = false;
};

class Scenario : public ::testing::Test {
protected:
    Scenario() { register_(tw); }
    static void register_(TestWorld& w) {
        w.registerClass<RecordingVessel>("Probe");
        w.registerClass<Tanker>("Tanker");
    }
    TestWorld tw;
};

const char* kStack = R"(BEGIN_DESC
A two-vessel stack; the description comes back unchanged.
END_DESC
BEGIN_ENVIRONMENT
  System Sol
  Date MJD 55000.25
END_ENVIRONMENT
BEGIN_FOCUS
  Ship B
END_FOCUS
BEGIN_SHIPS
A:Tanker
  STATUS Orbiting Earth
  RPOS 6771000 0 0
  RVEL 0 0 7672.5
  AROT 10 20 30
  VROT 0.5 -1 2
  PRPLEVEL 0:0.5      ; tank 1 not listed: empty
  THLEVEL 1:0.25
  NAVMODE 3 7
  MYKEY anything the host ignores
END
B:Tanker
  STATUS Orbiting Earth
  RPOS 6771000 0 4
  RVEL 0 0 7672.5
  ATTACHED 0:0,A
  PRPLEVEL 0:1 1:1
END
END_SHIPS
BEGIN_EVENTS
T+10 key Karvo M
END_EVENTS
)";

TEST_F(Scenario, CreationOrderAndBlockLines) {
    tw.load(kStack, "stack.scn");
    auto* a = tw.as<Tanker>("A");
    auto* b = tw.as<Tanker>("B");
    EXPECT_EQ(a->calls, (Lines{"SetClassCaps", "LoadStateEx", "PostCreation", "VisualCreated 1"}));
    // The block as the module reads it: no leading blanks, no comments.
    EXPECT_EQ(a->loadedLines.front(), "STATUS Orbiting Earth");
    EXPECT_EQ(a->loadedLines[5], "PRPLEVEL 0:0.5");
    EXPECT_EQ(a->loadedLines.back(), "MYKEY anything the host ignores");
    EXPECT_TRUE(b->parentAtPostCreation) << "ATTACHED links come before clbkPostCreation";
    EXPECT_EQ(tw->focus(), &tw.vessel("B"));
    EXPECT_DOUBLE_EQ(tw->mjd0(), 55000.25);

    const host::ScenarioSection* events = tw->scenario().section("events");
    ASSERT_NE(events, nullptr);
    ASSERT_EQ(events->lines.size(), 1u);
    EXPECT_EQ(events->lines[0].number, 32);  // BEGIN_EVENTS is line 31
    EXPECT_EQ(events->lines[0].text, "T+10 key Karvo M");
}

TEST_F(Scenario, StandardLinesWrittenBack) {
    tw.load(kStack, "stack.scn");
    EXPECT_EQ(tw.saveBlock("A"), (Lines{
                                     "  STATUS Orbiting Earth",
                                     "  RPOS 6771000.0 0.0 0.0",
                                     "  RVEL 0.0 0.0 7672.5",
                                     "  AROT 10.0 20.0 30.0",
                                     "  VROT 0.5 -1.0 2.0",
                                     "  PRPLEVEL 0:0.5 1:0.0",
                                     "  THLEVEL 1:0.25",
                                     "  NAVMODE 3 7",
                                 }));
    const Lines b = tw.saveBlock("B");
    EXPECT_EQ(b[5], "  ATTACHED 0:0,A");
    EXPECT_EQ(b[6], "  PRPLEVEL 0:1.0 1:1.0");
    // Tank 0 of A half full of 1000 kg, tank 1 empty.
    EXPECT_DOUBLE_EQ(tw.vessel("A").propellantMass(), 500.0);
}

TEST_F(Scenario, SaveThenLoadGivesTheSameFile) {
    tw.load(kStack, "stack.scn");
    const std::string first = tw.save();
    TestWorld again;
    register_(again);
    again.load(first, "saved.scn");
    EXPECT_EQ(again.save(), first);
    EXPECT_NE(first.find("BEGIN_DESC\nA two-vessel stack; the description comes back unchanged.\nEND_DESC"),
              std::string::npos);
    EXPECT_NE(first.find("BEGIN_EVENTS\nT+10 key Karvo M\nEND_EVENTS"), std::string::npos);
    EXPECT_NE(first.find("  Date MJD 55000.25\n"), std::string::npos);
}

TEST(ScenarioNumbers, FixedSixDecimalsTrailingZerosStripped) {
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},  {0.5, "0.5"},   {6771000.0, "6771000.0"}, {-2.5, "-2.5"}, {0.1234567, "0.123457"},
        {1e-7, "0.0"}, {-1e-7, "0.0"}, {123.4560001, "123.456"}, {0.0, "0.0"},
    };
    for (const auto& [x, s] : cases) EXPECT_EQ(host::formatNumber(x), s) << x;

    host::ScenarioWriter w;
    oapiWriteScenario_vec(w.handle(), karvo::test::Text("APOINT"), _V(0, 0, -1));
    oapiWriteScenario_int(w.handle(), karvo::test::Text("STATEFLAGS"), 8257);
    oapiWriteScenario_float(w.handle(), karvo::test::Text("F"), 0.25);
    oapiWriteScenario_string(w.handle(), karvo::test::Text("BOZ"), karvo::test::Text("Karvo-BOZ"));
    oapiWriteScenario_string(w.handle(), karvo::test::Text("------"), karvo::test::Text(""));
    EXPECT_EQ(w.lines(),
              (Lines{"  APOINT 0.0 0.0 -1.0", "  STATEFLAGS 8257", "  F 0.25", "  BOZ Karvo-BOZ", "  ------"}));
}

TEST_F(Scenario, ErrorsNameFileAndLine) {
    auto ship = [](const std::string& cls, const std::string& line) {
        return "BEGIN_SHIPS\nA:" + cls + "\n  " + line + "\nEND\nEND_SHIPS\n";
    };
    const std::string unknownClassPath = (karvo::test::addonDir() / "Config" / "Vessels" / "Nope.cfg").string();
    const std::pair<std::string, std::string> cases[] = {
        {ship("Probe", "RPOS 1 2"), "bad.scn:3: RPOS needs three numbers"},
        {ship("Probe", "RVEL 1 x 3"), "bad.scn:3: RVEL needs three numbers"},
        {ship("Probe", "STATUS Orbiting Mars"), "bad.scn:3: STATUS: unknown body 'Mars'"},
        {ship("Probe", "PRPLEVEL 0-1"), "bad.scn:3: PRPLEVEL needs index:fraction pairs"},
        {ship("Probe", "NAVMODE 9"), "bad.scn:3: NAVMODE needs mode numbers 1 to 7"},
        {ship("Probe", "RCSMODE 3"), "bad.scn:3: RCSMODE needs 0, 1 or 2"},
        {ship("Probe", "ATTACHED 0:0,Ghost"), "bad.scn:3: ATTACHED: no vessel named 'Ghost'"},
        {ship("Probe", "ATTACHED 0,0:Ghost"), "bad.scn:3: ATTACHED needs childpoint:parentpoint,parentname"},
        {ship("Nope", "RPOS 1 2 3"), "bad.scn:2: unknown vessel class 'Nope': no class file " + unknownClassPath},
        {"BEGIN_SHIPS\nA:Probe\n  RPOS 1 2 3\nEND_SHIPS\n", "bad.scn:2: vessel block 'A' has no END"},
        {"BEGIN_SHIPS\nA:Probe\nEND\n", "bad.scn:1: BEGIN_SHIPS has no END_SHIPS"},
        {"BEGIN_SHIPS\nA:Probe\nEND\na:Probe\nEND\nEND_SHIPS\n",
         "bad.scn:4: duplicate vessel name 'a' (first at line 2)"},
        {"BEGIN_SHIPS\nEarth:Probe\nEND\nEND_SHIPS\n", "bad.scn:2: a vessel or body named 'Earth' exists already"},
        {"BEGIN_SHIPS\nJustAName\nEND\nEND_SHIPS\n", "bad.scn:2: expected 'name:class', found 'JustAName'"},
        {"BEGIN_ENVIRONMENT\n  Date MJD 5x\nEND_ENVIRONMENT\n", "bad.scn:2: Date needs 'MJD <number>'"},
        {"BEGIN_FOCUS\n  Ship Nobody\nEND_FOCUS\n", "bad.scn:2: focus ship 'Nobody' does not exist"},
        {"\n; comment\nstray words\n", "bad.scn:3: unexpected 'stray words' outside a section"},
    };
    int destroyed = 0;
    tw->modules().registerBuiltinClass(
        "Probe", [](OBJHANDLE h, int fm) -> VESSEL* { return new RecordingVessel(h, fm); },
        [&destroyed](VESSEL* v) {
            ++destroyed;
            delete v;
        });
    for (const auto& [textIn, message] : cases) {
        try {
            tw.load(textIn, "bad.scn");
            ADD_FAILURE() << "no error for: " << message;
        } catch (const host::ScenarioError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
        EXPECT_TRUE(tw->vessels().empty()) << "a failed load leaves nothing behind: " << message;
    }
    // The eight cases whose error is in a block line of a known class had
    // created their vessel; each got its exit call.
    EXPECT_EQ(destroyed, 8);
}

TEST(ScenarioLines, AttitudeModeReadAndWrittenOnlyWhenNotRotation) {
    const struct {
        const char* line;
        int mode;
        const char* written;  // the RCSMODE line saved, or "" for none
    } cases[] = {{"", 1, ""}, {"RCSMODE 2", 2, "  RCSMODE 2"}, {"RCSMODE 0", 0, "  RCSMODE 0"}, {"RCSMODE 1", 1, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TestWorld w;
        w.registerClass<RecordingVessel>("Probe");
        std::vector<std::string> lines = karvo::test::circularOrbitLines(7.0e6);
        if (*c.line != '\0') lines.emplace_back(c.line);
        w.load(karvo::test::makeScenario({{"A", "Probe", lines}}));
        EXPECT_EQ(w.iface("A").GetAttitudeMode(), c.mode);
        std::string saved;
        for (const std::string& l : w.saveBlock("A"))
            if (l.find("RCSMODE") != std::string::npos) saved = l;
        EXPECT_EQ(saved, c.written);
    }
}

TEST_F(Scenario, MissingFileIsAClearError) {
    try {
        host::loadScenario(tw.world(), "/nonexistent/dir/x.scn");
        FAIL();
    } catch (const host::ScenarioError& e) {
        EXPECT_EQ(std::string(e.what()), "/nonexistent/dir/x.scn: cannot open the scenario file");
    }
}

TEST_F(Scenario, FileRoundTripAndRuntimeCreation) {
    tw.load(kStack, "stack.scn");
    karvo::test::TempAddon dir;
    const auto path = dir.root() / "Scenarios" / "out.scn";
    host::saveScenario(tw.world(), path);
    TestWorld again;
    register_(again);
    again.loadFile(path);
    EXPECT_EQ(again.save(), tw.save());

    host::Vessel& c = host::createVessel(tw.world(), "C", "Probe", {"RPOS 7000000 0 0"});
    EXPECT_DOUBLE_EQ(c.pos.x(), 7.0e6);
    EXPECT_EQ(tw.as<RecordingVessel>("C")->calls,
              (Lines{"SetClassCaps", "LoadStateEx", "PostCreation", "VisualCreated 1"}));
    tw->deleteVessel(c);
    EXPECT_EQ(tw.findVessel("C"), nullptr);
    EXPECT_TRUE(tw.events().contains("deleted C"));
}

}  // namespace
