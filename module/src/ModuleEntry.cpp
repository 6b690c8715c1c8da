// Entry points, construction and the visual callbacks.
#include <ctime>
#include <new>

#include "Random.h"
#include "UpperStage.h"

// Every other field gets its initial value in clbkSetClassCaps, which the host
// calls before any other callback of the vessel.
UpperStage::UpperStage(OBJHANDLE hVessel, int flightModel) : VESSEL2(hVessel, flightModel), visualHandle(nullptr) {}

void UpperStage::clbkVisualCreated(VISHANDLE vis, int refcount) {
    // Only the first visual is tracked; a second one (higher count) leaves it.
    if (refcount > 1) return;
    // The simulator shows a new visual with the nozzle animations' present
    // states: nothing to turn here.
    visualHandle = vis;
}

void UpperStage::clbkVisualDestroyed(VISHANDLE vis, int /*refcount*/) {
    if (vis == visualHandle) visualHandle = nullptr;
}

DLLCLBK VESSEL* ovcInit(OBJHANDLE hvessel, int flightmodel) {
    // The generator is shared by all stages and restarted at every creation,
    // so two stages created in the same second draw the same numbers.
    karvo::SeedRandom(static_cast<unsigned int>(std::time(nullptr)));
    return new (std::nothrow) UpperStage(hvessel, flightmodel);
}

DLLCLBK void ovcExit(VESSEL* vessel) {
    if (vessel != nullptr) delete static_cast<UpperStage*>(vessel);
}
