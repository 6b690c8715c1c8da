// The largest engine deflections of the main burn, in degrees, as the
// maxima of |deflectionsFrom(...)| over every frame offered, with the arc
// tangents worked out only on the frames that could hold a new maximum.
#pragma once

#include "observation/StageProbe.h"

namespace karvo::runner {

// max |atan2(y, z)| in degrees over the pairs offered (0 before any). For
// z > 0 the angle grows with |y| / z, so a pair whose quotient is clearly
// below the largest quotient seen so far cannot raise the maximum: its arc
// tangent is skipped. Every other pair (z <= 0, non-finite, or near the
// largest quotient) is evaluated, so the maximum is the one a full pass
// would give, to the bit.
class PeakAtan2Deg {
public:
    void offer(double y, double z);
    double peak() const { return peak_; }

private:
    double peak_ = 0.0;
    double skipBelow_ = 0.0;  // quotients below this need no arc tangent
};

class DeflectionPeaks {
public:
    // The main engine's and the +x vernier's thrust directions (vessel
    // frame) of one frame, as deflectionsFrom reads them.
    void offer(const host::Vec3& mainDir, const host::Vec3& vernierPlusXDir);
    Deflections peaks() const { return {pitch_.peak(), yaw_.peak(), bank_.peak()}; }

private:
    PeakAtan2Deg pitch_, yaw_, bank_;
};

}  // namespace karvo::runner
