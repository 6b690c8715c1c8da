// The Moon and the Sun from the ephemeris: plausible orbits, and the cost-
// saving interpolation against direct evaluation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "karvohost/Ephemeris.h"
#include "karvohost/World.h"

namespace karvo::host {
namespace {

constexpr double kMuEarthMoon = constants::G * (constants::earthMass + constants::moonMass);
constexpr double kAu = 149597870.7e3;

TEST(Ephemeris, MoonOrbitIsPlausibleOverTwoMonths) {
    auto eph = makeErfaEphemeris();
    double rMin = 1e30, rMax = 0, eMin = 1, eMax = 0, iMin = 10, iMax = 0;
    for (double mjd = 51544.5; mjd < 51544.5 + 60; mjd += 0.25) {
        const BodyState m = eph->moon(mjd);
        const double r = m.pos.norm();
        rMin = std::min(rMin, r);
        rMax = std::max(rMax, r);
        // Inclination to the ecliptic: the orbit normal (left-handed: v x r)
        // against the ecliptic pole +y.
        const Vec3 n = m.vel.cross(m.pos).normalized();
        const double inc = std::acos(n.y()) * 180 / M_PI;
        iMin = std::min(iMin, inc);
        iMax = std::max(iMax, inc);
        // Osculating eccentricity from the state (Earth + Moon mass).
        const Vec3 e = ((m.vel.squaredNorm() - kMuEarthMoon / r) * m.pos - m.pos.dot(m.vel) * m.vel) / kMuEarthMoon;
        eMin = std::min(eMin, e.norm());
        eMax = std::max(eMax, e.norm());
    }
    EXPECT_GE(rMin, 356000e3);
    EXPECT_LE(rMax, 407000e3);
    EXPECT_GT(rMax - rMin, 30000e3);  // perigee and apogee differ
    EXPECT_NEAR(iMin, 5.1, 0.6);      // 5.145 deg mean, oscillating by 0.15
    EXPECT_NEAR(iMax, 5.1, 0.6);
    EXPECT_GT(eMin, 0.01);  // mean 0.055, perturbed
    EXPECT_LT(eMax, 0.1);
}

TEST(Ephemeris, SunIsAboutOneAuAwayInTheEcliptic) {
    auto eph = makeErfaEphemeris();
    for (double mjd = 51544.5; mjd < 51544.5 + 365; mjd += 30) {
        const BodyState s = eph->sun(mjd);
        // 0.983 .. 1.017 AU (e = 0.0167), latitude below a few arc seconds
        // (the Earth's wobble about the barycentre only).
        EXPECT_NEAR(s.pos.norm() / kAu, 1.0, 0.018) << mjd;
        EXPECT_LT(std::fabs(s.pos.y()) / s.pos.norm(), 1e-4) << mjd;
        // Prograde: the Sun moves eastward, orbit normal v x r towards +y.
        EXPECT_GT(s.vel.cross(s.pos).y(), 0.0);
    }
    // 2000 January 1.5: the Sun at ecliptic longitude ~280.5 deg, i.e.
    // x = cos(280.5) > 0, z = sin(280.5) < 0.
    const Vec3 p = eph->sun(51544.5).pos.normalized();
    EXPECT_NEAR(std::atan2(p.z(), p.x()) * 180 / M_PI + 360, 280.4, 0.3);
}

// A world places the bodies when they are first read (not when it is
// made) and again whenever its date is set. Expected: the Earth's distance
// from the Sun near perihelion (early January, 0.9833 AU) at the default
// date J2000 (MJD 51544.5, 1 January) and near aphelion (early July,
// 1.0167 AU) half a year on; the Moon within its perigee-apogee range.
TEST(Ephemeris, WorldBodiesAreThoseOfTheWorldsDateWhenFirstRead) {
    World fresh{WorldOptions{}};
    EXPECT_NEAR(fresh.sun().pos.norm() / kAu, 0.9833, 0.001);
    const double moonDistance = fresh.moon().pos.norm();
    EXPECT_GE(moonDistance, 356000e3);
    EXPECT_LE(moonDistance, 407000e3);
    EXPECT_EQ(fresh.earth().pos, Vec3::Zero());

    World july{WorldOptions{}};
    july.setMjd0(51544.5 + 184.0);
    EXPECT_NEAR(july.sun().pos.norm() / kAu, 1.0167, 0.001);

    // Read through the list of bodies first, as the interface does.
    World listed{WorldOptions{}};
    EXPECT_NEAR(listed.bodies()[2]->pos.norm() / kAu, 0.9833, 0.001);
}

TEST(Ephemeris, InterpolationStaysWithinCentimetresOfDirectEvaluation) {
    auto cached = makeErfaEphemeris();
    auto exact = makeErfaEphemeris(0.0);
    double worstMoon = 0, worstSun = 0, worstMoonVel = 0;
    // Dates spread over a few days, off the one-hour grid. The velocity is
    // compared with the central difference of ERFA's positions over +-10 s
    // (truncation (10 s)^2/6 * |x'''| ~ 1e-7 m/s).
    const double h = 10.0 / 86400.0;
    for (double mjd = 60000.0 + 0.013; mjd < 60003.0; mjd += 0.0371) {
        worstMoon = std::max(worstMoon, (cached->moon(mjd).pos - exact->moon(mjd).pos).norm());
        const Vec3 slope = (exact->moon(mjd + h).pos - exact->moon(mjd - h).pos) / 20.0;
        worstMoonVel = std::max(worstMoonVel, (cached->moon(mjd).vel - slope).norm());
        worstSun = std::max(worstSun, (cached->sun(mjd).pos - exact->sun(mjd).pos).norm());
    }
    std::printf("interpolation error: Moon %.3g m, %.3g m/s; Sun %.3g m\n", worstMoon, worstMoonVel, worstSun);
    // Cubic Hermite over one-hour nodes: h^4/384 |x''''| ~ 1 cm for the Moon
    // (x'''' ~ n^4 r = (2.66e-6/s)^4 * 3.84e8 m). The series themselves
    // carry centimetres of rounding noise (the Sun 1 AU away moving 30 km/s
    // with dates good to 1e-7 s). The Sun's nodes are twelve hours apart:
    // x'''' ~ n^4 * 1 AU (the year, n = 1.99e-7/s) + n_Moon^4 * 4.67e6 m (the
    // Earth about the barycentre), 4.7e-16 m/s^4, so (43200 s)^4/384 * that
    // ~ 4.3 m.
    EXPECT_LT(worstMoon, 0.03);
    EXPECT_LT(worstMoonVel, 1e-4);
    EXPECT_LT(worstSun, 5.0);
}

TEST(Ephemeris, ResultDependsOnlyOnTheDate) {
    // The node grid is fixed: the same date gives bit-identical states
    // whatever was asked before.
    auto a = makeErfaEphemeris();
    auto b = makeErfaEphemeris();
    const double mjd = 60123.4567;
    const BodyState first = a->moon(mjd);
    b->moon(59000.0);
    b->sun(61000.0);
    b->moon(mjd + 0.5);
    const BodyState second = b->moon(mjd);
    EXPECT_EQ(first.pos, second.pos);
    EXPECT_EQ(first.vel, second.vel);
}

TEST(Ephemeris, RepeatedDatesGiveTheirOwnStates) {
    // A world's frames ask for each date twice (as one frame's end and the
    // next one's start), with other dates between and dates one ulp apart:
    // every answer is that of a fresh ephemeris asked for that date alone.
    const double d0 = 60123.4567;
    const double d1 = d0 + 0.02 / 86400.0;
    const double d2 = std::nextafter(d1, 1e9);
    const double dates[] = {d0, d1, d1, d2, d1, 59000.0, d1, d0, d2, d2, d0};
    auto shared = makeErfaEphemeris();
    for (const double d : dates) {
        auto fresh = makeErfaEphemeris();
        const BodyState m = shared->moon(d), s = shared->sun(d);
        const BodyState mf = fresh->moon(d), sf = fresh->sun(d);
        EXPECT_EQ(m.pos, mf.pos) << d;
        EXPECT_EQ(m.vel, mf.vel) << d;
        EXPECT_EQ(s.pos, sf.pos) << d;
        EXPECT_EQ(s.vel, sf.vel) << d;
    }
}

}  // namespace
}  // namespace karvo::host
