// The current simulator line's two thruster-deletion crashes as the host
// reports them: deleting the last member of a group's member list, and
// deleting any thruster after a user group was deleted. The legacy line has
// neither; the host carries every deletion out correctly in both.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "RecordingVessel.h"
#include "TestWorld.h"

namespace {

using karvo::test::RecordingVessel;
namespace host = karvo::host;
using Gen = host::Generation;

constexpr auto kUser1 = static_cast<THGROUP_TYPE>(THGROUP_USER + 1);

// Vessel "A" with a tank and four thrusters th[0..3] (indices 0..3).
struct Fixture {
    explicit Fixture(Gen g) {
        host::WorldOptions o;
        o.addonRoot = karvo::test::addonDir();
        o.generation = g;
        world = std::make_unique<host::World>(o);
        world->modules().registerBuiltinClass<RecordingVessel>("Probe");
        host::createVessel(*world, "A", "Probe", karvo::test::circularOrbitLines(7.0e6));
        a = static_cast<VESSEL*>(world->findVessel("A")->iface);
        PROPELLANT_HANDLE tank = a->CreatePropellantResource(100.0);
        for (auto& h : th) h = a->CreateThruster(_V(0, 0, -1), _V(0, 0, 1), 10.0, tank, 3000.0);
    }
    std::unique_ptr<host::World> world;
    VESSEL* a = nullptr;
    THRUSTER_HANDLE th[4]{};
};

struct Expected {
    const char* call;  // null: no fault
    int thruster;
    int groupType;
    const char* because;  // a word of the reason
};

struct Case {
    const char* name;
    std::function<void(Fixture&)> act;
    Expected current;  // the legacy line: never a fault
    int thrustersLeft;
};

const Case kCases[] = {
    {"group deleted with its thrusters",
     [](Fixture& f) {
         THGROUP_HANDLE g = f.a->CreateThrusterGroup(&f.th[1], 2, THGROUP_ATT_PITCHUP);
         f.a->DelThrusterGroup(g, true);
     },
     // th[1] is not last and goes; th[2] is then the only, last, member.
     {"DelThrusterGroup(handle, true)", 2, THGROUP_ATT_PITCHUP, "last member"},
     2},
    {"last member deleted",
     [](Fixture& f) {
         f.a->CreateThrusterGroup(&f.th[0], 3, THGROUP_MAIN);
         f.a->DelThruster(f.th[2]);
     },
     {"DelThruster", 2, -1, "last member"},
     3},
    {"thruster deleted after a user group",
     [](Fixture& f) {
         THGROUP_HANDLE u = f.a->CreateThrusterGroup(&f.th[0], 1, kUser1);
         f.a->DelThrusterGroup(u, false);  // frees the slot; deletes no thruster
         f.a->DelThruster(f.th[3]);        // in no group at all
     },
     {"DelThruster", 3, -1, "null slot"},
     3},
    {"thruster deleted after the older form deleted a user group",
     [](Fixture& f) {
         THGROUP_HANDLE u = f.a->CreateThrusterGroup(&f.th[0], 1, kUser1);
         f.a->DelThrusterGroup(u, kUser1, false);
         f.a->DelThruster(f.th[1]);
     },
     {"DelThruster", 1, -1, "null slot"},
     3},
    {"member that is not the last",
     [](Fixture& f) {
         f.a->CreateThrusterGroup(&f.th[0], 3, THGROUP_MAIN);
         f.a->DelThruster(f.th[0]);
         f.a->DelThruster(f.th[1]);
     },
     {nullptr, 0, 0, ""},
     2},
    {"standard group emptied first",
     [](Fixture& f) {
         THGROUP_HANDLE g = f.a->CreateThrusterGroup(&f.th[0], 2, THGROUP_ATT_BANKLEFT);
         f.a->DelThrusterGroup(g, false);
         f.a->DelThruster(f.th[1]);
         f.a->DelThruster(f.th[0]);
     },
     {nullptr, 0, 0, ""},
     2},
    {"user group emptied by creating its type again with no members",
     [](Fixture& f) {
         f.a->CreateThrusterGroup(&f.th[2], 2, kUser1);
         f.a->CreateThrusterGroup(nullptr, 0, kUser1);
         f.a->DelThruster(f.th[3]);
         f.a->DelThruster(f.th[2]);
     },
     // Legacy: a second user group; the first keeps its members, and
     // deleting them is no fault in that line.
     {nullptr, 0, 0, ""},
     2},
    {"thruster in no group",
     [](Fixture& f) {
         f.a->CreateThrusterGroup(&f.th[0], 1, THGROUP_MAIN);
         f.a->DelThruster(f.th[3]);
     },
     {nullptr, 0, 0, ""},
     3},
};

class DeletionFaults : public ::testing::TestWithParam<Gen> {};

TEST_P(DeletionFaults, CurrentLineFaultsNameTheCallAndLegacyHasNone) {
    const bool current = GetParam() == Gen::Current2024;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Fixture f(GetParam());
        f.world->step();  // a moment after the start: the fault's time is the world's
        c.act(f);
        EXPECT_EQ(f.a->GetThrusterCount(), static_cast<DWORD>(c.thrustersLeft)) << "carried out all the same";
        const auto& fault = f.world->simulatorFault();
        if (!current || c.current.call == nullptr) {
            EXPECT_FALSE(fault.has_value()) << fault->call << ": " << fault->reason;
            continue;
        }
        ASSERT_TRUE(fault.has_value());
        EXPECT_EQ(fault->call, c.current.call);
        EXPECT_EQ(fault->vessel, "A");
        EXPECT_EQ(fault->thruster, c.current.thruster);
        EXPECT_EQ(fault->groupType, c.current.groupType);
        EXPECT_DOUBLE_EQ(fault->t_s, 0.02);
        EXPECT_DOUBLE_EQ(fault->mjd, f.world->mjd0() + 0.02 / 86400.0);
        EXPECT_NE(fault->reason.find(c.current.because), std::string::npos) << fault->reason;
    }
}

// A vessel whose callback deletes the last member of its group at a chosen
// moment, and a second one that only records: once the fault is met, the
// frame calls no other module callback.
class Deleter : public RecordingVessel {
public:
    Deleter(OBJHANDLE h, int fm) : RecordingVessel(h, fm) {}
    enum class In { PreStep, PostStep, Key } in = In::PostStep;
    double at_s = 0.1;
    void clbkSetClassCaps(FILEHANDLE) override {
        PROPELLANT_HANDLE tank = CreatePropellantResource(10.0);
        thruster = CreateThruster(_V(0, 0, 0), _V(0, 0, 1), 1.0, tank, 1000.0);
        CreateThrusterGroup(&thruster, 1, THGROUP_MAIN);
    }
    void clbkPreStep(double simt, double, double) override {
        RecordingVessel::clbkPreStep(simt, 0, 0);
        if (in == In::PreStep && simt >= at_s) DelThruster(thruster);
    }
    void clbkPostStep(double simt, double, double) override {
        RecordingVessel::clbkPostStep(simt, 0, 0);
        if (in == In::PostStep && simt >= at_s) DelThruster(thruster);
    }
    int clbkConsumeBufferedKey(DWORD key, bool down, char* kstate) override {
        RecordingVessel::clbkConsumeBufferedKey(key, down, kstate);
        if (in == In::Key) DelThruster(thruster);
        return 1;
    }
    THRUSTER_HANDLE thruster = nullptr;
};

TEST(DeletionFaults, TheFrameStopsAfterTheCallbackThatFaulted) {
    struct Frame {
        const char* name;
        Deleter::In in;
        double faultAt_s;         // the world's time at the call
        double simTimeAfter_s;    // a frame is propagated only once its pre-step callbacks are through
        std::size_t watcherPost;  // the watcher's post-step calls
        std::size_t directKeys;   // held-key calls the deleter saw
        std::size_t keysSeen;     // buffered key events the deleter saw
    };
    // Frames of 0.05 s; the deleter "A" is called before the watcher "B".
    const Frame frames[] = {
        {"pre-step", Deleter::In::PreStep, 0.10, 0.10, 2, 2, 0},   // at the start of the 3rd frame
        {"post-step", Deleter::In::PostStep, 0.10, 0.10, 1, 1, 0},  // at the end of the 2nd frame
        {"key", Deleter::In::Key, 0.05, 0.05, 1, 1, 1},             // the first of two queued keys
    };
    for (const Frame& fr : frames) {
        SCOPED_TRACE(fr.name);
        host::WorldOptions o;
        o.addonRoot = karvo::test::addonDir();
        o.baseFrameLength = 0.05;
        o.generation = Gen::Current2024;
        host::World w(o);
        w.makeActive();
        w.modules().registerBuiltinClass<Deleter>("Deleter");
        w.modules().registerBuiltinClass<RecordingVessel>("Probe");
        host::createVessel(w, "A", "Deleter", karvo::test::circularOrbitLines(7.0e6));
        host::createVessel(w, "B", "Probe", karvo::test::circularOrbitLines(7.1e6));
        auto* a = static_cast<Deleter*>(w.findVessel("A")->iface);
        auto* b = static_cast<RecordingVessel*>(w.findVessel("B")->iface);
        a->in = fr.in;
        w.setFocus(w.findVessel("A"));
        if (fr.in == Deleter::In::Key) {
            w.pressKey(OAPI_KEY_M);
            w.pressKey(OAPI_KEY_J);
        }
        for (int k = 0; k < 3 && !w.simulatorFault(); ++k) w.step();
        ASSERT_TRUE(w.simulatorFault().has_value());
        EXPECT_EQ(w.simulatorFault()->call, "DelThruster");
        EXPECT_EQ(w.simulatorFault()->vessel, "A");
        EXPECT_NEAR(w.simulatorFault()->t_s, fr.faultAt_s, 1e-12);
        EXPECT_NEAR(w.simTime(), fr.simTimeAfter_s, 1e-12);
        EXPECT_EQ(b->only("PostStep").size(), fr.watcherPost);
        EXPECT_EQ(a->only("DirectKey").size(), fr.directKeys);
        EXPECT_EQ(a->only("BufferedKey").size(), fr.keysSeen);
    }
}

INSTANTIATE_TEST_SUITE_P(Generations, DeletionFaults, ::testing::Values(Gen::Legacy2016, Gen::Current2024),
                         [](const ::testing::TestParamInfo<Gen>& p) { return host::generationName(p.param); });

}  // namespace
