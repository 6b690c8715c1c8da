// Geometry of attachments: where a child sits on its parent and how fast it
// leaves at separation.
#pragma once

#include "karvohost/Vessel.h"

namespace karvo::host {

// Places the child rigidly: its point `childPoint` on the parent's point
// `parentPoint`, the child's point direction opposite the parent's, the
// rotation references aligned. Sets the child's pos, R and omega; its
// velocity is the parent's.
void placeChild(const Vessel& parent, const Attachment& parentPoint, Vessel& child, const Attachment& childPoint);

// Velocity (global) of a child released from parentPoint, where it was held
// by childPoint: the parent's velocity, plus the rotational velocity of the
// child's centre of mass, R (l x w) with l that centre in the parent's frame,
// plus `speed` m/s along the parent point's direction in global coordinates.
Vec3 separationVelocity(const Vessel& parent, const Attachment& parentPoint, const Attachment& childPoint,
                        double speed);

// What a release adds to the velocity the child had while held (global, m/s):
// R (l x w) + speed R d, for a parent at orientation R with angular velocity
// w (vessel frame, rad/s).
Vec3 separationTerms(const Mat3& parentR, const Vec3& parentOmega, const Attachment& parentPoint,
                     const Attachment& childPoint, double speed);

// Sets the state of a child that has just been released (the link itself is
// the caller's). Outside the post-step callbacks the child keeps its place
// and gets separationVelocity(). During them (the new state computed, the
// start-of-step state still kept aside) the simulator places the released
// child from its state at the start of the step: it goes back to where it
// was then, with that orientation and angular velocity, and its velocity is
// the start-of-step one plus the separation terms of the parent as it was at
// the start. The child thus ends that step one frame behind its parent.
void releaseChild(const Vessel& parent, const Attachment& parentPoint, Vessel& child, const Attachment& childPoint,
                  double speed);

}  // namespace karvo::host
