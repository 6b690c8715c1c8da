// Navigation modes: exclusivity, the order of clbkNavMode callbacks, and
// modules that call back into the modes from inside the callback.
#include <gtest/gtest.h>

#include "RecordingVessel.h"
#include "TestWorld.h"

namespace {

using karvo::test::RecordingVessel;
using karvo::test::TestWorld;
namespace host = karvo::host;
using Calls = std::vector<std::string>;

class NavModes : public ::testing::Test {
protected:
    NavModes() {
        tw.registerClass<RecordingVessel>("Probe");
        host::createVessel(tw.world(), "P", "Probe", karvo::test::circularOrbitLines(7.0e6));
        p = tw.as<RecordingVessel>("P");
        p->calls.clear();
    }
    Calls active() const {
        Calls r;
        for (int m = 1; m <= 7; ++m)
            if (p->GetNavmodeState(m)) r.push_back(std::to_string(m));
        return r;
    }
    Calls navCalls() const { return p->only("NavMode"); }

    TestWorld tw;
    RecordingVessel* p = nullptr;
};

TEST_F(NavModes, ExclusivityAndCallbackOrder) {
    struct Case {
        const char* what;
        std::vector<int> before;  // switched on first, in this order
        int mode;
        Calls calls;  // callbacks of switching `mode` on
        Calls after;  // active modes afterwards
    };
    const Case cases[] = {
        {"prograde over retrograde", {4}, 3, {"NavMode 4 off", "NavMode 3 on"}, {"3"}},
        {"kill rotation keeps horizon level", {2}, 1, {"NavMode 1 on"}, {"1", "2"}},
        {"horizon level ends kill rotation", {1}, 2, {"NavMode 1 off", "NavMode 2 on"}, {"2"}},
        {"normal clears several in ascending order",
         {2, 1, 7},
         5,
         {"NavMode 1 off", "NavMode 2 off", "NavMode 5 on"},
         {"5", "7"}},
        {"hold altitude is independent", {3}, 7, {"NavMode 7 on"}, {"3", "7"}},
    };
    for (const auto& k : cases) {
        for (int m = 1; m <= 7; ++m) p->DeactivateNavmode(m);
        for (int m : k.before) p->ActivateNavmode(m);
        p->calls.clear();
        EXPECT_TRUE(p->ActivateNavmode(k.mode)) << k.what;
        EXPECT_EQ(navCalls(), k.calls) << k.what;
        EXPECT_EQ(active(), k.after) << k.what;
    }
}

TEST_F(NavModes, NoChangeNoCallback) {
    EXPECT_FALSE(p->DeactivateNavmode(3));
    p->ActivateNavmode(3);
    p->calls.clear();
    EXPECT_FALSE(p->ActivateNavmode(3));
    EXPECT_FALSE(p->ActivateNavmode(0));
    EXPECT_FALSE(p->ActivateNavmode(8));
    EXPECT_TRUE(navCalls().empty());
    EXPECT_TRUE(p->ToggleNavmode(3));
    EXPECT_EQ(navCalls(), Calls{"NavMode 3 off"});
}

TEST_F(NavModes, ModuleThatInsistsOnProgradeTerminates) {
    // The module re-activates prograde whenever it goes off and switches off
    // any other mode that comes on.
    p->onNavMode = [](RecordingVessel& v, int mode, bool on) {
        if (mode == 3 && !on) v.ActivateNavmode(3);
        if (mode != 3 && on) v.DeactivateNavmode(mode);
    };
    p->ActivateNavmode(3);
    p->calls.clear();

    // Kill rotation clears prograde -> the module re-activates prograde,
    // which clears kill rotation (nested, at once); the outer call then has
    // nothing left to announce for mode 1.
    EXPECT_TRUE(p->ActivateNavmode(1));
    EXPECT_EQ(navCalls(), (Calls{"NavMode 3 off", "NavMode 1 off", "NavMode 3 on"}));
    EXPECT_EQ(active(), Calls{"3"});

    p->calls.clear();
    EXPECT_TRUE(p->ActivateNavmode(7));
    EXPECT_EQ(navCalls(), (Calls{"NavMode 7 on", "NavMode 7 off"}));
    p->calls.clear();
    EXPECT_TRUE(p->DeactivateNavmode(3));
    EXPECT_EQ(navCalls(), (Calls{"NavMode 3 off", "NavMode 3 on"}));
    EXPECT_EQ(active(), Calls{"3"});
}

TEST_F(NavModes, TwoModulesFightingStopAtTheNestingLimit) {
    // Insists on both 3 and 4, which exclude each other: without a bound this
    // recursion would never end.
    p->onNavMode = [](RecordingVessel& v, int mode, bool on) {
        if ((mode == 3 || mode == 4) && !on) v.ActivateNavmode(mode);
    };
    p->ActivateNavmode(3);
    p->ActivateNavmode(4);
    EXPECT_LT(navCalls().size(), 100u);
    EXPECT_EQ(active().size(), 1u);  // still exclusive
}

TEST_F(NavModes, ObserversSeeEveryChange) {
    p->ActivateNavmode(4);
    p->ActivateNavmode(3);
    EXPECT_EQ(tw.events().matching("navmode"), (Calls{"navmode P 4 on", "navmode P 3 on", "navmode P 4 off"}));
}

}  // namespace
