// Mesh animations: states mapped onto component ranges, the mesh as loaded
// at the initial state, parents carrying children, poses kept across new
// visuals and meshes added later, refusals. Each test runs in a world of
// each generation explicitly: animations work alike in both.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "RecordingVessel.h"
#include "TestWorld.h"

namespace {

using karvo::test::RecordingVessel;
using karvo::test::TempAddon;
using karvo::test::TestWorld;
namespace host = karvo::host;
using Gen = host::Generation;

constexpr double kPi = 3.14159265358979323846;

// Group 0: (2, 0, 0) and (0, 0, 2); group 1: (0, 1, 3); group 2: (5, 5, 5).
const char* kThreeGroups = R"(MSHX1
GROUPS 3
GEOM 2 0
2 0 0
0 0 2
GEOM 1 0
0 1 3
GEOM 1 0
5 5 5
)";

class Animations : public ::testing::TestWithParam<Gen> {
protected:
    Animations() {
        addon.write("Meshes/Three.msh", kThreeGroups);
        tw = std::make_unique<TestWorld>(addon.root(), 0.02, GetParam());
        tw->registerClass<RecordingVessel>("Probe");
        tw->load(karvo::test::makeScenario({{"P", "Probe", {}}}));
        p = tw->as<RecordingVessel>("P");
        mesh = p->AddMesh("Three");
    }
    host::Vec3 vertex(std::size_t group, std::size_t i = 0, UINT meshIndex = 0) {
        return tw->vessel("P").meshes.at(meshIndex).instance()->groups.at(group).vertices.at(i).pos;
    }

    TempAddon addon;
    std::unique_ptr<TestWorld> tw;
    RecordingVessel* p = nullptr;
    UINT mesh = 0;
};

#define EXPECT_AT(actual, x, y, z) EXPECT_NEAR(((actual) - host::Vec3(x, y, z)).norm(), 0.0, 1e-6)

// A quarter turn about +z through (1, 0, 0) spread over the states 0.2 to
// 0.6: (2, 0, 0) is 1 m from the axis and goes to (1 + cos t, sin t, 0)
// (x towards y for a positive angle about +z).
TEST_P(Animations, StateMapsOntoTheRangeAndIsClamped) {
    UINT grp[] = {0};
    MGROUP_ROTATE turn(mesh, grp, 1, _V(1, 0, 0), _V(0, 0, 1), static_cast<float>(kPi / 2));
    const UINT anim = p->CreateAnimation(0.0);
    ASSERT_NE(p->AddAnimationComponent(anim, 0.2, 0.6, &turn), nullptr);
    const struct {
        double state;
        double turnDeg;  // 90 deg times the clamped fraction of 0.2..0.6
    } cases[] = {{0.0, 0.0}, {-3.0, 0.0}, {0.2, 0.0}, {0.3, 22.5}, {0.4, 45.0}, {0.6, 90.0}, {1.0, 90.0}, {0.5, 67.5}};
    for (const auto& c : cases) {
        EXPECT_TRUE(p->SetAnimation(anim, c.state));
        EXPECT_EQ(p->GetAnimation(anim), c.state);
        const double t = c.turnDeg * kPi / 180.0;
        EXPECT_AT(vertex(0), 1.0 + std::cos(t), std::sin(t), 0.0) << "state " << c.state;
        EXPECT_AT(vertex(1), 0.0, 1.0, 3.0) << "other groups stay";
    }
}

// The mesh as loaded shows the initial state: from 0.5, the states 0 and 1
// are half the angle either way. A translation moves by its share of shift.
TEST_P(Animations, TheMeshAsLoadedShowsTheInitialState) {
    UINT grp0[] = {0}, grp2[] = {2};
    MGROUP_ROTATE turn(mesh, grp0, 1, _V(0, 0, 0), _V(0, 0, 1), static_cast<float>(kPi));
    MGROUP_TRANSLATE move(mesh, grp2, 1, _V(0, 0, 4));
    const UINT anim = p->CreateAnimation(0.5);
    ASSERT_NE(p->AddAnimationComponent(anim, 0.0, 1.0, &turn), nullptr);
    ASSERT_NE(p->AddAnimationComponent(anim, 0.0, 1.0, &move), nullptr);
    EXPECT_AT(vertex(0), 2, 0, 0);
    EXPECT_AT(vertex(2), 5, 5, 5);
    p->SetAnimation(anim, 1.0);  // +90 deg: (2, 0, 0) -> (0, 2, 0); +2 m in z
    EXPECT_AT(vertex(0), 0, 2, 0);
    EXPECT_AT(vertex(2), 5, 5, 7);
    p->SetAnimation(anim, 0.0);  // -90 deg: (0, -2, 0); -2 m
    EXPECT_AT(vertex(0), 0, -2, 0);
    EXPECT_AT(vertex(2), 5, 5, 3);
    p->SetAnimation(anim, 0.5);
    EXPECT_AT(vertex(0), 2, 0, 0);
}

// A child turns about its own axis first, then with its parent: a quarter
// about +z takes (2, 0, 0) to (0, 2, 0), then a quarter about +x to (0, 0, 2).
// (The other order would give (0, 2, 0).) The parent's own group, (5, 5, 5),
// turns about +x only: (5, -5, 5). The result does not depend on the order
// in which the states were set.
TEST_P(Animations, AParentCarriesItsChildren) {
    UINT parentGroups[] = {2}, childGroups[] = {0};
    MGROUP_ROTATE outer(mesh, parentGroups, 1, _V(0, 0, 0), _V(1, 0, 0), static_cast<float>(kPi / 2));
    MGROUP_ROTATE inner(mesh, childGroups, 1, _V(0, 0, 0), _V(0, 0, 1), static_cast<float>(kPi / 2));
    const UINT outerAnim = p->CreateAnimation(0.0), innerAnim = p->CreateAnimation(0.0);
    ANIMATIONCOMPONENT_HANDLE parent = p->AddAnimationComponent(outerAnim, 0.0, 1.0, &outer);
    ASSERT_NE(parent, nullptr);
    ASSERT_NE(p->AddAnimationComponent(innerAnim, 0.0, 1.0, &inner, parent), nullptr);

    p->SetAnimation(innerAnim, 1.0);
    EXPECT_AT(vertex(0), 0, 2, 0);
    p->SetAnimation(outerAnim, 1.0);
    EXPECT_AT(vertex(0), 0, 0, 2);
    EXPECT_AT(vertex(0, 1), 0, -2, 0);  // (0, 0, 2): about z stays, about x -> (0, -2, 0)
    EXPECT_AT(vertex(2), 5, -5, 5);

    p->SetAnimation(innerAnim, 0.0);
    p->SetAnimation(outerAnim, 0.0);
    EXPECT_AT(vertex(0), 2, 0, 0);
    p->SetAnimation(outerAnim, 1.0);
    EXPECT_AT(vertex(0), 2, 0, 0);  // about x: (2, 0, 0) stays
    p->SetAnimation(innerAnim, 1.0);
    EXPECT_AT(vertex(0), 0, 0, 2);
}

// The pose belongs to the vessel: a new visual, and a mesh added after the
// animation was defined, show the present state.
TEST_P(Animations, NewVisualsAndLaterMeshesShowThePresentState) {
    UINT grp[] = {0};
    MGROUP_ROTATE turn(mesh, grp, 1, _V(0, 0, 0), _V(0, 0, 1), static_cast<float>(kPi / 2));
    MGROUP_ROTATE turnLater(1, grp, 1, _V(0, 0, 0), _V(0, 0, 1), static_cast<float>(kPi / 2));  // mesh 1, not there yet
    const UINT anim = p->CreateAnimation(0.0);
    ASSERT_NE(p->AddAnimationComponent(anim, 0.0, 1.0, &turn), nullptr);
    ASSERT_NE(p->AddAnimationComponent(anim, 0.0, 1.0, &turnLater), nullptr);
    p->SetAnimation(anim, 1.0);
    host::Vessel& v = tw->vessel("P");
    tw->world().destroyVisual(v);
    tw->world().createVisual(v);
    EXPECT_AT(vertex(0), 0, 2, 0);
    const UINT second = p->AddMesh("Three");
    ASSERT_EQ(second, 1u);
    EXPECT_AT(vertex(0, 0, second), 0, 2, 0);
    EXPECT_AT(vertex(2, 0, second), 5, 5, 5);
}

TEST_P(Animations, UnusableCallsAreRefused) {
    UINT grp[] = {0};
    MGROUP_ROTATE turn(mesh, grp, 1, _V(0, 0, 0), _V(0, 0, 1), 1.0f);
    MGROUP_ROTATE noAxis(mesh, grp, 1, _V(0, 0, 0), _V(0, 0, 0), 1.0f);
    MGROUP_ROTATE noList(mesh, nullptr, 1, _V(0, 0, 0), _V(0, 0, 1), 1.0f);
    MGROUP_ROTATE nanAngle(mesh, grp, 1, _V(0, 0, 0), _V(0, 0, 1), std::nanf(""));
    const UINT anim = p->CreateAnimation(0.0);
    int foreign = 0;
    EXPECT_EQ(p->AddAnimationComponent(anim + 1, 0.0, 1.0, &turn), nullptr) << "no such animation";
    EXPECT_EQ(p->AddAnimationComponent(anim, 0.0, 1.0, nullptr), nullptr) << "no transform";
    EXPECT_EQ(p->AddAnimationComponent(anim, 0.0, 1.0, &noAxis), nullptr) << "zero axis";
    EXPECT_EQ(p->AddAnimationComponent(anim, 0.0, 1.0, &noList), nullptr) << "groups without a list";
    EXPECT_EQ(p->AddAnimationComponent(anim, 0.0, 1.0, &nanAngle), nullptr) << "angle not a number";
    EXPECT_EQ(p->AddAnimationComponent(anim, 1.0, 0.0, &turn), nullptr) << "reversed range";
    EXPECT_EQ(p->AddAnimationComponent(anim, 0.0, 1.0, &turn, &foreign), nullptr) << "not a component";
    EXPECT_FALSE(p->SetAnimation(anim + 1, 1.0));
    EXPECT_FALSE(p->SetAnimation(anim, std::nan("")));
    EXPECT_EQ(p->GetAnimation(anim), 0.0);
    EXPECT_AT(vertex(0), 2, 0, 0);
}

// MeshgroupTransform moves groups in the long-standing line only; the
// current line returns false and leaves the mesh.
TEST_P(Animations, GroupTransformsOnlyInTheLongStandingLine) {
    const bool legacy = GetParam() == Gen::Legacy2016;
    MESHGROUP_TRANSFORM mt{};
    mt.nmesh = static_cast<int>(mesh);
    mt.ngrp = 0;
    mt.transform = MESHGROUP_TRANSFORM::TRANSLATE;
    mt.P.transparam.shift = _V(0, 0, 1);
    EXPECT_EQ(p->MeshgroupTransform(p->visual, mt), legacy);
    if (legacy)
        EXPECT_AT(vertex(0), 2, 0, 1);
    else
        EXPECT_AT(vertex(0), 2, 0, 0);
}

INSTANTIATE_TEST_SUITE_P(Generations, Animations, ::testing::Values(Gen::Legacy2016, Gen::Current2024),
                         [](const auto& p) { return std::string(host::generationName(p.param)); });

}  // namespace
