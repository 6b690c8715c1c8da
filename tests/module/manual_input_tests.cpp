// The pilot's rotation input: axis commands under manual control, the
// refusal under the autopilot.
#include "StageFixture.h"

namespace stagetest {
namespace {

constexpr const char* kDisabled = "Manual controls disabled. To enable, use M key";

struct InputCase {
    const char* label;
    // Levels for group types 3..8: pitch up, pitch down, yaw left, yaw right,
    // bank left, bank right.
    double levels[6];
    int pitch, yaw, bank;  // commands under manual control
    bool refusedUnderAutopilot;
};

// P = up - down, Y = left - right, B = left - right. Pitch and bank code 1 for
// a positive difference; yaw code 1 for a negative one.
const InputCase kInputCases[] = {
    {"none", {0, 0, 0, 0, 0, 0}, 0, 0, 0, false},
    {"pitch up", {1, 0, 0, 0, 0, 0}, 1, 0, 0, true},
    {"pitch down", {0, 1, 0, 0, 0, 0}, 2, 0, 0, true},
    {"pitch both ways", {1, 1, 0, 0, 0, 0}, 0, 0, 0, false},
    {"yaw right", {0, 0, 0, 1, 0, 0}, 0, 1, 0, true},
    {"yaw left", {0, 0, 1, 0, 0, 0}, 0, 2, 0, true},
    {"bank left", {0, 0, 0, 0, 1, 0}, 0, 0, 1, true},
    {"bank right", {0, 0, 0, 0, 0, 1}, 0, 0, 2, true},
    // P = 1, Y = -1: the differences add up to 0, so no refusal.
    {"pitch up with yaw right", {1, 0, 0, 1, 0, 0}, 1, 1, 0, false},
    {"partial pitch up", {0.25, 0, 0, 0, 0, 0}, 1, 0, 0, true},
};

// A case prints as its label (in test listings and failure messages).
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.label; }

class ManualInput : public StageTest, public ::testing::WithParamInterface<InputCase> {
protected:
    void SetInput(const double levels[6]) {
        for (int k = 0; k < 6; ++k) world->setRotationInput(static_cast<THGROUP_TYPE>(3 + k), levels[k]);
    }
};

TEST_P(ManualInput, BecomesAxisCommandsUnderManualControl) {
    const InputCase& c = GetParam();
    UpperStage& st = Load(Stack("  STATEFLAGS 24640\n"));  // 64 + 8192 + manualControl 16384
    st.pitchCommand = st.yawCommand = st.bankCommand = 7;
    SetInput(c.levels);
    Step(1);
    EXPECT_EQ(st.pitchCommand, c.pitch);
    EXPECT_EQ(st.yawCommand, c.yaw);
    EXPECT_EQ(st.bankCommand, c.bank);
    EXPECT_EQ(Status(), "");
}

TEST_P(ManualInput, IsRefusedUnderTheAutopilot) {
    const InputCase& c = GetParam();
    UpperStage& st = Load(Stack(kQuiet));
    st.pitchCommand = st.yawCommand = st.bankCommand = 7;
    SetInput(c.levels);
    Step(1);
    EXPECT_EQ(Status(), c.refusedUnderAutopilot ? kDisabled : "");
    EXPECT_EQ(st.pitchCommand, 7);  // left as they were
    EXPECT_EQ(st.yawCommand, 7);
    EXPECT_EQ(st.bankCommand, 7);
}

INSTANTIATE_TEST_SUITE_P(Cases, ManualInput, ::testing::ValuesIn(kInputCases), LabelName<InputCase>);

class ManualInputPhases : public StageTest {};

TEST_F(ManualInputPhases, NotReadOnTheCarrierNorAfterTheMission) {
    struct Case {
        const char* label;
        std::string ships;
    } const cases[] = {
        {"riding the carrier", CarriedStack()},
        {"mission complete", Stack("  STATEFLAGS 32\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        world.reset();
        Load(c.ships);
        world->setRotationInput(THGROUP_ATT_PITCHUP, 1.0);
        Step(4);
        EXPECT_EQ(Status(), "");
    }
}

}  // namespace
}  // namespace stagetest
