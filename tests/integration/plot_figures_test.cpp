// What the plots show a reader, as pure functions: one tick style per axis,
// and coasts drawn along the orbit rather than as chords of long frames.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "outputs/PlotCanvas.h"
#include "outputs/Plots.h"

namespace karvo::runner {
namespace {

TEST(PlotTickLabels, OneStylePerAxis) {
    struct Case {
        std::vector<double> values;
        double step;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {{0.0, 0.5, 1.0, 1.5}, 0.5, {"0.0", "0.5", "1.0", "1.5"}},
        {{-200.0, 0.0, 200.0}, 200.0, {"-200", "0", "200"}},
        // A log axis' decades below 1e7: plain numbers ...
        {{1.0, 10.0, 100.0, 1000.0, 1e4, 1e5, 1e6}, 1.0, {"1", "10", "100", "1000", "10000", "100000", "1000000"}},
        // ... and once one reaches 1e7, every one a power of ten (not
        // "1000000" beside "1e+07").
        {{100.0, 1000.0, 1e4, 1e5, 1e6, 1e7}, 100.0, {"1e2", "1e3", "1e4", "1e5", "1e6", "1e7"}},
        {{0.0, 5e6, 1e7, 1.5e7}, 5e6, {"0", "5.0e6", "1.0e7", "1.5e7"}},
        {{-1e7, 0.0, 1e7}, 1e7, {"-1e7", "0", "1e7"}},
        {{0.0, 0.0005, 0.001}, 0.0005, {"0", "5e-4", "1e-3"}},
        // Rounding noise of the tick positions does not show.
        {{0.30000000000000004, 0.6000000000000001}, 0.3, {"0.3", "0.6"}},
        {{1e-17, 1.0}, 1.0, {"0", "1"}},
    };
    for (const Case& c : cases) EXPECT_EQ(tickLabels(c.values, c.step), c.labels) << c.labels.front();
}

TEST(PlotSmoothPath, FollowsACircularOrbitWhereAChordWouldCutInside) {
    // A 200 km circular orbit and a 200 s frame (10,000x): 13.5 deg of arc,
    // whose chord passes 46 km inside the orbit at its middle.
    const double mu = 3.986004418e14, r = 6371.0e3 + 200e3, v = std::sqrt(mu / r), w = v / r, dt = 200.0;
    const host::Vec3 p0(r, 0, 0), v0(0, v, 0);
    const host::Vec3 p1(r * std::cos(w * dt), r * std::sin(w * dt), 0), v1(-v * std::sin(w * dt), v * std::cos(w * dt), 0);
    ASSERT_GT(r * (1 - std::cos(w * dt / 2)), 40e3);
    const std::vector<host::Vec3> path = smoothPath(p0, v0, p1, v1, dt);
    // v dt / (0.005 r) = 47.4: 48 pieces.
    ASSERT_EQ(path.size(), 49u);
    EXPECT_EQ(path.front(), p0);
    EXPECT_EQ(path.back(), p1);
    for (const host::Vec3& p : path) EXPECT_NEAR(p.norm(), r, 100.0);
    // One short frame of a burn stays one straight piece.
    EXPECT_EQ(smoothPath(p0, v0, p0 + 0.02 * v0, v0, 0.02).size(), 2u);
}

}  // namespace
}  // namespace karvo::runner
