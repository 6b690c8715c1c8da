#include "studies/Compose.h"

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "mission/MissionRunner.h"
#include "observation/TimeScales.h"
#include "karvohost/Ephemeris.h"
#include "karvohost/Math.h"
#include "karvohost/OrbitalElements.h"
#include "karvohost/ValueBounds.h"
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

// Copies the tree `from` into `to` (made as needed), file by file; a file
// already there is replaced only when `replace`.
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
        fs::copy_file(e.path(), target, fs::copy_options::overwrite_existing, ec);
        if (ec) throw std::runtime_error(fmt::format("{}: cannot copy ({})", target.string(), ec.message()));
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

int composeScenario(const ComposeOptions& o, std::ostream& out, std::ostream& err) {
    auto refuse = [&](const std::string& what) {
        err << "compose: " << what << '\n';
        return exitcode::badInput;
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

    // Feasibility by one estimate: the heaviest payload announced and the
    // check are the same number. For the Moon the apoapsis is the Moon's
    // distance at the date plus the aim offset (the plan takes its orbital
    // radius opposite the burn node, within a few per cent).
    const double a0 = 0.5 * (rp + ra);
    const double target =
        o.moon ? host::makeErfaEphemeris(0.0)->moon(*mjd).pos.norm() + kLunarAimOffset : kMolniyaCutoffApoapsis;
    const double need = plannedPropellant(o.payloadMass, a0, target);
    const int heaviest = heaviestPayload(a0, target);
    std::string feasibility =
        fmt::format("the burn needs {:.0f} kg of the {:.0f} kg tank, {:.0f} kg with the reserve (heaviest payload "
                    "{} kg)",
                    need, kMainTankCapacity, need / (1.0 - kPropellantReserve), heaviest);
    if (o.payloadMass > heaviest) {
        if (!o.allowInfeasible)
            return refuse(
                fmt::format("a {} kg payload is too heavy: {}; nothing written (--allow-infeasible writes it "
                            "anyway)",
                            o.payloadMass, feasibility));
        err << "compose: warning: the burn cannot be completed: " << feasibility << '\n';
    }

    // Nothing a user has is replaced unless asked.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(o.out, ec)) && !o.overwrite)
        return refuse(fmt::format("{}: there already; nothing written (--overwrite replaces it)", o.out.string()));
    if (fs::is_directory(o.out, ec)) return refuse(fmt::format("{}: a folder, not a scenario file", o.out.string()));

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
        } catch (const std::exception& e) {
            return refuse(fmt::format("{}; nothing left behind", e.what()));
        }
        std::ofstream f(cfg);
        f << fmt::format(
            "; A generic {} kg payload carried on top of the Karvo stage (written by karvo-host compose).\n"
            "ClassName = {}\nMass = {}\nSize = 2\nInertia = 0.9 0.9 0.7\nCrossSections = 3.5 3.5 3.0\n"
            "EnableFocus = true\n",
            o.payloadMass, payloadClass, o.payloadMass);
        f.close();
        if (!f) return refuse(fmt::format("{}: cannot write the class file; nothing left behind", cfg.string()));
        classFileWritten = cfg.string();
    }

    const ParkingState st = parkingState(rp, ra, inc, o.node, o.releaseArgLat, o.releaseAfter, *mjd);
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
                     o.moon ? "the Moon" : molniya, o.date, *mjd,
                     o.perigee || o.apogee ? fmt::format("{:g} x {:g} km", perigeeAlt, apogeeAlt)
                                           : fmt::format("{:g} km circular", perigeeAlt));
    s += fmt::format("inclined {:g} deg to the equator of the date (ascending node at {:g} deg) holds the Karvo\n", inc,
                     o.node);
    s += fmt::format("stack (stage, BOZ below, {} kg payload of class {} on top) and releases it\n", o.payloadMass,
                     payloadClass);
    s += fmt::format("{:g} s after the start at argument of latitude {:g} deg; the stage plans its burn,\n",
                     o.releaseAfter, o.releaseArgLat);
    s += "counts down, burns, cuts off on apoapsis, separates the payload and safes itself.\n";
    s += "Plan estimate: " + feasibility + ".\n";
    if (!o.commandLine.empty()) s += "Written by: " + o.commandLine + "\n";
    s += "END_DESC\n\n";
    s += fmt::format("BEGIN_ENVIRONMENT\n  System Sol\n  ; {} UTC\n  Date MJD {:.9f}\nEND_ENVIRONMENT\n\n", o.date,
                     *mjd);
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

    try {
        if (o.out.has_parent_path()) made.folder(o.out.parent_path());
        made.file(o.out);
    } catch (const std::exception& e) {
        return refuse(fmt::format("{}; nothing left behind", e.what()));
    }
    std::ofstream f(o.out);
    f << s;
    f.close();
    if (!f) return refuse(fmt::format("{}: cannot write the scenario; nothing left behind", o.out.string()));
    made.keep();
    out << fmt::format("wrote {}: {} on {} UTC (MJD {:.6f} TT), {} kg payload; {}\n", o.out.string(),
                       o.moon ? "Moon" : "Molniya", o.date, *mjd, o.payloadMass, feasibility);
    if (!classFileWritten.empty())
        out << fmt::format("wrote {} (fly with --addon {})\n", classFileWritten, addonOut.string());
    return exitcode::completed;
}

}  // namespace karvo::runner
