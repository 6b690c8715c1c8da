// Physical definition and initial values. The host calls this once per
// vessel, before any other callback; the order of the calls matters where a
// handle feeds a later call (tanks before thrusters, thrusters before the
// group, mesh before its visibility, annotation before its position).
#include "StageConstants.h"
#include "TextBuffer.h"
#include "UpperStage.h"

using namespace karvo;

namespace {

// The main engine's thrust and exhaust velocity: karvo/StageFigures.h.
constexpr double kVernierThrust = 103.0;   // N
constexpr double kVernierIspRef = 2000.0;  // m/s at the reference pressure
constexpr double kVernierX = 0.551;        // m, lateral mounting of the verniers

}  // namespace

void UpperStage::clbkSetClassCaps(FILEHANDLE /*cfg*/) {
    SetSize(2.0);
    SetEmptyMass(kStageDryMass + kBozMass);  // the stack without payload until clbkPostCreation recounts it
    SetCrossSections(_V(7.0, 7.0, 5.0));
    SetLiftCoeffFunc(nullptr);
    SetSurfaceFrictionCoeff(10.0, 10.0);
    SetPMI(_V(1.0, 1.0, 0.5));
    SetPitchMomentScale(1e-6);
    SetBankMomentScale(1e-6);
    SetRotDrag(_V(0.5, 0.5, 0.5));
    SetCW(0.2, 0.2, 0.2, 0.2);

    // Main propellant starts full; the two BOZ tanks start empty and are
    // filled only when the BOZ is found and attached.
    mainTank = CreatePropellantResource(kMainTankCapacity, -1.0, 1.0);
    ullageTank = CreatePropellantResource(kBozTankCapacity, -1.0, 1.0);
    SetPropellantMass(ullageTank, 0.0);
    attitudeTank = CreatePropellantResource(kBozTankCapacity, -1.0, 1.0);
    SetPropellantMass(attitudeTank, 0.0);

    // Positions are before the centre-of-gravity shift; the host moves them
    // with the shift made in clbkPostCreation.
    mainGroupThrusters[0] = CreateThruster(_V(0.0, 0.0, 1.35), _V(0.0, 0.0, 1.0), kMainThrust, mainTank,
                                           kMainExhaustVelocity, kMainExhaustVelocity, kRefPressure);
    AddExhaust(mainGroupThrusters[0], 5.0, 0.4, 1.0, nullptr);
    mainGroupThrusters[1] = CreateThruster(_V(kVernierX, 0.0, 0.811), _V(0.0, 0.0, 1.0), kVernierThrust, mainTank,
                                           kMainExhaustVelocity, kVernierIspRef, kRefPressure);
    mainGroupThrusters[2] = CreateThruster(_V(-kVernierX, 0.0, 0.811), _V(0.0, 0.0, 1.0), kVernierThrust, mainTank,
                                           kMainExhaustVelocity, kVernierIspRef, kRefPressure);
    AddExhaust(mainGroupThrusters[1], 0.5, 0.05, 0.1, nullptr);
    AddExhaust(mainGroupThrusters[2], 0.5, 0.05, 0.1, nullptr);
    mainGroup = CreateThrusterGroup(mainGroupThrusters, 3, static_cast<THGROUP_TYPE>(kMainGroupType));

    const VECTOR3 meshOffset = _V(0.0, 0.0, 0.0);
    MESHHANDLE mesh = oapiLoadMeshGlobal(karvo::TextBuffer("Karvo").data());
    meshIndex = AddMesh(mesh, &meshOffset);
    SetMeshVisibilityMode(meshIndex, 3);  // external and cockpit views alike
    DefineNozzleAnimations();

    // Mission state.
    cameraView = 1;
    targetMoon = 1;
    ullageName[0] = '\0';
    bozMass = 0.0;
    bozAttachment = nullptr;
    jettisonedBoz = nullptr;
    payloadName[0] = '\0';
    payloadMass = 0.0;
    payloadAttachment = nullptr;
    payloadAttachPos = _V(0.0, 0.0, 0.0);
    payloadAttachDir = _V(0.0, 0.0, -1.0);
    payloadAttachRot = _V(1.0, 0.0, 0.0);
    for (unsigned char& f : stateFlags) f = 0;
    SetFlag(planPending, true);
    SetFlag(focusToPayload, true);
    SetFlag(showCountdown, true);
    timeToIgnition = 0.0;
    ignitionClock = 0.0;
    timeToCutoff = 0.0;
    burnDuration = 0.0;
    cutoffApoapsis = 0.0;
    throttleDownApoapsis = 0.0;
    ullageGroup = nullptr;
    for (int k = 0; k < 3; ++k) {
        attitudeError[k] = 0.0;
        deflection[k] = 0.0;
    }
    pitchCommand = 0;
    yawCommand = 0;
    bankCommand = 0;
    for (int k = 0; k < 6; ++k) {
        smallAttitudeGroups[k] = nullptr;
        largeAttitudeGroups[k] = nullptr;
    }
    for (int k = 0; k < attitudeSetThrusters; ++k) {
        smallAttitudeThrusters[k] = nullptr;
        largeAttitudeThrusters[k] = nullptr;
    }

    // Status line: white text in the lower part of the screen (fractions).
    statusNote = oapiCreateAnnotation(true, 0.5, _V(1.0, 1.0, 1.0));
    oapiAnnotationSetPos(statusNote, 0.0, 0.126953125, 1.0, 1.0);
    statusTime = 0.0;
    statusShown = false;
}
