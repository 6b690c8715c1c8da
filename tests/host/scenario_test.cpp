// Scenario files: creation order, standard lines, round trip, number
// format, kept sections and errors with file and line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>

#include "RecordingVessel.h"
#include "TestWorld.h"
#include "karvohost/Ephemeris.h"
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
    // The creation order fixes the indices the scenario lines use: tanks 0 (1000 kg) and 1 (200
    // kg), thrusters 0 and 1 both fed from tank 0, child point 0 "TOP" and parent point 0
    // "BOTTOM". B's "ATTACHED 0:0,A" joins B's BOTTOM to A's TOP, and "THLEVEL 1:0.25" sets the
    // second thruster.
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
        // GetAttachmentHandle(true, 0) is BOTTOM, the only point towards a parent; its status is
        // non-null only if the ATTACHED link was made before this callback ran.
        parentAtPostCreation = GetAttachmentStatus(GetAttachmentHandle(true, 0)) != nullptr;
    }
    bool parentAtPostCreation = false;
};

// Each test gets a world with Probe and Tanker registered. register_ is static so that tests
// building a second world for a reload can give it the same classes.
class Scenario : public ::testing::Test {
protected:
    Scenario() { register_(tw); }
    // A world that lacks these registrations cannot read the Tanker and Probe blocks that a saved
    // text contains.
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
    // The callbacks come in this order: class caps, then the block, then post-creation, then one
    // visual.
    EXPECT_EQ(a->calls, (Lines{"SetClassCaps", "LoadStateEx", "PostCreation", "VisualCreated 1"}));
    // The block as the module reads it: no leading blanks, no comments.
    EXPECT_EQ(a->loadedLines.front(), "STATUS Orbiting Earth");
    // Index 5 counts STATUS, RPOS, RVEL, AROT and VROT before it, so the text after the ';' has
    // been cut off.
    EXPECT_EQ(a->loadedLines[5], "PRPLEVEL 0:0.5");
    // An unknown key still reaches the module. It is simply not written back by the host.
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
    // The written block keeps the file's key order and uses formatNumber's style, so 6771000
    // becomes "6771000.0". NAVMODE and MYKEY are not written back.
    EXPECT_EQ(tw.saveBlock("A"), (Lines{
                                     "  STATUS Orbiting Earth",
                                     "  RPOS 6771000.0 0.0 0.0",
                                     "  RVEL 0.0 0.0 7672.5",
                                     "  AROT 10.0 20.0 30.0",
                                     "  VROT 0.5 -1.0 2.0",
                                     "  PRPLEVEL 0:0.5",  // the empty tank is left out
                                     "  THLEVEL 1:0.25",
                                 }));
    // ATTACHED at index 5 means five standard lines come before it in B's block, and PRPLEVEL
    // follows directly. B lists both tanks because both hold fuel.
    const Lines b = tw.saveBlock("B");
    EXPECT_EQ(b[5], "  ATTACHED 0:0,A");
    EXPECT_EQ(b[6], "  PRPLEVEL 0:1.0 1:1.0");
    // Tank 0 of A half full of 1000 kg, tank 1 empty.
    EXPECT_DOUBLE_EQ(tw.vessel("A").propellantMass(), 500.0);
}

// A second world with the same classes reads the saved text and writes the identical string back.
// The description and event sections are kept word for word.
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

    // Each value written goes in as one line, indented two spaces. Integers get no decimal point,
    // and an empty string value leaves the key alone.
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
        {ship("Probe", "STATUS Landed Moon"), "bad.scn:3: STATUS Landed Moon: landed vessels are not supported by this host"},
        {ship("Probe", "RCSMODE 3"), "bad.scn:3: RCSMODE needs 0, 1 or 2"},
        {ship("Probe", "ATTACHED 0:0,Ghost"), "bad.scn:3: ATTACHED: no vessel named 'Ghost'"},
        {ship("Probe", "ATTACHED 0,0:Ghost"), "bad.scn:3: ATTACHED needs childpoint:parentpoint,parentname"},
        {ship("Nope", "RPOS 1 2 3"), "bad.scn:2: unknown vessel class 'Nope': no class file " + unknownClassPath + " (nor under Config)"},
        {"BEGIN_SHIPS\nA:Probe\n  RPOS 1 2 3\nEND_SHIPS\n", "bad.scn:2: vessel block 'A' has no END"},
        {"BEGIN_SHIPS\nA:Probe\nEND\n", "bad.scn:1: BEGIN_SHIPS has no END_SHIPS"},
        {"BEGIN_SHIPS\nA:Probe\nEND\na:Probe\nEND\nEND_SHIPS\n",
         "bad.scn:4: duplicate vessel name 'a' (first at line 2)"},
        {"BEGIN_SHIPS\nEarth:Probe\nEND\nEND_SHIPS\n", "bad.scn:2: a vessel or body named 'Earth' exists already"},
        {ship("Probe", "ELEMENTS 7000000 1.2 0 0 0 0 51544.5"),
         "bad.scn:3: ELEMENTS needs an elliptic orbit: a > 0 and 0 <= e < 1"},
        {ship("Probe", "ELEMENTS 7000000 0.1 0 0 0 0"), "bad.scn:3: ELEMENTS needs seven numbers: a e i node lonPe meanLon mjd"},
        {"BEGIN_SHIPS\nA:B C\nEND\nEND_SHIPS\n", "bad.scn:2: expected 'name:class', found 'A:B C'"},
        {"BEGIN_ENVIRONMENT\n  Date MJD 5x\nEND_ENVIRONMENT\n", "bad.scn:2: Date needs 'MJD', 'JD' or 'JE' and a number"},
        {"BEGIN_ENVIRONMENT\n  Date TDB 5\nEND_ENVIRONMENT\n", "bad.scn:2: Date needs 'MJD', 'JD' or 'JE' and a number"},
        {"BEGIN_MFD Left\n  TYPE Orbit\n", "bad.scn:1: BEGIN_MFD has no END_MFD or END"},
        {"BEGIN_FOCUS\n  Ship Nobody\nEND_FOCUS\n", "bad.scn:2: focus ship 'Nobody' does not exist"},
        {"\n; comment\nstray words\n", "bad.scn:3: unexpected 'stray words' outside a section"},
    };
    int destroyed = 0;
    // Probe is registered again with a deleter that counts every vessel the host destroys. A
    // failed load that had already created its vessel shows up in this count.
    tw->modules().registerBuiltinClass(
        "Probe", [](OBJHANDLE h, int fm) -> VESSEL* { return new RecordingVessel(h, fm); },
        [&destroyed](VESSEL* v) {
            ++destroyed;
            delete v;
        });
    // All cases load into the same world, one after another. So each failure must leave it empty,
    // or the next case would meet a leftover vessel (for example in the duplicate-name case).
    for (const auto& [textIn, message] : cases) {
        try {
            tw.load(textIn, "bad.scn");
            ADD_FAILURE() << "no error for: " << message;
        } catch (const host::ScenarioError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
        EXPECT_TRUE(tw->vessels().empty()) << "a failed load leaves nothing behind: " << message;
    }
    // The ten cases whose error is in a block line of a known class had
    // created their vessel; each got its exit call.
    EXPECT_EQ(destroyed, 10);
}

TEST_F(Scenario, NavigationModesAreNeitherReadNorWritten) {
    // As in the simulator: A's "NAVMODE 3 7" (line 20) switches nothing on,
    // says so, and no save writes a NAVMODE line, even with a mode on.
    tw.load(kStack, "stack.scn");
    // None of the modes 1 to 7 is on, even though the file asked for 3 and 7.
    for (int m = 1; m <= 7; ++m) EXPECT_FALSE(tw.iface("A").GetNavmodeState(m)) << m;
    const auto& w = tw->warnings();
    EXPECT_NE(std::find_if(w.begin(), w.end(),
                           [](const std::string& t) { return t.rfind("stack.scn:20: NAVMODE ignored", 0) == 0; }),
              w.end());
    // A mode that is switched on at run time is still left out of the saved text.
    ASSERT_TRUE(tw.iface("A").ActivateNavmode(NAVMODE_PROGRADE));
    EXPECT_EQ(tw.save().find("NAVMODE"), std::string::npos);
}

TEST_F(Scenario, DateWithoutNumberIsTheComputersDate) {
    // The simulator starts at the current date: MJD 40587 is 1970-01-01.
    const double before = 40587.0 + static_cast<double>(std::time(nullptr)) / 86400.0;
    tw.load("BEGIN_ENVIRONMENT\n  Date MJD\nEND_ENVIRONMENT\n", "now.scn");
    const double after = 40587.0 + static_cast<double>(std::time(nullptr)) / 86400.0;
    EXPECT_GE(tw->mjd0(), before - 1e-9);
    EXPECT_LE(tw->mjd0(), after + 1e-9);
    // The warning names the line and the date used.
    ASSERT_EQ(tw->warnings().size(), 1u);
    char mjd[32];
    // The expected text is built with the same %.6f formatting that the warning has to use for the
    // MJD.
    std::snprintf(mjd, sizeof mjd, "%.6f", tw->mjd0());
    const std::string& w = tw->warnings().front();
    EXPECT_EQ(w.rfind("now.scn:2: Date MJD has no number: the current computer date is used, MJD " + std::string(mjd),
                      0),
              0u)
        << w;
    EXPECT_NE(w.find(" UTC)"), std::string::npos) << w;
}

TEST_F(Scenario, DateScalesAndNameOnlyShips) {
    // JD maps to MJD as JD - 2400000.5, so 2451545.0 gives 51544.5. JE counts Julian years of
    // 365.25 days from 2000.0 = MJD 51544.5, so 24.5 years add 8948.625 days.
    const std::pair<const char*, double> dates[] = {
        {"MJD 60000.5", 60000.5},
        {"JD 2451545.0", 51544.5},
        {"JD 2460000.25", 59999.75},
        {"JE 2000.0", 51544.5},
        {"JE 2024.5", 51544.5 + 24.5 * 365.25},  // 60493.125
    };
    for (const auto& [date, mjd] : dates) {
        TestWorld w;
        w.load(std::string("BEGIN_ENVIRONMENT\n  Date ") + date + "\nEND_ENVIRONMENT\n");
        EXPECT_DOUBLE_EQ(w->mjd0(), mjd) << date;
    }
    // A vessel line with a name alone: the class of that name.
    tw.load("BEGIN_SHIPS\nProbe\n  STATUS Orbiting Earth\nEND\nEND_SHIPS\n");
    EXPECT_EQ(tw.vessel("Probe").className, "Probe");
    EXPECT_NE(tw.as<RecordingVessel>("Probe"), nullptr);
}

TEST_F(Scenario, ElementsPlaceTheVesselWhereItsOrbitIsAtTheScenarioDate) {
    // a = 8000 km, e = 0.1, i = 30, node 90, longitude of periapsis 180
    // (argument of periapsis 90) degrees. Periapsis direction, right-handed
    // ecliptic: (cos O cos w - sin O sin w cos i, sin O cos w + cos O sin w
    // cos i, sin w sin i) = (-cos 30, 0, sin 30); 90 degrees further on:
    // (0, -1, 0). Global (x, y, z) = (X, Z, Y).
    const double mu = host::constants::G * host::constants::earthMass;
    const double a = 8.0e6, e = 0.1;
    // The period follows Kepler's third law, 2π√(a³/μ); the cases below use it to move the epoch
    // back a quarter or half orbit.
    const double period = 2 * M_PI * std::sqrt(a * a * a / mu);
    // These are the ecliptic directions from the comment above, with y and z swapped: (-cos 30, 0,
    // sin 30) becomes (-√3/2, 0.5, 0), and (0, -1, 0) becomes (0, 0, -1).
    const host::Vec3 peDir(-std::sqrt(3.0) / 2, 0.5, 0), aheadDir(0, 0, -1);
    // These are vis-viva speeds at periapsis and apoapsis: √(μ(1+e)/(a(1-e))) and
    // √(μ(1-e)/(a(1+e))).
    const double vPe = std::sqrt(mu * (1 + e) / (a * (1 - e))), vAp = std::sqrt(mu * (1 - e) / (a * (1 + e)));
    struct Case {
        const char* what;
        double meanLonDeg;     // at the epoch
        double daysBefore;     // epoch before the scenario date
        host::Vec3 r, v;       // expected at the scenario date
    };
    // Mean anomaly is mean longitude minus the longitude of periapsis (180). So 90 gives -90
    // degrees, and a quarter period later the orbit is at periapsis. 180 gives 0, at periapsis at
    // the epoch, and half a period later it is at apoapsis, on the opposite side and moving the
    // opposite way.
    const Case cases[] = {
        // Mean anomaly -90 degrees a quarter period before: at periapsis.
        {"periapsis", 90.0, period / 4 / 86400, a * (1 - e) * peDir, vPe * aheadDir},
        // At periapsis half a period before: at apoapsis.
        {"apoapsis", 180.0, period / 2 / 86400, -a * (1 + e) * peDir, -vAp * aheadDir},
    };
    for (const auto& c : cases) {
        char line[200];
        // %.17g writes each double with enough digits to read it back exactly, so the epoch offset
        // is not rounded.
        std::snprintf(line, sizeof line, "ELEMENTS 8000000 0.1 30 90 180 %.17g %.17g", c.meanLonDeg,
                      60000.0 - c.daysBefore);
        TestWorld w;
        w.registerClass<RecordingVessel>("Probe");
        w.load(karvo::test::makeScenario({{"P", "Probe", {"STATUS Orbiting Earth", line}}}, 60000.0));
        const host::Vessel& p = w.vessel("P");
        EXPECT_NEAR((p.pos - c.r).norm(), 0.0, 0.02) << c.what;
        EXPECT_NEAR((p.vel - c.v).norm(), 0.0, 1e-5) << c.what;
    }
}

// State of every vessel, to see that nothing moved; positions and
// velocities relative to the vessel's reference body.
struct Snapshot {
    std::vector<host::Vec3> pos, vel, omega;
    std::vector<host::Mat3> R;
    std::vector<double> propellant;
    // Positions and velocities are taken relative to each vessel's gravity reference, so that
    // bodies moving with the date don't matter. Tank masses of all vessels go into one list, in
    // vessel order.
    static Snapshot of(TestWorld& w) {
        Snapshot s;
        for (const auto& v : w->vessels()) {
            const auto& ref = static_cast<const host::Body&>(*v->gravityRef);
            s.pos.push_back(v->pos - ref.pos);
            s.vel.push_back(v->vel - ref.vel);
            s.omega.push_back(v->omega);
            s.R.push_back(v->R);
            for (const auto& t : v->tanks) s.propellant.push_back(t->mass);
        }
        return s;
    }
    // The defaulted comparison compares every vector exactly, so any change in any bit counts as
    // moved.
    bool operator==(const Snapshot&) const = default;
};

TEST_F(Scenario, SavedScenarioLoadsAndSavesToTheSameTextAndNothingMoves) {
    // Lines as the simulator writes them (3 and 4 decimals), a vessel about
    // the Moon, a held child, another add-on's sections.
    const char* text = R"(BEGIN_ENVIRONMENT
  System Sol
  Date MJD 60123.4567
END_ENVIRONMENT
BEGIN_MFD Left
  TYPE Orbit
END_MFD
BEGIN_FOCUS
  Ship A
END_FOCUS
BEGIN_SHIPS
A:Tanker
  STATUS Orbiting Earth
  RPOS 6771000.123 -12.500 3.250
  RVEL 0.1234 0.0000 7672.5432
  AROT 12.345 -67.891 123.456
  VROT 0.5000 -1.0000 2.0000
  PRPLEVEL 0:0.333
END
B:Tanker
  STATUS Orbiting Earth
  RPOS 6771000.000 0.000 4.000
  RVEL 0.0000 0.0000 7672.5000
  ATTACHED 0:0,A
  PRPLEVEL 0:1.000000 1:0.500000
END
M:Probe
  STATUS Orbiting Moon
  RPOS 1900000.500 100.250 -300.125
  RVEL 10.5000 -1600.2500 3.0625
  AROT 1.000 2.000 3.000
END
END_SHIPS
BEGIN_XRSOUND
  volume 0.5 ; kept as it is
END
)";
    tw.load(text, "in.scn");
    // Time acceleration 100 over 10 steps leaves A, B and M in a state that was not read from any
    // file.
    tw->setTimeAcceleration(100.0);
    tw.step(10);  // a state that was not read from any file
    const std::string first = tw.save();
    const Snapshot moved = Snapshot::of(tw);

    // The lines the simulator writes: VROT only for the turning vessel,
    // PRPLEVEL only for tanks that hold something.
    const Lines a = tw.saveBlock("A"), m = tw.saveBlock("M");
    // A still turns from its VROT line and so writes one VROT line. M never turned and writes
    // none.
    EXPECT_EQ(std::count_if(a.begin(), a.end(), [](const auto& l) { return l.rfind("  VROT", 0) == 0; }), 1);
    EXPECT_EQ(std::count_if(m.begin(), m.end(), [](const auto& l) { return l.rfind("  VROT", 0) == 0; }), 0);
    // 0.333 comes back as "0.333" because formatNumber strips the zeros of "0.333000".
    EXPECT_NE(std::find(a.begin(), a.end(), "  PRPLEVEL 0:0.333"), a.end());

    // Another add-on's sections come back verbatim where they were.
    const auto env = first.find("END_ENVIRONMENT"), mfd = first.find("BEGIN_MFD Left\n  TYPE Orbit\nEND_MFD\n");
    const auto focus = first.find("BEGIN_FOCUS"), ships = first.find("END_SHIPS");
    const auto sound = first.find("BEGIN_XRSOUND\n  volume 0.5 ; kept as it is\nEND\n");
    ASSERT_NE(mfd, std::string::npos);
    ASSERT_NE(sound, std::string::npos);
    // The MFD section stays between the environment and the focus, and the unknown section stays
    // after the ships, as in the input.
    EXPECT_LT(env, mfd);
    EXPECT_LT(mfd, focus);
    EXPECT_LT(ships, sound);

    std::string previous = first;
    std::optional<Snapshot> reloaded;
    // Each cycle loads the previous save into a new world. The first reload is compared against
    // the stepped state with tolerances for the conversion to degrees and to body-relative
    // positions. Later reloads must match the first reload exactly, and every save must equal the
    // first one.
    for (int cycle = 1; cycle <= 5; ++cycle) {
        TestWorld w;
        register_(w);
        w.load(previous, "cycle.scn");
        const Snapshot now = Snapshot::of(w);
        if (!reloaded) {
            // The first load puts everything where it was (the stepped
            // state goes through degrees and body-relative positions once).
            reloaded = now;
            for (std::size_t i = 0; i < now.pos.size(); ++i) {
                EXPECT_LT((now.pos[i] - moved.pos[i]).norm(), 1e-6) << i;
                EXPECT_LT((now.vel[i] - moved.vel[i]).norm(), 1e-9) << i;
                EXPECT_LT((now.R[i] - moved.R[i]).norm(), 1e-14) << i;
                EXPECT_LT((now.omega[i] - moved.omega[i]).norm(), 1e-15) << i;
            }
        } else {
            EXPECT_TRUE(now == *reloaded) << "cycle " << cycle << ": a vessel moved";
        }
        const std::string again = w.save();
        EXPECT_EQ(again, first) << "cycle " << cycle;
        previous = again;
    }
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
        // An empty case string adds no RCSMODE line, so the default mode is what gets checked.
        if (*c.line != '\0') lines.emplace_back(c.line);
        w.load(karvo::test::makeScenario({{"A", "Probe", lines}}));
        EXPECT_EQ(w.iface("A").GetAttitudeMode(), c.mode);
        std::string saved;
        // The last saved line that mentions RCSMODE is kept. If there is none, the empty string
        // must match.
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
        // The message is the path as given, followed by the reason, with no line number.
        EXPECT_EQ(std::string(e.what()), "/nonexistent/dir/x.scn: cannot open the scenario file");
    }
}

TEST_F(Scenario, FileRoundTripAndRuntimeCreation) {
    tw.load(kStack, "stack.scn");
    karvo::test::TempAddon dir;
    const auto path = dir.root() / "Scenarios" / "out.scn";
    // The save goes to a real file in a temporary add-on folder, and loadFile reads it back. The
    // text must match a save from memory.
    host::saveScenario(tw.world(), path);
    TestWorld again;
    register_(again);
    again.loadFile(path);
    EXPECT_EQ(again.save(), tw.save());

    // A vessel created at run time gets the same callback order as one read from a scenario. Its
    // RPOS is taken relative to the Earth at the origin here.
    host::Vessel& c = host::createVessel(tw.world(), "C", "Probe", {"RPOS 7000000 0 0"});
    EXPECT_DOUBLE_EQ(c.pos.x(), 7.0e6);
    EXPECT_EQ(tw.as<RecordingVessel>("C")->calls,
              (Lines{"SetClassCaps", "LoadStateEx", "PostCreation", "VisualCreated 1"}));
    // Deleting it removes it from name lookup and records "deleted C" in the world's event log.
    tw->deleteVessel(c);
    EXPECT_EQ(tw.findVessel("C"), nullptr);
    EXPECT_TRUE(tw.events().contains("deleted C"));
}

}  // namespace
