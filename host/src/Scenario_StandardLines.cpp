// The standard vessel lines of a scenario (STATUS, RPOS, RVEL, AROT, VROT,
// ELEMENTS, ATTACHED, PRPLEVEL, THLEVEL, RCSMODE): read, applied to a vessel,
// and written back.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ScenarioChecks.h"
#include "karvohost/Text.h"
#include "VesselAPI.h"
#include "WorldInternal.h"
#include "karvohost/Ephemeris.h"
#include "karvohost/OrbitalElements.h"
#include "karvohost/Orientation.h"
#include "karvohost/Scenario.h"
#include "karvohost/ScenarioFile.h"
#include "karvohost/ValueBounds.h"
#include "karvohost/World.h"

namespace karvo::host {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadPerDeg = kPi / 180.0;

// "i:x" pairs; false if any is malformed.
bool indexPairs(std::string_view rest, std::vector<std::pair<int, double>>& out) {
    const auto w = text::words(rest);
    if (w.empty()) return false;
    for (const auto& item : w) {
        const auto colon = item.find(':');
        if (colon == std::string::npos) return false;
        const auto idx = text::parseInt(std::string_view(item).substr(0, colon));
        const auto val = text::parseDouble(std::string_view(item).substr(colon + 1));
        // The index is held to 0..1000000, so the cast to int below cannot overflow.
        if (!idx || !val || *idx < 0 || *idx > 1000000) return false;
        out.emplace_back(static_cast<int>(*idx), *val);
    }
    return true;
}

}  // namespace

// Returns true for every line whose key it recognizes, even one in error, and false for any other
// key so the caller can try it elsewhere. The key is compared upper-cased, so case does not
// matter.
bool StandardState::parseLine(const std::string& line, int lineNumber) {
    const std::string_view t = text::trim(line);
    const std::string key = text::upper(std::string(text::firstWord(t)));
    const std::string_view rest = text::afterFirstWord(t);
    // Records only the first error and its line number; later errors leave them as they are.
    // Returns true so a bad line still counts as handled.
    auto err = [&](const std::string& msg) {
        if (error.empty()) {
            error = msg;
            errorLine = lineNumber;
        }
        return true;
    };
    if (key == "STATUS") {
        const auto w = text::words(rest);
        // Exactly two words: a status, matched case-insensitively, and a body name.
        if (w.size() != 2 || (!text::iequals(w[0], "Orbiting") && !text::iequals(w[0], "Landed")))
            return err("STATUS needs 'Orbiting' or 'Landed' and a body");
        if (!text::iequals(w[1], "Earth") && !text::iequals(w[1], "Moon") && !text::iequals(w[1], "Sun"))
            return err("STATUS: unknown body '" + bounds::excerpt(w[1]) + "'");
        // A landed vessel sits on its body's surface at POS and HEADING and
        // turns with it; this host has no turning bodies to put it on.
        if (text::iequals(w[0], "Landed"))
            return err("STATUS Landed " + bounds::excerpt(w[1]) + ": landed vessels are not supported by this host");
        status = VSTATUS_ORBITING;
        // bodyName keeps the spelling from the file; applyStandardState looks it up with findBody.
        bodyName = w[1];
        return true;
    }
    if (key == "RPOS" || key == "RVEL" || key == "AROT" || key == "VROT") {
        const auto v = text::parseVec3(rest);
        if (!v) return err(key + " needs three numbers");
        // checks::standardVector is given the key, so each vector can have its own bound; any
        // message from it becomes the line's error.
        if (auto m = checks::standardVector(key, *v)) return err(*m);
        (key == "RPOS" ? rpos : key == "RVEL" ? rvel : key == "AROT" ? arotDeg : vrotDeg) = *v;
        return true;
    }
    if (key == "ELEMENTS") {
        const auto w = text::words(rest);
        std::array<double, 7> x{};
        // Seven words exactly, in the order a e i node lonPe meanLon mjd; the angles stay in
        // degrees here and are converted in applyStandardState.
        bool ok = w.size() == 7;
        for (std::size_t k = 0; ok && k < 7; ++k) {
            const auto d = text::parseDouble(w[k]);
            ok = d.has_value();
            if (ok) x[k] = *d;
        }
        if (!ok) return err("ELEMENTS needs seven numbers: a e i node lonPe meanLon mjd");
        // Written as negations so that a NaN semimajor axis or eccentricity also fails; e = 1 and
        // above are refused.
        if (!(x[0] > 0.0) || !(x[1] >= 0.0 && x[1] < 1.0))
            return err("ELEMENTS needs an elliptic orbit: a > 0 and 0 <= e < 1");
        elements = x;
        return true;
    }
    if (key == "ATTACHED") {
        const std::string r(rest);
        const auto colon = r.find(':');
        const auto comma = r.find(',');
        const char* usage = "ATTACHED needs childpoint:parentpoint,parentname";
        // The colon must come before the first comma: "1:0,Base" gives child point 1, parent point
        // 0 and parent name "Base".
        if (colon == std::string::npos || comma == std::string::npos || comma < colon) return err(usage);
        const auto c = text::parseInt(std::string_view(r).substr(0, colon));
        const auto p = text::parseInt(std::string_view(r).substr(colon + 1, comma - colon - 1));
        const std::string name(text::trim(std::string_view(r).substr(comma + 1)));
        // The parent name must be a single word with no blanks inside.
        if (!c || !p || *c < 0 || *p < 0 || name.empty() || text::words(name).size() != 1) return err(usage);
        // Entries accumulate, one per ATTACHED line, in file order, each with its line number.
        attached.push_back({static_cast<int>(*c), static_cast<int>(*p), name, lineNumber});
        return true;
    }
    if (key == "PRPLEVEL") {
        std::vector<std::pair<int, double>> pairs;
        if (!indexPairs(rest, pairs)) return err("PRPLEVEL needs index:fraction pairs");
        if (auto m = checks::levels(key, pairs)) return err(*m);
        // hasPropellant records that a PRPLEVEL line was seen at all. Pairs from several lines are
        // appended, and for a repeated index the last one read wins when applied.
        hasPropellant = true;
        propellant.insert(propellant.end(), pairs.begin(), pairs.end());
        return true;
    }
    if (key == "THLEVEL") {
        std::vector<std::pair<int, double>> pairs;
        if (!indexPairs(rest, pairs)) return err("THLEVEL needs index:level pairs");
        if (auto m = checks::levels(key, pairs)) return err(*m);
        // Unlike PRPLEVEL, no flag is set; levels are clamped to 0..1 only when applied.
        thrusterLevels.insert(thrusterLevels.end(), pairs.begin(), pairs.end());
        return true;
    }
    if (key == "NAVMODE") {
        // The simulator neither writes nor reads navigation modes: a vessel
        // starts with none, whatever the line says.
        warnings.push_back(fileName + (lineNumber > 0 ? ":" + std::to_string(lineNumber) : std::string()) +
                           ": NAVMODE ignored: navigation modes are not restored from a scenario (a vessel's "
                           "module switches on the holds it needs)");
        return true;
    }
    if (key == "RCSMODE") {
        const auto m = text::parseInt(text::trim(rest));
        // Only kAttitudeModeOff..kAttitudeModeLinear is accepted; the message names these as 0, 1
        // or 2.
        if (!m || *m < kAttitudeModeOff || *m > kAttitudeModeLinear) return err("RCSMODE needs 0, 1 or 2");
        attitudeMode = static_cast<int>(*m);
        return true;
    }
    return false;
}

namespace internal {

// An empty bodyName means Earth. A name findBody does not find, or a vessel without a world,
// leaves gravityRef unchanged and makes the vectors below relative to the origin.
void applyStandardState(Vessel& v, const StandardState& st) {
    World* w = v.world;
    Body* body = nullptr;
    if (w != nullptr) body = st.bodyName.empty() ? &w->earth() : w->findBody(st.bodyName);
    if (body != nullptr) v.gravityRef = body;
    v.status = st.status;
    // Vectors from the file are relative to the body; its position and velocity are added to get
    // global values.
    const Vec3 bodyPos = body != nullptr ? body->pos : Vec3::Zero();
    const Vec3 bodyVel = body != nullptr ? body->vel : Vec3::Zero();
    // ELEMENTS takes precedence over RPOS and RVEL whenever the body and world exist. Nothing is
    // recorded in asRead then, so writeStandardState derives RPOS and RVEL from the state.
    if (st.elements && body != nullptr && w != nullptr) {
        // Two-body motion about the STATUS body from the epoch to today.
        const auto& x = *st.elements;
        // Seconds from the elements' epoch to the world's date: epoch MJD 51544.5 with the world
        // at 51545.0 gives dt = 43200 s. A date before the epoch gives a negative dt.
        const double dt = (w->mjd() - x[6]) * 86400.0;
        // The angles are converted from degrees, and the gravitational parameter is G times the
        // body's mass.
        const StateVector sv = stateFromElements(x[0], x[1], x[2] * kRadPerDeg, x[3] * kRadPerDeg, x[4] * kRadPerDeg,
                                                 x[5] * kRadPerDeg, dt, constants::G * body->mass);
        v.pos = bodyPos + sv.r_glob_m;
        v.vel = bodyVel + sv.v_glob_mps;
    } else {
        if (st.rpos) {
            v.pos = bodyPos + *st.rpos;
            // asRead keeps the file's relative vector along with the global result and the
            // reference it was taken from, so a save with unchanged state can write back the exact
            // figures read.
            v.asRead.rpos = *st.rpos;
            v.asRead.pos = v.pos;
            v.asRead.refPos = bodyPos;
            v.asRead.hasPos = true;
        }
        if (st.rvel) {
            v.vel = bodyVel + *st.rvel;
            v.asRead.rvel = *st.rvel;
            v.asRead.vel = v.vel;
            v.asRead.refVel = bodyVel;
            v.asRead.hasVel = true;
        }
    }
    if (st.arotDeg) {
        // AROT is read in degrees and converted to radians before rotationFromArot.
        v.R = rotationFromArot(*st.arotDeg * kRadPerDeg);
        v.asRead.arotDeg = *st.arotDeg;
        v.asRead.R = v.R;
        v.asRead.hasArot = true;
    }
    if (st.vrotDeg) {
        v.omega = *st.vrotDeg * kRadPerDeg;
        v.asRead.vrotDeg = *st.vrotDeg;
        v.asRead.omega = v.omega;
        v.asRead.hasVrot = true;
    }

    // Tanks not listed are empty.
    for (std::size_t i = 0; i < v.tanks.size(); ++i) {
        double fraction = 0.0;
        for (const auto& [idx, f] : st.propellant)
            if (idx == static_cast<int>(i)) fraction = f;
        // Only negative values are raised to zero; fractions above 1 are kept.
        fraction = std::max(fraction, 0.0);  // a tank may hold more than its capacity
        v.tanks[i]->mass = fraction * v.tanks[i]->maxMass;
        // levelAsRead and massAsRead let writeStandardState write back the level read for as long
        // as the mass is unchanged.
        v.tanks[i]->levelAsRead = fraction;
        v.tanks[i]->massAsRead = v.tanks[i]->mass;
    }
    // Runs after the tanks are filled, so the empty-tank check below sees the masses from
    // PRPLEVEL.
    for (const auto& [idx, level] : st.thrusterLevels) {
        if (idx >= static_cast<int>(v.thrusters.size())) continue;  // created later by the module
        Thruster& t = *v.thrusters[static_cast<std::size_t>(idx)];
        t.level = std::clamp(level, 0.0, 1.0);
        // A thruster whose tank is empty cannot keep a nonzero level.
        if (t.tank != nullptr && t.tank->mass <= 0.0) t.level = 0.0;
    }
    // The mode is left unchanged when no RCSMODE line was read.
    if (st.attitudeMode) v.attitudeMode = *st.attitudeMode;
}

// Writes the lines in the order STATUS, RPOS, RVEL, AROT, VROT, ATTACHED, PRPLEVEL, THLEVEL,
// RCSMODE; the last five only when they have something to say.
void writeStandardState(const Vessel& v, ScenarioWriter& w) {
    const World* world = v.world;
    const Body* ref = nullptr;
    // The reference is the gravity reference when it is a body, else the world's Earth. With
    // neither, the vectors are written as global values under the name "Earth".
    if (v.gravityRef != nullptr && v.gravityRef->kind() == Object::Kind::Body)
        ref = static_cast<const Body*>(v.gravityRef);
    else if (world != nullptr)
        ref = &const_cast<World*>(world)->earth();
    const Vec3 refPos = ref != nullptr ? ref->pos : Vec3::Zero();
    const Vec3 refVel = ref != nullptr ? ref->vel : Vec3::Zero();
    const std::string refName = ref != nullptr ? ref->name() : "Earth";

    auto exact3 = [](const Vec3& x) {
        return formatExact(x.x()) + " " + formatExact(x.y()) + " " + formatExact(x.z());
    };
    // Any status other than VSTATUS_LANDED is written as Orbiting.
    w.writeItem("STATUS", std::string(v.status == VSTATUS_LANDED ? "Landed " : "Orbiting ") + refName);
    // Values as read while the state is still the one they gave.
    const auto& in = v.asRead;
    // The values read are reused only while the global vector and the reference body's state both
    // equal what they were when read; motion of either recomputes the relative vector.
    const bool posAsRead = in.hasPos && in.pos == v.pos && in.refPos == refPos;
    const bool velAsRead = in.hasVel && in.vel == v.vel && in.refVel == refVel;
    w.writeItem("RPOS", exact3(posAsRead ? in.rpos : Vec3(v.pos - refPos)));
    w.writeItem("RVEL", exact3(velAsRead ? in.rvel : Vec3(v.vel - refVel)));
    const bool arotAsRead = v.asRead.hasArot && v.asRead.R == v.R;
    // AROT is written in degrees, converted back through arotFromRotation unless R is still the
    // one read.
    w.writeItem("AROT", exact3(arotAsRead ? v.asRead.arotDeg : Vec3(arotFromRotation(v.R) / kRadPerDeg)));
    if (v.omega != Vec3::Zero()) {  // only while the vessel turns
        const bool vrotAsRead = v.asRead.hasVrot && v.asRead.omega == v.omega;
        w.writeItem("VROT", exact3(vrotAsRead ? v.asRead.vrotDeg : Vec3(v.omega / kRadPerDeg)));
    }

    if (const Attachment* cp = v.parentAttachment()) {
        const Attachment* pp = cp->peer;
        // ci counts only this vessel's toParent attachments before cp, and pi only the parent's
        // non-toParent attachments before pp, so each index numbers points of one kind. Own
        // attachments [toParent, non-toParent, cp] give ci = 1.
        int ci = 0, pi = 0;
        for (const auto& a : v.attachments) {
            if (a.get() == cp) break;
            if (a->toParent) ++ci;
        }
        for (const auto& a : pp->owner->attachments) {
            if (a.get() == pp) break;
            if (!a->toParent) ++pi;
        }
        w.writeItem("ATTACHED", std::to_string(ci) + ":" + std::to_string(pi) + "," + pp->owner->name());
    }
    {
        // Only the tanks that hold propellant (one not listed reads as empty).
        std::string s;
        for (std::size_t i = 0; i < v.tanks.size(); ++i) {
            const auto& t = *v.tanks[i];
            // Skips empty tanks and those without capacity; written as negations so NaN masses are
            // skipped as well.
            if (!(t.mass > 0.0) || !(t.maxMass > 0.0)) continue;
            // An unchanged mass writes back the level read, keeping its exact figures instead of
            // mass / maxMass.
            const double f = t.mass == t.massAsRead ? t.levelAsRead : t.mass / t.maxMass;
            if (!s.empty()) s += ' ';
            s += std::to_string(i) + ":" + formatExact(f);
        }
        if (!s.empty()) w.writeItem("PRPLEVEL", s);
    }
    {
        std::string s;
        for (std::size_t i = 0; i < v.thrusters.size(); ++i) {
            // Thrusters at level 0 are left out of the line.
            if (v.thrusters[i]->level == 0.0) continue;
            if (!s.empty()) s += ' ';
            s += std::to_string(i) + ":" + formatExact(v.thrusters[i]->level);
        }
        if (!s.empty()) w.writeItem("THLEVEL", s);
    }
    // A vessel in kAttitudeModeRotation gets no RCSMODE line.
    if (v.attitudeMode != kAttitudeModeRotation) w.writeItem("RCSMODE", std::to_string(v.attitudeMode));
}
}  // namespace internal

}  // namespace karvo::host
