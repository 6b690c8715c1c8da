// Attitude reference: the pitch, yaw and bank errors of the prograde and
// retrograde holds, from the stage's velocity relative to the Earth and its
// bank angle.
#include "AttitudeReferenceMath.h"
#include "TextBuffer.h"
#include "UpperStage.h"

void UpperStage::ComputeAttitudeError(int mode) {
    // Looked up on every call; the reference is the Earth whatever the target.
    OBJHANDLE earth = oapiGetGbodyByName(karvo::TextBuffer("earth").data());
    VECTOR3 velocity;
    GetRelativeVel(earth, velocity);
    VECTOR3 u;
    ToVesselFrame(velocity, u);
    karvo::AttitudeErrors(mode, u, GetBank(), attitudeError);
}

void UpperStage::ToVesselFrame(VECTOR3 v, VECTOR3& result) const {
    VESSELSTATUS2 status{};
    status.version = 2;
    status.flag = 0;
    GetStatusEx(&status);
    result = karvo::RotateToVesselFrame(status.arot, v);
}
