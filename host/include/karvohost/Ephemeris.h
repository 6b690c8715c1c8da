// Positions and velocities of the Moon and the Sun relative to the Earth's
// centre, in the global frame (ecliptic J2000, left-handed: x = X, y = Z,
// z = Y of the right-handed ecliptic frame), from the ERFA library.
#pragma once

#include <memory>

#include "karvohost/Math.h"

namespace karvo::host {

struct BodyState {
    Vec3 pos;  // m
    Vec3 vel;  // m/s
};

class Ephemeris {
public:
    virtual ~Ephemeris() = default;
    // mjd: modified Julian date (TT is used for UT; the difference is
    // below the model's accuracy for this purpose).
    virtual BodyState moon(double mjd) = 0;
    virtual BodyState sun(double mjd) = 0;
};

// The ERFA-backed ephemeris: evaluated at nodes (the Moon one hour apart, the
// Sun twelve hours) and interpolated between them (cubic Hermite), so that a
// frame stays cheap.
std::unique_ptr<Ephemeris> makeErfaEphemeris();
// The same with the Moon's nodes nodeSpacing seconds apart (the Sun's at
// least twelve hours); nodeSpacing <= 0 evaluates ERFA at every call (no
// interpolation).
std::unique_ptr<Ephemeris> makeErfaEphemeris(double nodeSpacing);

// Physical constants of the host.
namespace constants {
inline constexpr double G = 6.67259e-11;                                               // m^3 / (kg s^2)
inline constexpr double earthMass = 5.973698968e24;                                    // kg
inline constexpr double earthRadius = 6.37101e6;                                       // m
inline constexpr double moonMass = 7.347664e22;                                        // kg
inline constexpr double moonRadius = 1.738e6;                                          // m
inline constexpr double sunMass = 1.98854e30;                                          // kg
inline constexpr double sunRadius = 6.96e8;                                            // m
inline constexpr double obliquityJ2000 = 23.4392911 * 3.14159265358979323846 / 180.0;  // rad
// The Earth's axis keeps the J2000 obliquity to the ecliptic; the equator's
// node on the ecliptic (the equinox) is at ecliptic longitude 0 at mjdJ2000
// and precesses with this period (negative: retrograde, about 25,771 years).
inline constexpr double mjdJ2000 = 51544.5;                  // MJD of J2000 (TT)
inline constexpr double earthPrecessionPeriod = -9413040.4;  // days
}  // namespace constants

}  // namespace karvo::host
