// A child let go during clbkPostStep is placed from its state at the start of
// that step, whichever vessel's callback lets it go: it ends the step where
// it was when the step began, one frame behind its parent.
#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <sstream>

#include "TestWorld.h"
#include "karvohost/Ephemeris.h"

namespace {

using karvo::test::TestWorld;
namespace host = karvo::host;

constexpr double kMass = 1000.0;  // kg, every block
constexpr double kPush = 0.5;     // m/s, separation speed

// A block with a plug 1 m behind its centre (pointing back) and a socket 1 m
// ahead (pointing forward): a block held by another sits 2 m ahead of it,
// turned alike. It may push itself forward with a constant force (added in
// every pre-step) and, in the post-step of a chosen frame, let go of the
// block on its socket or leave the block that holds it.
class Block : public VESSEL2 {
public:
    using VESSEL2::VESSEL2;
    void clbkSetClassCaps(FILEHANDLE) override {
        SetEmptyMass(kMass);
        SetPMI(_V(1, 1, 1));
        plug = CreateAttachment(true, _V(0, 0, -1), _V(0, 0, -1), _V(0, 1, 0), "P");
        socket = CreateAttachment(false, _V(0, 0, 1), _V(0, 0, 1), _V(0, 1, 0), "S");
    }
    void clbkPreStep(double, double, double) override {
        if (force > 0.0) AddForce(_V(0, 0, force), _V(0, 0, 0));
    }
    void clbkPostStep(double, double, double) override {
        if (++frames != actAtFrame) return;
        if (letGoOfChild) {
            DetachChild(socket, kPush);
        } else {
            // The block leaves on its own: through the interface of the
            // vessel that holds it.
            VESSEL* parent = oapiGetVesselInterface(GetAttachmentStatus(plug));
            ASSERT_NE(parent, nullptr);
            parent->DetachChild(parent->GetAttachmentHandle(false, 0), kPush);
        }
    }
    ATTACHMENTHANDLE plug = nullptr, socket = nullptr;
    double force = 0.0;  // N along +z
    int frames = 0;
    int actAtFrame = -1;
    bool letGoOfChild = true;
};

struct ReleaseCase {
    const char* name;
    bool byParent;          // the parent's callback lets go (else the child's own)
    double spinX_degps;     // the parent's (and the stack's) angular velocity about x at load
    double force_N;         // the parent's own push along +z
    int releaseFrame;       // the frame in whose post-step the child goes
};

// A case prints as its name (in test listings and failure messages).
void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }

class ReleaseInPostStep : public ::testing::TestWithParam<ReleaseCase> {};

// A holds B, B holds C; A at 7000 km from the Earth, moving along its +z
// (the global +z, AROT 0 0 0). G is A's twin that holds nothing.
TEST_P(ReleaseInPostStep, ChildStartsFromWhereItWasWhenTheStepBegan) {
    const ReleaseCase& c = GetParam();
    TestWorld tw;
    tw.registerClass<Block>("Block");
    std::ostringstream vrot;
    vrot << std::setprecision(17) << "VROT " << c.spinX_degps << " 0 0";
    const std::vector<std::string> free = {"STATUS Orbiting Earth", "RPOS 7000000 0 0", "RVEL 0 0 7546",
                                           "AROT 0 0 0", vrot.str()};
    const std::vector<std::string>& held = free;
    tw.load(karvo::test::makeScenario({{"A", "Block", free},
                                       {"B", "Block", [&] {
                                            auto l = held;
                                            l.push_back("ATTACHED 0:0,A");
                                            return l;
                                        }()},
                                       {"C", "Block", [&] {
                                            auto l = held;
                                            l.push_back("ATTACHED 0:0,B");
                                            return l;
                                        }()},
                                       {"G", "Block", free}}));
    Block* a = tw.as<Block>("A");
    Block* b = tw.as<Block>("B");
    a->force = c.force_N;
    tw.as<Block>("G")->force = c.force_N;
    (c.byParent ? a : b)->letGoOfChild = c.byParent;
    (c.byParent ? a : b)->actAtFrame = c.releaseFrame;
    host::Vessel& A = tw.vessel("A");
    host::Vessel& B = tw.vessel("B");
    host::Vessel& C = tw.vessel("C");
    host::Vessel& G = tw.vessel("G");

    tw.step(c.releaseFrame - 1);
    ASSERT_EQ(B.parent(), &A);
    const host::Vec3 bPos0 = B.pos, bVel0 = B.vel, aPos0 = A.pos, aVel0 = A.vel;
    const host::Mat3 bR0 = B.R;
    const double t0 = tw->simTime();
    tw.step();
    ASSERT_EQ(B.parent(), nullptr);
    ASSERT_EQ(C.parent(), &B);

    // Where it was at the start of the step, turned as it was then.
    EXPECT_EQ(B.pos, bPos0);
    EXPECT_EQ(B.R, bR0);
    // Start-of-step velocity + R (l x w) + push along the socket (+z): with
    // R = I and w = (wx, 0, 0) at the first frame, l = (0, 0, 2) gives
    // l x w = (0, 2 wx, 0).
    if (c.releaseFrame == 1) {
        const double wx = c.spinX_degps * M_PI / 180.0;
        EXPECT_NEAR((B.vel - (bVel0 + host::Vec3(0, 2.0 * wx, kPush))).norm(), 0.0, 1e-9);
    }
    // The block it holds went back with it.
    EXPECT_NEAR((C.pos - (B.pos + B.R * host::Vec3(0, 0, 2))).norm(), 0.0, 1e-9);
    EXPECT_EQ(C.vel, B.vel);

    if (c.force_N > 0.0) {
        // From the start of the release frame, t0, the parent flies on under
        // gravity g and its own a = F/m; the child flies free from its
        // start-of-step state (A's place + 2 m along z, A's velocity v0 + the
        // push s), but one frame late: at t0 + tau it is where that free path
        // is after tau - dt. Over a second and 150 m, g is uniform to below
        // 1e-3 m and 1e-3 m/s:
        //   rel = 2 z + s (tau - dt) z - v0 dt - a tau^2 / 2 z + g ((tau - dt)^2 - tau^2) / 2
        //   relVel = s z - a tau z - g dt
        const double acc = c.force_N / kMass;
        const double dt = tw->lastStep();
        const double mu = host::constants::G * host::constants::earthMass;
        const host::Vec3 g = -mu / aPos0.squaredNorm() * aPos0.normalized();
        tw.stepFor(1.0);
        const double tau = tw->simTime() - t0;
        const host::Vec3 z(0, 0, 1);
        const host::Vec3 rel = B.pos - A.pos, relVel = B.vel - A.vel;
        const host::Vec3 expectedRel = 2.0 * z + kPush * (tau - dt) * z - aVel0 * dt - 0.5 * acc * tau * tau * z +
                                       0.5 * ((tau - dt) * (tau - dt) - tau * tau) * g;
        const host::Vec3 expectedRelVel = kPush * z - acc * tau * z - dt * g;
        EXPECT_NEAR((rel - expectedRel).norm(), 0.0, 1e-3) << rel.transpose();
        EXPECT_NEAR((relVel - expectedRelVel).norm(), 0.0, 1e-3) << relVel.transpose();
    }
    // The parent flew on as its twin G, which holds nothing, did: to the
    // bit while both are integrated alike; to the coast's accuracy once they
    // coast (a coast's nodes depend on when it began: G's at the start, A's
    // when it let go).
    EXPECT_NEAR((A.pos - G.pos).norm(), 0.0, 1e-6);
    EXPECT_NEAR((A.vel - G.vel).norm(), 0.0, 1e-8);
}

INSTANTIATE_TEST_SUITE_P(
    Release, ReleaseInPostStep,
    ::testing::Values(ReleaseCase{"ByParentUnderThrust", true, 0.0, 2000.0, 5},
                      ReleaseCase{"ByChildUnderThrust", false, 0.0, 2000.0, 5},
                      ReleaseCase{"ByParentSpinning", true, 5.729577951308232, 0.0, 1},
                      ReleaseCase{"ByChildSpinning", false, 5.729577951308232, 0.0, 1}),
    [](const ::testing::TestParamInfo<ReleaseCase>& p) { return std::string(p.param.name); });

TEST(ReleaseBetweenFrames, ChildKeepsItsPlace) {
    // Let go outside the callbacks (as an event script does): the child
    // stays where it is, at the parent's velocity plus the push.
    TestWorld tw;
    tw.registerClass<Block>("Block");
    const std::vector<std::string> free = {"STATUS Orbiting Earth", "RPOS 7000000 0 0", "RVEL 0 0 7546",
                                           "AROT 0 0 0"};
    auto held = free;
    held.push_back("ATTACHED 0:0,A");
    tw.load(karvo::test::makeScenario({{"A", "Block", free}, {"B", "Block", held}}));
    tw.step(3);
    host::Vessel& A = tw.vessel("A");
    host::Vessel& B = tw.vessel("B");
    const host::Vec3 pos = B.pos;
    ASSERT_TRUE(tw.iface("A").DetachChild(tw.as<Block>("A")->socket, kPush));
    EXPECT_EQ(B.pos, pos);
    EXPECT_NEAR((B.vel - (A.vel + host::Vec3(0, 0, kPush))).norm(), 0.0, 1e-12);
}

}  // namespace
