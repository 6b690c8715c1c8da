// Stands in for the simulator SDK's static library, which every vessel module
// links: it gives the module library its exported GetModuleVersion. The
// module's own sources define neither this nor a date conversion.
#include "OrbiterAPI.h"

namespace {

// The SDK's build date, "Apr 25 2006", coded as yymmdd (6 * 10000 + 4 * 100 + 25).
constexpr int kSdkBuildDate = 60425;

}  // namespace

DLLCLBK int GetModuleVersion(void) { return kSdkBuildDate; }
