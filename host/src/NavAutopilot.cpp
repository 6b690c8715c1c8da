// Placeholder.
#include "karvohost/NavAutopilot.h"

namespace karvo::host {
void applyNavModes(World&, Vessel&, double) {}
}  // namespace karvo::host
