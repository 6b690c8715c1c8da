// Attitude autopilot and engine gimbal: once per call, the three deflections
// (main-engine pitch and yaw gimbal, vernier bank tilt, degrees) from the
// active navigation mode, the control mode and the pilot's commands; then the
// thrust directions and the nozzle animations follow.
#include <cmath>
#include <memory>

#include "AttitudeLaws.h"
#include "StageConstants.h"
#include "UpperStage.h"

namespace {

constexpr int kNavRetrograde = 4;

// Mesh groups the nozzle animations turn. The simulator keeps these lists by
// pointer for as long as the animations exist, and never writes them.
UINT kMainNozzleGroups[] = {30};         // the engine bell: pitch, and yaw with the gimbal
UINT kGimbalYawGroups[] = {27, 25};      // turbopump housings: yaw only
UINT kVernierPlusXGroups[] = {23};       // vernier at +x
UINT kVernierMinusXGroups[] = {21};      // vernier at -x

// Pivots (mesh frame, m) and axes. A positive deflection turns the main
// nozzle about -x (pitch) and -y (yaw), the vernier at +x about -x and the
// one at -x about +x (bank).
const VECTOR3 kGimbalPivot = {0.0, 0.0, 1.349};
const VECTOR3 kVernierPlusXPivot = {0.551, 0.0, 0.811};
const VECTOR3 kVernierMinusXPivot = {-0.551, 0.0, 0.811};
const VECTOR3 kMinusX = {-1.0, 0.0, 0.0};
const VECTOR3 kPlusX = {1.0, 0.0, 0.0};
const VECTOR3 kMinusY = {0.0, -1.0, 0.0};

// The turn (rad) over an animation's whole range, from -limit to +limit.
float NozzleSpan(int axis) { return static_cast<float>(2.0 * karvo::kAxisLimits[axis].limit * karvo::kDegToRad); }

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
    }
    // A step longer than the steady one would hold the laws' deflection for
    // so long that the stage overshoots: it gets the turn a steady step
    // would have given.
    if (dt > karvo::kSteadySteeringStep) {
        for (double& t : target) t *= karvo::kSteadySteeringStep / dt;
    }
    if (Flag(manualControl)) {
        const int command[3] = {pitchCommand, yawCommand, bankCommand};
        for (int k = 0; k < 3; ++k) {
            if (command[k] == 1 || command[k] == 2) target[k] = karvo::ManualTarget(k, command[k]);
        }
    }

    for (int k = 0; k < 3; ++k) deflection[k] = karvo::SlewDeflection(k, dt, target[k], previous[k]);

    PointEngines();
    TurnNozzles();
}

void UpperStage::PointEngines() {
    const karvo::GimbalDirections dirs = karvo::ThrustDirections(deflection[0], deflection[1], deflection[2]);
    SetThrusterDir(mainGroupThrusters[0], dirs.mainEngine);
    SetThrusterDir(mainGroupThrusters[1], dirs.vernierPlusX);
    SetThrusterDir(mainGroupThrusters[2], dirs.vernierMinusX);
}

void UpperStage::DefineNozzleAnimations() {
    // One animation per axis; the mesh as loaded shows the nozzles at rest,
    // state 0.5 (see NozzleAnimationState). The main nozzle hangs in the yaw
    // gimbal: its pitch component has the yaw component as parent, so it
    // turns in pitch about the mesh's own axis, then with the gimbal in yaw.
    nozzleTurns[0] = std::make_unique<MGROUP_ROTATE>(meshIndex, kGimbalYawGroups, 2u, kGimbalPivot, kMinusY,
                                                     NozzleSpan(karvo::kYawAxis));
    nozzleTurns[1] = std::make_unique<MGROUP_ROTATE>(meshIndex, kMainNozzleGroups, 1u, kGimbalPivot, kMinusX,
                                                     NozzleSpan(karvo::kPitchAxis));
    nozzleTurns[2] = std::make_unique<MGROUP_ROTATE>(meshIndex, kVernierPlusXGroups, 1u, kVernierPlusXPivot, kMinusX,
                                                     NozzleSpan(karvo::kBankAxis));
    nozzleTurns[3] = std::make_unique<MGROUP_ROTATE>(meshIndex, kVernierMinusXGroups, 1u, kVernierMinusXPivot,
                                                     kPlusX, NozzleSpan(karvo::kBankAxis));

    const double rest = karvo::NozzleAnimationState(karvo::kPitchAxis, 0.0);
    nozzleAnimation[karvo::kYawAxis] = CreateAnimation(rest);
    ANIMATIONCOMPONENT_HANDLE yawGimbal =
        AddAnimationComponent(nozzleAnimation[karvo::kYawAxis], 0.0, 1.0, nozzleTurns[0].get());
    nozzleAnimation[karvo::kPitchAxis] = CreateAnimation(rest);
    AddAnimationComponent(nozzleAnimation[karvo::kPitchAxis], 0.0, 1.0, nozzleTurns[1].get(), yawGimbal);
    nozzleAnimation[karvo::kBankAxis] = CreateAnimation(rest);
    AddAnimationComponent(nozzleAnimation[karvo::kBankAxis], 0.0, 1.0, nozzleTurns[2].get());
    AddAnimationComponent(nozzleAnimation[karvo::kBankAxis], 0.0, 1.0, nozzleTurns[3].get());
}

void UpperStage::TurnNozzles() {
    // The simulator poses every visual from the states, also one created
    // later, so they are set whether or not a visual exists.
    for (int k = 0; k < 3; ++k) SetAnimation(nozzleAnimation[k], karvo::NozzleAnimationState(k, deflection[k]));
}
