// The smaller behaviour of the simulator a module can observe, in each
// generation: the clock during the post-step callbacks, a child placed at
// the next state update, standard thruster groups that are never freed, the
// legacy line's user groups, and how a class file is looked for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "RecordingVessel.h"
#include "TestWorld.h"

namespace {

using karvo::test::RecordingVessel;
using karvo::test::TempAddon;
using karvo::test::TestWorld;
using ::testing::HasSubstr;
namespace host = karvo::host;
using Gen = host::Generation;

// What the interface's clock says in each callback of a frame.
struct ClockReader : RecordingVessel {
    using RecordingVessel::RecordingVessel;
    double preSimt = 0, preMjd = 0, preSys = 0;     // oapi values in clbkPreStep
    double postSimt = 0, postMjd = 0, postSys = 0;  // oapi values in clbkPostStep
    double postArgSimt = 0, postArgMjd = 0;         // clbkPostStep's own arguments
    void clbkPreStep(double, double, double) override {
        preSimt = oapiGetSimTime();
        preMjd = oapiGetSimMJD();
        preSys = oapiGetSysTime();
    }
    void clbkPostStep(double simt, double, double mjd) override {
        postSimt = oapiGetSimTime();
        postMjd = oapiGetSimMJD();
        postSys = oapiGetSysTime();
        postArgSimt = simt;
        postArgMjd = mjd;
    }
};

class Details : public ::testing::TestWithParam<Gen> {
protected:
    std::unique_ptr<TestWorld> makeWorld(const std::filesystem::path& addon = karvo::test::addonDir()) {
        auto tw = std::make_unique<TestWorld>(addon, 0.5, GetParam());
        tw->registerClass<ClockReader>("Clock");
        tw->registerClass<RecordingVessel>("Probe");
        return tw;
    }
};

TEST_P(Details, TheClockMovesOnOnlyAfterThePostStepCallbacks) {
    auto tw = makeWorld();
    tw->load("BEGIN_ENVIRONMENT\n  Date MJD 60000\nEND_ENVIRONMENT\nBEGIN_SHIPS\nA:Clock\n  STATUS Orbiting Earth\n"
             "  RPOS 7000000 0 0\n  RVEL 0 0 7500\nEND\nEND_SHIPS\n");
    auto* a = tw->as<ClockReader>("A");
    tw->step(3);  // frames of 0.5 s: the third runs from 1.0 s to 1.5 s
    EXPECT_EQ(a->preSimt, 1.0);
    EXPECT_EQ(a->postSimt, 1.0);
    EXPECT_EQ(a->postArgSimt, 1.5);
    EXPECT_EQ(a->preMjd, 60000.0 + 1.0 / 86400.0);
    EXPECT_EQ(a->postMjd, 60000.0 + 1.0 / 86400.0);
    EXPECT_EQ(a->postArgMjd, 60000.0 + 1.5 / 86400.0);
    EXPECT_EQ(a->preSys, 1.0);
    EXPECT_EQ(a->postSys, 1.0);
    // Between frames the clock stands at the end of the last one.
    EXPECT_EQ(oapiGetSimTime(), 1.5);
    EXPECT_EQ(oapiGetSimMJD(), 60000.0 + 1.5 / 86400.0);
}

TEST_P(Details, AnAttachedChildIsPlacedAtTheNextStateUpdate) {
    TempAddon addon;
    addon.write("Config/Vessels/Node.cfg",
                "Mass = 5\nBEGIN_ATTACHMENT\nC 0 10 0 0 1 0 0 0 1 DOWN\nP 0 0 0 0 -1 0 0 0 1 UP\nEND_ATTACHMENT\n");
    auto tw = makeWorld(addon.root());
    tw->load("BEGIN_SHIPS\nM:Node\n  STATUS Orbiting Earth\n  RPOS 7000000 0 0\n  RVEL 0 0 7500\nEND\n"
             "S:Node\n  STATUS Orbiting Earth\n  RPOS 7000000 500 0\n  RVEL 0 0 7500\nEND\nEND_SHIPS\n");
    VESSEL& m = tw->iface("M");
    ASSERT_TRUE(m.AttachChild(tw->vessel("S").handle(), m.GetAttachmentHandle(false, 0),
                              tw->iface("S").GetAttachmentHandle(true, 0)));
    // Not moved by the call: still 500 m from the parent.
    VECTOR3 rel;
    tw->iface("S").GetRelativePos(m.GetHandle(), rel);
    EXPECT_NEAR(rel.y, 500.0, 1e-6);
    tw->step();
    // Then on the parent's point, 10 m along its +y (the parent lies level).
    tw->iface("S").GetRelativePos(m.GetHandle(), rel);
    EXPECT_NEAR(rel.x, 0.0, 1e-6);
    EXPECT_NEAR(rel.y, 10.0, 1e-6);
    EXPECT_NEAR(rel.z, 0.0, 1e-6);
}

TEST_P(Details, StandardGroupsAreNeverFreed) {
    auto tw = makeWorld();
    tw->load("BEGIN_SHIPS\nA:Probe\n  STATUS Orbiting Earth\n  RPOS 7000000 0 0\n  RVEL 0 0 7500\nEND\nEND_SHIPS\n");
    VESSEL& a = tw->iface("A");
    PROPELLANT_HANDLE tank = a.CreatePropellantResource(100.0);
    THRUSTER_HANDLE t = a.CreateThruster(_V(0, 0, -1), _V(0, 0, 1), 10.0, tank, 3000.0);
    // The handle of a standard type exists before any group is made, and
    // making one gives that same handle.
    const THGROUP_HANDLE before = a.GetThrusterGroupHandle(THGROUP_MAIN);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(a.CreateThrusterGroup(&t, 1, THGROUP_MAIN), before);
    // Removed without its thrusters: emptied where it was, the handle valid.
    THGROUP_HANDLE h = before;
    EXPECT_TRUE(a.DelThrusterGroup(h, false));
    EXPECT_EQ(a.GetThrusterGroupHandle(THGROUP_MAIN), before);
    a.SetThrusterGroupLevel(THGROUP_MAIN, 1.0);
    EXPECT_EQ(a.GetThrusterLevel(t), 0.0);  // no longer a member
    EXPECT_FALSE(a.DelThrusterGroup(h, false));  // empty: nothing to do
    EXPECT_EQ(a.GetThrusterCount(), 1u);
    EXPECT_EQ(a.CreateThrusterGroup(&t, 1, THGROUP_MAIN), before);
}

TEST_P(Details, UserGroupsAsEachLineDeletesAndNamesThem) {
    auto tw = makeWorld();
    tw->load("BEGIN_SHIPS\nA:Probe\n  STATUS Orbiting Earth\n  RPOS 7000000 0 0\n  RVEL 0 0 7500\nEND\nEND_SHIPS\n");
    VESSEL& a = tw->iface("A");
    const THGROUP_HANDLE empty = a.CreateThrusterGroup(nullptr, 0, THGROUP_USER);
    const THGROUP_HANDLE byType = a.GetThrusterGroupHandle(THGROUP_USER);
    if (GetParam() == Gen::Legacy2016) {
        // A pointer that is no group; deleting even an empty group succeeds.
        EXPECT_NE(byType, nullptr);
        EXPECT_NE(byType, empty);
        EXPECT_TRUE(a.DelThrusterGroup(empty, false));
    } else {
        EXPECT_EQ(byType, empty);
        EXPECT_FALSE(a.DelThrusterGroup(empty, false));
    }
}

// How a vessel's class file is found: Config/Vessels/<class>.cfg, then
// Config/<class>.cfg; the name as a Windows path.
TEST_P(Details, ClassFilesAreLookedForAsTheSimulatorLooks) {
    TempAddon addon;
    addon.write("Config/Vessels/Fleet/Tug.cfg", "Mass = 7\n");
    addon.write("Config/Old.cfg", "Mass = 9\n");
    addon.write("Config/Vessels/Twin.cfg", "Mass = 1\n");
    addon.write("Config/Vessels/twin.cfg", "Mass = 2\n");
    const struct {
        std::string className;
        double mass;        // > 0: loads with this mass
        std::string error;  // else refused with this
    } cases[] = {
        {"Fleet\\Tug", 7, ""},
        {"Fleet\\\\Tug", 7, ""},  // a doubled separator is passed over
        {"\\Fleet/Tug", 7, ""},
        {"Old", 9, ""},  // Config/Old.cfg
        {"Twin", 0, "'Twin.cfg' and 'twin.cfg'"},
        {"Fleet\\Tug\\", 0, "ends in a separator"},
        {"CON", 0, "names the Windows device CON"},
        {"Fleet\\nul.cfg", 0, "names the Windows device NUL"},
        {"lpt1", 0, "names the Windows device LPT1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.className);
        auto tw = makeWorld(addon.root());
        const std::string text = "BEGIN_SHIPS\nV:" + c.className +
                                 "\n  STATUS Orbiting Earth\n  RPOS 7000000 0 0\n  RVEL 0 0 7500\nEND\nEND_SHIPS\n";
        try {
            tw->load(text, "c.scn");
            EXPECT_EQ(c.error, "");
            EXPECT_EQ(tw->vessel("V").emptyMass, c.mass);
        } catch (const host::ScenarioError& e) {
            EXPECT_THAT(e.what(), HasSubstr("c.scn:2: "));
            EXPECT_THAT(e.what(), HasSubstr(c.error));
            EXPECT_NE(c.error, "");
        }
    }
}

// A class name longer than the simulator's buffer takes: a simulator fault
// before the first frame; a message quotes at most 40 characters of it.
TEST_P(Details, AClassNameBeyondTheSimulatorsBufferIsAFault) {
    TempAddon addon;
    const std::string folder(200, 'f');
    addon.write("Config/Vessels/" + folder + "/" + std::string(60, 'c') + ".cfg", "Mass = 3\n");
    const std::string longName = folder + "\\" + std::string(60, 'c');  // 261 characters
    auto tw = makeWorld(addon.root());
    tw->load("BEGIN_SHIPS\nV:" + longName + "\n  STATUS Orbiting Earth\n  RPOS 7000000 0 0\n  RVEL 0 0 7500\nEND\n"
             "END_SHIPS\n",
             "long.scn");
    ASSERT_TRUE(tw->world().simulatorFault().has_value());
    EXPECT_THAT(tw->world().simulatorFault()->reason, HasSubstr("261 characters"));
    EXPECT_LT(tw->world().simulatorFault()->call.size(), 100u);
    // A name of 3,000 characters that names no file: refused, the quote cut.
    const std::string huge(3000, 'x');
    auto tw2 = makeWorld(addon.root());
    try {
        tw2->load("BEGIN_SHIPS\nV:" + huge + "\nEND\nEND_SHIPS\n", "huge.scn");
        ADD_FAILURE() << "loaded";
    } catch (const host::ScenarioError& e) {
        EXPECT_LT(std::string(e.what()).size(), 400u) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, Details, ::testing::Values(Gen::Legacy2016, Gen::Current2024),
                         [](const auto& p) { return std::string(host::generationName(p.param)); });

}  // namespace
