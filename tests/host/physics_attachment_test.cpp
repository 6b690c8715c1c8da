// Attachment kinematics: where a child sits, how it rides through its
// parent's rotation, and how fast it leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "karvohost/AttachmentKinematics.h"
#include "karvohost/Orientation.h"
#include "karvohost/Vessel.h"
#include "karvohost/physics/Dynamics.h"

namespace karvo::host {
namespace {

Attachment point(Vessel* owner, bool toParent, const Vec3& pos, const Vec3& dir, const Vec3& rot) {
    Attachment a;
    a.owner = owner;
    a.toParent = toParent;
    a.pos = pos;
    a.dir = dir;
    a.rot = rot;
    return a;
}

TEST(PlaceChild, ChildOnTopKeepsTheParentsOrientation) {
    // Parent point 2 m ahead pointing forward; child point 1 m behind the
    // child's centre pointing backward, same rotation reference: the child
    // is the parent's orientation moved 3 m forward.
    Vessel parent("p", "t"), child("c", "t");
    parent.R = rotationFromArot(Vec3(0.3, -0.7, 1.9));
    parent.pos = Vec3(7e6, 1e5, -2e5);
    const Attachment pp = point(&parent, false, Vec3(0, 0, 2), Vec3(0, 0, 1), Vec3(0, 1, 0));
    const Attachment cp = point(&child, true, Vec3(0, 0, -1), Vec3(0, 0, -1), Vec3(0, 1, 0));
    placeChild(parent, pp, child, cp);
    EXPECT_NEAR((child.R - parent.R).norm(), 0.0, 1e-14);
    EXPECT_NEAR((child.pos - (parent.pos + parent.R * Vec3(0, 0, 3))).norm(), 0.0, 1e-8);
}

TEST(PlaceChild, SideMountedChildIsTurned) {
    // Parent R = I, point (0,0,2) dir +z rot +y; child point (0.5,0,0) dir +x
    // rot +y. The child's +x must point along -z, its +y along +y, so its
    // columns are x = (0,0,-1), y = (0,1,0), z = x cross y = (1,0,0); its
    // centre is at (0,0,2) - Rc (0.5,0,0) = (0,0,2.5).
    Vessel parent("p", "t"), child("c", "t");
    const Attachment pp = point(&parent, false, Vec3(0, 0, 2), Vec3(0, 0, 1), Vec3(0, 1, 0));
    const Attachment cp = point(&child, true, Vec3(0.5, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0));
    placeChild(parent, pp, child, cp);
    Mat3 expected;
    expected.col(0) = Vec3(0, 0, -1);
    expected.col(1) = Vec3(0, 1, 0);
    expected.col(2) = Vec3(1, 0, 0);
    EXPECT_NEAR((child.R - expected).norm(), 0.0, 1e-14);
    EXPECT_NEAR((child.pos - Vec3(0, 0, 2.5)).norm(), 0.0, 1e-14);
}

TEST(PlaceChild, ChildRidesRigidlyThroughTheParentsRotation) {
    // A tumbling parent carries a side-mounted child; at every frame the
    // points coincide, the relative orientation is constant, the child's
    // global angular velocity is the parent's, and its velocity is the
    // parent's (the rotation of its place is not added while it is held).
    Vessel parent("p", "t"), child("c", "t");
    parent.pos = Vec3(0, 0, 7.0e6);
    parent.vel = Vec3(7.5e3, 0, 0);
    parent.omega = Vec3(0.1, 0.05, -0.2);
    parent.pmi = Vec3(1, 2, 3);
    const Attachment pp = point(&parent, false, Vec3(1, 0.5, 2), Vec3(0, 0, 1), Vec3(0, 1, 0));
    const Attachment cp = point(&child, true, Vec3(0.5, 0, -0.3), Vec3(1, 0, 0), Vec3(0, 1, 0));
    const physics::GravityField g = physics::earthOnlyField(false);
    placeChild(parent, pp, child, cp);
    const Mat3 relative0 = parent.R.transpose() * child.R;
    const double dt = 0.02;
    for (int i = 0; i < 500; ++i) {
        physics::advanceVessel(parent, dt, g);
        placeChild(parent, pp, child, cp);
        const Vec3 pGlobal = parent.pos + parent.R * pp.pos;
        const Vec3 cGlobal = child.pos + child.R * cp.pos;
        ASSERT_LT((pGlobal - cGlobal).norm(), 1e-7);
        ASSERT_LT((parent.R.transpose() * child.R - relative0).norm(), 1e-12);
        ASSERT_LT((child.R * child.omega - parent.R * parent.omega).norm(), 1e-12);
        ASSERT_EQ(child.vel, parent.vel) << i;
    }
    // The parent did tumble: several radians in 10 s.
    EXPECT_GT(std::acos(std::clamp(0.5 * ((parent.R.transpose() * Mat3::Identity()).trace() - 1), -1.0, 1.0)), 0.5);
}

TEST(PlaceChild, ParentsCentreOfGravityShiftMovesNoChild) {
    // Moving the parent's origin to its old point s (points by -s, position
    // by R s, velocity unchanged) leaves the child where it was, at the same
    // velocity.
    Vessel parent("p", "t"), child("c", "t");
    parent.R = rotationFromArot(Vec3(0.4, 0.1, -1.2));
    parent.pos = Vec3(7e6, 0, 0);
    parent.vel = Vec3(0, 0, 7.5e3);
    parent.omega = Vec3(0.02, -0.01, 0.03);
    Attachment pp = point(&parent, false, Vec3(0, 0, 2.78), Vec3(0, 0, 1), Vec3(1, 0, 0));
    const Attachment cp = point(&child, true, Vec3(0, 0, -1), Vec3(0, 0, -1), Vec3(1, 0, 0));
    placeChild(parent, pp, child, cp);
    const Vec3 pos0 = child.pos, vel0 = child.vel;
    const Mat3 R0 = child.R;
    const Vec3 s(0.1, -0.05, 2.21);
    pp.pos -= s;
    parent.pos += parent.R * s;
    placeChild(parent, pp, child, cp);
    EXPECT_NEAR((child.pos - pos0).norm(), 0.0, 1e-8);
    EXPECT_NEAR((child.vel - vel0).norm(), 0.0, 1e-11);
    EXPECT_NEAR((child.R - R0).norm(), 0.0, 1e-15);
}

TEST(Separation, VelocityAddsTheChildCentresRotationAndPush) {
    // Parent R = I, w = (0.1, 0, 0) (pitching up), point at (0, 0, 2) along
    // +z; the child's point 1.5 m behind its centre: the centre is at
    // l = (0, 0, 3.5). It moves at R (l x w) = (0, 3.5 * 0.1, 0) (the nose
    // rises towards +y); the push adds 1.5 m/s along +z.
    Vessel parent("p", "t"), child("c", "t");
    parent.vel = Vec3(1, 2, 3);
    parent.omega = Vec3(0.1, 0, 0);
    const Attachment pp = point(&parent, false, Vec3(0, 0, 2), Vec3(0, 0, 1), Vec3(0, 1, 0));
    const Attachment cp = point(&child, true, Vec3(0, 0, -1.5), Vec3(0, 0, -1), Vec3(0, 1, 0));
    EXPECT_NEAR((separationVelocity(parent, pp, cp, 1.5) - Vec3(1, 2.35, 4.5)).norm(), 0.0, 1e-14);
    // Turned parent: the push follows the point's direction in global
    // coordinates (R = Rz(90): its +z is still +z; its +x is (0,-1,0)).
    parent.R = rotationFromArot(Vec3(0, 0, M_PI / 2));
    parent.omega = Vec3::Zero();
    const Attachment side = point(&parent, false, Vec3(1, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0));
    EXPECT_NEAR((separationVelocity(parent, side, cp, 2.0) - Vec3(1, 0, 3)).norm(), 0.0, 1e-14);
}

}  // namespace
}  // namespace karvo::host
