// Rigid placement of attached children and the velocity of a released one.
//
// Velocity of a vessel-fixed point u (vessel frame, relative to the centre
// of mass): d(R u)/dt = R (u x w), i.e. the global angular velocity vector is
// R w and the point moves at v + (R u) x (R w). A proper rotation keeps the
// component cross product: R (a x b) = (R a) x (R b). A held child is given
// its parent's velocity; the rotational velocity of its centre of mass is
// added when it is released.
#include "karvohost/AttachmentKinematics.h"

#include <array>
#include <cmath>

namespace karvo::host {
namespace {

// Orthonormal, proper basis (columns d, r', d x r') from a point's direction
// and rotation reference; r' is r made normal to d. Points are normally
// defined with unit, normal vectors: then nothing needs normalising (this
// runs for every child every frame).
Mat3 pointBasis(const Vec3& dir, const Vec3& rot) {
    constexpr double kTol = 1e-12;
    Mat3 B;
    if (std::fabs(dir.squaredNorm() - 1.0) < kTol && std::fabs(rot.squaredNorm() - 1.0) < kTol &&
        std::fabs(dir.dot(rot)) < kTol) {
        B.col(0) = dir;
        B.col(1) = rot;
        B.col(2) = dir.cross(rot);
        return B;
    }
    Vec3 d = dir;
    const double dn = d.norm();
    d = dn > 0.0 ? Vec3(d / dn) : Vec3(0, 0, 1);
    Vec3 r = rot - rot.dot(d) * d;
    if (r.norm() < 1e-12) {
        // Reference along the direction: take any normal.
        r = std::fabs(d.x()) < 0.9 ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
        r -= r.dot(d) * d;
    }
    r.normalize();
    B.col(0) = d;
    B.col(1) = r;
    B.col(2) = d.cross(r);
    return B;
}

}  // namespace

namespace {

// The child's orientation relative to the parent (child frame -> parent
// frame) and its centre of mass in the parent's frame. In the parent's
// frame the child's point direction is minus the parent's and the rotation
// references coincide: Rcp * Bc = Bp', with Bp' the parent's basis with the
// direction reversed (and the third column following, to stay proper); the
// points coincide.
void relativePlacement(const Attachment& parentPoint, const Attachment& childPoint, Mat3& Rcp, Vec3& lever) {
    const Mat3 Bp = pointBasis(parentPoint.dir, parentPoint.rot);
    Mat3 Bpf;
    Bpf.col(0) = -Bp.col(0);
    Bpf.col(1) = Bp.col(1);
    Bpf.col(2) = Bpf.col(0).cross(Bpf.col(1));
    const Mat3 Bc = pointBasis(childPoint.dir, childPoint.rot);
    Rcp = Bpf * Bc.transpose();
    lever = parentPoint.pos - Rcp * childPoint.pos;
}

// relativePlacement() of a held child, as kept on its point: the points
// rarely change while the child is held, and the bases cost more than the
// placement itself (this runs for every child every frame). Compared bit by
// bit, so that the placement is exactly the one these points give.
const Attachment::Placement& heldPlacement(const Attachment& parentPoint, const Attachment& childPoint) {
    Attachment::Placement& kept = childPoint.placement;
    const std::array<const Vec3*, 6> from{&parentPoint.pos, &parentPoint.dir, &parentPoint.rot,
                                          &childPoint.pos,  &childPoint.dir,  &childPoint.rot};
    bool same = kept.valid;
    for (std::size_t i = 0; same && i < from.size(); ++i) same = sameBits(kept.from[i], *from[i]);
    if (!same) {
        relativePlacement(parentPoint, childPoint, kept.Rcp, kept.lever);
        for (std::size_t i = 0; i < from.size(); ++i) kept.from[i] = *from[i];
        kept.valid = true;
    }
    return kept;
}

}  // namespace

void placeChild(const Vessel& parent, const Attachment& parentPoint, Vessel& child, const Attachment& childPoint) {
    const Attachment::Placement& placement = heldPlacement(parentPoint, childPoint);
    const Mat3& Rcp = placement.Rcp;
    const Vec3& lever = placement.lever;
    child.R = parent.R * Rcp;
    child.pos = parent.pos + parent.R * lever;
    // A held child moves at its parent's velocity (the rotational velocity
    // of its place is given to it only when it is released).
    child.vel = parent.vel;
    child.omega = Rcp.transpose() * parent.omega;
}

Vec3 separationTerms(const Mat3& parentR, const Vec3& parentOmega, const Attachment& parentPoint,
                     const Attachment& childPoint, double speed) {
    Mat3 Rcp;
    Vec3 lever;
    relativePlacement(parentPoint, childPoint, Rcp, lever);
    return parentR * lever.cross(parentOmega) + speed * (parentR * parentPoint.dir);
}

Vec3 separationVelocity(const Vessel& parent, const Attachment& parentPoint, const Attachment& childPoint,
                        double speed) {
    return parent.vel + separationTerms(parent.R, parent.omega, parentPoint, childPoint, speed);
}

void releaseChild(const Vessel& parent, const Attachment& parentPoint, Vessel& child, const Attachment& childPoint,
                  double speed) {
    if (!child.stepStart || !parent.stepStart) {
        child.vel = separationVelocity(parent, parentPoint, childPoint, speed);
        return;
    }
    const Vessel::KinematicState& c0 = *child.stepStart;
    const Vessel::KinematicState& p0 = *parent.stepStart;
    child.pos = c0.pos;
    child.R = c0.R;
    child.omega = c0.omega;
    child.vel = c0.vel + separationTerms(p0.R, p0.omega, parentPoint, childPoint, speed);
}

}  // namespace karvo::host
