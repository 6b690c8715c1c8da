/*
 * Searches a span of days for start dates at which the scenario's stage passes the Moon at an aim
 * altitude. A cheap two-body prediction comes first: the parking orbit is carried to the release
 * time, the burn is placed at a node on the Moon's orbital plane, and a half-ellipse transfer to
 * the Moon's radius gives a miss distance. Local minima of that miss are then refined by full
 * mission flights on date-rewritten copies of the scenario: a scan, then a bisection on signed
 * distance. readSetup must run first, since predict, Flyer and refine all read the Setup it
 * returns.
 */
#include "WindowSearch.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "EventScript.h"
#include "MissionRunner.h"
#include "StageProbe.h"
#include "TimeScales.h"
#include "karvohost/Ephemeris.h"
#include "karvohost/Scenario.h"
#include "karvohost/World.h"

namespace fs = std::filesystem;

namespace karvo::runner {

using host::Vec3;

namespace {

namespace c = host::constants;

// The stage's own figures for its plan (its burn estimate and aim).
constexpr double kAimOffset = 1736000.0;       // m beyond the Moon's orbital radius
constexpr double kEstimateMu = 3.986e14;       // m^3/s^2
constexpr double kExhaustVelocity = 3330.0;    // m/s
constexpr double kMassFlow = 20.0;             // kg/s
// Subtracted from the sampled stage mass to give the burning mass used in the burn-duration
// estimate.
constexpr double kBozAndTanks = 670.0 + 30.0;  // kg left out of the burning mass
constexpr double kCountdownLead = 60.0;        // s
// Fraction of the estimated burn duration that is placed before the node.
constexpr double kCentring = 5.0 / 9.0;

// Orbit elements built from one state vector; a, e and n are semi-major axis, eccentricity and
// mean motion.
struct Conic {
    Vec3 P, Q;  // periapsis direction, direction of motion there (unit)
    double a = 0.0, e = 0.0, n = 0.0;
    double M0 = 0.0;  // mean anomaly of the state it was made from
};

// e comes from the eccentricity vector and a from the vis-viva energy. When the orbit is nearly
// circular, P is taken along r, so nu, E and M0 all start at zero. Q = h × P lies in the orbit
// plane, perpendicular to P, in the direction of motion.
Conic conicOf(const Vec3& r, const Vec3& v, double mu) {
    Conic k;
    const Vec3 h = r.cross(v);
    const Vec3 eVec = ((v.squaredNorm() - mu / r.norm()) * r - r.dot(v) * v) / mu;
    k.e = eVec.norm();
    k.a = -mu / (2.0 * (0.5 * v.squaredNorm() - mu / r.norm()));
    k.n = std::sqrt(mu / (k.a * k.a * k.a));
    k.P = k.e > 1e-9 ? Vec3(eVec / k.e) : Vec3(r.normalized());
    k.Q = h.cross(k.P).normalized();
    // True anomaly from r's components on P and Q, then eccentric anomaly, then Kepler's mean
    // anomaly.
    const double nu = std::atan2(r.dot(k.Q), r.dot(k.P));
    const double E = std::atan2(std::sqrt(1.0 - k.e * k.e) * std::sin(nu), k.e + std::cos(nu));
    k.M0 = E - k.e * std::sin(E);
    return k;
}

// Mean anomaly at which the orbit passes a given in-plane direction, using the same conversion as
// conicOf; the result lies in (-π, π].
double meanAnomalyOf(const Conic& k, const Vec3& direction) {
    const double nu = std::atan2(direction.dot(k.Q), direction.dot(k.P));
    const double E = std::atan2(std::sqrt(1.0 - k.e * k.e) * std::sin(nu), k.e + std::cos(nu));
    return E - k.e * std::sin(E);
}

// Solves Kepler's equation for dt seconds after the reference state with 30 Newton steps started
// at E = M, then rebuilds r and v from the P, Q (perifocal) coordinates.
void stateAt(const Conic& k, double dt, double mu, Vec3& r, Vec3& v) {
    const double M = k.M0 + k.n * dt;
    double E = M;
    for (int i = 0; i < 30; ++i) E -= (E - k.e * std::sin(E) - M) / (1.0 - k.e * std::cos(E));
    const double b = k.a * std::sqrt(1.0 - k.e * k.e);
    r = k.a * (std::cos(E) - k.e) * k.P + b * std::sin(E) * k.Q;
    const double rdot = std::sqrt(mu * k.a) / r.norm();
    v = rdot * (-std::sin(E) * k.P + std::sqrt(1.0 - k.e * k.e) * std::cos(E) * k.Q);
}

// Maps an angle into [0, 2π); for example -0.5 becomes 2π - 0.5.
double wrapTwoPi(double x) {
    x = std::fmod(x, 2.0 * M_PI);
    return x < 0.0 ? x + 2.0 * M_PI : x;
}

// What the scenario fixes: the stage's state at the start, the release time,
// the mass that burns.
struct Setup {
    // Whole scenario text, kept so copies with another start date can be written.
    std::string text;
    double mjd0 = 0.0;
    Vec3 r0, v0;  // stage relative to the Earth at the start, global frame
    // Seconds after the start, as predict and Flyer divide it by 86400 to get days.
    double release = 0.0;
    double burnMass = 0.0;
};

// Loads the scenario once in a fresh World to read the stage's start state and mass. Throws if the
// file is missing or no time-based release event exists.
Setup readSetup(const WindowOptions& o) {
    Setup s;
    const fs::path path = resolveScenarioPath(o.scenario, o.addonDir);
    std::ifstream in(path);
    if (!in) throw std::runtime_error(fmt::format("{}: no such scenario file", o.scenario.string()));
    std::stringstream ss;
    ss << in.rdbuf();
    s.text = ss.str();

    host::WorldOptions wo;
    wo.addonRoot = o.addonDir;
    wo.generation = o.generation;
    host::World world(wo);
    world.makeActive();
    const host::ScenarioInfo& info = host::loadScenario(world, path);
    StageProbe probe(world);
    const StageSample at = probe.sample();
    s.mjd0 = world.mjd0();
    s.r0 = at.pos;
    s.v0 = at.vel;
    s.burnMass = at.mass - kBozAndTanks;
    bool found = false;
    if (const host::ScenarioSection* sec = info.section("EVENTS")) {
        for (const host::ScenarioLine& l : sec->lines) {
            const auto ev = parseEventLine(l.text, info.fileName, l.number);
            // Only the first release event with a time, rather than a phase, is kept; later ones
            // are parsed and ignored.
            if (ev && ev->action == EventAction::Release && !ev->atPhase && !found) {
                s.release = ev->time;
                found = true;
            }
        }
    }
    if (!found) throw std::runtime_error(fmt::format("{}: no timed release event: nothing to time", path.string()));
    return s;
}

struct Prediction {
    double miss = 0.0;  // m, apoapsis point to the Moon at arrival
    bool descending = false;
};

// Two-body prediction for a start at mjd with the scenario's state vectors.
Prediction predict(const Setup& s, host::Ephemeris& eph, double mjd) {
    // muEM is used only for the Moon's own orbit about the Earth.
    const double muE = c::G * c::earthMass, muEM = c::G * (c::earthMass + c::moonMass);
    Vec3 r, v;
    const Conic park = conicOf(s.r0, s.v0, muE);
    // The parking orbit carried from the start to the release time.
    stateAt(park, s.release, muE, r, v);
    const double mjdRel = mjd + s.release / 86400.0;
    const host::BodyState moon = eph.moon(mjdRel);

    // Nodes on the Moon's plane; ascending: W x h (the crossing towards +W).
    const Vec3 W = moon.pos.cross(moon.vel).normalized();
    // W × h lies in both the Moon's plane and the stage's plane, so it points along their line of
    // nodes.
    const Vec3 ascending = W.cross(r.cross(v)).normalized();
    const Conic now = conicOf(r, v, muE);
    // Seconds until the stage next reaches direction d; the wrap keeps it between zero and one
    // period.
    auto timeTo = [&](const Vec3& d) { return wrapTwoPi(meanAnomalyOf(now, d) - now.M0) / now.n; };
    const double tAsc = timeTo(ascending), tDesc = timeTo(-ascending);
    // The node that comes first is chosen; on a tie the descending one.
    bool descending = !(tDesc > tAsc);

    // The Moon's orbital radius opposite a node.
    const Vec3 eM = moon.vel.cross(moon.pos.cross(moon.vel)) / muEM - moon.pos.normalized();
    const double pM = moon.pos.cross(moon.vel).squaredNorm() / muEM;
    // The apoapsis lands opposite the burn node, so the Moon's radius is taken at -node and
    // kAimOffset is added.
    auto radiusOpposite = [&](const Vec3& node) { return pM / (1.0 + eM.dot(-node)) + kAimOffset; };
    // Hohmann first-burn Δv from radius a0 to R, then the rocket equation gives the burnt mass,
    // and mass flow turns it into seconds. For a0 = 6.6e6 m and R = 3.9e8 m, Δv ≈ 3127 m/s and the
    // burnt fraction is 1 - e^(-0.939) ≈ 0.609; 10000 kg of burnMass then gives about 304 s.
    auto duration = [&](double R) {
        const double a0 = now.a;
        const double dv = std::sqrt(kEstimateMu / a0) * (std::sqrt(2.0 * R / (a0 + R)) - 1.0);
        return s.burnMass * (1.0 - std::exp(-dv / kExhaustVelocity)) / kMassFlow;
    };
    Vec3 node = descending ? Vec3(-ascending) : ascending;
    double tNode = descending ? tDesc : tAsc;
    // If the burn's early part would begin less than kCountdownLead after release, the other node
    // is used instead.
    if (tNode - kCentring * duration(radiusOpposite(node)) < kCountdownLead) {
        descending = !descending;
        node = -node;
        tNode = descending ? tDesc : tAsc;
    }
    const double R = radiusOpposite(node);
    Vec3 rn, vn;
    stateAt(now, tNode, muE, rn, vn);
    // The transfer half-ellipse runs from the node radius to R, and its flight time is half the
    // period.
    const double aT = 0.5 * (rn.norm() + R);
    const double transfer = M_PI * std::sqrt(aT * aT * aT / muE);
    const Vec3 apoapsis = -R * node;
    // The Moon is taken at the time of apoapsis; the miss is its distance from the apoapsis point.
    const host::BodyState at = eph.moon(mjdRel + (tNode + transfer) / 86400.0);
    return {(apoapsis - at.pos).norm(), descending};
}

// ok is set only when the mission completed and reported a numeric Moon-pass distance.
struct Flight {
    bool ok = false;
    double signedDistance = 0.0;  // m; the sign tells on which side of the Moon the stage passes
    LunarWindow w;
};

// Runs full missions from copies of the scenario. It keeps references to the options and Setup, so
// both must outlive it. Its temporary directory is named after the object's address and is removed
// on destruction, with errors ignored.
class Flyer {
public:
    Flyer(const WindowOptions& o, const Setup& s) : o_(o), s_(s) {
        dir_ = fs::temp_directory_path() / fmt::format("karvo-window-{}", reinterpret_cast<std::uintptr_t>(this));
        fs::create_directories(dir_);
    }
    ~Flyer() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    Flyer(const Flyer&) = delete;
    Flyer& operator=(const Flyer&) = delete;

    // Each call overwrites the same candidate file with the new date and flies it quietly,
    // coasting past the Moon for at most 20 days. The mission's output is discarded. A failed
    // flight still returns its dates with flown set.
    Flight fly(double mjd) {
        ++count_;
        const fs::path scn = dir_ / "candidate.scn";
        {
            std::ofstream f(scn);
            f << withStartDate(s_.text, mjd, "candidate date");
        }
        RunOptions ro;
        ro.scenario = scn;
        ro.addonDir = o_.addonDir;
        ro.generation = o_.generation;
        ro.frameLength = o_.frameLength;
        ro.coastPastMoon = true;
        ro.maxTime = 20.0 * 86400.0;
        ro.quiet = true;
        std::ostringstream out, err;
        const RunResult rr = flyMission(ro, out, err);
        Flight f;
        f.w.startMjd = mjd;
        f.w.releaseMjd = mjd + s_.release / 86400.0;
        f.w.flown = true;
        // A missing report or a missing moon_pass entry gives null json, which fails the check
        // below.
        const auto& mp = rr.report.is_object() ? rr.report.value("moon_pass", nlohmann::json()) : nlohmann::json();
        if (!rr.missionComplete || !mp.is_object() || !mp["distance_m"].is_number()) return f;
        f.ok = true;
        f.w.distance = mp["distance_m"].get<double>();
        f.w.altitude = mp["altitude_m"].get<double>();
        // Speed and time to closest approach are optional and become NaN when absent.
        f.w.speed = mp["speed_relative_mps"].is_number() ? mp["speed_relative_mps"].get<double>() : NAN;
        f.w.timeToClosest = mp["time_from_cutoff_s"].is_number() ? mp["time_from_cutoff_s"].get<double>() : NAN;
        f.w.hit = mp.value("hit", false);
        // sense defaults to +1, so an unsigned report counts as the positive side.
        f.signedDistance = mp.value("sense", 1) * f.w.distance;
        return f;
    }
    int count() const { return count_; }

private:
    const WindowOptions& o_;
    const Setup& s_;
    fs::path dir_;
    int count_ = 0;
};

// Around the predicted date: a scan of flights, then the date at which the
// pass is at the aim altitude (on whichever side comes nearest the
// prediction), by bisection on the signed distance.
LunarWindow refine(Flyer& flyer, double mjdPredicted, double aimDistance, std::ostream& err) {
    const int first = flyer.count();
    constexpr double kScanStep = 3.0 / 24.0;  // days
    constexpr int kScanHalf = 4;
    constexpr int kMaxExtension = 8;  // steps added beyond an edge at which the distance still falls
    std::vector<Flight> scan;
    auto flyAt = [&](double mjd) {
        Flight f = flyer.fly(mjd);
        err << fmt::format("  flown {}: {}\n", mjdTtToUtcText(f.w.startMjd),
                           f.ok ? fmt::format("closest {:.0f} km", f.w.distance / 1e3) : std::string("no pass"));
        return f;
    };
    // Nine flights 3 h apart, spanning ±12 h around the predicted date.
    for (int k = -kScanHalf; k <= kScanHalf; ++k) scan.push_back(flyAt(mjdPredicted + k * kScanStep));
    // The two-body arrival is only a guide: while the nearest pass lies at
    // an edge of the scan, the scan grows on that side.
    for (int extra = 0; extra < kMaxExtension; ++extra) {
        std::size_t best = 0;
        for (std::size_t i = 0; i < scan.size(); ++i)
            if (scan[i].ok && (!scan[best].ok || scan[i].w.distance < scan[best].w.distance)) best = i;
        // Extension stops when no flight passed the Moon or when the nearest pass is already
        // inside the aim distance.
        if (!scan[best].ok || scan[best].w.distance < aimDistance) break;
        if (best == scan.size() - 1) {
            scan.push_back(flyAt(scan.back().w.startMjd + kScanStep));
        } else if (best == 0) {
            scan.insert(scan.begin(), flyAt(scan.front().w.startMjd - kScanStep));
        } else {
            break;
        }
    }
    // Brackets of signed distance crossing +aim or -aim.
    struct Bracket {
        std::size_t i;
        double target;
    };
    std::optional<Bracket> best;
    double bestOffset = INFINITY;
    for (std::size_t i = 0; i + 1 < scan.size(); ++i) {
        if (!scan[i].ok || !scan[i + 1].ok) continue;
        for (double target : {aimDistance, -aimDistance}) {
            const double a = scan[i].signedDistance - target, b = scan[i + 1].signedDistance - target;
            if (a * b > 0.0) continue;
            // A jump through the far side (sign flip with large distances) is no crossing.
            if (std::abs(scan[i].signedDistance - scan[i + 1].signedDistance) > 8.0 * aimDistance) continue;
            // Among valid brackets, the one whose midpoint lies nearest the prediction wins; on a
            // tie the earlier one is kept.
            const double offset = std::abs(scan[i].w.startMjd + kScanStep / 2 - mjdPredicted);
            if (offset < bestOffset) {
                bestOffset = offset;
                best = Bracket{i, target};
            }
        }
    }
    LunarWindow w;
    // With no bracket, the nearest pass's window is returned. If no flight passed, a default
    // window is returned.
    if (!best) {
        const Flight* nearest = nullptr;
        for (const Flight& f : scan)
            if (f.ok && (!nearest || f.w.distance < nearest->w.distance)) nearest = &f;
        if (nearest) w = nearest->w;
        w.flights = flyer.count() - first;
        return w;
    }
    Flight lo = scan[best->i], hi = scan[best->i + 1];
    Flight at = lo;
    // At most ten midpoint flights. The half that still holds the sign change is kept. A failed
    // midpoint flight ends the loop, and its window is the one returned.
    for (int it = 0; it < 10; ++it) {
        const double m = 0.5 * (lo.w.startMjd + hi.w.startMjd);
        at = flyer.fly(m);
        if (!at.ok) break;
        if ((lo.signedDistance - best->target) * (at.signedDistance - best->target) <= 0.0) {
            hi = at;
        } else {
            lo = at;
        }
        // Stops once the pass is within 5 % of the aim distance from the Moon's centre.
        if (std::abs(at.w.distance - aimDistance) < 0.05 * aimDistance) break;
    }
    w = at.w;
    w.flights = flyer.count() - first;
    return w;
}

}  // namespace

// Replaces the first DATE line inside the environment block with a comment and a Date MJD line
// given to 9 decimals. Keywords are matched case-blind after leading blanks and must be followed
// by whitespace or the line end. Throws when no such line exists.
std::string withStartDate(const std::string& text, double mjd, const std::string& comment) {
    std::istringstream in(text);
    std::string line, out;
    bool inEnv = false, done = false;
    while (std::getline(in, line)) {
        std::string t = line;
        t.erase(0, t.find_first_not_of(" \t"));
        auto starts = [&](const char* w) {
            const std::size_t n = std::char_traits<char>::length(w);
            if (t.size() < n) return false;
            for (std::size_t i = 0; i < n; ++i)
                if (std::toupper(static_cast<unsigned char>(t[i])) != w[i]) return false;
            return t.size() == n || std::isspace(static_cast<unsigned char>(t[n]));
        };
        if (starts("BEGIN_ENVIRONMENT")) inEnv = true;
        if (starts("END_ENVIRONMENT")) inEnv = false;
        if (inEnv && !done && starts("DATE")) {
            out += "  ; " + comment + "\n";
            out += fmt::format("  Date MJD {:.9f}\n", mjd);
            done = true;
            continue;
        }
        out += line + "\n";
    }
    if (!done) throw std::runtime_error("the scenario has no Date line in BEGIN_ENVIRONMENT");
    return out;
}

// Option errors and setup failures are reported and return badInput before any prediction is made.
int searchWindows(const WindowOptions& o, std::ostream& out, std::ostream& err) {
    Setup s;
    try {
        if (!(o.days > 0.0) || o.days > 366.0) throw std::runtime_error("--days must be above 0 and at most 366");
        if (!(o.stepHours > 0.0) || o.stepHours > 48.0)
            throw std::runtime_error("--step-hours must be above 0 and at most 48");
        s = readSetup(o);
    } catch (const std::exception& e) {
        err << e.what() << '\n';
        return exitcode::badInput;
    }
    const auto eph = host::makeErfaEphemeris(0.0);

    // Pre-selection: local minima of the predicted miss.
    const double step = o.stepHours / 24.0;
    // Samples include both ends of the span; 30 days at 6 h steps gives n = 121.
    const int n = static_cast<int>(std::floor(o.days / step)) + 1;
    std::vector<double> miss(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) miss[static_cast<std::size_t>(i)] = predict(s, *eph, s.mjd0 + i * step).miss;
    std::vector<int> minima;
    for (int i = 0; i < n; ++i) {
        const auto u = static_cast<std::size_t>(i);
        // With <= on the left and < on the right, a flat run of equal misses yields a single
        // minimum, at its last sample.
        const bool left = i == 0 || miss[u] <= miss[u - 1];
        const bool right = i == n - 1 || miss[u] < miss[u + 1];
        if (left && right && miss[u] < o.preselectMiss) minima.push_back(i);
    }
    err << fmt::format("{} dates pre-selected over {:g} days from {} ({} two-body predictions)\n", minima.size(),
                       o.days, mjdTtToUtcText(s.mjd0), n);

    Flyer flyer(o, s);
    // Aim distance measured from the Moon's centre.
    const double aim = c::moonRadius + o.aimAltitude;
    std::vector<LunarWindow> windows;
    for (int i : minima) {
        const double mjd = s.mjd0 + i * step;
        err << fmt::format("window near {} (predicted miss {:.0f} km):\n", mjdTtToUtcText(mjd),
                           miss[static_cast<std::size_t>(i)] / 1e3);
        LunarWindow w = refine(flyer, mjd, aim, err);
        // Re-predicted at the refined date only to report the burn node.
        const Prediction p = predict(s, *eph, w.startMjd);
        // The reported predicted miss is the one at the pre-selected date, not at the refined
        // date.
        w.predictedMiss = miss[static_cast<std::size_t>(i)];
        w.descendingNode = p.descending;
        if (w.flown) windows.push_back(w);
    }

    out << fmt::format("Lunar windows for {} ({:g} days from {}, aim {:.0f} km above the Moon)\n",
                       s.text.empty() ? "" : o.scenario.string(), o.days, mjdTtToUtcText(s.mjd0), o.aimAltitude / 1e3);
    out << fmt::format("{:<21} {:<16} {:<21} {:<10} {:>10} {:>12} {:>12} {:>9} {:>4} {:>7}\n", "start (UTC)",
                       "start MJD (TT)", "release (UTC)", "burn node", "to closest", "distance", "altitude", "speed",
                       "hit", "flights");
    for (const LunarWindow& w : windows) {
        out << fmt::format(
            "{:<21} {:<16.6f} {:<21} {:<10} {:>8.2f} h {:>9.0f} km {:>9.0f} km {:>5.0f} m/s {:>4} {:>7}\n",
            mjdTtToUtcText(w.startMjd), w.startMjd, mjdTtToUtcText(w.releaseMjd),
            w.descendingNode ? "descending" : "ascending", w.timeToClosest / 3600.0, w.distance / 1e3, w.altitude / 1e3,
            w.speed, w.hit ? "yes" : "no", w.flights);
    }
    // Prints "(none)" and returns notCompleted when no window has flown set.
    if (windows.empty()) {
        out << "(none)\n";
        return exitcode::notCompleted;
    }

    if (o.writeBest) {
        // Windows that hit the Moon rank last. Among the rest, the altitude nearest the aim wins;
        // ties, or all hits, keep the first window.
        const auto best = std::min_element(windows.begin(), windows.end(), [&](const auto& a, const auto& b) {
            const double da = a.hit ? INFINITY : std::abs(a.altitude - o.aimAltitude);
            const double db = b.hit ? INFINITY : std::abs(b.altitude - o.aimAltitude);
            return da < db;
        });
        const std::string text = withStartDate(
            s.text, best->startMjd,
            fmt::format("start {} chosen by karvo-host window: Moon pass {:.0f} km above the surface, {:.1f} h "
                        "after cutoff",
                        mjdTtToUtcText(best->startMjd), best->altitude / 1e3, best->timeToClosest / 3600.0));
        std::error_code ec;
        // Parent directories are created with errors ignored; a failed open or write returns
        // badInput.
        if (o.writeBest->has_parent_path()) fs::create_directories(o.writeBest->parent_path(), ec);
        std::ofstream f(*o.writeBest);
        if (!f || !(f << text)) {
            err << fmt::format("{}: cannot write the scenario\n", o.writeBest->string());
            return exitcode::badInput;
        }
        out << fmt::format("wrote {} (start {})\n", o.writeBest->string(), mjdTtToUtcText(best->startMjd));
    }
    return exitcode::completed;
}

}  // namespace karvo::runner
