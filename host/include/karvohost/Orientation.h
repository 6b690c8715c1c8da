// Orientation angles, bank and pitch as the host conventions define them.
// R maps vessel to global; R = Rx(a) * Ry(b) * Rz(g) with the conventions'
// (left-handed) elementary matrices.
#pragma once

#include "karvohost/Math.h"

namespace karvo::host {

Mat3 rotationFromArot(const Vec3& arot);  // arot in rad
Vec3 arotFromRotation(const Mat3& R);     // rad
// n: unit vector from the reference body's centre to the vessel, vessel frame.
double bankAngle(const Vec3& nVessel);   // rad, (-pi, pi]
double pitchAngle(const Vec3& nVessel);  // rad

}  // namespace karvo::host
