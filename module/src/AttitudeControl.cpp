// Attitude autopilot and engine gimbal: once per call, the three deflections
// (main-engine pitch and yaw gimbal, vernier bank tilt, degrees) from the
// active navigation mode, the control mode and the pilot's commands; then the
// thrust directions and the nozzle mesh groups follow.
#include <cmath>

#include "AttitudeLaws.h"
#include "StageConstants.h"
#include "UpperStage.h"

namespace {

constexpr int kNavRetrograde = 4;

struct NozzleRotation {
    int group;
    VECTOR3 ref;   // mesh frame, m
    VECTOR3 axis;  // mesh frame
    int deflectionIndex;
};

// In this order on every call: group 30 (the engine bell) turns about both
// gimbal axes, 27 and 25 about the yaw axis only, 23 and 21 (the verniers)
// about their mounting points.
constexpr NozzleRotation kNozzleRotations[6] = {
    {30, {0.0, 0.0, 1.349}, {-1.0, 0.0, 0.0}, karvo::kPitchAxis},
    {30, {0.0, 0.0, 1.349}, {0.0, -1.0, 0.0}, karvo::kYawAxis},
    {27, {0.0, 0.0, 1.349}, {0.0, -1.0, 0.0}, karvo::kYawAxis},
    {25, {0.0, 0.0, 1.349}, {0.0, -1.0, 0.0}, karvo::kYawAxis},
    {23, {0.551, 0.0, 0.811}, {-1.0, 0.0, 0.0}, karvo::kBankAxis},
    {21, {-0.551, 0.0, 0.811}, {1.0, 0.0, 0.0}, karvo::kBankAxis},
};

}  // namespace

void UpperStage::AttitudeControl(double dt) {
    const double previous[3] = {deflection[0], deflection[1], deflection[2]};

    VECTOR3 omega;
    GetAngularVel(omega);
    const double radToDeg = 180.0 / karvo::kPi;
    const double rate[3] = {omega.x * radToDeg, omega.y * radToDeg, omega.z * radToDeg};

    double target[3] = {0.0, 0.0, 0.0};
    if (GetNavmodeState(karvo::kNavPrograde)) {
        ComputeAttitudeError(karvo::kNavPrograde);
        for (int k = 0; k < 3; ++k) target[k] = karvo::HoldCommand(k, attitudeError[k], rate[k]);
    }
    if (Flag(manualControl)) {
        if (GetNavmodeState(karvo::kNavKillRot)) {
            for (int k = 0; k < 3; ++k) target[k] = karvo::DampCommand(k, rate[k]);
        } else if (GetNavmodeState(kNavRetrograde)) {
            ComputeAttitudeError(kNavRetrograde);
            for (int k = 0; k < 3; ++k) target[k] = karvo::HoldCommand(k, attitudeError[k], rate[k]);
        }
        const int command[3] = {pitchCommand, yawCommand, bankCommand};
        for (int k = 0; k < 3; ++k) {
            if (command[k] == 1 || command[k] == 2) target[k] = karvo::ManualTarget(k, command[k]);
        }
    }

    for (int k = 0; k < 3; ++k) deflection[k] = karvo::SlewDeflection(k, dt, target[k], previous[k]);

    PointEngines();
    TurnNozzles(previous, deflection);
}

void UpperStage::PointEngines() {
    const karvo::GimbalDirections dirs = karvo::ThrustDirections(deflection[0], deflection[1], deflection[2]);
    SetThrusterDir(mainGroupThrusters[0], dirs.mainEngine);
    SetThrusterDir(mainGroupThrusters[1], dirs.vernierPlusX);
    SetThrusterDir(mainGroupThrusters[2], dirs.vernierMinusX);
}

void UpperStage::TurnNozzles(const double from[3], const double to[3]) {
    // The host accumulates mesh-group rotations, so only the change is sent;
    // without a visual there is nothing to turn.
    if (visualHandle == nullptr) return;
    for (const NozzleRotation& nr : kNozzleRotations) {
        // A nozzle whose deflection stands still is not turned at all.
        if (to[nr.deflectionIndex] == from[nr.deflectionIndex]) continue;
        MESHGROUP_TRANSFORM mt{};
        mt.P.rotparam.ref = nr.ref;
        mt.P.rotparam.axis = nr.axis;
        mt.P.rotparam.angle = static_cast<float>((to[nr.deflectionIndex] - from[nr.deflectionIndex]) * karvo::kDegToRad);
        mt.nmesh = static_cast<int>(meshIndex);
        mt.ngrp = nr.group;
        mt.transform = MESHGROUP_TRANSFORM::ROTATE;
        MeshgroupTransform(visualHandle, mt);
    }
}
