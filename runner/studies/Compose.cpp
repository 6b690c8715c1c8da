#include "studies/Compose.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "mission/MissionRunner.h"
#include "observation/TimeScales.h"
#include "karvohost/Ephemeris.h"
#include "karvohost/Math.h"
#include "karvohost/OrbitalElements.h"
#include "karvohost/ValueBounds.h"
#include "karvohost/WholeFile.h"
#include "karvo/StageFigures.h"

namespace fs = std::filesystem;

namespace karvo::runner {

namespace {

namespace c = host::constants;
constexpr double kDeg = M_PI / 180.0;

// Of the tank, kept back from the stage's estimate: what the flown burn
// spends beyond the impulsive rocket equation (the finite burn's gravity
// loss, the ignition sequence, the throttled tail, the steering) and the
// Moon's distance at the date against the plan's radius opposite the node.
// Flown from circular orbits, the heaviest payload that still completes
// needs 0.25 to 0.47 % for the Moon (from 200 km on three dates a week
// apart, and from 1500 km) and 0.05 to 0.11 % for Molniya (200, 1000 km);
// with 1 % the announced maxima lie 48 to 105 kg below it, with 0.5 % as
// little as 4 kg.
constexpr double kPropellantReserve = 0.01;
constexpr int kShippedPayloadMass = 1800;    // kg, the class Payload
constexpr double kLongestFlightDays = 10.0;  // a run's default time limit: the date must leave room for it
constexpr int kMaxPayload = 100000;          // kg, the heaviest payload compose takes

std::string num(double x) { return fmt::format("{:.6f}", x); }

}  // namespace

double plannedPropellant(double payloadMass, double a0, double ra) {
    // The stack the stage's plan counts: itself, the payload and a full main
    // tank, without the BOZ and its tanks.
    return PlannedBurnPropellant(kStageDryMass + payloadMass + kMainTankCapacity, a0, ra);
}

int heaviestPayload(double a0, double ra) {
    const double usable = kMainTankCapacity * (1.0 - kPropellantReserve);
    // The estimate burns a fixed fraction of the burning mass: a first guess
    // from that fraction, then the same test as the refusal, to the kilogram.
    const double fraction = PlannedBurnPropellant(1.0, a0, ra);
    if (!(fraction > 0.0)) return 0;
    const double guess = std::floor(usable / fraction - kStageDryMass - kMainTankCapacity);
    if (!(guess >= 0.0)) return 0;
    int heaviest = static_cast<int>((std::min)(guess, 1e9));
    for (int k = 0; k < 4 && heaviest > 0 && plannedPropellant(heaviest, a0, ra) > usable; ++k) --heaviest;
    for (int k = 0; k < 4 && plannedPropellant(heaviest + 1, a0, ra) <= usable; ++k) ++heaviest;
    return heaviest;
}

ParkingState parkingState(double rp, double ra, double incDeg, double nodeDeg, double argLatDeg, double releaseAfter,
                          double mjd) {
    const double mu = c::G * c::earthMass;
    const double a = 0.5 * (rp + ra), e = (ra - rp) / (ra + rp);
    const double n = std::sqrt(mu / (a * a * a));
    // Perigee at the ascending node: the argument of latitude is the true
    // anomaly. Back from the release by releaseAfter along the orbit.
    const double nuRel = argLatDeg * kDeg;
    const double Erel = std::atan2(std::sqrt(1.0 - e * e) * std::sin(nuRel), e + std::cos(nuRel));
    const double E = host::eccentricAnomalyOfMean(Erel - e * std::sin(Erel) - n * releaseAfter, e);
    const double b = a * std::sqrt(1.0 - e * e), r = a * (1.0 - e * std::cos(E));
    const double xp = a * (std::cos(E) - e), yp = b * std::sin(E);
    const double vx = -std::sqrt(mu * a) / r * std::sin(E),
                 vy = std::sqrt(mu * a) / r * std::sqrt(1.0 - e * e) * std::cos(E);
    // Perifocal axes in the right-handed equatorial frame of the date.
    const double O = nodeDeg * kDeg, i = incDeg * kDeg;
    const host::Vec3 P(std::cos(O), std::sin(O), 0.0);
    const host::Vec3 Q(-std::sin(O) * std::cos(i), std::cos(O) * std::cos(i), std::sin(i));
    // Equatorial of the date -> right-handed ecliptic of J2000: untilt by the
    // obliquity, then turn by the equinox's longitude; the host's global
    // frame is (X, Z, Y) of that.
    const double ce = std::cos(c::obliquityJ2000), se = std::sin(c::obliquityJ2000);
    const double lon = host::equinoxLongitude(mjd), cl = std::cos(lon), sl = std::sin(lon);
    auto toHost = [&](const host::Vec3& q) {
        const host::Vec3 nq(q.x(), ce * q.y() + se * q.z(), -se * q.y() + ce * q.z());
        const host::Vec3 ecl(cl * nq.x() - sl * nq.y(), sl * nq.x() + cl * nq.y(), nq.z());
        return host::Vec3(ecl.x(), ecl.z(), ecl.y());
    };
    const host::Vec3 pos = toHost(xp * P + yp * Q), vel = toHost(vx * P + vy * Q);
    return {{pos.x(), pos.y(), pos.z()}, {vel.x(), vel.y(), vel.z()}};
}

namespace {

// What compose made on the way (folders and files, in order), undone when
// it ends in failure: only what it made, never what was there before.
class MadeHere {
public:
    ~MadeHere() {
        if (kept_) return;
        std::error_code ec;
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) fs::remove(*it, ec);  // a folder only once empty
    }
    MadeHere() = default;
    MadeHere(const MadeHere&) = delete;
    MadeHere& operator=(const MadeHere&) = delete;
    // The folder p and the missing ones above it.
    void folder(const fs::path& p) {
        std::vector<fs::path> missing;
        std::error_code ec;
        for (fs::path q = p; !q.empty() && !fs::exists(fs::symlink_status(q, ec)); q = q.parent_path()) {
            missing.push_back(q);
            if (q == q.parent_path()) break;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (!fs::create_directory(*it, ec) || ec)
                throw std::runtime_error(fmt::format("{}: cannot make the folder ({})", it->string(), ec.message()));
            made_.push_back(*it);
        }
    }
    // A file about to be written: recorded unless it is there already.
    void file(const fs::path& p) {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(p, ec))) made_.push_back(p);
    }
    void keep() { kept_ = true; }

private:
    std::vector<fs::path> made_;
    bool kept_ = false;
};

// A file compose was to write could not be written (exit status 7).
struct WriteFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Copies the tree `from` into `to` (made as needed), file by file, each
// whole or not at all; a file already there is replaced only when `replace`.
void copyTree(const fs::path& from, const fs::path& to, bool replace, MadeHere& made) {
    made.folder(to);
    for (const auto& e : fs::recursive_directory_iterator(from)) {
        const fs::path target = to / fs::relative(e.path(), from);
        if (e.is_directory()) {
            made.folder(target);
            continue;
        }
        std::error_code ec;
        const bool there = fs::exists(fs::symlink_status(target, ec));
        if (there && !replace) throw std::runtime_error(fmt::format("{}: there already", target.string()));
        made.file(target);
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (!in) throw std::runtime_error(fmt::format("{}: cannot be read", e.path().string()));
        if (const std::string why = host::files::writeWholeFile(target, bytes.str()); !why.empty())
            throw WriteFailed(fmt::format("{}: the copy {}", target.string(), why));
    }
}

// Whether `inner` is `outer` or lies inside it (symbolic links followed).
bool within(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    const fs::path i = fs::weakly_canonical(fs::absolute(inner), ec), o = fs::weakly_canonical(fs::absolute(outer), ec);
    auto ii = i.begin();
    for (auto oi = o.begin(); oi != o.end(); ++oi, ++ii) {
        if (oi->empty() && std::next(oi) == o.end()) break;  // a trailing separator
        if (ii == i.end() || *ii != *oi) return false;
    }
    return true;
}

}  // namespace

fs::path defaultAddonOut(const fs::path& scenarioOut) {
    return scenarioOut.parent_path() / (scenarioOut.stem().string() + "-addon");
}

namespace {

// What every flight of one composition shares: the date, the parking orbit
// and the options.
struct Composition {
    const ComposeOptions& o;
    double mjd = 0.0;                          // TT
    double perigeeAlt = 0.0, apogeeAlt = 0.0;  // km
    double inclination = 0.0;                  // deg
    ParkingState state{};
};

std::string payloadClassText(int mass, const std::string& className) {
    return fmt::format(
        "; A generic {} kg payload carried on top of the Karvo stage (written by karvo-host compose).\n"
        "ClassName = {}\nMass = {}\nSize = 2\nInertia = 0.9 0.9 0.7\nCrossSections = 3.5 3.5 3.0\n"
        "EnableFocus = true\n",
        mass, className, mass);
}

// The scenario; `found` is what the description says of the plan and of
// the flights that checked it (one or more lines).
std::string scenarioText(const Composition& c, int payloadMass, const std::string& payloadClass,
                         const std::string& found) {
    const ComposeOptions& o = c.o;
    const ParkingState& st = c.state;
    const std::string rpos = fmt::format("  RPOS {} {} {}\n", num(st.rpos[0]), num(st.rpos[1]), num(st.rpos[2]));
    const std::string rvel = fmt::format("  RVEL {} {} {}\n", num(st.rvel[0]), num(st.rvel[1]), num(st.rvel[2]));
    const std::string orbit = "  STATUS Orbiting Earth\n" + rpos + rvel + "  AROT 0 0 0\n";

    // The stage's Molniya cutoff as the description gives it: 45,371 km.
    const int apogeeKm = static_cast<int>(std::lround(kMolniyaCutoffApoapsis / 1e3));
    const std::string molniya =
        fmt::format("a Molniya orbit (apogee radius {},{:03d} km)", apogeeKm / 1000, apogeeKm % 1000);
    std::string s;
    s += "BEGIN_DESC\n";
    s += fmt::format("Composed mission to {}. {} UTC (MJD {:.6f} TT). A carrier in a {} parking orbit\n",
                     o.moon ? "the Moon" : molniya, o.date, c.mjd,
                     o.perigee || o.apogee ? fmt::format("{:g} x {:g} km", c.perigeeAlt, c.apogeeAlt)
                                           : fmt::format("{:g} km circular", c.perigeeAlt));
    s += fmt::format("inclined {:g} deg to the equator of the date (ascending node at {:g} deg) holds the Karvo\n",
                     c.inclination, o.node);
    s += fmt::format("stack (stage, BOZ below, {} kg payload of class {} on top) and releases it\n", payloadMass,
                     payloadClass);
    s += fmt::format("{:g} s after the start at argument of latitude {:g} deg; the stage plans its burn,\n",
                     o.releaseAfter, o.releaseArgLat);
    s += "counts down, burns, cuts off on apoapsis, separates the payload and safes itself.\n";
    s += found;
    if (!o.commandLine.empty()) s += "Written by: " + o.commandLine + "\n";
    s += "END_DESC\n\n";
    s += fmt::format("BEGIN_ENVIRONMENT\n  System Sol\n  ; {} UTC\n  Date MJD {:.9f}\nEND_ENVIRONMENT\n\n", o.date,
                     c.mjd);
    s += "BEGIN_FOCUS\n  Ship Karvo\nEND_FOCUS\n\n";
    s += "BEGIN_SHIPS\n";
    s += "Carrier:Karvo\\Carrier\n" + orbit + "  VROT 0 0 0\n";
    s += fmt::format("  RELEASE_MET {:g}\n  SEPARATION_SPEED 0.5\nEND\n", o.releaseAfter);
    s += "Karvo:Karvo\n" + orbit + "  VROT 0 0 0\n  PRPLEVEL 0:1.0\n  ATTACHED 0:0,Carrier\n  ------\n";
    s += "  BOZ Karvo-BOZ\n  PAYLOAD Payload\n  APOINT 0 0 -1.0\n  PDIR 0 0 -1\n  PROT 1 0 0\n";
    if (!o.moon) s += "  TARGET MOLNIYA\n";
    s += "END\n";
    s += "Karvo-BOZ:Karvo\\BOZ\n" + orbit + "END\n";
    s += "Payload:" + payloadClass + "\n" + orbit + "END\n";
    s += "END_SHIPS\n\n";
    s += "BEGIN_EVENTS\n";
    s += "; For the headless host only: the coast to the burn is sped up (the stage\n";
    s += "; drops time acceleration to 1 at T-60 s), and so is the coast after safing.\n";
    s += fmt::format("T+{:g} warp 100\n", o.releaseAfter + 10.0);
    s += fmt::format("AT PHASE complete+10 warp {}\n", o.moon ? 10000 : 1000);
    s += "END_EVENTS\n";
    return s;
}

double number(const nlohmann::json& j, std::initializer_list<const char*> path) {
    const nlohmann::json* at = &j;
    for (const char* key : path) {
        if (!at->is_object() || !at->contains(key)) return NAN;
        at = &(*at)[key];
    }
    return at->is_number() ? at->get<double>() : NAN;
}

}  // namespace

std::optional<double> apoapsisOffMoonsPlane(const nlohmann::json& report, double mjd0) {
    const double i = number(report, {"final_orbit", "inclination_deg"}) * kDeg,
                 O = number(report, {"final_orbit", "ascending_node_deg"}) * kDeg,
                 w = number(report, {"final_orbit", "argument_of_periapsis_deg"}) * kDeg,
                 cutoff = number(report, {"burn", "cutoff_s"});
    if (!std::isfinite(i) || !std::isfinite(O) || !std::isfinite(w) || !std::isfinite(cutoff)) return std::nullopt;
    // The periapsis direction, right-handed, z towards the pole of the date.
    const host::Vec3 peri(std::cos(O) * std::cos(w) - std::sin(O) * std::sin(w) * std::cos(i),
                          std::sin(O) * std::cos(w) + std::cos(O) * std::sin(w) * std::cos(i), std::sin(w) * std::sin(i));
    // The Moon's orbit normal at the cutoff in the same axes: the host's
    // equatorial frame is left-handed with y towards the pole (the sign of a
    // normal made there does not matter to the angle).
    const double mjd = mjd0 + cutoff / 86400.0;
    const host::BodyState moon = host::makeErfaEphemeris(0.0)->moon(mjd);
    const host::Vec3 n = host::eclipticToEquatorial(moon.pos.cross(moon.vel), mjd).normalized();
    const host::Vec3 normal(n.x(), n.z(), n.y());
    return std::asin((std::min)(1.0, std::abs(peri.dot(normal)))) / kDeg;
}

namespace {

// One flight of the composed mission.
struct Trial {
    bool flies = false;
    std::string why;                // what missed, in words (empty when it flies)
    double propellantLeft = NAN;    // kg in the main tank at the cutoff
    double offMoonsPlane = NAN;     // deg, the apoapsis from the Moon's orbital plane
};

// What a flight that did not meet its verdicts missed, with the figures
// that show it.
std::string missed(const RunResult& rr, const std::string& errText) {
    const nlohmann::json& r = rr.report;
    if (rr.exitCode != exitcode::missedTarget || rr.failedVerdicts.empty()) {
        std::string first = errText.substr(0, errText.find('\n'));
        return fmt::format("ends with exit status {}{}", rr.exitCode, first.empty() ? "" : " (" + first + ")");
    }
    std::string names, figures;
    for (const std::string& v : rr.failedVerdicts) names += (names.empty() ? "" : ", ") + v;
    auto figure = [&](const std::string& f) { figures += (figures.empty() ? "" : "; ") + f; };
    const std::string cutBy = r.is_object() && r.contains("burn") && r["burn"].is_object()
                                  ? r["burn"].value("cut_by", std::string("none"))
                                  : std::string("none");
    const double atCutoff = number(r, {"burn", "apoapsis_at_cutoff_m"}), planned = number(r, {"plan", "cutoffApoapsis_m"});
    if (cutBy != "apoapsis")
        figure(fmt::format("the burn was cut by {}, the apoapsis at {:.0f} km of the {:.0f} km planned", cutBy,
                           atCutoff / 1e3, planned / 1e3));
    else if (std::isfinite(atCutoff) && std::isfinite(planned))
        figure(fmt::format("apoapsis at the cutoff {:+.2f} % off the plan", 100.0 * (atCutoff / planned - 1.0)));
    const double arg = number(r, {"final_orbit", "argument_of_periapsis_deg"});
    if (std::isfinite(arg) && r.value("target", std::string()) == "molniya")
        figure(fmt::format("argument of perigee {:.1f} deg, not 270 deg", arg));
    double att = 0.0;
    for (const char* k : {"pitch_error_max_deg", "yaw_error_max_deg", "bank_error_max_deg"})
        att = (std::max)(att, number(r, {"attitude", k}));
    if (std::isfinite(att) && att >= 2.0) figure(fmt::format("attitude errors up to {:.1f} deg", att));
    return fmt::format("misses {} ({})", names, figures);
}

// Flies the composed mission in this process, one payload mass at a time
// (each mass once): the scenario in a scratch folder, and beside it an
// add-on folder whose payload class carries the flight's mass (Config
// copied from --addon, its other folders linked).
class TrialFlights {
public:
    TrialFlights(const Composition& c, std::ostream* progress) : c_(c), progress_(progress) {
        std::random_device seed;
        for (int k = 0;; ++k) {
            dir_ = fs::temp_directory_path() / fmt::format("karvo-compose-{:08x}", seed());
            if (fs::create_directory(dir_)) break;
            if (k > 100) throw std::runtime_error("cannot make a scratch folder to fly the mission in");
        }
        const fs::path addon = dir_ / "addon";
        fs::create_directory(addon);
        for (const auto& e : fs::directory_iterator(c_.o.addonDir)) {
            if (e.path().filename() == "Config")
                fs::copy(e.path(), addon / "Config", fs::copy_options::recursive);
            else
                fs::create_directory_symlink(fs::absolute(e.path()), addon / e.path().filename());
        }
        fs::create_directories(addon / "Config" / "Vessels" / "Karvo");
    }
    ~TrialFlights() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    TrialFlights(const TrialFlights&) = delete;
    TrialFlights& operator=(const TrialFlights&) = delete;

    const Trial& fly(int mass) {
        if (const auto it = flown_.find(mass); it != flown_.end()) return it->second;
        const std::string cls = "Karvo\\Payload-compose";
        const fs::path addon = dir_ / "addon", scn = dir_ / "compose.scn";
        {
            std::ofstream f(addon / "Config" / "Vessels" / "Karvo" / "Payload-compose.cfg");
            f << payloadClassText(mass, cls);
            std::ofstream g(scn);
            g << scenarioText(c_, mass, cls, "");
            if (!f || !g) throw std::runtime_error(fmt::format("{}: cannot write the scratch scenario", scn.string()));
        }
        RunOptions ro;
        ro.scenario = scn;
        ro.addonDir = addon;
        ro.quiet = true;
        ro.terminal = false;
        std::ostringstream out, err;
        const RunResult rr = flyMission(ro, out, err);
        Trial t;
        t.flies = rr.exitCode == exitcode::completed;
        if (!t.flies) t.why = missed(rr, err.str());
        t.propellantLeft = number(rr.report, {"burn", "propellant_left_kg"});
        if (c_.o.moon && rr.report.is_object()) {
            t.offMoonsPlane = apoapsisOffMoonsPlane(rr.report, c_.mjd).value_or(NAN);
            if (t.flies && !(t.offMoonsPlane <= kMoonPlaneLimitDeg)) {
                t.flies = false;
                t.why = fmt::format("ends with its apoapsis {:.1f} deg out of the Moon's orbital plane (at most {:g} "
                                    "deg: {:.0f} km at the Moon's distance)",
                                    t.offMoonsPlane, kMoonPlaneLimitDeg,
                                    number(rr.report, {"final_orbit", "apoapsis_m"}) *
                                        std::sin(t.offMoonsPlane * kDeg) / 1e3);
            }
        }
        if (progress_) {
            std::string line = t.flies ? fmt::format("flies, {:.0f} kg of propellant left", t.propellantLeft) : t.why;
            if (c_.o.moon && std::isfinite(t.offMoonsPlane) && t.flies)
                line += fmt::format(", apoapsis {:.2f} deg off the Moon's plane", t.offMoonsPlane);
            *progress_ << fmt::format("compose: flown with {} kg: {}\n", mass, line);
        }
        return flown_.emplace(mass, std::move(t)).first->second;
    }
    int count() const { return static_cast<int>(flown_.size()); }

private:
    const Composition& c_;
    std::ostream* progress_;
    fs::path dir_;
    std::map<int, Trial> flown_;
};

// The heaviest whole payload from 1 kg to kMaxPayload that flies to its
// verdicts, by flights: from the estimate up (or down) in growing steps
// until one flies and one does not, then a bisection between them to the
// kilogram. Nothing when even 1 kg misses.
std::optional<int> heaviestThatFlies(TrialFlights& flights, int estimate) {
    int lo = 0, hi = 0;  // flies at lo, not at hi
    const int start = std::clamp(estimate, 1, kMaxPayload);
    int step = (std::max)(25, start / 50);
    if (flights.fly(start).flies) {
        lo = start;
        for (;;) {
            if (lo == kMaxPayload) return lo;
            const int m = (std::min)(lo + step, kMaxPayload);
            if (!flights.fly(m).flies) {
                hi = m;
                break;
            }
            lo = m;
            step *= 2;
        }
    } else {
        hi = start;
        for (;;) {
            if (hi == 1) return std::nullopt;
            const int m = (std::max)(hi - step, 1);
            if (flights.fly(m).flies) {
                lo = m;
                break;
            }
            hi = m;
            step *= 2;
        }
    }
    while (hi - lo > 1) {
        const int m = lo + (hi - lo) / 2;
        (flights.fly(m).flies ? lo : hi) = m;
    }
    return lo;
}

}  // namespace

int composeScenario(const ComposeOptions& o, std::ostream& out, std::ostream& err) {
    auto refuse = [&](const std::string& what) {
        err << "compose: " << what << '\n';
        return exitcode::badInput;
    };
    auto writeFailed = [&](const std::string& what) {
        err << "compose: " << what << "; nothing left behind\n";
        return exitcode::writeFailed;
    };
    // Text the scenario quotes (the command line in its description, the
    // date in a comment) is one line each: a control character there would
    // start lines of its own in the scenario.
    for (const auto& [what, text] : {std::pair<const char*, const std::string*>{"the command line", &o.commandLine},
                                     std::pair<const char*, const std::string*>{"--date", &o.date}})
        for (const char ch : *text)
            if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
                return refuse(
                    fmt::format("{} has a control character ({}), which the scenario cannot hold; "
                                "nothing written",
                                what, host::bounds::excerpt(std::string(1, ch))));
    const auto date = parseCalendarDate(o.date);
    if (!date)
        return refuse(
            fmt::format("--date {}: not a date of the form 2027-01-15T06:00:00 (UTC)", host::bounds::excerpt(o.date)));
    const auto mjd = utcToMjdTt(*date);
    if (!mjd) return refuse(fmt::format("--date {}: not a valid calendar date", o.date));
    // The whole flight must lie within the ephemeris' span: the start no
    // later than the longest run before its end.
    const double lastStart = host::bounds::kMaxMjd - kLongestFlightDays;
    if (!(*mjd >= host::bounds::kMinMjd && *mjd <= lastStart)) {
        // Calendar days of the bounds (at noon, clear of the day's ends).
        auto day = [](double mjdTt) { return mjdTtToUtcText(std::floor(mjdTt) + 0.5).substr(0, 10); };
        return refuse(fmt::format("--date {}: outside {} to {} (the ephemeris' span, MJD {:g} to {:g} TT, less the "
                                  "{:g} days a mission may fly)",
                                  o.date, day(host::bounds::kMinMjd), day(lastStart), host::bounds::kMinMjd,
                                  host::bounds::kMaxMjd, kLongestFlightDays));
    }
    if (o.payloadMass < 1 || o.payloadMass > 100000) return refuse("--payload-mass must lie between 1 and 100000 kg");

    const double re = c::earthRadius;
    const double perigeeAlt = o.perigee.value_or(o.altitude), apogeeAlt = o.apogee.value_or(o.altitude);
    if (!(perigeeAlt >= 150.0) || !(apogeeAlt >= perigeeAlt) || !(apogeeAlt <= 40000.0))
        return refuse("the parking orbit needs 150 km <= perigee <= apogee <= 40000 km");
    const double rp = re + perigeeAlt * 1e3, ra = re + apogeeAlt * 1e3;
    const double inc = o.inclination.value_or(o.moon ? 51.6 : 63.4);
    if (!(inc >= 0.0 && inc <= 180.0)) return refuse("--inclination must lie between 0 and 180 deg");
    if (!std::isfinite(o.node) || !std::isfinite(o.releaseArgLat)) return refuse("angles must be finite");
    if (!(o.releaseAfter >= 1.0 && o.releaseAfter <= 86400.0))
        return refuse("--release-after must lie between 1 s and 86400 s");

    // Nothing a user has is replaced unless asked.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(o.out, ec)) && !o.overwrite)
        return refuse(fmt::format("{}: there already; nothing written (--overwrite replaces it)", o.out.string()));
    if (fs::is_directory(o.out, ec)) return refuse(fmt::format("{}: a folder, not a scenario file", o.out.string()));

    // The heaviest payload by flying the mission from this orbit on this
    // date, the stage's own estimate (with a reserve) for a start; and the
    // payload asked for flown as it will be written. For the Moon the
    // estimate's apoapsis is the Moon's distance at the date plus the aim
    // offset (the plan takes its orbital radius opposite the burn node,
    // within a few per cent).
    const double a0 = 0.5 * (rp + ra);
    const double target =
        o.moon ? host::makeErfaEphemeris(0.0)->moon(*mjd).pos.norm() + kLunarAimOffset : kMolniyaCutoffApoapsis;
    const double need = plannedPropellant(o.payloadMass, a0, target);
    const int estimate = heaviestPayload(a0, target);
    const Composition comp{o, *mjd, perigeeAlt, apogeeAlt, inc, parkingState(rp, ra, inc, o.node, o.releaseArgLat,
                                                                               o.releaseAfter, *mjd)};
    const auto began = std::chrono::steady_clock::now();
    if (!o.quiet)
        err << fmt::format("compose: flying the mission to find the heaviest payload that meets its verdicts "
                           "(the stage's estimate with {:g} % of the tank kept back: {} kg)\n",
                           kPropellantReserve * 100.0, estimate);
    std::optional<int> heaviest;
    std::string askedMisses;
    int flights = 0;
    try {
        TrialFlights trial(comp, o.quiet ? nullptr : &err);
        heaviest = heaviestThatFlies(trial, estimate);
        if (!heaviest) askedMisses = trial.fly(1).why;
        else if (o.payloadMass > *heaviest) askedMisses = trial.fly(*heaviest + 1).why;
        else if (const Trial& t = trial.fly(o.payloadMass); !t.flies) askedMisses = t.why;
        flights = trial.count();
    } catch (const std::exception& e) {
        // The check flights fail only on their scratch files (a full disk,
        // an unwritable temporary folder): a write failure, not a refusal.
        return writeFailed(fmt::format("cannot fly the mission to check it: {}", e.what()));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (!o.quiet) err << fmt::format("compose: {} flights in {:.1f} s\n", flights, seconds);

    const std::string orbitText = o.perigee || o.apogee
                                      ? fmt::format("a {:g} x {:g} km parking orbit (eccentricity {:.4f})", perigeeAlt,
                                                    apogeeAlt, (ra - rp) / (ra + rp))
                                      : fmt::format("a {:g} km circular parking orbit", perigeeAlt);
    const std::string targetText = o.moon ? "the Moon" : "a Molniya orbit";
    std::string feasibility, found;
    if (!heaviest) {
        const std::string what =
            fmt::format("{} from {} misses at any payload: flown with 1 kg, the mission {}. The stage plans its burn "
                        "for a near-circular parking orbit ({})",
                        targetText, orbitText, askedMisses, kParkingOrbitLimits);
        if (!o.allowInfeasible) return refuse(what + "; nothing written (--allow-infeasible writes it anyway)");
        err << "compose: warning: " << what << '\n';
        feasibility = "no payload flies to its verdicts from this orbit";
        found = "Flown in the host: " + feasibility + ".\n";
    } else {
        feasibility =
            fmt::format("heaviest payload {} kg, flown in the host ({} kg by the stage's estimate with the reserve)",
                        *heaviest, estimate);
        if (o.payloadMass > *heaviest) {
            const std::string what = fmt::format("a {} kg payload is too heavy: {}; with {} kg the mission {}",
                                                 o.payloadMass, feasibility, *heaviest + 1, askedMisses);
            if (!o.allowInfeasible) return refuse(what + "; nothing written (--allow-infeasible writes it anyway)");
            err << "compose: warning: the mission will not meet its verdicts: " << what << '\n';
        } else if (!askedMisses.empty()) {
            const std::string what = fmt::format("a {} kg payload misses, though {} kg flies: the mission {}",
                                                 o.payloadMass, *heaviest, askedMisses);
            if (!o.allowInfeasible) return refuse(what + "; nothing written (--allow-infeasible writes it anyway)");
            err << "compose: warning: " << what << '\n';
        }
        found = fmt::format("Flown in the host: the heaviest payload that meets the verdicts from this orbit on this "
                            "date is {} kg.\n",
                            *heaviest);
    }
    found += fmt::format("Plan estimate: the burn needs {:.0f} kg of the {:.0f} kg tank.\n", need, kMainTankCapacity);

    MadeHere made;
    // The payload's class: the shipped one, or a class file of its own in
    // an add-on folder of the user's (a copy of --addon's classes, meshes
    // and module, so that it flies on its own); never in --addon itself,
    // which may be the installed tree.
    std::string payloadClass = "Karvo\\Payload";
    std::string classFileWritten;
    fs::path addonOut;
    if (o.payloadMass != kShippedPayloadMass) {
        payloadClass = fmt::format("Karvo\\Payload-{}kg", o.payloadMass);
        addonOut = o.addonOut.value_or(defaultAddonOut(o.out));
        if (within(addonOut, o.addonDir))
            return refuse(fmt::format("--addon-out {}: inside the add-on folder it copies ({}); choose a folder "
                                      "outside it",
                                      addonOut.string(), o.addonDir.string()));
        const fs::file_status st = fs::symlink_status(addonOut, ec);
        if (fs::exists(st) && !fs::is_directory(addonOut, ec))
            return refuse(fmt::format("--addon-out {}: there already and not a folder", addonOut.string()));
        if (fs::exists(st) && !fs::is_empty(addonOut, ec) && !o.overwrite)
            return refuse(fmt::format("--addon-out {}: a folder with files in it; nothing written (--overwrite "
                                      "writes into it, replacing files of the same names)",
                                      addonOut.string()));
        const fs::path cfg = addonOut / "Config" / "Vessels" / "Karvo" / fmt::format("Payload-{}kg.cfg", o.payloadMass);
        try {
            for (const char* sub : {"Config", "Meshes", "Modules"})
                if (fs::is_directory(o.addonDir / sub, ec)) copyTree(o.addonDir / sub, addonOut / sub, o.overwrite, made);
            made.folder(cfg.parent_path());
            made.file(cfg);
        } catch (const WriteFailed& e) {
            return writeFailed(e.what());
        } catch (const std::exception& e) {
            return refuse(fmt::format("{}; nothing left behind", e.what()));
        }
        if (const std::string why = host::files::writeWholeFile(cfg, payloadClassText(o.payloadMass, payloadClass));
            !why.empty())
            return writeFailed(fmt::format("{}: the class file {}", cfg.string(), why));
        classFileWritten = cfg.string();
    }

    const std::string s = scenarioText(comp, o.payloadMass, payloadClass, found);
    try {
        if (o.out.has_parent_path()) made.folder(o.out.parent_path());
        if (o.out.has_parent_path() && !fs::is_directory(o.out.parent_path(), ec))
            throw std::runtime_error(
                fmt::format("{}: {} is there and not a folder", o.out.string(), o.out.parent_path().string()));
        made.file(o.out);
    } catch (const std::exception& e) {
        return refuse(fmt::format("{}; nothing left behind", e.what()));
    }
    if (const std::string why = host::files::writeWholeFile(o.out, s); !why.empty())
        return writeFailed(fmt::format("{}: the scenario {}", o.out.string(), why));
    made.keep();
    out << fmt::format("wrote {}: {} on {} UTC (MJD {:.6f} TT), {} kg payload; {}\n", o.out.string(),
                       o.moon ? "Moon" : "Molniya", o.date, *mjd, o.payloadMass, feasibility);
    if (!classFileWritten.empty())
        out << fmt::format("wrote {} (fly with --addon {})\n", classFileWritten, addonOut.string());
    return exitcode::completed;
}

}  // namespace karvo::runner
