// Thruster groups: one group per standard type, user groups per simulator
// generation, the two forms of deletion, and the angular moment a rotation
// group records. Each test runs in a world of each generation explicitly.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "RecordingVessel.h"
#include "TestWorld.h"

namespace {

using karvo::test::RecordingVessel;
namespace host = karvo::host;
using Gen = host::Generation;

constexpr auto kUser = THGROUP_USER;
constexpr auto kUser1 = static_cast<THGROUP_TYPE>(THGROUP_USER + 1);
constexpr auto kUser2 = static_cast<THGROUP_TYPE>(THGROUP_USER + 2);

// One vessel "A" with a tank and four thrusters, in a world of the given
// generation.
class Groups : public ::testing::TestWithParam<Gen> {
protected:
    Groups() {
        host::WorldOptions o;
        o.addonRoot = karvo::test::addonDir();
        o.generation = GetParam();
        world = std::make_unique<host::World>(o);
        world->modules().registerBuiltinClass<RecordingVessel>("Probe");
        host::createVessel(*world, "A", "Probe", karvo::test::circularOrbitLines(7.0e6));
        a = static_cast<VESSEL*>(world->findVessel("A")->iface);
        PROPELLANT_HANDLE tank = a->CreatePropellantResource(100.0);
        for (auto& h : th) h = a->CreateThruster(_V(0, 0, -1), _V(0, 0, 1), 10.0, tank, 3000.0);
    }
    bool legacy() const { return GetParam() == Gen::Legacy2016; }
    host::Vessel& hv() { return *world->findVessel("A"); }
    std::size_t groupCount() { return hv().groups.size(); }
    // Levels of the four thrusters after setting the group of `type` to 0.5.
    std::array<double, 4> levelsAfterSetting(THGROUP_TYPE type) {
        for (auto h : th) a->SetThrusterLevel(h, 0.0);
        a->SetThrusterGroupLevel(type, 0.5);
        std::array<double, 4> l{};
        for (std::size_t i = 0; i < 4; ++i) l[i] = a->GetThrusterLevel(th[i]);
        return l;
    }

    std::unique_ptr<host::World> world;
    VESSEL* a = nullptr;
    THRUSTER_HANDLE th[4]{};
};

TEST_P(Groups, StandardTypeIsOneGroupWhoseMembersAreReplaced) {
    THGROUP_HANDLE first = a->CreateThrusterGroup(&th[0], 1, THGROUP_ATT_PITCHUP);
    THGROUP_HANDLE again = a->CreateThrusterGroup(&th[1], 2, THGROUP_ATT_PITCHUP);
    EXPECT_EQ(again, first);
    EXPECT_EQ(groupCount(), 1u);
    EXPECT_EQ(a->GetThrusterGroupHandle(THGROUP_ATT_PITCHUP), first);
    EXPECT_EQ(levelsAfterSetting(THGROUP_ATT_PITCHUP), (std::array<double, 4>{0.0, 0.5, 0.5, 0.0}));
    a->SetThrusterLevel(th[1], 1.0);
    EXPECT_DOUBLE_EQ(a->GetThrusterGroupLevel(THGROUP_ATT_PITCHUP), 0.75);  // (1.0 + 0.5) / 2
    // Every standard type has its group from the start, members or not.
    EXPECT_NE(a->GetThrusterGroupHandle(THGROUP_MAIN), nullptr);
    EXPECT_NE(a->GetThrusterGroupHandle(THGROUP_MAIN), first);
}

TEST_P(Groups, UserGroupsAreSeparateInLegacyAndSlotsInCurrent) {
    THGROUP_HANDLE u0 = a->CreateThrusterGroup(&th[0], 1, kUser);
    THGROUP_HANDLE u0again = a->CreateThrusterGroup(&th[2], 1, kUser);
    THGROUP_HANDLE u1 = a->CreateThrusterGroup(&th[1], 1, kUser1);
    EXPECT_NE(u1, u0);
    if (legacy()) {
        EXPECT_NE(u0again, u0);
        EXPECT_EQ(groupCount(), 3u);
        // Known by handle only: the type value gives a pointer that is no group.
        EXPECT_NE(a->GetThrusterGroupHandle(kUser), nullptr);
        EXPECT_NE(a->GetThrusterGroupHandle(kUser), u0);
        EXPECT_NE(a->GetThrusterGroupHandle(kUser), u0again);
        EXPECT_EQ(levelsAfterSetting(kUser1), (std::array<double, 4>{0, 0, 0, 0}));
        a->SetThrusterGroupLevel(u0, 0.5);
        EXPECT_DOUBLE_EQ(a->GetThrusterLevel(th[0]), 0.5);
    } else {
        EXPECT_EQ(u0again, u0);
        EXPECT_EQ(groupCount(), 2u);
        EXPECT_EQ(a->GetThrusterGroupHandle(kUser), u0);
        EXPECT_EQ(a->GetThrusterGroupHandle(kUser1), u1);
        EXPECT_EQ(levelsAfterSetting(kUser), (std::array<double, 4>{0.0, 0.0, 0.5, 0.0}));
        EXPECT_EQ(levelsAfterSetting(kUser1), (std::array<double, 4>{0.0, 0.5, 0.0, 0.0}));
        EXPECT_DOUBLE_EQ(a->GetThrusterGroupLevel(kUser1), 0.5);
    }
}

TEST_P(Groups, DeleteByHandleWithAndWithoutThrusters) {
    THGROUP_HANDLE pitch = a->CreateThrusterGroup(&th[0], 2, THGROUP_ATT_PITCHUP);
    THGROUP_HANDLE user = a->CreateThrusterGroup(&th[1], 2, kUser);
    EXPECT_TRUE(a->DelThrusterGroup(user, false));
    EXPECT_EQ(a->GetThrusterCount(), 4u);
    if (!legacy()) {
        EXPECT_EQ(a->GetThrusterGroupHandle(kUser), nullptr);
    }
    // The slot is free (current): a new group, th[3] alone.
    THGROUP_HANDLE user2 = a->CreateThrusterGroup(&th[3], 1, kUser);
    EXPECT_EQ(groupCount(), 2u);
    a->SetThrusterGroupLevel(user2, 1.0);
    EXPECT_DOUBLE_EQ(a->GetThrusterLevel(th[1]), 0.0);
    // With the thrusters: th[0] and th[1] go, also out of no other group.
    EXPECT_TRUE(a->DelThrusterGroup(pitch, true));
    EXPECT_EQ(a->GetThrusterCount(), 2u);
    // A standard group is emptied, never freed: same handle, no members.
    EXPECT_EQ(a->GetThrusterGroupHandle(THGROUP_ATT_PITCHUP), pitch);
    EXPECT_FALSE(a->DelThrusterGroup(pitch, false)) << "empty already";
    // Deleting thrusters takes them out of the other groups they were in.
    THGROUP_HANDLE both = a->CreateThrusterGroup(&th[2], 2, THGROUP_MAIN);
    a->CreateThrusterGroup(&th[3], 1, THGROUP_RETRO);
    EXPECT_TRUE(a->DelThrusterGroup(both, true));
    EXPECT_EQ(a->GetThrusterCount(), 0u);
    EXPECT_TRUE(hv().groups.back()->members.empty());
}

// An empty standard group is not deleted (false). An empty user group goes:
// the legacy line deletes it (true), the current one frees its slot (false).
TEST_P(Groups, EmptyGroupsAsEachLineDeletesThem) {
    THGROUP_HANDLE none = a->CreateThrusterGroup(nullptr, 0, THGROUP_MAIN);
    THGROUP_HANDLE user = a->CreateThrusterGroup(nullptr, 0, kUser);
    EXPECT_FALSE(a->DelThrusterGroup(none, false));
    EXPECT_EQ(a->GetThrusterGroupHandle(THGROUP_MAIN), none);
    EXPECT_EQ(a->DelThrusterGroup(user, true), legacy());
    EXPECT_EQ(groupCount(), 1u);
    if (!legacy()) {
        EXPECT_EQ(a->GetThrusterGroupHandle(kUser), nullptr);
    }
    EXPECT_EQ(a->GetThrusterCount(), 4u);

    // A standard group whose members were deleted stays, empty, same handle.
    THGROUP_HANDLE pitch = a->CreateThrusterGroup(&th[0], 1, THGROUP_ATT_PITCHUP);
    THRUSTER_HANDLE gone = th[0];
    ASSERT_TRUE(a->DelThruster(gone));
    EXPECT_EQ(a->GetThrusterGroupHandle(THGROUP_ATT_PITCHUP), pitch);
    EXPECT_DOUBLE_EQ(a->GetThrusterGroupLevel(pitch), 0.0);
    EXPECT_FALSE(a->DelThrusterGroup(pitch, false));
    EXPECT_EQ(a->GetThrusterGroupHandle(THGROUP_ATT_PITCHUP), pitch);
}

TEST_P(Groups, ThreeArgumentDelete) {
    struct Case {
        const char* what;
        THGROUP_TYPE created, passed;
        bool delth;
        bool legacyResult, currentResult;
    };
    const Case cases[] = {
        {"standard, its own type", THGROUP_ATT_PITCHUP, THGROUP_ATT_PITCHUP, true, true, true},
        {"standard, another type", THGROUP_ATT_PITCHUP, THGROUP_ATT_YAWLEFT, true, false, false},
        {"user, its own slot", kUser1, kUser1, true, true, true},
        {"user, another user type", kUser1, kUser2, true, true, false},
        {"user, a standard type", kUser1, THGROUP_ATT_PITCHUP, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hv().groups.clear();
        PROPELLANT_HANDLE tank = a->GetPropellantHandleByIndex(0);
        THRUSTER_HANDLE members[2] = {a->CreateThruster(_V(0, 0, -1), _V(0, 0, 1), 10.0, tank, 3000.0),
                                      a->CreateThruster(_V(0, 0, -1), _V(0, 0, 1), 10.0, tank, 3000.0)};
        const DWORD thrusters = a->GetThrusterCount();
        THGROUP_HANDLE g = a->CreateThrusterGroup(members, 2, c.created);
        // A group of the passed type when that is not g's own: the type then
        // names a group, just not this one.
        if (c.passed != c.created) a->CreateThrusterGroup(nullptr, 0, c.passed);
        const std::size_t before = groupCount();
        THGROUP_HANDLE h = g;
        const bool result = a->DelThrusterGroup(h, c.passed, c.delth);
        const bool expected = legacy() ? c.legacyResult : c.currentResult;
        EXPECT_EQ(result, expected);
        // A standard group is only emptied; a user group goes.
        EXPECT_EQ(groupCount(), expected && c.created >= kUser ? before - 1 : before);
        // Legacy always clears the caller's handle; current never does.
        EXPECT_EQ(h, legacy() ? nullptr : g);
        // Legacy honours delth, current keeps the thrusters.
        const bool thrustersGone = expected && legacy() && c.delth;
        EXPECT_EQ(a->GetThrusterCount(), thrustersGone ? thrusters - 2 : thrusters);
    }
}

TEST_P(Groups, RotationGroupRecordsItsLargestMomentAtCreation) {
    // tau = F x r (component cross product):
    //   10 N along +y (given as (0, 2, 0), normalised) at (1, 0, -2):
    //     (10 * -2 - 0, 0 - 0, 0 - 10 * 1)  = (-20, 0, -10)
    //   5 N along +x at (0, -1, -2):
    //     (0 - 0, 0 - 5 * -2, 5 * -1 - 0)   = (0, 10, -5)
    //   sum (-20, 10, -15), |sum| = sqrt(725).
    PROPELLANT_HANDLE tank = a->GetPropellantHandleByIndex(0);
    THRUSTER_HANDLE jets[2] = {a->CreateThruster(_V(1, 0, -2), _V(0, 2, 0), 10.0, tank, 3000.0),
                               a->CreateThruster(_V(0, -1, -2), _V(1, 0, 0), 5.0, tank, 3000.0)};
    THGROUP_HANDLE g = a->CreateThrusterGroup(jets, 2, THGROUP_ATT_BANKLEFT);
    const auto moment = [&] { return reinterpret_cast<host::ThrusterGroup*>(g)->maxMoment_Nm; };
    EXPECT_NEAR(moment(), std::sqrt(725.0), 1e-12);
    // Recorded, not followed: turning a thruster later changes nothing...
    a->SetThrusterDir(jets[1], _V(-1, 0, 0));
    EXPECT_NEAR(moment(), std::sqrt(725.0), 1e-12);
    // ...until the group is created again: now (-20, -10, -5), sqrt(525).
    EXPECT_EQ(a->CreateThrusterGroup(jets, 2, THGROUP_ATT_BANKLEFT), g);
    EXPECT_NEAR(moment(), std::sqrt(525.0), 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Generations, Groups, ::testing::Values(Gen::Legacy2016, Gen::Current2024),
                         [](const auto& p) { return std::string(host::generationName(p.param)); });

}  // namespace

namespace {

// The test-only main-engine dispersion: the strongest member of a main group
// of the named class gets its thrust and Isp scaled once, and every direction
// set on it turned by Ry(yaw) Rx(pitch).
TEST(ThrusterDispersion, MainEngineScaledOnceAndEveryDirectionTurned) {
    host::WorldOptions o;
    o.addonRoot = karvo::test::addonDir();
    const double pitch = 0.01, yaw = 0.02;
    o.thrusterDispersion = host::WorldOptions::ThrusterDispersion{"probe", 1.1, 0.9, pitch, yaw};
    host::World world(o);
    world.makeActive();
    world.modules().registerBuiltinClass<RecordingVessel>("Probe");
    host::createVessel(world, "A", "Probe", karvo::test::circularOrbitLines(7.0e6));
    auto* a = static_cast<VESSEL*>(world.findVessel("A")->iface);
    PROPELLANT_HANDLE tank = a->CreatePropellantResource(100.0);
    THRUSTER_HANDLE th[3] = {a->CreateThruster(_V(0, 0, -1), _V(0, 0, 1), 10.0, tank, 3000.0),
                             a->CreateThruster(_V(0, 0, -1), _V(0, 0, 1), 50.0, tank, 3000.0),
                             a->CreateThruster(_V(0, 0, -1), _V(0, 0, 1), 5.0, tank, 3000.0)};
    a->CreateThrusterGroup(th, 3, THGROUP_MAIN);
    a->CreateThrusterGroup(th, 3, THGROUP_MAIN);  // a second definition scales nothing again
    const auto& t = world.findVessel("A")->thrusters;
    EXPECT_DOUBLE_EQ(t[0]->maxThrust, 10.0);
    EXPECT_DOUBLE_EQ(t[1]->maxThrust, 55.0);
    EXPECT_DOUBLE_EQ(t[1]->ispVacuum, 2700.0);
    EXPECT_DOUBLE_EQ(t[2]->ispVacuum, 3000.0);
    a->SetThrusterDir(th[1], _V(0, 0, 1));
    VECTOR3 d;
    a->GetThrusterDir(th[1], d);
    // Rx(pitch) (0,0,1) = (0, -sin p, cos p); then Ry(yaw) about y.
    EXPECT_NEAR(d.x, std::cos(pitch) * std::sin(yaw), 1e-15);
    EXPECT_NEAR(d.y, -std::sin(pitch), 1e-15);
    EXPECT_NEAR(d.z, std::cos(pitch) * std::cos(yaw), 1e-15);
    a->GetThrusterDir(th[0], d);
    EXPECT_EQ(d.x, 0.0);
    EXPECT_EQ(d.z, 1.0);
}

}  // namespace
