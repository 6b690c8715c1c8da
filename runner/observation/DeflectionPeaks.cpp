#include "observation/DeflectionPeaks.h"

#include <algorithm>
#include <cmath>

namespace karvo::runner {
namespace {

// The rounding of the quotient and of the arc tangent is some 1e-16
// relative: a quotient a millionth below the largest is surely smaller.
constexpr double kQuotientMargin = 1e-6;

}  // namespace

void PeakAtan2Deg::offer(double y, double z) {
    const double quotient = std::abs(y) / z;
    if (z > 0.0 && quotient < skipBelow_) return;
    // The same angle, and the same maximum, as deflectionsFrom and a pass
    // over every frame.
    peak_ = std::max(peak_, std::abs(deflectionDeg(y, z)));
    if (z > 0.0 && std::isfinite(quotient)) skipBelow_ = std::max(skipBelow_, quotient * (1.0 - kQuotientMargin));
}

void DeflectionPeaks::offer(const host::Vec3& mainDir, const host::Vec3& vernierPlusXDir) {
    pitch_.offer(mainDir.y(), mainDir.z());
    yaw_.offer(mainDir.x(), mainDir.z());
    bank_.offer(vernierPlusXDir.y(), vernierPlusXDir.z());
}

}  // namespace karvo::runner
