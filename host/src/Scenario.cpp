// Scenario files: parsing, creating the vessels in the simulator's order,
// the standard vessel lines, and writing a world back.
#include "karvohost/Scenario.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <unordered_map>

#include "ScenarioChecks.h"
#include "Text.h"
#include "VesselAPI.h"
#include "WorldInternal.h"
#include "karvohost/ClassConfig.h"
#include "karvohost/Ephemeris.h"
#include "karvohost/Mesh.h"
#include "karvohost/ModuleRegistry.h"
#include "karvohost/OrbitalElements.h"
#include "karvohost/Orientation.h"
#include "karvohost/Propagator.h"
#include "karvohost/ValueBounds.h"
#include "karvohost/World.h"

namespace karvo::host {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadPerDeg = kPi / 180.0;

const ScenarioSection* findSection(const std::vector<ScenarioSection>& sections, const std::string& name) {
    for (const auto& s : sections)
        if (text::iequals(s.name, name)) return &s;
    return nullptr;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

VESSEL2* callbacks(Vessel& v) {
    if (v.iface == nullptr || v.iface->Version() < 2) return nullptr;
    return static_cast<VESSEL2*>(v.iface);
}

// The computer's calendar clock (the C library's time(), which karvo-host
// sets to the run's clock) as a date: UTC taken as the scenario's date.
struct ComputerDate {
    double mjd;
    std::string mjdText, utcText;
};

ComputerDate computerDate() {
    constexpr double kMjdOfUnixEpoch = 40587.0;  // 1970-01-01T00:00:00
    const std::time_t now = std::time(nullptr);
    const auto tp = std::chrono::system_clock::from_time_t(now);
    const auto day = std::chrono::floor<std::chrono::days>(tp);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss hms{std::chrono::floor<std::chrono::seconds>(tp - day)};
    ComputerDate d;
    d.mjd = kMjdOfUnixEpoch + static_cast<double>(now) / 86400.0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", d.mjd);
    d.mjdText = buf;
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld:%02ld:%02ld UTC", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                  static_cast<long>(hms.seconds().count()));
    d.utcText = buf;
    return d;
}

}  // namespace

std::optional<double> mjdFromDate(std::string_view scale, double x) {
    if (!std::isfinite(x)) return std::nullopt;
    if (text::iequals(scale, "MJD")) return x;
    if (text::iequals(scale, "JD")) return x - 2400000.5;
    // Julian epoch: years of 365.25 days from J2000.
    if (text::iequals(scale, "JE")) return constants::mjdJ2000 + (x - 2000.0) * 365.25;
    return std::nullopt;
}

const ScenarioSection* ScenarioDocument::section(const std::string& name) const { return findSection(sections, name); }
const ScenarioSection* ScenarioInfo::section(const std::string& name) const { return findSection(sections, name); }

// --- Parsing -------------------------------------------------------------------

ScenarioDocument parseScenario(const std::string& content, const std::string& fileName) {
    ScenarioDocument doc;
    doc.fileName = fileName;
    std::vector<std::string> raw;
    {
        std::istringstream in(content);
        std::string l;
        while (std::getline(in, l)) {
            if (!l.empty() && l.back() == '\r') l.pop_back();
            raw.push_back(std::move(l));
        }
    }
    auto clean = [&](std::size_t i) { return std::string(text::trim(text::stripComment(raw[i]))); };
    auto fail = [&](std::size_t i, const std::string& msg) -> void {
        throw ScenarioError(fileName, static_cast<int>(i + 1), msg);
    };
    // Index of the line END_<name> after `from`, or raw.size(). A section
    // the host does not know (another add-on's) may also end at a plain END.
    auto findEnd = [&](std::size_t from, const std::string& name, bool plainEndToo) {
        for (std::size_t j = from + 1; j < raw.size(); ++j) {
            const std::string t = clean(j);
            if (text::iequals(t, "END_" + name) || (plainEndToo && text::iequals(t, "END"))) return j;
        }
        return raw.size();
    };
    // The known section last met: kept sections are written back after it.
    KnownSection lastKnown = KnownSection::None;
    // The vessels met so far (in any SHIPS section): lower-case name -> line.
    std::unordered_map<std::string, int> shipLines;

    std::size_t i = 0;
    while (i < raw.size()) {
        const std::string t = clean(i);
        if (t.empty()) {
            ++i;
            continue;
        }
        const std::string head(text::firstWord(t));
        if (head.size() <= 6 || !text::iequals(head.substr(0, 6), "BEGIN_")) {
            fail(i, "unexpected '" + bounds::excerpt(t) + "' outside a section");
        }
        const std::string name = head.substr(6);
        const std::string key = upper(name);
        const bool known = key == "DESC" || key == "ENVIRONMENT" || key == "FOCUS" || key == "SHIPS";
        const std::size_t end = findEnd(i, name, !known);
        if (end == raw.size()) fail(i, head + " has no END_" + name + (known ? "" : " or END"));

        if (key == "DESC") {
            lastKnown = KnownSection::Desc;
            doc.hasDescription = true;
            for (std::size_t j = i + 1; j < end; ++j) doc.description.push_back(raw[j]);
        } else if (key == "ENVIRONMENT") {
            lastKnown = KnownSection::Environment;
            for (std::size_t j = i + 1; j < end; ++j) {
                const auto w = text::words(clean(j));
                if (w.empty() || !text::iequals(w[0], "Date")) continue;
                if (w.size() == 2 && mjdFromDate(w[1], 0.0)) {
                    // No number: the simulator starts at the computer's
                    // current date instead.
                    const ComputerDate now = computerDate();
                    doc.mjd = now.mjd;
                    doc.mjdLine = static_cast<int>(j + 1);
                    doc.warnings.push_back(fileName + ":" + std::to_string(j + 1) + ": Date " + w[1] +
                                           " has no number: the current computer date is used, MJD " +
                                           now.mjdText + " (" + now.utcText + ")");
                    continue;
                }
                const auto x = w.size() == 3 ? text::parseDouble(w[2]) : std::nullopt;
                const auto mjd = x ? mjdFromDate(w[1], *x) : std::nullopt;
                if (!mjd) fail(j, "Date needs 'MJD', 'JD' or 'JE' and a number");
                doc.mjd = *mjd;
                doc.mjdLine = static_cast<int>(j + 1);
            }
        } else if (key == "FOCUS") {
            lastKnown = KnownSection::Focus;
            for (std::size_t j = i + 1; j < end; ++j) {
                const auto w = text::words(clean(j));
                if (w.empty() || !text::iequals(w[0], "Ship")) continue;
                if (w.size() != 2) fail(j, "Ship needs one vessel name");
                doc.focus = w[1];
                doc.focusLine = static_cast<int>(j + 1);
            }
        } else if (key == "SHIPS") {
            lastKnown = KnownSection::Ships;
            std::size_t j = i + 1;
            while (j < end) {
                const std::string s = clean(j);
                if (s.empty()) {
                    ++j;
                    continue;
                }
                // "name:class", or a name alone for a vessel of the class of
                // the same name.
                const auto colon = s.find(':');
                ScenarioShip ship;
                ship.name = std::string(text::trim(std::string_view(s).substr(0, colon)));
                ship.className = colon == std::string::npos
                                     ? ship.name
                                     : std::string(text::trim(std::string_view(s).substr(colon + 1)));
                ship.line = static_cast<int>(j + 1);
                if (ship.name.empty() || ship.className.empty() || text::words(ship.name).size() != 1 ||
                    text::words(ship.className).size() != 1)
                    fail(j, "expected 'name:class', found '" + bounds::excerpt(s) + "'");
                // Names are unique without regard to case; the first
                // vessel of a name is the one an error points back to.
                const auto [first, isNew] = shipLines.emplace(text::lower(ship.name), ship.line);
                if (!isNew)
                    fail(j, "duplicate vessel name '" + bounds::excerpt(ship.name) + "' (first at line " +
                                std::to_string(first->second) + ")");
                std::size_t k = j + 1;
                bool closed = false;
                for (; k < end; ++k) {
                    const std::string b = clean(k);
                    if (b.empty()) continue;
                    if (text::iequals(b, "END")) {
                        closed = true;
                        break;
                    }
                    ship.lines.push_back({static_cast<int>(k + 1), b});
                }
                if (!closed) fail(j, "vessel block '" + bounds::excerpt(ship.name) + "' has no END");
                doc.ships.push_back(std::move(ship));
                j = k + 1;
            }
        } else {
            ScenarioSection sec;
            sec.name = name;
            sec.beginLine = static_cast<int>(i + 1);
            sec.beginText = raw[i];
            sec.endText = raw[end];
            sec.after = lastKnown;
            for (std::size_t j = i + 1; j < end; ++j) sec.lines.push_back({static_cast<int>(j + 1), raw[j]});
            doc.sections.push_back(std::move(sec));
        }
        i = end + 1;
    }
    return doc;
}

// --- Standard lines -----------------------------------------------------------------

namespace {

// "i:x" pairs; false if any is malformed.
bool indexPairs(std::string_view rest, std::vector<std::pair<int, double>>& out) {
    const auto w = text::words(rest);
    if (w.empty()) return false;
    for (const auto& item : w) {
        const auto colon = item.find(':');
        if (colon == std::string::npos) return false;
        const auto idx = text::parseInt(std::string_view(item).substr(0, colon));
        const auto val = text::parseDouble(std::string_view(item).substr(colon + 1));
        if (!idx || !val || *idx < 0 || *idx > 1000000) return false;
        out.emplace_back(static_cast<int>(*idx), *val);
    }
    return true;
}

}  // namespace

bool StandardState::parseLine(const std::string& line, int lineNumber) {
    const std::string_view t = text::trim(line);
    const std::string key = upper(std::string(text::firstWord(t)));
    const std::string_view rest = text::afterFirstWord(t);
    auto err = [&](const std::string& msg) {
        if (error.empty()) {
            error = msg;
            errorLine = lineNumber;
        }
        return true;
    };
    if (key == "STATUS") {
        const auto w = text::words(rest);
        if (w.size() != 2 || (!text::iequals(w[0], "Orbiting") && !text::iequals(w[0], "Landed")))
            return err("STATUS needs 'Orbiting' or 'Landed' and a body");
        if (!text::iequals(w[1], "Earth") && !text::iequals(w[1], "Moon") && !text::iequals(w[1], "Sun"))
            return err("STATUS: unknown body '" + bounds::excerpt(w[1]) + "'");
        // A landed vessel sits on its body's surface at POS and HEADING and
        // turns with it; this host has no turning bodies to put it on.
        if (text::iequals(w[0], "Landed"))
            return err("STATUS Landed " + bounds::excerpt(w[1]) + ": landed vessels are not supported by this host");
        status = VSTATUS_ORBITING;
        bodyName = w[1];
        return true;
    }
    if (key == "RPOS" || key == "RVEL" || key == "AROT" || key == "VROT") {
        const auto v = text::parseVec3(rest);
        if (!v) return err(key + " needs three numbers");
        if (auto m = checks::standardVector(key, *v)) return err(*m);
        (key == "RPOS" ? rpos : key == "RVEL" ? rvel : key == "AROT" ? arotDeg : vrotDeg) = *v;
        return true;
    }
    if (key == "ELEMENTS") {
        const auto w = text::words(rest);
        std::array<double, 7> x{};
        bool ok = w.size() == 7;
        for (std::size_t k = 0; ok && k < 7; ++k) {
            const auto d = text::parseDouble(w[k]);
            ok = d.has_value();
            if (ok) x[k] = *d;
        }
        if (!ok) return err("ELEMENTS needs seven numbers: a e i node lonPe meanLon mjd");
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
        if (colon == std::string::npos || comma == std::string::npos || comma < colon) return err(usage);
        const auto c = text::parseInt(std::string_view(r).substr(0, colon));
        const auto p = text::parseInt(std::string_view(r).substr(colon + 1, comma - colon - 1));
        const std::string name(text::trim(std::string_view(r).substr(comma + 1)));
        if (!c || !p || *c < 0 || *p < 0 || name.empty() || text::words(name).size() != 1) return err(usage);
        attached.push_back({static_cast<int>(*c), static_cast<int>(*p), name, lineNumber});
        return true;
    }
    if (key == "PRPLEVEL") {
        std::vector<std::pair<int, double>> pairs;
        if (!indexPairs(rest, pairs)) return err("PRPLEVEL needs index:fraction pairs");
        if (auto m = checks::levels(key, pairs)) return err(*m);
        hasPropellant = true;
        propellant.insert(propellant.end(), pairs.begin(), pairs.end());
        return true;
    }
    if (key == "THLEVEL") {
        std::vector<std::pair<int, double>> pairs;
        if (!indexPairs(rest, pairs)) return err("THLEVEL needs index:level pairs");
        if (auto m = checks::levels(key, pairs)) return err(*m);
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
        if (!m || *m < kAttitudeModeOff || *m > kAttitudeModeLinear) return err("RCSMODE needs 0, 1 or 2");
        attitudeMode = static_cast<int>(*m);
        return true;
    }
    return false;
}

namespace internal {

void applyStandardState(Vessel& v, const StandardState& st) {
    World* w = v.world;
    Body* body = nullptr;
    if (w != nullptr) body = st.bodyName.empty() ? &w->earth() : w->findBody(st.bodyName);
    if (body != nullptr) v.gravityRef = body;
    v.status = st.status;
    const Vec3 bodyPos = body != nullptr ? body->pos : Vec3::Zero();
    const Vec3 bodyVel = body != nullptr ? body->vel : Vec3::Zero();
    if (st.elements && body != nullptr && w != nullptr) {
        // Two-body motion about the STATUS body from the epoch to today.
        const auto& x = *st.elements;
        const double dt = (w->mjd() - x[6]) * 86400.0;
        const StateVector sv = stateFromElements(x[0], x[1], x[2] * kRadPerDeg, x[3] * kRadPerDeg, x[4] * kRadPerDeg,
                                                 x[5] * kRadPerDeg, dt, constants::G * body->mass);
        v.pos = bodyPos + sv.r_glob_m;
        v.vel = bodyVel + sv.v_glob_mps;
    } else {
        if (st.rpos) {
            v.pos = bodyPos + *st.rpos;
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
        fraction = std::max(fraction, 0.0);  // a tank may hold more than its capacity
        v.tanks[i]->mass = fraction * v.tanks[i]->maxMass;
        v.tanks[i]->levelAsRead = fraction;
        v.tanks[i]->massAsRead = v.tanks[i]->mass;
    }
    for (const auto& [idx, level] : st.thrusterLevels) {
        if (idx >= static_cast<int>(v.thrusters.size())) continue;  // created later by the module
        Thruster& t = *v.thrusters[static_cast<std::size_t>(idx)];
        t.level = std::clamp(level, 0.0, 1.0);
        if (t.tank != nullptr && t.tank->mass <= 0.0) t.level = 0.0;
    }
    if (st.attitudeMode) v.attitudeMode = *st.attitudeMode;
}

void writeStandardState(const Vessel& v, ScenarioWriter& w) {
    const World* world = v.world;
    const Body* ref = nullptr;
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
    w.writeItem("STATUS", std::string(v.status == VSTATUS_LANDED ? "Landed " : "Orbiting ") + refName);
    // Values as read while the state is still the one they gave.
    const auto& in = v.asRead;
    const bool posAsRead = in.hasPos && in.pos == v.pos && in.refPos == refPos;
    const bool velAsRead = in.hasVel && in.vel == v.vel && in.refVel == refVel;
    w.writeItem("RPOS", exact3(posAsRead ? in.rpos : Vec3(v.pos - refPos)));
    w.writeItem("RVEL", exact3(velAsRead ? in.rvel : Vec3(v.vel - refVel)));
    const bool arotAsRead = v.asRead.hasArot && v.asRead.R == v.R;
    w.writeItem("AROT", exact3(arotAsRead ? v.asRead.arotDeg : Vec3(arotFromRotation(v.R) / kRadPerDeg)));
    if (v.omega != Vec3::Zero()) {  // only while the vessel turns
        const bool vrotAsRead = v.asRead.hasVrot && v.asRead.omega == v.omega;
        w.writeItem("VROT", exact3(vrotAsRead ? v.asRead.vrotDeg : Vec3(v.omega / kRadPerDeg)));
    }

    if (const Attachment* cp = v.parentAttachment()) {
        const Attachment* pp = cp->peer;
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
            if (!(t.mass > 0.0) || !(t.maxMass > 0.0)) continue;
            const double f = t.mass == t.massAsRead ? t.levelAsRead : t.mass / t.maxMass;
            if (!s.empty()) s += ' ';
            s += std::to_string(i) + ":" + formatExact(f);
        }
        if (!s.empty()) w.writeItem("PRPLEVEL", s);
    }
    {
        std::string s;
        for (std::size_t i = 0; i < v.thrusters.size(); ++i) {
            if (v.thrusters[i]->level == 0.0) continue;
            if (!s.empty()) s += ' ';
            s += std::to_string(i) + ":" + formatExact(v.thrusters[i]->level);
        }
        if (!s.empty()) w.writeItem("THLEVEL", s);
    }
    if (v.attitudeMode != kAttitudeModeRotation) w.writeItem("RCSMODE", std::to_string(v.attitudeMode));
}

void destroyModuleObject(Vessel& v) {
    if (v.iface == nullptr) return;
    VESSEL* obj = v.iface;
    v.iface = nullptr;
    if (v.module != nullptr)
        v.module->destroy(obj);
    else
        delete obj;
}

}  // namespace internal

// --- Creating vessels ----------------------------------------------------------------

namespace {

struct Created {
    Vessel* vessel;
    std::vector<StandardState::Link> links;
};

// A word of a vessel's line that reads as a number but not a finite one
// (nan, inf, 1e999, or beyond single precision, as a module's "%f" reads
// it), or nothing.
std::optional<std::string> nonFiniteWord(std::string_view line) {
    for (const std::string& w : text::words(line)) {
        char* end = nullptr;
        const double v = std::strtod(w.c_str(), &end);
        if (end == w.c_str() || *end != '\0') continue;
        if (!std::isfinite(v) || std::abs(v) > static_cast<double>(std::numeric_limits<float>::max())) return w;
    }
    return std::nullopt;
}

// Everything up to and including the standard state; the links wait.
Created instantiate(World& world, const std::string& fileName, const std::string& name, const std::string& className,
                    int line, const std::vector<ScenarioLine>& lines) {
    if (world.findObject(name) != nullptr)
        throw ScenarioError(fileName, line, "a vessel or body named '" + bounds::excerpt(name) + "' exists already");
    checks::className(className, fileName, line);

    LoadedModule* module = world.modules().builtinClass(className);
    // The class file, read once for all the world's vessels of the class.
    ClassConfig* cfg = nullptr;
    std::filesystem::path lookedAt;
    try {
        cfg = world.classes().find(className, &lookedAt);
    } catch (const ConfigError& e) {
        throw ScenarioError(fileName, line, std::string("class '") + className + "': " + e.what());
    }
    if (cfg != nullptr) {
        for (const auto& w : cfg->warnings) world.warn(w);
        cfg->warnings.clear();
    }
    if (cfg == nullptr && module == nullptr) {
        throw ScenarioError(
            fileName, line,
            "unknown vessel class '" + bounds::excerpt(className) + "': no class file " + lookedAt.string());
    }
    if (module == nullptr && cfg && !cfg->module().empty()) {
        try {
            module = &world.modules().load(cfg->module());
        } catch (const ModuleError& e) {
            // The scenario's line of the vessel and the class file's Module line.
            const auto at = cfg->itemLines.find("module");
            const std::string moduleLine =
                cfg->path.string() + (at != cfg->itemLines.end() ? ":" + std::to_string(at->second) : std::string());
            throw ScenarioError(fileName, line,
                                std::string("class '") + className + "': " + moduleLine + ": " + e.what());
        }
    }

    const std::size_t meshErrors = world.meshes().errors().size();
    Vessel& v = world.addVessel(std::make_unique<Vessel>(name, className));
    // Whatever fails from here on takes the half-made vessel away again.
    try {
        v.module = module;
        v.gravityRef = &world.earth();
        {
            World::CallScope scope(world, v);
            v.iface =
                module != nullptr ? module->create(v.handle(), v.flightModel) : new VESSEL2(v.handle(), v.flightModel);
        }
        if (v.iface == nullptr)
            throw ScenarioError(fileName, line,
                                "module '" + bounds::excerpt(module->name()) + "' created no vessel for '" +
                                    bounds::excerpt(name) + "'");

        VESSEL2* cb = callbacks(v);
        if (cb != nullptr) {
            World::CallScope scope(world, v);
            cb->clbkSetClassCaps(cfg ? cfg->handle() : nullptr);
        }
        if (cfg) {
            try {
                // The file's generic items apply to a class with a module
                // too, over what its clbkSetClassCaps set.
                cfg->applyDefinition(v);
                cfg->applyAttachments(v);
            } catch (const ConfigError& e) {
                throw ScenarioError(fileName, line, std::string("class '") + className + "': " + e.what());
            }
        }

        // A mesh the module or the class file names that cannot be read
        // (malformed, out of the Meshes folder) makes the class unusable.
        if (world.meshes().errors().size() > meshErrors)
            throw ScenarioError(fileName, line,
                                std::string("class '") + className + "': " + world.meshes().errors().back());

        // The module's own lines are its own to read; the host cannot tell
        // its numbers from its names, but shows a word that reads as a
        // number that is not finite (the module keeps its value instead).
        for (const auto& l : lines)
            if (auto w = nonFiniteWord(l.text))
                world.warn(fileName + ":" + std::to_string(l.number) + ": " + name + ": '" + bounds::excerpt(*w) +
                           "' is not a finite number");

        ScenarioReader reader(fileName, lines);
        StandardState st;
        st.fileName = fileName;
        st.reader = &reader;
        if (cb != nullptr) {
            World::CallScope scope(world, v);
            cb->clbkLoadStateEx(reader.handle(), &st);
        } else {
            for (const auto& l : lines) st.parseOrNote(l.text, l.number, name);
        }
        if (!st.error.empty()) throw ScenarioError(fileName, st.errorLine, st.error);
        internal::applyStandardState(v, st);
        for (const auto& w : st.warnings) world.warn(w);
        return Created{&v, st.attached};
    } catch (...) {
        world.deleteVessel(v);
        throw;
    }
}

void linkAndFinish(World& world, const std::string& fileName, std::vector<Created>& created) {
    // Links whose points do not exist yet: a module may make them (and hang
    // the child on them itself) in clbkPostCreation.
    struct Later {
        Vessel* child;
        Vessel* parent;
        const StandardState::Link* link;
    };
    std::vector<Later> later;
    for (auto& c : created) {
        for (const auto& link : c.links) {
            Vessel* parent = world.findVessel(link.parentName);
            if (parent == nullptr)
                throw ScenarioError(fileName, link.line,
                                    "ATTACHED: no vessel named '" + bounds::excerpt(link.parentName) + "'");
            if (parent == c.vessel)
                throw ScenarioError(fileName, link.line, "ATTACHED: " + parent->name() + " cannot hang on itself");
            if (parent->iface == nullptr || c.vessel->iface == nullptr) continue;
            ATTACHMENTHANDLE cp = c.vessel->iface->GetAttachmentHandle(true, static_cast<DWORD>(link.childPoint));
            ATTACHMENTHANDLE pp = parent->iface->GetAttachmentHandle(false, static_cast<DWORD>(link.parentPoint));
            if (cp == nullptr || pp == nullptr) {
                later.push_back({c.vessel, parent, &link});
                continue;
            }
            for (const Vessel* a = parent; a != nullptr; a = a->parent())
                if (a == c.vessel)
                    throw ScenarioError(fileName, link.line,
                                        "ATTACHED: " + c.vessel->name() + " on " + parent->name() +
                                            " would close a loop of attachments");
            if (!parent->iface->AttachChild(c.vessel->handle(), pp, cp))
                throw ScenarioError(fileName, link.line,
                                    "ATTACHED: " + c.vessel->name() + " cannot hang on point " +
                                        std::to_string(link.parentPoint) + " of " + parent->name() +
                                        " (the point holds another vessel)");
        }
    }
    for (auto& c : created) {
        if (VESSEL2* cb = callbacks(*c.vessel)) {
            World::CallScope scope(world, *c.vessel);
            cb->clbkPostCreation();
        }
    }
    // What was left for the modules must have been done by now.
    for (const Later& l : later) {
        if (l.child->parent() == l.parent) continue;
        const bool childPoint =
            l.child->iface->GetAttachmentHandle(true, static_cast<DWORD>(l.link->childPoint)) != nullptr;
        throw ScenarioError(fileName, l.link->line,
                            "ATTACHED: " + (childPoint ? l.parent->name() + " has no child attachment point " +
                                                             std::to_string(l.link->parentPoint)
                                                       : l.child->name() + " has no parent attachment point " +
                                                             std::to_string(l.link->childPoint)));
    }
    placeAttachedChildren(world);
}

void announce(World& world, std::vector<Created>& created) {
    for (auto& c : created)
        for (auto* o : world.observers()) o->onVesselCreated(*c.vessel);
    if (world.options().createVisuals)
        for (auto& c : created) world.createVisual(*c.vessel);
}

void discard(World& world, std::vector<Created>& created) {
    for (auto it = created.rbegin(); it != created.rend(); ++it) world.deleteVessel(*it->vessel);
    created.clear();
}

}  // namespace

const ScenarioInfo& loadScenarioText(World& world, const std::string& content, const std::string& displayName) {
    world.makeActive();
    checks::text(content, displayName);
    ScenarioDocument doc = parseScenario(content, displayName);
    checks::document(doc);
    if (doc.mjd) world.setMjd0(*doc.mjd);
    for (const auto& w : doc.warnings) world.warn(w);

    std::vector<Created> created;
    try {
        for (const auto& ship : doc.ships)
            created.push_back(instantiate(world, displayName, ship.name, ship.className, ship.line, ship.lines));
        Vessel* focus = nullptr;
        if (!doc.focus.empty()) {
            focus = world.findVessel(doc.focus);
            if (focus == nullptr)
                throw ScenarioError(displayName, doc.focusLine,
                                    "focus ship '" + bounds::excerpt(doc.focus) + "' does not exist");
        }
        linkAndFinish(world, displayName, created);
        if (focus != nullptr) {
            world.setFocus(focus);
        } else if (world.focus() == nullptr) {
            for (const auto& v : world.vessels())
                if (v->enableFocus) {
                    world.setFocus(v.get());
                    break;
                }
        }
    } catch (...) {
        discard(world, created);
        throw;
    }
    announce(world, created);

    ScenarioInfo& info = world.scenario();
    info.fileName = displayName;
    info.description = std::move(doc.description);
    info.hasDescription = doc.hasDescription;
    info.sections = std::move(doc.sections);
    info.ships.clear();
    for (const ScenarioShip& ship : doc.ships) info.ships.push_back({ship.name, ship.line});
    return info;
}

const ScenarioInfo& loadScenario(World& world, const std::filesystem::path& path) {
    const bounds::FileText file = bounds::readBoundedFile(path);
    if (!file.error.empty())
        throw ScenarioError(
            path.string(), 0,
            file.tooLarge || file.notRegular ? "the scenario file " + file.error : "cannot open the scenario file");
    return loadScenarioText(world, file.content, path.string());
}

Vessel& createVessel(World& world, const std::string& name, const std::string& className,
                     const std::vector<std::string>& blockLines) {
    world.makeActive();
    std::vector<ScenarioLine> lines;
    for (std::size_t i = 0; i < blockLines.size(); ++i) {
        const std::string t(text::trim(text::stripComment(blockLines[i])));
        if (!t.empty()) lines.push_back({static_cast<int>(i + 1), t});
    }
    std::vector<Created> created;
    try {
        created.push_back(instantiate(world, "<created>", name, className, 0, lines));
        linkAndFinish(world, "<created>", created);
    } catch (...) {
        discard(world, created);
        throw;
    }
    announce(world, created);
    if (world.focus() == nullptr && created.front().vessel->enableFocus) world.setFocus(created.front().vessel);
    return *created.front().vessel;
}

// --- Writing -----------------------------------------------------------------------------

std::vector<std::string> saveVesselState(Vessel& v) {
    ScenarioWriter w;
    if (VESSEL2* cb = callbacks(v)) {
        if (v.world != nullptr) {
            World::CallScope scope(*v.world, v);
            cb->clbkSaveState(w.handle());
        } else {
            cb->clbkSaveState(w.handle());
        }
    } else if (v.iface != nullptr) {
        v.iface->SaveDefaultState(w.handle());
    } else {
        internal::writeStandardState(v, w);
    }
    return w.lines();
}

void recordOwnItems(Vessel& v, ScenarioWriter& items) {
    items.clear();
    VESSEL2* cb = callbacks(v);
    if (cb == nullptr) return;
    if (v.world != nullptr) {
        World::CallScope scope(*v.world, v);
        cb->clbkSaveState(items.handle());
    } else {
        cb->clbkSaveState(items.handle());
    }
}

std::string saveScenarioText(World& world) {
    world.makeActive();
    std::string out;
    const ScenarioInfo& info = world.scenario();
    // The sections the host does not know, verbatim, each after the known
    // section it followed in the file.
    auto writeKept = [&](KnownSection after) {
        for (const auto& s : info.sections) {
            if (s.after != after) continue;
            if (after == KnownSection::Ships) out += "\n";
            out += (s.beginText.empty() ? "BEGIN_" + s.name : s.beginText) + "\n";
            for (const auto& l : s.lines) out += l.text + "\n";
            out += (s.endText.empty() ? "END_" + s.name : s.endText) + "\n";
            if (after != KnownSection::Ships) out += "\n";
        }
    };
    writeKept(KnownSection::None);
    if (info.hasDescription || !info.description.empty()) {
        out += "BEGIN_DESC\n";
        for (const auto& l : info.description) out += l + "\n";
        out += "END_DESC\n\n";
    }
    writeKept(KnownSection::Desc);
    out += "BEGIN_ENVIRONMENT\n  System Sol\n  Date MJD " + formatExact(world.mjd()) + "\nEND_ENVIRONMENT\n\n";
    writeKept(KnownSection::Environment);
    if (world.focus() != nullptr) out += "BEGIN_FOCUS\n  Ship " + world.focus()->name() + "\nEND_FOCUS\n\n";
    writeKept(KnownSection::Focus);
    out += "BEGIN_SHIPS\n";
    for (std::size_t i = 0; i < world.vessels().size(); ++i) {
        Vessel& v = *world.vessels()[i];
        out += v.name() + ":" + v.className + "\n";
        for (const auto& l : saveVesselState(v)) out += l + "\n";
        out += "END\n";
    }
    out += "END_SHIPS\n";
    writeKept(KnownSection::Ships);
    return out;
}

void saveScenario(World& world, const std::filesystem::path& path) {
    const std::string content = saveScenarioText(world);
    std::ofstream out(path);
    if (!out) throw ScenarioError(path.string(), 0, "cannot write the scenario file");
    out << content;
    if (!out) throw ScenarioError(path.string(), 0, "writing the scenario file failed");
}

}  // namespace karvo::host
