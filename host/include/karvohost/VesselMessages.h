// Messages to a vessel's module through its generic callback
// (VESSEL2::clbkGeneric), sent from outside the module as another add-on
// sends them in the simulator.
#pragma once

namespace karvo::host {

class Vessel;

// The module's answer to the message; 0 for a vessel without VESSEL2
// callbacks (which has no clbkGeneric to call). Within the call the vessel
// counts as the calling vessel, as during its other callbacks.
int sendGenericMessage(Vessel& v, int msgid, int prm, void* context);

}  // namespace karvo::host
