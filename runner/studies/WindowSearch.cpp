#include "studies/WindowSearch.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

#include "mission/EventScript.h"
#include "mission/MissionRunner.h"
#include "observation/StageProbe.h"
#include "observation/TimeScales.h"
#include "outputs/Console.h"
#include "karvohost/Ephemeris.h"
#include "karvohost/OrbitalElements.h"
#include "karvohost/Scenario.h"
#include "karvohost/WholeFile.h"
#include "karvohost/World.h"
#include "karvo/StageFigures.h"

namespace fs = std::filesystem;

namespace karvo::runner {

using host::Vec3;

namespace {

namespace c = host::constants;

// Left out of the stage's burning mass: the BOZ and its two full tanks.
constexpr double kBozAndTanks = kBozMass + 2.0 * kBozTankCapacity;  // kg
// A window is at the aim when its closest distance to the Moon's centre is
// within this fraction of the aimed distance.
constexpr double kAimTolerance = 0.05;

struct Conic {
    Vec3 P, Q;  // periapsis direction, direction of motion there (unit)
    double a = 0.0, e = 0.0, n = 0.0;
    double M0 = 0.0;  // mean anomaly of the state it was made from
};

Conic conicOf(const Vec3& r, const Vec3& v, double mu) {
    Conic k;
    const Vec3 h = r.cross(v);
    const Vec3 eVec = ((v.squaredNorm() - mu / r.norm()) * r - r.dot(v) * v) / mu;
    k.e = eVec.norm();
    k.a = -mu / (2.0 * (0.5 * v.squaredNorm() - mu / r.norm()));
    k.n = std::sqrt(mu / (k.a * k.a * k.a));
    k.P = k.e > 1e-9 ? Vec3(eVec / k.e) : Vec3(r.normalized());
    k.Q = h.cross(k.P).normalized();
    const double nu = std::atan2(r.dot(k.Q), r.dot(k.P));
    const double E = std::atan2(std::sqrt(1.0 - k.e * k.e) * std::sin(nu), k.e + std::cos(nu));
    k.M0 = E - k.e * std::sin(E);
    return k;
}

double meanAnomalyOf(const Conic& k, const Vec3& direction) {
    const double nu = std::atan2(direction.dot(k.Q), direction.dot(k.P));
    const double E = std::atan2(std::sqrt(1.0 - k.e * k.e) * std::sin(nu), k.e + std::cos(nu));
    return E - k.e * std::sin(E);
}

void stateAt(const Conic& k, double dt, double mu, Vec3& r, Vec3& v) {
    const double E = host::eccentricAnomalyOfMean(k.M0 + k.n * dt, k.e);
    const double b = k.a * std::sqrt(1.0 - k.e * k.e);
    r = k.a * (std::cos(E) - k.e) * k.P + b * std::sin(E) * k.Q;
    const double rdot = std::sqrt(mu * k.a) / r.norm();
    v = rdot * (-std::sin(E) * k.P + std::sqrt(1.0 - k.e * k.e) * std::cos(E) * k.Q);
}

double wrapTwoPi(double x) {
    x = std::fmod(x, 2.0 * M_PI);
    return x < 0.0 ? x + 2.0 * M_PI : x;
}

// What the scenario fixes: the stage's state at the start, the release time,
// the mass that burns.
struct Setup {
    std::string text;
    double mjd0 = 0.0;
    Vec3 r0, v0;  // stage relative to the Earth at the start, global frame
    double release = 0.0;
    double burnMass = 0.0;
};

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
    if (at.block.molniyaTarget)
        throw std::runtime_error(fmt::format("{}: the stage flies to a Molniya orbit (TARGET MOLNIYA), not to the "
                                             "Moon: there is no launch window to the Moon to search",
                                             path.string()));
    bool found = false;
    if (const host::ScenarioSection* sec = info.section("EVENTS")) {
        for (const host::ScenarioLine& l : sec->lines) {
            const auto ev = parseEventLine(l.text, info.fileName, l.number);
            if (ev && ev->action == EventAction::Release && !ev->atPhase && !found) {
                s.release = ev->time;
                found = true;
            }
        }
    }
    // Without a scripted release, the carrier's own release time (its
    // RELEASE_MET line). An absolute RELEASE_MJD would not move with the
    // date the search moves.
    if (!found) {
        for (const host::ScenarioShip& ship : host::parseScenario(s.text, path.string()).ships)
            for (const host::ScenarioLine& l : ship.lines) {
                std::istringstream words(l.text);
                std::string key;
                double value = 0.0;
                words >> key;
                for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                if (key == "RELEASE_MJD")
                    throw std::runtime_error(fmt::format(
                        "{}:{}: {} releases at a fixed date (RELEASE_MJD), which does not move with the start date; "
                        "give its release as RELEASE_MET (seconds after the start) to search for a window",
                        path.string(), l.number, ship.name));
                if (key == "RELEASE_MET" && (words >> value) && std::isfinite(value) && !found) {
                    s.release = value;
                    found = true;
                }
            }
    }
    if (!found)
        throw std::runtime_error(fmt::format(
            "{}: no release time (a carrier's RELEASE_MET, or a timed release event): nothing to time",
            path.string()));
    return s;
}

struct Prediction {
    double miss = 0.0;  // m, apoapsis point to the Moon at arrival
    bool descending = false;
};

// Two-body prediction for a start at mjd with the scenario's state vectors.
Prediction predict(const Setup& s, host::Ephemeris& eph, double mjd) {
    const double muE = c::G * c::earthMass, muEM = c::G * (c::earthMass + c::moonMass);
    Vec3 r, v;
    const Conic park = conicOf(s.r0, s.v0, muE);
    stateAt(park, s.release, muE, r, v);
    const double mjdRel = mjd + s.release / 86400.0;
    const host::BodyState moon = eph.moon(mjdRel);

    // Nodes on the Moon's plane; ascending: W x h (the crossing towards +W).
    const Vec3 W = moon.pos.cross(moon.vel).normalized();
    const Vec3 ascending = W.cross(r.cross(v)).normalized();
    const Conic now = conicOf(r, v, muE);
    auto timeTo = [&](const Vec3& d) { return wrapTwoPi(meanAnomalyOf(now, d) - now.M0) / now.n; };
    const double tAsc = timeTo(ascending), tDesc = timeTo(-ascending);
    bool descending = !(tDesc > tAsc);

    // The Moon's orbital radius opposite a node.
    const Vec3 eM = moon.vel.cross(moon.pos.cross(moon.vel)) / muEM - moon.pos.normalized();
    const double pM = moon.pos.cross(moon.vel).squaredNorm() / muEM;
    auto radiusOpposite = [&](const Vec3& node) { return pM / (1.0 + eM.dot(-node)) + kLunarAimOffset; };
    // The stage's own estimate of the burn's duration (its plan takes the
    // semi-major axis from its elements, the same up to rounding).
    auto duration = [&](double R) { return FullThrustBurnTime(PlannedBurnPropellant(s.burnMass, now.a, R)); };
    Vec3 node = descending ? Vec3(-ascending) : ascending;
    double tNode = descending ? tDesc : tAsc;
    if (tNode - kBurnCentring * duration(radiusOpposite(node)) < kCountdownHandOver) {
        descending = !descending;
        node = -node;
        tNode = descending ? tDesc : tAsc;
    }
    const double R = radiusOpposite(node);
    Vec3 rn, vn;
    stateAt(now, tNode, muE, rn, vn);
    const double aT = 0.5 * (rn.norm() + R);
    const double transfer = M_PI * std::sqrt(aT * aT * aT / muE);
    const Vec3 apoapsis = -R * node;
    const host::BodyState at = eph.moon(mjdRel + (tNode + transfer) / 86400.0);
    return {(apoapsis - at.pos).norm(), descending};
}

struct Flight {
    bool ok = false;
    double signedDistance = 0.0;  // m; the sign tells on which side of the Moon the stage passes
    LunarWindow w;
};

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
        f.w.meetsVerdicts = rr.missionComplete && rr.failedVerdicts.empty();
        for (const std::string& v : rr.failedVerdicts) f.w.missed += (f.w.missed.empty() ? "" : ", ") + v;
        if (!rr.missionComplete) f.w.missed = rr.stopReason.empty() ? "not completed" : rr.stopReason;
        const auto& mp = rr.report.is_object() ? rr.report.value("moon_pass", nlohmann::json()) : nlohmann::json();
        if (!rr.missionComplete || !mp.is_object() || !mp["distance_m"].is_number()) return f;
        f.ok = true;
        f.w.distance = mp["distance_m"].get<double>();
        f.w.altitude = mp["altitude_m"].get<double>();
        f.w.speed = mp["speed_relative_mps"].is_number() ? mp["speed_relative_mps"].get<double>() : NAN;
        f.w.timeToClosest = mp["time_from_cutoff_s"].is_number() ? mp["time_from_cutoff_s"].get<double>() : NAN;
        f.w.hit = mp.value("hit", false);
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
// pass is at the aim altitude. The closest distance changes continuously
// with the date (which side of the Moon the path takes does not: a pass over
// a pole turns it from one side to the other far from the Moon), so the
// search runs on the distance: the aim lies between the nearest pass and a
// farther one, and a bisection finds it there. The result is the flight
// nearest the aim, `reached` when it is within the tolerance.
LunarWindow refine(Flyer& flyer, double mjdPredicted, double aimDistance, std::ostream& err) {
    const int first = flyer.count();
    constexpr double kScanStep = 3.0 / 24.0;  // days
    constexpr int kScanHalf = 4;
    constexpr int kMaxExtension = 8;  // steps added beyond an edge at which the distance still falls
    constexpr int kMinimumSearches = 5;  // golden-section steps, two flights each
    constexpr int kBisections = 14;
    const double tolerance = kAimTolerance * aimDistance;
    std::vector<Flight> scan;
    auto flyAt = [&](double mjd) {
        Flight f = flyer.fly(mjd);
        err << fmt::format("  flown {}: {}\n", mjdTtToUtcText(f.w.startMjd),
                           f.ok ? fmt::format("closest {:.0f} km", f.w.distance / 1e3) : std::string("no pass"));
        return f;
    };
    auto nearestPass = [&]() -> std::optional<std::size_t> {
        std::optional<std::size_t> best;
        for (std::size_t i = 0; i < scan.size(); ++i)
            if (scan[i].ok && (!best || scan[i].w.distance < scan[*best].w.distance)) best = i;
        return best;
    };
    auto insertByDate = [&](Flight f) {
        const auto pos = std::find_if(scan.begin(), scan.end(),
                                      [&](const Flight& g) { return g.w.startMjd > f.w.startMjd; });
        scan.insert(pos, std::move(f));
    };
    for (int k = -kScanHalf; k <= kScanHalf; ++k) scan.push_back(flyAt(mjdPredicted + k * kScanStep));
    // The two-body arrival is only a guide: while every pass is beyond the
    // aim and the nearest lies at an edge of the scan, the scan grows on that
    // side; while every pass is within the aim, it grows on the side of the
    // farthest.
    auto farthestPass = [&]() -> std::optional<std::size_t> {
        std::optional<std::size_t> far;
        for (std::size_t i = 0; i < scan.size(); ++i)
            if (scan[i].ok && (!far || scan[i].w.distance > scan[*far].w.distance)) far = i;
        return far;
    };
    for (int extra = 0; extra < kMaxExtension; ++extra) {
        const auto near = nearestPass(), far = farthestPass();
        if (!near) break;
        std::optional<std::size_t> edge;
        if (scan[*near].w.distance > aimDistance) edge = near;
        else if (scan[*far].w.distance < aimDistance) edge = far;
        if (!edge) break;
        // The edge flight, or its neighbour when the edge one gave no pass.
        const bool atLast = *edge + 1 == scan.size() || (*edge + 2 == scan.size() && !scan.back().ok);
        const bool atFirst = *edge == 0 || (*edge == 1 && !scan.front().ok);
        if (atLast && scan.back().ok) {
            scan.push_back(flyAt(scan.back().w.startMjd + kScanStep));
        } else if (atFirst && scan.front().ok) {
            scan.insert(scan.begin(), flyAt(scan.front().w.startMjd - kScanStep));
        } else {
            break;
        }
    }
    // The nearest pass between the scan's dates, when the scan's own are all
    // beyond the aim: a golden-section search about the nearest.
    if (const auto best = nearestPass(); best && scan[*best].w.distance > aimDistance + tolerance && *best > 0 &&
                                         *best + 1 < scan.size()) {
        double lo = scan[*best - 1].w.startMjd, hi = scan[*best + 1].w.startMjd;
        const double g = (std::sqrt(5.0) - 1.0) / 2.0;
        for (int it = 0; it < kMinimumSearches; ++it) {
            const double m1 = hi - g * (hi - lo), m2 = lo + g * (hi - lo);
            Flight f1 = flyAt(m1), f2 = flyAt(m2);
            const bool leftNearer = f1.ok && (!f2.ok || f1.w.distance < f2.w.distance);
            const bool done = (f1.ok && f1.w.distance <= aimDistance) || (f2.ok && f2.w.distance <= aimDistance);
            insertByDate(std::move(f1));
            insertByDate(std::move(f2));
            if (done) break;
            if (leftNearer) hi = m2;
            else lo = m1;
        }
    }
    // Pairs of neighbouring flights with the aim between their distances;
    // the one nearest the prediction.
    std::optional<std::size_t> bracket;
    double bestOffset = INFINITY;
    for (std::size_t i = 0; i + 1 < scan.size(); ++i) {
        if (!scan[i].ok || !scan[i + 1].ok) continue;
        if ((scan[i].w.distance - aimDistance) * (scan[i + 1].w.distance - aimDistance) > 0.0) continue;
        const double offset = std::abs(0.5 * (scan[i].w.startMjd + scan[i + 1].w.startMjd) - mjdPredicted);
        if (offset < bestOffset) {
            bestOffset = offset;
            bracket = i;
        }
    }
    const Flight* nearestAim = nullptr;
    auto consider = [&](const Flight& f) {
        if (f.ok && (!nearestAim || std::abs(f.w.distance - aimDistance) < std::abs(nearestAim->w.distance - aimDistance)))
            nearestAim = &f;
    };
    for (const Flight& f : scan) consider(f);
    std::vector<Flight> bisected;
    bisected.reserve(kBisections);
    if (bracket && !(nearestAim && std::abs(nearestAim->w.distance - aimDistance) <= tolerance)) {
        Flight lo = scan[*bracket], hi = scan[*bracket + 1];
        for (int it = 0; it < kBisections; ++it) {
            bisected.push_back(flyer.fly(0.5 * (lo.w.startMjd + hi.w.startMjd)));
            const Flight& at = bisected.back();
            if (!at.ok) break;
            consider(at);
            if (std::abs(at.w.distance - aimDistance) <= tolerance) break;
            if ((lo.w.distance - aimDistance) * (at.w.distance - aimDistance) <= 0.0) hi = at;
            else lo = at;
        }
    }
    LunarWindow w;
    if (nearestAim) {
        w = nearestAim->w;
        w.reached = std::abs(w.distance - aimDistance) <= tolerance;
    }
    w.flights = flyer.count() - first;
    return w;
}

}  // namespace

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

int searchWindows(const WindowOptions& o, std::ostream& out, std::ostream& errors) {
    NullStream quietStream;
    std::ostream& err = o.quiet ? quietStream : errors;  // progress; errors go to `errors`
    Setup s;
    try {
        // The scenario's folder must be there (no folder is made), before a
        // search that may take minutes.
        std::error_code ec;
        if (o.writeBest && o.writeBest->has_parent_path() && !fs::is_directory(o.writeBest->parent_path(), ec))
            throw std::runtime_error(fmt::format("{}: the folder of the scenario does not exist ({})",
                                                 o.writeBest->string(), o.writeBest->parent_path().string()));
        if (!(o.days > 0.0) || o.days > 366.0) throw std::runtime_error("--days must be above 0 and at most 366");
        if (!(o.stepHours > 0.0) || o.stepHours > 48.0)
            throw std::runtime_error("--step-hours must be above 0 and at most 48");
        s = readSetup(o);
    } catch (const std::exception& e) {
        errors << e.what() << '\n';
        return exitcode::badInput;
    }
    const auto eph = host::makeErfaEphemeris(0.0);

    // Pre-selection: local minima of the predicted miss.
    const double step = o.stepHours / 24.0;
    const int n = static_cast<int>(std::floor(o.days / step)) + 1;
    std::vector<double> miss(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) miss[static_cast<std::size_t>(i)] = predict(s, *eph, s.mjd0 + i * step).miss;
    std::vector<int> minima;
    for (int i = 0; i < n; ++i) {
        const auto u = static_cast<std::size_t>(i);
        const bool left = i == 0 || miss[u] <= miss[u - 1];
        const bool right = i == n - 1 || miss[u] < miss[u + 1];
        if (left && right && miss[u] < o.preselectMiss) minima.push_back(i);
    }
    err << fmt::format("{} dates pre-selected over {:g} days from {} ({} two-body predictions)\n", minima.size(),
                       o.days, mjdTtToUtcText(s.mjd0), n);

    Flyer flyer(o, s);
    const double aim = c::moonRadius + o.aimAltitude;
    std::vector<LunarWindow> windows;
    for (int i : minima) {
        const double mjd = s.mjd0 + i * step;
        err << fmt::format("window near {} (predicted miss {:.0f} km):\n", mjdTtToUtcText(mjd),
                           miss[static_cast<std::size_t>(i)] / 1e3);
        LunarWindow w = refine(flyer, mjd, aim, err);
        const Prediction p = predict(s, *eph, w.startMjd);
        w.predictedMiss = miss[static_cast<std::size_t>(i)];
        w.descendingNode = p.descending;
        if (!w.flown) continue;
        if (!w.reached)
            err << fmt::format("  the aim is not reached near this date: the pass nearest it is {:.0f} km above the "
                               "Moon, not {:.0f} km\n",
                               w.altitude / 1e3, o.aimAltitude / 1e3);
        windows.push_back(w);
    }

    out << fmt::format("Lunar windows for {} ({:g} days from {}, aim {:.0f} km above the Moon)\n",
                       s.text.empty() ? "" : o.scenario.string(), o.days, mjdTtToUtcText(s.mjd0), o.aimAltitude / 1e3);
    out << fmt::format("{:<21} {:<16} {:<21} {:<10} {:>10} {:>12} {:>12} {:>9} {:>4} {:>6} {:>7}\n", "start (UTC)",
                       "start MJD (TT)", "release (UTC)", "burn node", "to closest", "distance", "altitude", "speed",
                       "hit", "at aim", "flights");
    for (const LunarWindow& w : windows) {
        out << fmt::format(
            "{:<21} {:<16.6f} {:<21} {:<10} {:>8.2f} h {:>9.0f} km {:>9.0f} km {:>5.0f} m/s {:>4} {:>6} {:>7}\n",
            mjdTtToUtcText(w.startMjd), w.startMjd, mjdTtToUtcText(w.releaseMjd),
            w.descendingNode ? "descending" : "ascending", w.timeToClosest / 3600.0, w.distance / 1e3, w.altitude / 1e3,
            w.speed, w.hit ? "yes" : "no", w.reached ? "yes" : "no", w.flights);
    }
    // A window counts only when its flight also met the stage's verdicts: the
    // scenario --write-best writes is the one flown.
    std::vector<LunarWindow> atAim;
    for (const LunarWindow& w : windows) {
        if (!w.reached || w.hit) continue;
        if (w.meetsVerdicts) atAim.push_back(w);
        else
            out << fmt::format("the window at {} passes at the aim, but its flight misses the stage's verdicts ({}): "
                               "not counted\n",
                               mjdTtToUtcText(w.startMjd), w.missed);
    }
    if (windows.empty()) out << "(none)\n";
    if (atAim.empty()) {
        out << fmt::format("no window in the span passes {:.0f} km above the Moon (within {:g} % of the distance "
                           "from its centre) with a flight that meets the stage's verdicts\n",
                           o.aimAltitude / 1e3, kAimTolerance * 100.0);
        return exitcode::notCompleted;
    }

    if (o.writeBest) {
        const auto best = std::min_element(atAim.begin(), atAim.end(), [&](const auto& a, const auto& b) {
            return std::abs(a.altitude - o.aimAltitude) < std::abs(b.altitude - o.aimAltitude);
        });
        const std::string text = withStartDate(
            s.text, best->startMjd,
            fmt::format("start {} chosen by karvo-host window: Moon pass {:.0f} km above the surface, {:.1f} h "
                        "after cutoff",
                        mjdTtToUtcText(best->startMjd), best->altitude / 1e3, best->timeToClosest / 3600.0));
        if (const std::string why = host::files::writeWholeFile(*o.writeBest, text); !why.empty()) {
            errors << fmt::format("{}: the scenario {}\n", o.writeBest->string(), why);
            return exitcode::writeFailed;
        }
        out << fmt::format("wrote {} (start {})\n", o.writeBest->string(), mjdTtToUtcText(best->startMjd));
    }
    return exitcode::completed;
}

}  // namespace karvo::runner
