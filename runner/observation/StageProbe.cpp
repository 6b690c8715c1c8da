#include "observation/StageProbe.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "karvohost/Ephemeris.h"
#include "karvohost/ModuleRegistry.h"
#include "karvohost/OrbitalElements.h"
#include "karvohost/Scenario.h"
#include "karvohost/ValueBounds.h"
#include "karvohost/VesselMessages.h"
#include "karvohost/World.h"
#include "VesselAPI.h"
#include "karvo/StageMessages.h"

namespace karvo::runner {

namespace {

constexpr double kDeg = 180.0 / M_PI;

// key: upper case.
bool startsWithKey(std::string_view line, std::string_view key) {
    if (line.size() < key.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (line[i] != key[i] && std::toupper(static_cast<unsigned char>(line[i])) != key[i]) return false;
    return true;
}

std::string_view skipBlanks(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    return s;
}

std::string firstWord(std::string_view s) {
    s = skipBlanks(s);
    std::size_t n = 0;
    while (n < s.size() && !std::isspace(static_cast<unsigned char>(s[n]))) ++n;
    return std::string(s.substr(0, n));
}

// Up to three numbers separated by blanks; those not there keep their values.
void readThree(std::string_view s, double& a, double& b, double& c) {
    for (double* x : {&a, &b, &c}) {
        s = skipBlanks(s);
        if (!s.empty() && s.front() == '+') s.remove_prefix(1);
        double value = 0.0;
        const auto res = std::from_chars(s.data(), s.data() + s.size(), value);
        if (res.ec != std::errc()) break;
        *x = value;
        s.remove_prefix(static_cast<std::size_t>(res.ptr - s.data()));
    }
}

std::uint32_t readWord(std::string_view s) {
    s = skipBlanks(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    long long value = 0;
    std::from_chars(s.data(), s.data() + s.size(), value);
    return static_cast<std::uint32_t>(static_cast<unsigned long long>(value));
}

constexpr std::string_view kStageKeys[] = {"STATEFLAGS", "NAVTIMES", "NAVRADS", "TARGET", "BOZ", "PAYLOAD"};

// One item of the block: the key (matched on its first characters without
// regard to case) and the text after it.
void readItem(StageBlock& b, std::string_view key, std::string_view value) {
    if (startsWithKey(key, "STATEFLAGS")) {
        b.stateFlags = readWord(value);
        b.hasStateFlags = true;
    } else if (startsWithKey(key, "NAVTIMES")) {
        readThree(value, b.timeToIgnition, b.ignitionClock, b.timeToCutoff);
    } else if (startsWithKey(key, "NAVRADS")) {
        readThree(value, b.burnDuration, b.cutoffApoapsis, b.throttleDownApoapsis);
    } else if (startsWithKey(key, "TARGET")) {
        b.molniyaTarget = firstWord(value) == "MOLNIYA";
    } else if (startsWithKey(key, "BOZ")) {
        b.boz = firstWord(value);
    } else if (startsWithKey(key, "PAYLOAD")) {
        b.payload = firstWord(value);
    }
}

double wrapDeg(double a) {
    double r = std::fmod(a, 360.0);
    if (r < 0.0) r += 360.0;
    return r >= 360.0 ? 0.0 : r;
}

// The main group: the user-defined group (type 64) holding the thruster of
// greatest thrust; its members are the main engine and the two verniers.
const host::ThrusterGroup* mainGroupOf(const host::Vessel& v) {
    const host::Thruster* strongest = nullptr;
    for (const auto& th : v.thrusters)
        if (!strongest || th->maxThrust > strongest->maxThrust) strongest = th.get();
    if (!strongest) return nullptr;
    for (const auto& g : v.groups)
        if (g->type == THGROUP_USER && std::find(g->members.begin(), g->members.end(), strongest) != g->members.end())
            return g.get();
    return nullptr;
}

}  // namespace

StageBlock parseStageBlock(const std::vector<std::string>& lines) {
    StageBlock b;
    for (const std::string& raw : lines) {
        const std::string_view line = skipBlanks(raw);
        // The key's own letters are the text up to the first blank; a key
        // matched on its first characters takes the rest as its value.
        for (std::string_view key : kStageKeys)
            if (startsWithKey(line, key)) {
                readItem(b, key, line.substr(key.size()));
                break;
            }
    }
    return b;
}

StageBlock parseStageItems(const host::ScenarioWriter& items) {
    StageBlock b;
    for (std::size_t i = 0; i < items.itemCount(); ++i) {
        // Values only of the keys read here: the others may be numbers not
        // yet formatted.
        const std::string_view key = items.key(i);
        for (std::string_view known : kStageKeys)
            if (startsWithKey(key, known)) {
                readItem(b, key, items.value(i));
                break;
            }
    }
    return b;
}

std::optional<std::uint32_t> stateFlagsOf(const host::ScenarioWriter& items) {
    std::optional<std::uint32_t> flags;
    // The last of several, as the full reading takes it.
    for (std::size_t i = 0; i < items.itemCount(); ++i)
        if (startsWithKey(items.key(i), "STATEFLAGS")) flags = readWord(items.value(i));
    return flags;
}

Phase phaseOf(const StageBlock& block, bool onCarrier) {
    if (block.flag(flag::missionComplete)) return Phase::Complete;
    if (block.flag(flag::mainBurn)) return Phase::Burn;
    if (block.flag(flag::ignitionSequence)) return Phase::Ignition;
    if (block.flag(flag::countdownActive)) return Phase::Countdown;
    return onCarrier ? Phase::Carrier : Phase::Free;
}

AttitudeErrors progradeErrors(const host::Mat3& R, const host::Vec3& velRelEarth, double bankRad) {
    AttitudeErrors e;
    // R maps vessel to global, so the velocity seen in the vessel frame is R^T v.
    const host::Vec3 u = R.transpose() * velRelEarth;
    const double n = u.norm();
    if (n > 0.0) {
        e.pitch = -std::asin(std::clamp(u.y() / n, -1.0, 1.0)) * kDeg;
        e.yaw = -std::asin(std::clamp(u.x() / n, -1.0, 1.0)) * kDeg;
    }
    double b = bankRad * kDeg - 90.0;
    if (b < -180.0) b += 360.0;
    e.bank = b;
    return e;
}

double deflectionDeg(double y, double z) { return std::atan2(y, z) * kDeg; }

Deflections deflectionsFrom(const host::Vec3& mainDir, const host::Vec3& vernierPlusXDir) {
    Deflections d;
    d.pitch = deflectionDeg(mainDir.y(), mainDir.z());
    d.yaw = deflectionDeg(mainDir.x(), mainDir.z());
    d.bank = deflectionDeg(vernierPlusXDir.y(), vernierPlusXDir.z());
    return d;
}

Orbit orbitFromState(const host::Vec3& r, const host::Vec3& v, double mu, double mjd) {
    ELEMENTS el{};
    ORBITPARAM prm{};
    host::computeElements(r, v, mu, FRAME_EQU, el, &prm, 0.0, mjd);
    Orbit o;
    o.periapsis = prm.PeD;
    o.apoapsis = prm.ApD;
    o.eccentricity = el.e;
    o.semiMajorAxis = el.a;
    o.inclination = el.i * kDeg;
    o.ascendingNode = wrapDeg(el.theta * kDeg);
    o.argumentOfPeriapsis = wrapDeg((el.omegab - el.theta) * kDeg);
    o.period = el.e < 1.0 ? prm.T : 0.0;
    o.timeToApoapsis = prm.ApT;
    return o;
}

namespace {

bool iequalsAscii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

StageProbe::StageProbe(host::World& world, const std::string& name) : world_(world) {
    if (!name.empty()) {
        host::Vessel* v = world.findVessel(name);
        if (!v)
            throw std::runtime_error(
                fmt::format("no vessel named \"{}\" in the scenario", host::bounds::excerpt(name)));
        // Only a vessel the stage's module drives has a mission to watch:
        // any other would fly on to the time limit.
        if (v->module == nullptr || !iequalsAscii(v->module->name(), "Karvo"))
            throw std::runtime_error(
                fmt::format("--stage {}: the vessel is of class {}, not a Karvo stage (a vessel "
                            "whose module is Karvo)",
                            host::bounds::excerpt(v->name()), host::bounds::excerpt(v->className)));
        name_ = v->name();
        return;
    }
    for (const auto& v : world.vessels()) {
        std::string cls = v->className;
        std::transform(cls.begin(), cls.end(), cls.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (cls == "karvo") {
            // Of the stage's class but driven by no stage module (a class file
            // with an empty Module line): refused now, as --stage refuses such
            // a vessel, not flown to the time limit.
            if (v->module == nullptr || !iequalsAscii(v->module->name(), "Karvo"))
                throw std::runtime_error(fmt::format(
                    "{}: the vessel is of class {}, but its class file loads {} (a Karvo stage's module is Karvo)",
                    host::bounds::excerpt(v->name()), host::bounds::excerpt(v->className),
                    v->module ? "the module " + host::bounds::excerpt(v->module->name()) : std::string("no module")));
            name_ = v->name();
            return;
        }
    }
    throw std::runtime_error("the scenario has no vessel of class Karvo");
}

host::Vessel& StageProbe::stage() const {
    if (found_ != nullptr && foundAt_ == world_.vesselListChanges()) return *found_;
    host::Vessel* v = world_.findVessel(name_);
    if (!v) throw std::runtime_error(fmt::format("the stage \"{}\" has left the world", host::bounds::excerpt(name_)));
    found_ = v;
    foundAt_ = world_.vesselListChanges();
    return *v;
}

std::vector<std::string> StageProbe::savedBlock() const { return host::saveVesselState(stage()); }

StageBlock StageProbe::readBlock() const {
    // Every frame: the stage's own items only, read straight from memory.
    host::recordOwnItems(stage(), items_);
    return parseStageItems(items_);
}

Orbit StageProbe::orbit() const {
    host::Vessel& v = stage();
    host::Body& earth = world_.earth();
    return orbitFromState(v.pos - earth.pos, v.vel - earth.vel, host::constants::G * earth.mass, world_.mjd());
}

std::optional<std::uint32_t> StageProbe::askFlags(host::Vessel& v) const {
    if (!answers_) return std::nullopt;
    std::uint32_t flags = 0;
    if (host::sendGenericMessage(v, VMSG_USER + kStageFlagsMessage, kStageFlagsMessage, &flags) == 1) return flags;
    answers_ = false;  // a stage of another build: its block it is
    return std::nullopt;
}

StageSample StageProbe::sample(bool detailed) const {
    StageSample s;
    sampleInto(s);
    if (detailed) addDetails(s);
    return s;
}

void StageProbe::sampleInto(StageSample& s) const {
    host::Vessel& v = stage();
    host::Body& earth = world_.earth();
    // What only some frames or stages read goes back to its default.
    s.detailed = s.hasAngles = false;
    s.apoapsis = s.periapsis = s.bank = 0.0;
    s.deflection = Deflections{};
    s.error = AttitudeErrors{};
    s.mainLevel = s.mainPropellant = s.mainIsp = s.mainFullFlow = 0.0;
    s.hasMainGroup = false;
    s.mainDir = s.vernierDir = host::Vec3::UnitZ();
    s.t = world_.simTime();
    s.dt = world_.lastStep();
    // Every frame the flags, as the stage answers them; its block (the
    // plan's numbers and names) is read only when they have changed. A stage
    // that does not answer is read from its block every frame.
    std::optional<std::uint32_t> flags = askFlags(v);
    const bool fromBlock = !flags;
    if (fromBlock) {
        host::recordOwnItems(v, items_);
        flags = stateFlagsOf(items_);
    }
    if (!lastBlock_ || lastBlock_->hasStateFlags != flags.has_value() ||
        (flags && lastBlock_->stateFlags != *flags)) {
        if (!fromBlock) host::recordOwnItems(v, items_);
        lastBlock_ = parseStageItems(items_);
        ++blockReadings_;
    }
    // The block's names are copied only into a sample that does not hold
    // this reading yet.
    if (s.blockReading_ != blockReadings_ || s.blockProbe_ != this) {
        s.block = *lastBlock_;
        s.blockReading_ = blockReadings_;
        s.blockProbe_ = this;
    }
    s.onCarrier = v.parent() != nullptr;
    s.phase = phaseOf(s.block, s.onCarrier);
    s.pos = v.pos - earth.pos;
    s.vel = v.vel - earth.vel;
    s.radius = s.pos.norm();
    s.altitude = s.radius - earth.radius;
    s.speed = s.vel.norm();
    s.radialSpeed = s.radius > 0.0 ? s.pos.dot(s.vel) / s.radius : 0.0;
    s.mass = v.mass();

    if (const host::ThrusterGroup* g = mainGroupOf(v)) {
        // One pass over the members: the mean level, the strongest engine
        // (the first of the largest thrust) and the flow at full level, each
        // summed in the members' order.
        double sum = 0.0;
        const host::Thruster* engine = g->members.front();
        for (const host::Thruster* th : g->members) {
            sum += th->level;
            if (th->maxThrust > engine->maxThrust) engine = th;
            if (th->tank && th->ispVacuum > 0.0 && th->tank->efficiency > 0.0)
                s.mainFullFlow += th->maxThrust / (th->tank->efficiency * th->ispVacuum);
        }
        s.mainLevel = g->members.empty() ? 0.0 : sum / static_cast<double>(g->members.size());
        s.mainPropellant = engine->tank ? engine->tank->mass : 0.0;
        s.mainIsp = engine->ispVacuum;
        const host::Thruster* vernier = nullptr;
        for (const host::Thruster* th : g->members)
            if (th != engine && th->pos.x() > 0.0) vernier = th;
        s.mainDir = engine->dir;
        s.vernierDir = vernier ? vernier->dir : host::Vec3(0, 0, 1);
        s.hasMainGroup = true;
    }

    s.timeAcceleration = world_.timeAcceleration();
    host::Body& moon = world_.moon();
    s.moonPos = moon.pos - earth.pos;
    s.moonVel = moon.vel - earth.vel;
    s.moonDistance = (v.pos - moon.pos).norm();
}

void StageProbe::addDetails(StageSample& s) const {
    if (s.detailed) return;
    s.detailed = true;
    const host::OrbitShape shape = host::orbitShape(s.pos, s.vel, host::constants::G * world_.earth().mass);
    s.apoapsis = shape.eccentricity < 1.0 ? shape.apoapsis : std::numeric_limits<double>::infinity();
    s.periapsis = shape.periapsis;
    if (s.hasMainGroup) s.deflection = deflectionsFrom(s.mainDir, s.vernierDir);
    addAngles(s);
}

void StageProbe::addAngles(StageSample& s) const {
    if (s.hasAngles) return;
    s.hasAngles = true;
    host::Vessel& v = stage();
    s.bank = v.iface ? v.iface->GetBank() * kDeg : 0.0;
    s.error = progradeErrors(v.R, s.vel, s.bank / kDeg);
}

}  // namespace karvo::runner
