// Placeholder.
#include "karvohost/OrbitalElements.h"

namespace karvo::host {
void computeElements(const Vec3&, const Vec3&, double, int, ELEMENTS& el, ORBITPARAM* prm) {
    el = ELEMENTS{};
    if (prm) *prm = ORBITPARAM{};
}
Vec3 eclipticToEquatorial(const Vec3& ecl) { return ecl; }
}  // namespace karvo::host
