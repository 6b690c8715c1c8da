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

}  // namespace karvo::host
