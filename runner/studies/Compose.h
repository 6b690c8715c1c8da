// Writes a complete lunar or Molniya scenario from a target, a date and a
// payload mass: the environment (the UTC date turned into TT), the focus,
// the carrier on the parking orbit (an exact state vector), the stage stack
// as the shipped scenarios have it, the event script and, for a payload mass
// other than the shipped class's, the payload's own class file. What it
// writes is checked by flying it: the heaviest payload it announces is the
// heaviest that meets the target's verdicts, flown in this process.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>

namespace karvo::runner {

struct ComposeOptions {
    bool moon = true;                       // else the Molniya orbit
    std::string date;                       // UTC calendar date, e.g. 2027-01-15T06:00:00
    int payloadMass = 1800;                 // kg, whole
    double altitude = 200.0;                // km, circular parking orbit ...
    std::optional<double> perigee, apogee;  // ... or these altitudes, km (perigee at the equator's ascending node)
    std::optional<double> inclination;      // deg to the Earth's equator of the date (default 51.6 Moon, 63.4 Molniya)
    double node = 0.0;                      // deg, longitude of the ascending node on the equator of the date
    double releaseArgLat = 0.0;             // deg, argument of latitude at the release
    double releaseAfter = 10.0;             // s from the scenario's start to the release
    std::filesystem::path out;              // the scenario file
    std::filesystem::path addonDir;         // the add-on folder the scenario is flown with
    std::optional<std::filesystem::path> addonOut;  // the add-on folder for the class file (a copy of addonDir)
    bool allowInfeasible = false;
    bool overwrite = false;  // replace an existing out file, write into a non-empty addonOut
    bool quiet = false;      // print nothing but errors (the command line's -q)
    std::string commandLine;  // for the description
};

// Propellant the stage's burn estimate needs (kg): Hohmann speed gain from
// the parking orbit's semi-major axis a0 to the apoapsis distance ra, by the
// rocket equation at the main engine's exhaust velocity on the stack without
// the BOZ.
double plannedPropellant(double payloadMass, double a0, double ra);
// The heaviest whole payload (kg) whose burn fits the main tank less the
// reserve the flown burn needs beyond the estimate: where compose's search by
// flights starts.
int heaviestPayload(double a0, double ra);

// A lunar mission flies only when the apoapsis it ends with lies within
// this angle of the Moon's orbital plane (deg). From circular parking orbits
// the stage leaves it up to 1.8 deg out (the burn's arc is not centred on
// the node exactly; most where the orbit crosses the Moon's plane steeply);
// 2.5 deg, some 17,700 km at the Moon's distance, keeps those and refuses
// the ellipses whose burn swings the apoapsis further.
inline constexpr double kMoonPlaneLimitDeg = 2.5;
// How eccentric a parking orbit the stage's plan flies from, as measured by
// flying composed missions (also in compose --help and the docs).
inline constexpr const char* kParkingOrbitLimits =
    "measured: the Moon at every node from eccentricities up to 0.057 (200 x 1000 km), Molniya up to 0.022 "
    "(200 x 500 km)";

// How far (deg) the apoapsis of the stage's final orbit in a mission report
// lies from the Moon's orbital plane at the cutoff; mjd0 is the run's start
// (TT). Nothing when the report lacks the orbit or the cutoff.
std::optional<double> apoapsisOffMoonsPlane(const nlohmann::json& report, double mjd0);

// Where a payload class goes without --addon-out: <folder of out>/<stem>-addon.
std::filesystem::path defaultAddonOut(const std::filesystem::path& scenarioOut);

// The scenario's state for the parking orbit: elements relative to the
// Earth's equator of the date mjd (TT), right-handed, to the host's global
// frame (left-handed ecliptic of J2000), m and m/s.
struct ParkingState {
    double rpos[3], rvel[3];
};
ParkingState parkingState(double perigeeRadius, double apogeeRadius, double inclinationDeg, double nodeDeg,
                          double releaseArgLatDeg, double releaseAfter, double mjd);

// Checks the options, finds the heaviest payload that flies to its verdicts
// by flying the mission in this process (progress on err unless quiet),
// refuses a payload above it and an orbit from which none flies (unless
// allowInfeasible), and writes the scenario. Returns the exit status.
int composeScenario(const ComposeOptions& options, std::ostream& out, std::ostream& err);

}  // namespace karvo::runner
