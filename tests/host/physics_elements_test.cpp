// Osculating elements of states built from known elements, in the ecliptic
// and the equatorial frame.
#include <gtest/gtest.h>

#include <cmath>

#include "karvohost/Ephemeris.h"
#include "karvohost/OrbitalElements.h"

namespace karvo::host {
namespace {

constexpr double kMu = constants::G * constants::earthMass;
constexpr double kDeg = M_PI / 180.0;

struct Known {
    const char* name;
    double a, e, i, node, argPe, trueAnomaly;  // m, -, deg...
    int frame;
};

// Smallest difference of two angles (rad).
double angleDiff(double x, double y) { return std::fabs(std::remainder(x - y, 2.0 * M_PI)); }

// Textbook state from elements in a right-handed frame whose Z is the
// chosen frame's north: P, Q the perifocal axes,
//   r = p/(1 + e cos nu) (cos nu P + sin nu Q),
//   v = sqrt(mu/p) (-sin nu P + (e + cos nu) Q).
// Then to the left-handed global frame: from equatorial to ecliptic by the
// obliquity about X (Y_ecl = c Y + s Z, Z_ecl = -s Y + c Z), and
// (x, y, z) = (X, Z, Y).
void stateOf(const Known& k, Vec3& r, Vec3& v) {
    const double O = k.node * kDeg, w = k.argPe * kDeg, inc = k.i * kDeg, nu = k.trueAnomaly * kDeg;
    const Vec3 P(std::cos(O) * std::cos(w) - std::sin(O) * std::sin(w) * std::cos(inc),
                 std::sin(O) * std::cos(w) + std::cos(O) * std::sin(w) * std::cos(inc), std::sin(w) * std::sin(inc));
    const Vec3 Q(-std::cos(O) * std::sin(w) - std::sin(O) * std::cos(w) * std::cos(inc),
                 -std::sin(O) * std::sin(w) + std::cos(O) * std::cos(w) * std::cos(inc), std::cos(w) * std::sin(inc));
    const double p = k.a * (1 - k.e * k.e);
    Vec3 R = p / (1 + k.e * std::cos(nu)) * (std::cos(nu) * P + std::sin(nu) * Q);
    Vec3 V = std::sqrt(kMu / p) * (-std::sin(nu) * P + (k.e + std::cos(nu)) * Q);
    if (k.frame == FRAME_EQU) {
        const double c = std::cos(constants::obliquityJ2000), s = std::sin(constants::obliquityJ2000);
        R = Vec3(R.x(), c * R.y() + s * R.z(), -s * R.y() + c * R.z());
        V = Vec3(V.x(), c * V.y() + s * V.z(), -s * V.y() + c * V.z());
    }
    r = Vec3(R.x(), R.z(), R.y());
    v = Vec3(V.x(), V.z(), V.y());
}

// A case prints as its name (in test listings and failure messages).
void PrintTo(const Known& c, std::ostream* os) { *os << c.name; }

class KnownOrbit : public ::testing::TestWithParam<Known> {};

TEST_P(KnownOrbit, ElementsAndTimesMatch) {
    const Known& k = GetParam();
    Vec3 r, v;
    stateOf(k, r, v);
    ELEMENTS el;
    ORBITPARAM prm;
    computeElements(r, v, kMu, k.frame, el, &prm);

    // Expected: E = atan2(sqrt(1-e^2) sin nu, e + cos nu), M = E - e sin E,
    // n = sqrt(mu/a^3), T = 2 pi / n; next periapsis at M = 2 pi, next
    // apoapsis at M = pi (mod 2 pi).
    const double nu = k.trueAnomaly * kDeg;
    const double E = std::atan2(std::sqrt(1 - k.e * k.e) * std::sin(nu), k.e + std::cos(nu));
    double M = E - k.e * std::sin(E);
    if (M < 0) M += 2 * M_PI;
    const double n = std::sqrt(kMu / (k.a * k.a * k.a));
    const double T = 2 * M_PI / n;
    const double peT = std::fmod(2 * M_PI - M, 2 * M_PI) / n;
    const double apT = std::fmod(3 * M_PI - M, 2 * M_PI) / n;

    EXPECT_NEAR(el.a, k.a, 1e-6 * k.a);
    EXPECT_NEAR(el.e, k.e, 1e-9);
    EXPECT_NEAR(el.i, k.i * kDeg, 1e-9);
    EXPECT_LT(angleDiff(el.theta, k.node * kDeg), 1e-9);
    EXPECT_LT(angleDiff(el.omegab, (k.node + k.argPe) * kDeg), 1e-8);
    EXPECT_LT(angleDiff(el.L, (k.node + k.argPe) * kDeg + M), 1e-8);
    EXPECT_LT(angleDiff(prm.TrA, nu), 1e-8);
    EXPECT_LT(angleDiff(prm.TrL, (k.node + k.argPe + k.trueAnomaly) * kDeg), 1e-8);
    EXPECT_LT(angleDiff(prm.MnA, M), 1e-8);
    EXPECT_NEAR(prm.PeD, k.a * (1 - k.e), 1e-6 * k.a);
    EXPECT_NEAR(prm.ApD, k.a * (1 + k.e), 1e-6 * k.a);
    EXPECT_NEAR(prm.SMi, k.a * std::sqrt(1 - k.e * k.e), 1e-6 * k.a);
    EXPECT_NEAR(prm.T, T, 1e-6 * T);
    EXPECT_NEAR(prm.PeT, peT, 1e-5 * T);
    EXPECT_NEAR(prm.ApT, apT, 1e-5 * T);
    for (double x : {prm.TrA, prm.TrL, prm.MnA, el.theta, el.omegab}) {
        EXPECT_GE(x, 0.0);
        EXPECT_LT(x, 2 * M_PI);
    }
    EXPECT_GE(prm.PeT, 0.0);
    EXPECT_LT(prm.PeT, prm.T);
    EXPECT_GE(prm.ApT, 0.0);
    EXPECT_LT(prm.ApT, prm.T);

    // The shape alone: the same distances, to the bit in the ecliptic frame.
    const OrbitShape shape = orbitShape(r, v, kMu);
    EXPECT_NEAR(shape.eccentricity, k.e, 1e-9);
    EXPECT_NEAR(shape.periapsis, k.a * (1 - k.e), 1e-6 * k.a);
    EXPECT_NEAR(shape.apoapsis, k.a * (1 + k.e), 1e-6 * k.a);
    if (k.frame == FRAME_ECL) {
        EXPECT_EQ(shape.periapsis, prm.PeD);
        EXPECT_EQ(shape.apoapsis, prm.ApD);
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, KnownOrbit,
                         ::testing::Values(
                             // An ellipse seen at several points of its orbit, in both frames.
                             Known{"Ecl_nu10", 7.0e6, 0.1, 30, 40, 60, 10, FRAME_ECL},
                             Known{"Ecl_nu170", 7.0e6, 0.1, 30, 40, 60, 170, FRAME_ECL},
                             Known{"Ecl_nu200", 7.0e6, 0.1, 30, 40, 60, 200, FRAME_ECL},
                             Known{"Ecl_nu350", 7.0e6, 0.1, 30, 40, 60, 350, FRAME_ECL},
                             Known{"Equ_nu10", 7.0e6, 0.1, 30, 40, 60, 10, FRAME_EQU},
                             Known{"Equ_nu200", 7.0e6, 0.1, 30, 40, 60, 200, FRAME_EQU},
                             // Molniya: 63.4 deg, argument of periapsis 270 deg, a = (6978 + 45371)/2 km.
                             Known{"Molniya_equ", 26174.5e3, 0.733397, 63.4, 300, 270, 95, FRAME_EQU},
                             Known{"Molniya_ecl", 26174.5e3, 0.733397, 63.4, 300, 270, 265, FRAME_ECL},
                             // Retrograde.
                             Known{"Retrograde", 8.0e6, 0.2, 120, 250, 30, 45, FRAME_ECL},
                             // Near-circular 200 km orbit of 51.6 deg (e small but defined).
                             Known{"Leo", 6571.01e3, 0.001, 51.6, 10, 100, 300, FRAME_EQU}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(Elements, ProgradeOrbitInTheLeftHandedFrameHasZeroInclination) {
    // Moving from ecliptic longitude 0 (+x) towards longitude 90 (+z) is
    // prograde: i = 0, although the component r x v points along -y (south).
    const Vec3 r(7.0e6, 0, 0), v(0, 0, 7.5e3);
    ASSERT_LT(r.cross(v).y(), 0.0);
    ELEMENTS el;
    ORBITPARAM prm;
    computeElements(r, v, kMu, FRAME_ECL, el, &prm);
    EXPECT_NEAR(el.i, 0.0, 1e-12);
    // Equatorial orbit: node 0 by convention, true longitude of +x is 0.
    EXPECT_LT(angleDiff(prm.TrL, 0.0), 1e-12);
    // In the Earth's equatorial frame the same orbit is inclined by the
    // obliquity (the ecliptic's tilt to the equator), ascending at the equinox.
    computeElements(r, v, kMu, FRAME_EQU, el, &prm);
    EXPECT_NEAR(el.i, constants::obliquityJ2000, 1e-12);
    EXPECT_LT(angleDiff(el.theta, 0.0), 1e-12);
}

TEST(Elements, CircularOrbitIsWellDefinedAndOpenOrbitHasNoPeriod) {
    // Exactly circular (v = sqrt(mu/r) normal to r): e = 0, TrA measured from
    // the node, PeD = ApD = r, T = 2 pi sqrt(r^3/mu).
    const double rc = 6.6e6;
    ELEMENTS el;
    ORBITPARAM prm;
    computeElements(Vec3(0, 0, rc), Vec3(-std::sqrt(kMu / rc), 0, 0), kMu, FRAME_ECL, el, &prm);
    EXPECT_NEAR(el.e, 0.0, 1e-12);
    EXPECT_NEAR(prm.PeD, rc, 1e-3);
    EXPECT_NEAR(prm.ApD, rc, 1e-3);
    EXPECT_NEAR(prm.T, 2 * M_PI * std::sqrt(rc * rc * rc / kMu), 1e-6);
    // Escape speed plus 10 %: hyperbola, e > 1, no period; approaching
    // periapsis (r.v < 0) the time to periapsis is positive.
    const Vec3 r(7.0e6, 0, 0);
    const double ve = 1.1 * std::sqrt(2 * kMu / 7.0e6);
    computeElements(r, Vec3(-0.3 * ve, 0, 0.954 * ve), kMu, FRAME_ECL, el, &prm);
    EXPECT_GT(el.e, 1.0);
    EXPECT_LT(el.a, 0.0);
    EXPECT_EQ(prm.T, 0.0);
    EXPECT_EQ(prm.ApD, 0.0);
    EXPECT_EQ(orbitShape(r, Vec3(-0.3 * ve, 0, 0.954 * ve), kMu).apoapsis, 0.0);
    EXPECT_GT(prm.PeT, 0.0);
    EXPECT_TRUE(std::isfinite(prm.MnA));
}

TEST(Elements, EquatorialFrameIsThatOfTheDate) {
    // MJD 61391.5, 9847 days after J2000: the equinox has moved by
    // 360 * 9847 / -9413040.4 = -0.37660 deg along the ecliptic.
    const double mjd = 61391.5;
    const double lon = 2 * M_PI * 9847.0 / -9413040.4;
    EXPECT_NEAR(lon / kDeg, -0.3766, 5e-5);
    EXPECT_NEAR(equinoxLongitude(mjd), lon, 1e-15);
    // The equatorial axes of the date in right-handed ecliptic components:
    // X towards the equinox of the date, Z the pole, tilted by the obliquity
    // towards ecliptic longitude lon + 90 deg, Y = Z x X.
    const double eps = constants::obliquityJ2000;
    const Vec3 X(std::cos(lon), std::sin(lon), 0);
    const Vec3 Z(-std::sin(eps) * std::sin(lon), std::sin(eps) * std::cos(lon), std::cos(eps));
    const Vec3 Y(-std::cos(eps) * std::sin(lon), std::cos(eps) * std::cos(lon), -std::sin(eps));
    // A Molniya orbit given in that frame: i 63.4, node 300, argument of
    // periapsis 270, true anomaly 95 deg.
    const double O = 300 * kDeg, w = 270 * kDeg, inc = 63.4 * kDeg, nu = 95 * kDeg, a = 26174.5e3, e = 0.733397;
    const double p = a * (1 - e * e);
    const double u = w + nu;  // argument of latitude
    const Vec3 rHat(std::cos(O) * std::cos(u) - std::sin(O) * std::sin(u) * std::cos(inc),
                    std::sin(O) * std::cos(u) + std::cos(O) * std::sin(u) * std::cos(inc), std::sin(u) * std::sin(inc));
    const Vec3 tHat(-std::cos(O) * std::sin(u) - std::sin(O) * std::cos(u) * std::cos(inc),
                    -std::sin(O) * std::sin(u) + std::cos(O) * std::cos(u) * std::cos(inc), std::cos(u) * std::sin(inc));
    const double rm = p / (1 + e * std::cos(nu));
    const Vec3 rEqu = rm * rHat;
    const Vec3 vEqu = std::sqrt(kMu / p) * (e * std::sin(nu) * rHat + (1 + e * std::cos(nu)) * tHat);
    // To the ecliptic, then to the left-handed global frame.
    const Vec3 rE = rEqu.x() * X + rEqu.y() * Y + rEqu.z() * Z;
    const Vec3 vE = vEqu.x() * X + vEqu.y() * Y + vEqu.z() * Z;
    const Vec3 r(rE.x(), rE.z(), rE.y()), v(vE.x(), vE.z(), vE.y());

    ELEMENTS el;
    ORBITPARAM prm;
    computeElements(r, v, kMu, FRAME_EQU, el, &prm, 0.0, mjd);
    EXPECT_NEAR(el.i, inc, 1e-12);
    EXPECT_LT(angleDiff(el.theta, O), 1e-12);
    EXPECT_LT(angleDiff(el.omegab, O + w), 1e-11);
    EXPECT_LT(angleDiff(prm.TrA, nu), 1e-11);
    // In the frame of J2000 the node is off by about the equinox's motion.
    computeElements(r, v, kMu, FRAME_EQU, el, &prm);
    EXPECT_GT(angleDiff(el.theta, O), 0.3 * kDeg);
}

TEST(Elements, EclipticToEquatorialTurnsTheEclipticPole) {
    // The ecliptic pole (global +y) seen from the equator: declination
    // 90 - 23.44 deg, towards right ascension 270 deg (-Y of the equatorial
    // frame, which is -z in the left-handed mapping).
    const Vec3 q = eclipticToEquatorial(Vec3(0, 1, 0));
    EXPECT_NEAR(q.y(), std::cos(constants::obliquityJ2000), 1e-15);
    EXPECT_NEAR(q.z(), -std::sin(constants::obliquityJ2000), 1e-15);
    EXPECT_NEAR(q.x(), 0.0, 1e-15);
}

TEST(Elements, KeplersEquationGivesBackTheEccentricAnomaly) {
    // M from a chosen E by Kepler's equation; the solver must return E,
    // also across the e = 0.8 switch of its starting point, near periapsis
    // and apoapsis, and for M whole turns away (same sine and cosine).
    struct Case {
        double e, E;
    };
    const Case cases[] = {{0.0, 1.0},  {0.1, -2.5}, {0.5, 0.001},  {0.5, 3.1},   {0.79, -0.3},
                          {0.81, 0.3}, {0.95, 2.0}, {0.99, -0.05}, {0.99, 3.14}, {0.7, -3.14}};
    for (const Case& c : cases) {
        const double M = c.E - c.e * std::sin(c.E);
        EXPECT_NEAR(eccentricAnomalyOfMean(M, c.e), c.E, 1e-12) << "e " << c.e << " E " << c.E;
        for (const int turns : {-3, 1, 7}) {
            const double E = eccentricAnomalyOfMean(M + turns * 2.0 * M_PI, c.e);
            EXPECT_NEAR(std::sin(E), std::sin(c.E), 1e-12) << "e " << c.e << " E " << c.E << " turns " << turns;
            EXPECT_NEAR(std::cos(E), std::cos(c.E), 1e-12) << "e " << c.e << " E " << c.E << " turns " << turns;
        }
    }
}

}  // namespace
}  // namespace karvo::host
