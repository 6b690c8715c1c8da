// Separation and jettison of the children. The stage's empty mass stays its
// own dry mass plus the design masses of the children still attached.
#include "StageConstants.h"
#include "UpperStage.h"

using namespace karvo;

void UpperStage::JettisonBoz() {
    if (!BozAttached()) return;
    DetachChild(bozAttachment, kSeparationSpeed);
    bozMass = 0.0;
    SetEmptyMass(kStageDryMass + payloadMass);
    // Kept for the push of the ignition sequence; null when the name finds no vessel.
    jettisonedBoz = ullageName[0] != '\0' ? oapiGetObjectByName(ullageName) : nullptr;
    ullageName[0] = '\0';
    // The BOZ's attitude thrusters and their propellant go with it, and so
    // do its ullage motors (what is left in the ullage tank stays).
    DeleteSmallAttitudeGroups();
    DeleteLargeAttitudeGroups();
    SetPropellantMass(attitudeTank, 0.0);
    // The motors are the BOZ's and leave with it, so they are shut down
    // before their group goes: once it is gone nothing could ever command
    // them again, and a motor still lit would burn the rest of the ullage
    // tank on the stage after the jettison, through the payload separation
    // and the safing (a step long enough to light them and reach the
    // jettison at once leaves them all 15 kg).
    if (ullageGroup != nullptr) SetThrusterGroupLevel(ullageGroup, 0.0);
    DeleteUllageGroup();
}

void UpperStage::SeparatePayload() {
    if (!PayloadAttached()) return;
    SetThrusterGroupLevel(mainGroup, 0.0);
    DetachChild(payloadAttachment, kSeparationSpeed);
    payloadMass = 0.0;
    SetEmptyMass(kStageDryMass + bozMass);
    OBJHANDLE payload = payloadName[0] != '\0' ? oapiGetObjectByName(payloadName) : nullptr;
    payloadName[0] = '\0';
    // The view follows the payload only if the pilot wants it, watches this
    // stage, and the payload exists and accepts the focus.
    if (!Flag(focusToPayload) || !HasFocus() || payload == nullptr) return;
    VESSEL* payloadVessel = oapiGetVesselInterface(payload);
    if (payloadVessel != nullptr && payloadVessel->GetEnableFocus()) oapiSetFocusObject(payload);
}
