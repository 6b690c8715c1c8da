/*
 * Delivers a generic message to the vessel's module callbacks and returns 0 when it has none; when
 * the vessel belongs to a world, the call runs inside a World::CallScope for that vessel.
 */
#include "karvohost/VesselMessages.h"

#include "VesselAPI.h"
#include "WorldInternal.h"
#include "karvohost/World.h"

namespace karvo::host {

int sendGenericMessage(Vessel& v, int msgid, int prm, void* context) {
    VESSEL2* cb = internal::callbacksOf(v);
    if (cb == nullptr) return 0;
    if (v.world == nullptr) return cb->clbkGeneric(msgid, prm, context);
    World::CallScope scope(*v.world, v);
    return cb->clbkGeneric(msgid, prm, context);
}

}  // namespace karvo::host
