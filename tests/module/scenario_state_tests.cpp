// The stage's block of scenario lines: what is written, how lines are
// matched and read, and that every phase survives a save and a reload.
#include <cstring>

#include "StageFixture.h"

namespace stagetest {
namespace {

using Lines = std::vector<std::string>;

// Adds nothing to StageTest: each test builds its world through the inherited Load or MakeWorld
// and reads the stage's written block back through OwnLines.
class ScenarioState : public StageTest {};

TEST_F(ScenarioState, FreshStageWritesSeparatorAndInitialFlagsOnly) {
    // Initial flags: bits 0, 6 and 13 -> 1 + 64 + 8192 = 8257.
    MakeWorld();
    // Created without any scenario lines, so the block holds only what the stage starts with and
    // nothing that was read in.
    karvo::host::createVessel(*world, "K", "Karvo");
    // The own block opens with the six-dash separator, and with nothing loaded only the flag word
    // follows it: no names, geometry or timer lines.
    EXPECT_EQ(OwnLines(), (Lines{"------", "STATEFLAGS 8257"}));
    // The host's standard lines come first.
    EXPECT_EQ(Saved().front().rfind("STATUS", 0), 0u);
}

TEST_F(ScenarioState, NamesBringTheAttachmentGeometry) {
    Load(Stack());
    // Every vector component is written with at least one decimal (0.0, -1.0), and the lines come
    // in this fixed order because the whole vector is compared.
    EXPECT_EQ(OwnLines(), (Lines{"------", "BOZ B", "PAYLOAD P", "APOINT 0.0 0.0 0.0", "PDIR 0.0 0.0 -1.0",
                                 "PROT 1.0 0.0 0.0", "STATEFLAGS 8257"}));
}

TEST_F(ScenarioState, LoadThenSaveGivesTheSameBlock) {
    // Values exact in single precision and in six decimals, so that the
    // written text can match the read text. 8258 = countdownActive (2) +
    // focusToPayload (64) + showCountdown (8192); 8257 keeps planPending.
    const Lines blocks[] = {
        {"------", "BOZ B", "PAYLOAD P", "APOINT 0.5 -1.25 2.0", "PDIR 0.0 -1.0 0.0", "PROT 0.0 0.0 1.0",
         "STATEFLAGS 8258", "NAVTIMES 1234.5 0.0 0.0", "NAVRADS 987.25 382000000.0 362900000.0", "CAMERA 2"},
        {"------", "STATEFLAGS 8257", "CAMERA 0", "TARGET MOLNIYA"},
    };
    for (const Lines& block : blocks) {
        // The second line (BOZ B or STATEFLAGS 8257) is enough to tell the two blocks apart in
        // failure output.
        SCOPED_TRACE(block[1]);
        world.reset();
        std::string text;
        for (const std::string& l : block) text += "  " + l + "\n";
        // The BOZ and payload vessels are present so the named children stay attached, and their
        // names and the geometry are written back.
        Load(Ship("K", "Karvo", text) + Ship("B", "Karvo/BOZ") + Ship("P", "Karvo/Payload"));
        EXPECT_EQ(OwnLines(), block);
    }
}

TEST_F(ScenarioState, TargetIsWrittenOnlyWhilePlanPending) {
    UpperStage& st = Load(Stack("  TARGET MOLNIYA\n"));
    // MOLNIYA reads as targetMoon 0; the read cases below show that any other word gives 1.
    EXPECT_EQ(st.targetMoon, 0);
    // Clearing planPending alone is what drops the TARGET line from the next save.
    st.SetFlag(UpperStage::planPending, false);
    for (const std::string& l : OwnLines()) EXPECT_EQ(l.rfind("TARGET", 0), std::string::npos);
}

TEST_F(ScenarioState, ReleasedChildrenAreNoLongerNamed) {
    UpperStage& st = Load(Stack(kQuiet));
    st.JettisonBoz();
    st.SeparatePayload();
    // 8256 is 8257 without bit 0, so planPending is clear. With both children released, the names
    // and the APOINT, PDIR and PROT lines are gone too.
    EXPECT_EQ(OwnLines(), (Lines{"------", "STATEFLAGS 8256"}));
}

TEST_F(ScenarioState, OpposedTimersAreStillWritten) {
    // 5 + (-5) + 0 + ... = 0: a sum test would drop both lines.
    Load(Stack("  NAVTIMES 5 -5 0\n"));
    const Lines own = OwnLines();
    EXPECT_NE(std::find(own.begin(), own.end(), "NAVTIMES 5.0 -5.0 0.0"), own.end());
    // NAVRADS is written even though each of its values is 0.0.
    EXPECT_NE(std::find(own.begin(), own.end(), "NAVRADS 0.0 0.0 0.0"), own.end());
}

TEST_F(ScenarioState, TimersAndDeflectionsKeepEveryDigit) {
    // -0.1 - 0.2 is -0.30000000000000004: six decimals would give -0.3, a
    // different double; a resumed sequence compares its clock against event
    // times and must see the very same number.
    UpperStage& st = Load(Stack(kQuiet));
    // The sum is computed in double at run time, so it gives the neighbour of -0.3 rather than
    // -0.3 itself.
    st.ignitionClock = -0.1 - 0.2;
    st.deflection[0] = 1.0 / 3.0;
    st.deflection[2] = -45.0;
    const Lines own = OwnLines();
    // The expected text is the shortest that reads back as the same double: 17 significant digits
    // here, while 0.0 and -45.0 stay short.
    EXPECT_NE(std::find(own.begin(), own.end(), "NAVTIMES 0.0 -0.30000000000000004 0.0"), own.end())
        << ::testing::PrintToString(own);
    EXPECT_NE(std::find(own.begin(), own.end(), "GIMBAL 0.3333333333333333 0.0 -45.0"), own.end());

    // Saved again: each number as it now stands, -0 apart from 0.
    st.ignitionClock = 2.5;
    // -0.0 compares equal to 0.0, so only the written text can show that the sign is kept.
    st.timeToIgnition = -0.0;
    st.deflection[0] = 1.0 / 3.0;
    st.deflection[2] = 44.0;
    const Lines again = OwnLines();
    EXPECT_NE(std::find(again.begin(), again.end(), "NAVTIMES -0.0 2.5 0.0"), again.end())
        << ::testing::PrintToString(again);
    EXPECT_NE(std::find(again.begin(), again.end(), "GIMBAL 0.3333333333333333 0.0 44.0"), again.end());
}

TEST_F(ScenarioState, DeflectionsAreReadBackWithinTheirLimits) {
    // Pitch and yaw gimbal +-5 deg, vernier tilt +-45 deg; what is not a
    // number is taken as 0.
    const struct {
        const char* line;
        double pitch, yaw, bank;
    } cases[] = {
        {"  GIMBAL 0.5 -0.25 3.0\n", 0.5, -0.25, 3.0},
        {"  GIMBAL 99 -7 -90\n", 5.0, -5.0, -45.0},
        {"  GIMBAL nan 1 inf\n", 0.0, 1.0, 45.0},
        {"  GIMBAL 1 2\n", 0.0, 0.0, 0.0},
    };
    // The last case shows that a line with fewer than three numbers is dropped whole, unlike the
    // short APOINT and NAVTIMES lines read further down. inf is clamped like any large value,
    // while nan becomes 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        world.reset();
        // Resumed in flight (the plan made), so the loaded deflections stand.
        UpperStage& st = Load(Stack(std::string("  STATEFLAGS 8258\n") + c.line));
        EXPECT_EQ(st.deflection[0], c.pitch);
        EXPECT_EQ(st.deflection[1], c.yaw);
        EXPECT_EQ(st.deflection[2], c.bank);
    }
}

// --- Reading ---------------------------------------------------------------

struct ReadCase {
    const char* label;
    const char* lines;
    // check runs the case's expectations on the loaded stage; the lambdas below capture nothing,
    // so they convert to this plain function pointer.
    void (*check)(const UpperStage&);
};

const ReadCase kReadCases[] = {
    {"lower-case key", "  boz B\n  Camera 2\n",
     [](const UpperStage& st) {
         // Keys match regardless of case, and the BOZ key fills ullageName.
         EXPECT_STREQ(st.ullageName, "B");
         EXPECT_EQ(st.cameraView, 2);
     }},
    {"key followed by letters", "  BOZB\n",  // the value starts right after the key's letters
     [](const UpperStage& st) { EXPECT_STREQ(st.ullageName, "B"); }},
    {"target in capitals", "  TARGET MOLNIYA\n", [](const UpperStage& st) { EXPECT_EQ(st.targetMoon, 0); }},
    {"target in small letters", "  TARGET molniya\n", [](const UpperStage& st) { EXPECT_EQ(st.targetMoon, 1); }},
    {"target other word", "  TARGET MOON\n", [](const UpperStage& st) { EXPECT_EQ(st.targetMoon, 1); }},
    {"target without word", "  TARGET MOLNIYA\n  TARGET\n", [](const UpperStage& st) { EXPECT_EQ(st.targetMoon, 0); }},
    {"flags zero keep initial", "  STATEFLAGS 0\n",
     [](const UpperStage& st) {
         // STATEFLAGS 0 leaves the initial 8257 bits set rather than clearing them all.
         EXPECT_TRUE(st.Flag(UpperStage::planPending));
         EXPECT_TRUE(st.Flag(UpperStage::focusToPayload));
         EXPECT_TRUE(st.Flag(UpperStage::showCountdown));
     }},
    {"flags above bit 15 ignored", "  STATEFLAGS 65538\n",  // 65536 + 2: only countdownActive
     [](const UpperStage& st) {
         // The loop covers every flag index, so any other bit taken from 65538 would fail here.
         for (int n = 0; n < UpperStage::flagCount; ++n) EXPECT_EQ(st.Flag(n), n == UpperStage::countdownActive) << n;
     }},
    {"short vector lines keep the rest", "  APOINT 1.5\n  PDIR 0.5\n  PROT 0 1\n",
     [](const UpperStage& st) {
         // One number sets x only; y and z keep what they held, and PDIR's z keeps its default
         // -1.0.
         EXPECT_EQ(st.payloadAttachPos.x, 1.5);
         EXPECT_EQ(st.payloadAttachPos.y, 0.0);
         EXPECT_EQ(st.payloadAttachPos.z, 0.0);
         EXPECT_EQ(st.payloadAttachDir.x, 0.5);
         EXPECT_EQ(st.payloadAttachDir.z, -1.0);
         EXPECT_EQ(st.payloadAttachRot.x, 0.0);
         EXPECT_EQ(st.payloadAttachRot.y, 1.0);
         EXPECT_EQ(st.payloadAttachRot.z, 0.0);
     }},
    {"vectors in single precision", "  APOINT 0.1 0.2 0.3\n",
     [](const UpperStage& st) {
         // Vectors are parsed as float and widened, so 0.1 comes back as the float nearest 0.1,
         // which differs from the double 0.1.
         EXPECT_EQ(st.payloadAttachPos.x, static_cast<double>(0.1f));
         EXPECT_NE(st.payloadAttachPos.x, 0.1);
     }},
    {"short timer lines keep the rest", "  NAVTIMES 12.5\n  NAVRADS 7 8\n",
     [](const UpperStage& st) {
         // Timer lines keep full double precision, and a short line fills only its leading fields
         // in the order NAVTIMES then NAVRADS list them.
         EXPECT_EQ(st.timeToIgnition, 12.5);
         EXPECT_EQ(st.ignitionClock, 0.0);
         EXPECT_EQ(st.burnDuration, 7.0);
         EXPECT_EQ(st.cutoffApoapsis, 8.0);
         EXPECT_EQ(st.throttleDownApoapsis, 0.0);
     }},
    {"name with a blank", "  BOZ Big Block\n", [](const UpperStage& st) { EXPECT_STREQ(st.ullageName, "Big"); }},
    // 1e39 is beyond single precision, 1e400 beyond double: both read as infinite.
    {"non-finite numbers keep the values before",
     "  APOINT nan 2 1e39\n  PDIR inf -inf 0.5\n"
     "  NAVTIMES nan 3 inf\n  NAVRADS 1e400 5 -nan\n",
     [](const UpperStage& st) {
         // Each non-finite value is skipped while its finite neighbours on the same line are still
         // taken: APOINT keeps y = 2 and PDIR keeps z = 0.5.
         EXPECT_EQ(st.payloadAttachPos.x, 0.0);
         EXPECT_EQ(st.payloadAttachPos.y, 2.0);
         EXPECT_EQ(st.payloadAttachPos.z, 0.0);
         EXPECT_EQ(st.payloadAttachDir.x, 0.0);
         EXPECT_EQ(st.payloadAttachDir.y, 0.0);
         EXPECT_EQ(st.payloadAttachDir.z, 0.5);
         EXPECT_EQ(st.timeToIgnition, 0.0);
         EXPECT_EQ(st.ignitionClock, 3.0);
         EXPECT_EQ(st.timeToCutoff, 0.0);
         EXPECT_EQ(st.burnDuration, 0.0);
         EXPECT_EQ(st.cutoffApoapsis, 5.0);
         EXPECT_EQ(st.throttleDownApoapsis, 0.0);
     }},
};

// A case prints as its label (in test listings and failure messages).
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.label; }

class ScenarioRead : public StageTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ScenarioRead, Reads) {
    // Only the stage vessel exists, so these cases check what is read into the fields and nothing
    // about attaching.
    UpperStage& st = Load(Ship("K", "Karvo", GetParam().lines));
    GetParam().check(st);
}

// ValuesIn makes one test instance from each entry of kReadCases.
INSTANTIATE_TEST_SUITE_P(Cases, ScenarioRead, ::testing::ValuesIn(kReadCases), LabelName<ReadCase>);

TEST_F(ScenarioState, HostLinesStillReachTheHost) {
    // RVEL is not one of the stage's keys: the host's parser takes it.
    Load(Ship("K", "Karvo", "  ------\n  STATEFLAGS 8256\n"));
    // Reading 7672.6 back shows the host parsed the velocity line after the stage had taken its
    // own lines.
    EXPECT_DOUBLE_EQ(V("K").vel.z(), 7672.6);
}

TEST_F(ScenarioState, OverlongWordsAreCutTo255Characters) {
    const std::string longName(300, 'N');
    const std::string longWord(400, 'W');
    UpperStage& st =
        Load(Ship("K", "Karvo", "  BOZ " + longName + "\n  PAYLOAD " + longName + "\n  TARGET " + longWord + "\n"));
    // Words longer than the buffers are truncated to 255 characters plus the terminator, not
    // rejected.
    EXPECT_EQ(std::strlen(st.ullageName), 255u);
    EXPECT_EQ(std::strlen(st.payloadName), 255u);
    EXPECT_EQ(std::string(st.ullageName), longName.substr(0, 255));
    // A 400-character word is still compared as a word other than MOLNIYA and gives 1.
    EXPECT_EQ(st.targetMoon, 1);
    // The fields after the buffers are untouched.
    EXPECT_EQ(st.bozMass, 0.0);
    EXPECT_EQ(st.payloadMass, 0.0);
}

// --- Resuming ----------------------------------------------------------------

// Every phase, saved from one world and loaded into a fresh one, comes back
// with its flags, timers, camera and control mode.
TEST_F(ScenarioState, EveryPhaseResumesAfterSaveAndReload) {
    struct Phase {
        const char* label;
        std::vector<int> flags;
        double timers[6];  // timeToIgnition, ignitionClock, timeToCutoff, burnDuration, cutoff, throttle-down
        int camera;
    } const phases[] = {
        {"countdown", {UpperStage::countdownActive, UpperStage::showCountdown}, {500.25, 0, 0, 600.5, 3.8e8, 3.6e8}, 1},
        {"ignition",
         {UpperStage::progradeHold, UpperStage::ignitionSequence, UpperStage::ullageStarted, UpperStage::mainAt10},
         {59.5, -4.5, 0, 600.5, 3.8e8, 3.6e8},
         0},
        {"manual ignition",
         {UpperStage::ignitionSequence, UpperStage::manualControl, UpperStage::focusToPayload},
         {0, -20.75, 0, 0, 0, 0},
         2},
        {"main burn",
         {UpperStage::progradeHold, UpperStage::mainBurn, UpperStage::ullageStarted, UpperStage::mainAt10,
          UpperStage::mainAt75, UpperStage::ullageJettisoned, UpperStage::ullagePushed, UpperStage::mainAt100,
          UpperStage::spareFlag},
         {59.5, 3.25, 412.5, 600.5, 3.8e8, 3.6e8},
         1},
        {"complete", {UpperStage::missionComplete}, {59.5, 3.25, -2.0, 600.5, 3.8e8, 3.6e8}, 1},
    };
    for (const Phase& p : phases) {
        SCOPED_TRACE(p.label);
        world.reset();
        UpperStage& st = Load(Stack(kQuiet));
        // Every flag is cleared first, so after the reload a flag can be set only if the phase
        // lists it; planPending is included in that.
        for (int n = 0; n < UpperStage::flagCount; ++n) st.SetFlag(n, false);
        for (int f : p.flags) st.SetFlag(f, true);
        double* fields[6] = {&st.timeToIgnition, &st.ignitionClock,  &st.timeToCutoff,
                             &st.burnDuration,   &st.cutoffApoapsis, &st.throttleDownApoapsis};
        // The timers are written straight into the fields and no Step runs before the save, so the
        // sequencer cannot change them first.
        for (int k = 0; k < 6; ++k) *fields[k] = p.timers[k];
        st.cameraView = p.camera;
        const std::string text = karvo::host::saveScenarioText(*world);

        world.reset();
        MakeWorld();
        // A fresh world receives only the saved text, so everything checked below must come from
        // what was written.
        karvo::host::loadScenarioText(*world, text, "resumed.scn");
        UpperStage& back = Stage();
        for (int n = 0; n < UpperStage::flagCount; ++n) {
            // A flag is expected set exactly when the phase lists it.
            const bool expected = std::find(p.flags.begin(), p.flags.end(), n) != p.flags.end();
            EXPECT_EQ(back.Flag(n), expected) << "flag " << n;
        }
        double* backFields[6] = {&back.timeToIgnition, &back.ignitionClock,  &back.timeToCutoff,
                                 &back.burnDuration,   &back.cutoffApoapsis, &back.throttleDownApoapsis};
        // Exact equality holds because these values are exact in binary and the timers are written
        // with every digit.
        for (int k = 0; k < 6; ++k) EXPECT_EQ(*backFields[k], p.timers[k]) << "timer " << k;
        EXPECT_EQ(back.cameraView, p.camera);
        // Both children stay attached even in the complete phase: only flags were set, and no
        // separation call ran.
        EXPECT_TRUE(back.BozAttached());
        EXPECT_TRUE(back.PayloadAttached());
    }
}

}  // namespace
}  // namespace stagetest
