// The umbrella header a vessel module includes: the global interface and the
// vessel interface.
#pragma once

#include "OrbiterAPI.h"
#include "VesselAPI.h"
