// Geometry of attachments: where a child sits on its parent and how fast it
// leaves at separation.
#pragma once

#include "karvohost/Vessel.h"

namespace karvo::host {

// Places the child rigidly: its point `childPoint` on the parent's point
// `parentPoint`, the child's point direction opposite the parent's, the
// rotation references aligned. Sets the child's pos, vel, R and omega.
void placeChild(const Vessel& parent, const Attachment& parentPoint, Vessel& child, const Attachment& childPoint);

// Velocity (global) of a child released from parentPoint: the parent's
// velocity, plus the point's rotational velocity, plus `speed` m/s along the
// parent point's direction in global coordinates.
Vec3 separationVelocity(const Vessel& parent, const Attachment& parentPoint, double speed);

}  // namespace karvo::host
