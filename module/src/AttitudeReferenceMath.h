// The attitude reference as functions of plain numbers: the global-to-vessel
// rotation and the three attitude errors of the prograde and retrograde
// holds. Errors in degrees.
#pragma once

#include "OrbiterAPI.h"

namespace karvo {

// A global vector seen in the vessel frame, from the host's orientation
// angles arot (rad): u = Rz(g) Ry(b) Rx(a) v with the elementary rotations in
// their usual right-handed form, which is R^T v for the host's
// vessel-to-global matrix R = Rx(a) Ry(b) Rz(g) (its own, left-handed
// elementary matrices).
VECTOR3 RotateToVesselFrame(const VECTOR3& arot, const VECTOR3& v);

// Bank error (deg) of a hold from the host's bank angle (rad). Prograde
// (mode 3): bank - 90, brought into [-180, 180); retrograde (mode 4):
// bank + 90, brought into (-180, 180].
double BankError(int mode, double bank);

// Pitch, yaw and bank errors (deg) for navigation mode 3 (prograde) or 4
// (retrograde) from the Earth-relative velocity in the vessel frame and the
// bank angle (rad). The pitch and yaw errors come from the velocity's lateral
// components only, so they vanish for a velocity along +z or -z. A zero
// velocity has no direction: its pitch and yaw errors are 0.
void AttitudeErrors(int mode, const VECTOR3& velocityVessel, double bank, double errors[3]);

}  // namespace karvo
