// Attitude reference: the pitch, yaw and bank errors of the prograde and
// retrograde holds, from the stage's velocity relative to the Earth and its
// bank angle.
#include "AttitudeReferenceMath.h"
#include "UpperStage.h"

void UpperStage::ComputeAttitudeError(int mode) {
    // Already worked out in this post-step, from the state it still shows
    // (attitudeError is written nowhere else).
    if (mode == stepErrorsMode) return;
    // Looked up on every call; the reference is the Earth whatever the target.
    // A writable copy of the name (the interface takes char*), sized to it.
    char earthName[] = "earth";
    OBJHANDLE earth = oapiGetGbodyByName(earthName);
    VECTOR3 velocity;
    GetRelativeVel(earth, velocity);
    VECTOR3 u;
    ToVesselFrame(velocity, u);
    karvo::AttitudeErrors(mode, u, GetBank(), attitudeError);
    if (stepErrorsMode != stepErrorsClosed) stepErrorsMode = mode;
}

void UpperStage::ToVesselFrame(VECTOR3 v, VECTOR3& result) const {
    // The orientation angles alone: the same angles the extended status
    // record carries (one definition, from the rotation matrix), without the
    // position, velocity and reference body the record would fill in too.
    VECTOR3 arot;
    GetGlobalOrientation(arot);
    result = karvo::RotateToVesselFrame(arot, v);
}
