// Placeholder.
#include "karvohost/Orientation.h"

namespace karvo::host {
Mat3 rotationFromArot(const Vec3&) { return Mat3::Identity(); }
Vec3 arotFromRotation(const Mat3&) { return Vec3::Zero(); }
double bankAngle(const Vec3&) { return 0.0; }
double pitchAngle(const Vec3&) { return 0.0; }
}  // namespace karvo::host
