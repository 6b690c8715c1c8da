// Moon and Sun relative to the Earth's centre, from ERFA.
//
// eraMoon98 gives the Moon's geocentric state in the GCRS (mean equator and
// equinox of J2000, right-handed), eraEpv00 the Earth's heliocentric state in
// the same orientation; the Sun's geocentric state is minus the latter. Both
// are turned from the equator to the ecliptic by the J2000 obliquity and then
// mapped to the left-handed global frame (x = X, y = Z, z = Y).
//
// eraMoon98 is costly (a few microseconds) and eraEpv00 more so (some
// 326,000 instructions), so the cached ephemeris evaluates each body only at
// nodes on a fixed grid of dates (every nodeSpacing seconds from MJD 0 for
// the Moon, every kSunNodeSpacing for the Sun) and interpolates between the
// two nodes around a date by cubic Hermite interpolation of position. The nodes' velocities are the
// derivatives of ERFA's positions (fourth-order central differences): the
// series' own velocities differ from those derivatives by a few mm/s, which
// would put metre-sized kinks into the interpolated path. The grid is fixed,
// so a result depends only on the date asked for, never on the order of
// earlier calls. With one-hour nodes the Moon's interpolated positions stay
// within about a centimetre of ERFA's. The Sun's geocentric path bends far
// more slowly: h^4/384 |x''''|, with |x''''| about n^4 * 1 AU for the Earth's
// year plus n_Moon^4 * 4,670 km for its monthly turn about the Earth-Moon
// barycentre (together 4.7e-16 m/s^4), gives some 4 m at twelve-hour nodes
// (measured in physics_ephemeris_test), against the kilometres eraEpv00
// itself is good to; an error of 4 m at 1 AU turns the Sun's direction by
// 3e-11 rad and its pull on a vessel near the Earth by less than 1e-16 m/s^2.
#include "karvohost/Ephemeris.h"

#include <erfa.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace karvo::host {
namespace {

constexpr double kAu = 149597870.7e3;   // m
constexpr double kDay = 86400.0;        // s
constexpr double kJdJ2000 = 2451545.0;  // JD of J2000.0 = MJD 51544.5
constexpr double kMjdJ2000 = 51544.5;
constexpr double kSunNodeSpacing = 43200.0;  // s (see above)

// Right-handed equatorial (x, y, z) to the left-handed ecliptic global frame.
Vec3 equatorialToGlobal(const double* eq, double scale) {
    const double c = std::cos(constants::obliquityJ2000), s = std::sin(constants::obliquityJ2000);
    const double X = eq[0];
    const double Y = c * eq[1] + s * eq[2];
    const double Z = -s * eq[1] + c * eq[2];
    return Vec3(X, Z, Y) * scale;
}

// Dates go to ERFA as J2000 + days since J2000: the days then carry
// about 1e-12 d of rounding (0.1 us, a few mm of the Earth's motion) instead
// of the 1e-11 d of a JD or MJD of today.
BodyState exactMoon(double daysSinceJ2000) {
    double pv[2][3];
    eraMoon98(kJdJ2000, daysSinceJ2000, pv);
    return {equatorialToGlobal(pv[0], kAu), equatorialToGlobal(pv[1], kAu / kDay)};
}

BodyState exactSun(double daysSinceJ2000) {
    double pvh[2][3], pvb[2][3];
    eraEpv00(kJdJ2000, daysSinceJ2000, pvh, pvb);
    return {equatorialToGlobal(pvh[0], -kAu), equatorialToGlobal(pvh[1], -kAu / kDay)};
}

// State whose velocity is the derivative of the position series at
// `seconds` since J2000 (fourth-order central difference over +-600 s and
// +-1200 s: truncation ~1e-10 m/s, rounding noise ~1e-5 m/s).
template <typename F>
BodyState differentiated(F&& state, double seconds) {
    constexpr double kDelta = 600.0;  // s
    auto at = [&](double s) { return state(s / kDay).pos; };
    const Vec3 p2 = at(seconds + 2 * kDelta), p1 = at(seconds + kDelta);
    const Vec3 m1 = at(seconds - kDelta), m2 = at(seconds - 2 * kDelta);
    return {at(seconds), (-p2 + 8.0 * p1 - 8.0 * m1 + m2) / (12.0 * kDelta)};
}

class ExactEphemeris final : public Ephemeris {
public:
    BodyState moon(double mjd) override { return exactMoon(mjd - kMjdJ2000); }
    BodyState sun(double mjd) override { return exactSun(mjd - kMjdJ2000); }
};

// Cubic Hermite between (p0, v0) at s = 0 and (p1, v1) at s = h; s in seconds.
BodyState hermite(const BodyState& a, const BodyState& b, double h, double s) {
    const double u = s / h;
    const double u2 = u * u, u3 = u2 * u;
    const double h00 = 2 * u3 - 3 * u2 + 1, h10 = u3 - 2 * u2 + u;
    const double h01 = -2 * u3 + 3 * u2, h11 = u3 - u2;
    // Derivatives of the basis with respect to u (divide by h for d/ds).
    const double d00 = 6 * u2 - 6 * u, d10 = 3 * u2 - 4 * u + 1;
    const double d01 = -6 * u2 + 6 * u, d11 = 3 * u2 - 2 * u;
    BodyState r;
    r.pos = h00 * a.pos + h10 * h * a.vel + h01 * b.pos + h11 * h * b.vel;
    r.vel = (d00 * a.pos + d01 * b.pos) / h + d10 * a.vel + d11 * b.vel;
    return r;
}

// Node k of one body at k * spacing seconds after MJD 0, i.e. this many
// seconds after J2000 (exact for whole-second spacings).
template <BodyState (*Exact)(double)>
class NodeGrid {
public:
    explicit NodeGrid(double spacing) : spacing_(spacing), spacingDays_(spacing / kDay) {}

    BodyState at(double mjd) {
        // A world's frame ends on the date the next one starts on: the last
        // two dates asked for are kept (the result depends on the date alone).
        for (const Recent& r : recent_)
            if (r.valid && r.mjd == mjd) return r.state;
        Recent& r = recent_[nextRecent_];
        nextRecent_ ^= 1U;
        r.mjd = mjd;
        r.state = interpolate(mjd);
        r.valid = true;
        return r.state;
    }

private:
    BodyState interpolate(double mjd) {
        const long long k = static_cast<long long>(std::floor(mjd / spacingDays_));
        const double s = (mjd - static_cast<double>(k) * spacingDays_) * kDay;
        // Nodes k and k + 1 live in different slots, so both references hold.
        const BodyState& a = node(k);
        const BodyState& b = node(k + 1);
        return hermite(a, b, spacing_, s);
    }

    struct Recent {
        double mjd = 0.0;
        bool valid = false;
        BodyState state;
    };

    struct Node {
        long long index = -1;
        bool valid = false;
        BodyState state;
    };

    const BodyState& node(long long k) {
        Node& slot = nodes_[static_cast<std::size_t>(k & 3)];
        if (!slot.valid || slot.index != k) {
            const double seconds = static_cast<double>(k) * spacing_ - kMjdJ2000 * kDay;
            slot.index = k;
            slot.valid = true;
            slot.state = differentiated(Exact, seconds);
        }
        return slot.state;
    }

    double spacing_;               // s
    double spacingDays_;           // d
    std::array<Node, 4> nodes_{};  // slot = index mod 4: nodes k and k+1 never collide
    std::array<Recent, 2> recent_{};
    unsigned nextRecent_ = 0;
};

class CachedEphemeris final : public Ephemeris {
public:
    CachedEphemeris(double moonSpacing, double sunSpacing) : moon_(moonSpacing), sun_(sunSpacing) {}

    BodyState moon(double mjd) override { return moon_.at(mjd); }
    BodyState sun(double mjd) override { return sun_.at(mjd); }

private:
    NodeGrid<exactMoon> moon_;
    NodeGrid<exactSun> sun_;
};

}  // namespace

std::unique_ptr<Ephemeris> makeErfaEphemeris() { return makeErfaEphemeris(3600.0); }

std::unique_ptr<Ephemeris> makeErfaEphemeris(double nodeSpacing) {
    if (nodeSpacing <= 0.0) return std::make_unique<ExactEphemeris>();
    return std::make_unique<CachedEphemeris>(nodeSpacing, std::max(nodeSpacing, kSunNodeSpacing));
}

}  // namespace karvo::host
