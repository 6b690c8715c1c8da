// Placeholder propagator.
#include "karvohost/Propagator.h"

namespace karvo::host {
void propagate(World&, double) {}
void placeAttachedChildren(World&) {}
}  // namespace karvo::host
