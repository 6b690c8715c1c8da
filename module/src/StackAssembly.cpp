// Stack assembly at creation: the BOZ below the stage and the payload on top,
// found by the names the scenario gave. The sockets are created whether or not
// a child exists, so that attachment status always tells whether one hangs on
// the stage. Positions here are before the centre-of-gravity shift.
#include "StageConstants.h"
#include "UpperStage.h"

using namespace karvo;

void UpperStage::clbkPostCreation() {
    AttachBoz();
    AttachPayload();
    SetEmptyMass(payloadMass + bozMass + kStageDryMass);
    SetTouchdownPoints(_V(2.0, 2.0, 0.0), _V(2.0, -2.0, 0.0), _V(-2.0, 0.0, 0.0));
    ShiftCG(_V(0.0, 0.0, kCgShift));  // moves the sockets made above along with the stage
    // A stage resumed in flight steers on from the deflections it was saved with.
    if (!ResumedInFlight())
        for (double& d : deflection) d = 0.0;
    CreateSetsForLoadedPhase();
    // A scenario saved during the burn phase resumes with the prograde hold on.
    if (Flag(progradeHold)) ActivateNavmode(kNavPrograde);
}

void UpperStage::AttachBoz() {
    bozAttachment = CreateAttachment(false, _V(0.0, 0.0, 0.0), _V(0.0, 0.0, -1.0), _V(1.0, 0.0, 0.0), "ForBOZ");
    if (ullageName[0] == '\0') return;
    OBJHANDLE boz = oapiGetObjectByName(ullageName);
    if (boz == nullptr) return;
    VESSEL* bozVessel = oapiGetVesselInterface(boz);
    if (bozVessel == nullptr) return;  // an object that is not a vessel cannot carry a plug
    // The BOZ counts with its design mass, whatever the host holds for it.
    bozMass = kBozMass;
    ATTACHMENTHANDLE plug =
        bozVessel->CreateAttachment(true, _V(0.0, 0.0, 0.0), _V(0.0, 0.0, 1.0), _V(1.0, 0.0, 0.0), "ToKarvo");
    AttachChild(boz, bozAttachment, plug);
    // Its propellant is counted in the stage's own tanks: full for a fresh
    // stack; a stage resumed in flight keeps what the scenario gave them.
    if (ResumedInFlight()) return;
    SetPropellantMass(ullageTank, kBozTankCapacity);
    SetPropellantMass(attitudeTank, kBozTankCapacity);
}

// The scenario stores no thrusters: the burn-time sets that the saved phase
// had are made again (after the shift, since their positions are given in the
// shifted frame). Manual control always has all three; under the autopilot
// they exist in the ignition sequence from the 60 s mark (which sets
// progradeHold) until the BOZ is jettisoned. Lit ullage motors burn on.
void UpperStage::CreateSetsForLoadedPhase() {
    const bool sequenceBeforeJettison = Flag(progradeHold) && Flag(ignitionSequence) && BozAttached();
    if (!Flag(manualControl) && !sequenceBeforeJettison) return;
    CreateUllageMotors();
    CreateSmallAttitudeThrusters();
    CreateLargeAttitudeThrusters();
    if (Flag(ullageStarted) && !Flag(ullageJettisoned)) SetThrusterGroupLevel(ullageGroup, 1.0);
}

void UpperStage::AttachPayload() {
    payloadAttachment = CreateAttachment(false, _V(0.0, 0.0, 2.78), _V(0.0, 0.0, 1.0), _V(1.0, 0.0, 0.0), "ForPayload");
    if (payloadName[0] == '\0') return;
    OBJHANDLE payload = oapiGetObjectByName(payloadName);
    if (payload == nullptr) return;
    VESSEL* payloadVessel = oapiGetVesselInterface(payload);
    if (payloadVessel == nullptr) return;
    payloadMass = payloadVessel->GetMass();  // total mass now, propellant included
    // The payload can be of any class: its plug geometry comes from the scenario.
    ATTACHMENTHANDLE plug =
        payloadVessel->CreateAttachment(true, payloadAttachPos, payloadAttachDir, payloadAttachRot, "ToKarvo");
    AttachChild(payload, payloadAttachment, plug);
}

bool UpperStage::BozAttached() const {
    return bozAttachment != nullptr && GetAttachmentStatus(bozAttachment) != nullptr;
}

bool UpperStage::PayloadAttached() const {
    return payloadAttachment != nullptr && GetAttachmentStatus(payloadAttachment) != nullptr;
}

bool UpperStage::RidingOnCarrier() const {
    // The carrier holds the stage by the first of its parent points.
    if (AttachmentCount(true) == 0) return false;
    return GetAttachmentStatus(GetAttachmentHandle(true, 0)) != nullptr;
}
