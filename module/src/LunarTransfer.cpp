// Lunar transfer solver: gathers the Moon's and the stage's states about the
// Earth from the host and stores the plan's radii.
#include "LunarTransferMath.h"
#include "TextBuffer.h"
#include "UpperStage.h"

double UpperStage::SolveLunarTransfer(bool followingNode) {
    OBJHANDLE moon = oapiGetGbodyByName(karvo::TextBuffer("moon").data());
    OBJHANDLE earth = oapiGetGbodyByName(karvo::TextBuffer("earth").data());
    karvo::LunarTransferInput in{};
    in.earthMass = oapiGetMass(earth);
    in.moonMass = oapiGetMass(moon);
    oapiGetRelativeVel(moon, earth, &in.moonVel);
    oapiGetRelativePos(moon, earth, &in.moonPos);
    GetRelativePos(earth, in.stagePos);
    GetRelativeVel(earth, in.stageVel);

    const karvo::LunarTransferPlan plan = karvo::PlanLunarTransfer(in, followingNode);
    cutoffApoapsis = plan.cutoffApoapsis;
    throttleDownApoapsis = plan.throttleDownApoapsis;
    return plan.timeToBurnPoint;
}
