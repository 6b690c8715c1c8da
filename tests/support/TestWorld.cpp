/*
 * Wraps a simulated host world for tests. TestWorld builds a host::World from an add-on root, a
 * frame length and a generation, then registers an EventLog as its observer, so status texts,
 * attachments, keys, focus changes and other events become text lines that tests can search by
 * exact match or prefix. TestWorld also loads scenarios, steps frames or seconds, and looks up
 * vessels by name. Helper functions compose scenario text from ship specs. TempAddon makes a
 * throwaway add-on folder tree, removed on destruction, into which tests write files and copy the
 * module library.
 */
#include "TestWorld.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include "karvohost/Ephemeris.h"

namespace karvo::test {

std::filesystem::path addonDir() { return std::filesystem::path(KARVO_TEST_ADDON_DIR); }

host::Generation testGeneration() {
    // An unset variable and an unparsable value both fall back to the default generation.
    const char* chosen = std::getenv("KARVO_SIMULATOR");
    if (chosen == nullptr) return host::kDefaultGeneration;
    return host::parseGeneration(chosen).value_or(host::kDefaultGeneration);
}

// --- EventLog -------------------------------------------------------------------

namespace {
std::string onOff(bool b) { return b ? "on" : "off"; }
}  // namespace

void EventLog::onStatusText(const host::Vessel& v, const std::string& text) {
    lines.push_back("status " + v.name() + ": " + text);
}
void EventLog::onDebugLine(const std::string& text) { lines.push_back("debug " + text); }
void EventLog::onAttach(const host::Vessel& parent, const host::Vessel& child) {
    lines.push_back("attach " + parent.name() + " " + child.name());
}
void EventLog::onDetach(const host::Vessel& parent, const host::Vessel& child) {
    lines.push_back("detach " + parent.name() + " " + child.name());
}
void EventLog::onNavMode(const host::Vessel& v, int mode, bool active) {
    lines.push_back("navmode " + v.name() + " " + std::to_string(mode) + " " + onOff(active));
}
void EventLog::onFocus(const host::Vessel*, const host::Vessel& to) { lines.push_back("focus " + to.name()); }
void EventLog::onKey(DWORD key, bool down) {
    char buf[32];
    // Key codes print as at least two uppercase hex digits, e.g. 0x2E gives "key 0x2E down"; 32
    // bytes hold any unsigned value plus the suffix.
    std::snprintf(buf, sizeof buf, "key 0x%02X %s", static_cast<unsigned>(key), down ? "down" : "up");
    lines.emplace_back(buf);
}
void EventLog::onTimeAcceleration(double factor) { lines.push_back("warp " + host::formatNumber(factor)); }
void EventLog::onVesselCreated(const host::Vessel& v) { lines.push_back("created " + v.name()); }
void EventLog::onVesselDeleted(const host::Vessel& v) { lines.push_back("deleted " + v.name()); }

bool EventLog::contains(const std::string& line) const {
    for (const auto& l : lines)
        if (l == line) return true;
    return false;
}

std::vector<std::string> EventLog::matching(const std::string& prefix) const {
    std::vector<std::string> r;
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0) r.push_back(l);
    return r;
}

// --- TestWorld --------------------------------------------------------------------

TestWorld::TestWorld(std::filesystem::path addonRoot, double frameLength, std::optional<host::Generation> generation) {
    host::WorldOptions o;
    o.addonRoot = std::move(addonRoot);
    o.baseFrameLength = frameLength;
    // An explicit generation wins; otherwise the environment's choice applies.
    o.generation = generation.value_or(testGeneration());
    world_ = std::make_unique<host::World>(o);
    // The log is registered before any scenario is loaded, so it sees events from the first load
    // on.
    world_->addObserver(&log_);
    world_->makeActive();
}

TestWorld::~TestWorld() = default;

const host::ScenarioInfo& TestWorld::load(const std::string& scenarioText, const std::string& name) {
    return host::loadScenarioText(*world_, scenarioText, name);
}

const host::ScenarioInfo& TestWorld::loadFile(const std::filesystem::path& path) {
    return host::loadScenario(*world_, path);
}

const host::ScenarioInfo& TestWorld::loadAddonScenario(const std::string& name) {
    return host::loadScenario(*world_, world_->options().addonRoot / "Scenarios" / (name + ".scn"));
}

void TestWorld::step(int frames) {
    // Zero or negative frame counts step nothing.
    for (int i = 0; i < frames; ++i) world_->step();
}

void TestWorld::stepFor(double seconds) {
    // E.g. with 0.25 s frames, stepFor(1.0) from time 0 stops once the clock reaches 1.0 within
    // the slack, after four steps, so a sum like 0.9999999 does not trigger a fifth step.
    const double end = world_->simTime() + seconds;
    // Tolerate rounding of the accumulated time: stop within a microsecond.
    while (world_->simTime() < end - 1e-6) world_->step();
}

host::Vessel& TestWorld::vessel(const std::string& name) {
    host::Vessel* v = world_->findVessel(name);
    // The failure is recorded and the throw ends the calling test, so no caller gets a reference
    // to a missing vessel.
    if (v == nullptr) {
        ADD_FAILURE() << "no vessel named '" << name << "'";
        throw std::runtime_error("no vessel named '" + name + "'");
    }
    return *v;
}

VESSEL& TestWorld::iface(const std::string& name) {
    host::Vessel& v = vessel(name);
    if (v.iface == nullptr) {
        ADD_FAILURE() << "vessel '" << name << "' has no interface object";
        throw std::runtime_error("vessel '" + name + "' has no interface object");
    }
    return *v.iface;
}

std::vector<std::string> TestWorld::saveBlock(const std::string& vesselName) {
    return host::saveVesselState(vessel(vesselName));
}

// --- Scenario text -------------------------------------------------------------------

std::string makeScenario(const std::vector<ShipSpec>& ships, double mjd, const std::string& focus) {
    // Layout: the environment block with the date, a focus block only when a name is given, then
    // each ship as "name:class", its lines indented by two spaces, and END.
    std::string s = "BEGIN_ENVIRONMENT\n  Date MJD " + host::formatNumber(mjd) + "\nEND_ENVIRONMENT\n";
    if (!focus.empty()) s += "BEGIN_FOCUS\n  Ship " + focus + "\nEND_FOCUS\n";
    s += "BEGIN_SHIPS\n";
    for (const auto& ship : ships) {
        s += ship.name + ":" + ship.className + "\n";
        for (const auto& l : ship.lines) s += "  " + l + "\n";
        s += "END\n";
    }
    s += "END_SHIPS\n";
    return s;
}

std::vector<std::string> circularOrbitLines(double radius) {
    // Circular speed v = sqrt(G M / r); the velocity lies along z while the position lies along x,
    // so it is perpendicular to the radius.
    const double v = std::sqrt(host::constants::G * host::constants::earthMass / radius);
    return {"STATUS Orbiting Earth", "RPOS " + host::formatNumber(radius) + " 0 0", "RVEL 0 0 " + host::formatNumber(v),
            "AROT 0 0 0", "VROT 0 0 0"};
}

// --- TempAddon -------------------------------------------------------------------------

TempAddon::TempAddon() {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    // Up to 100 random names are tried; create_directory returns false when the name already
    // exists, so an existing folder is never taken over.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate = base / ("karvo-addon-" + std::to_string(rd()));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            root_ = candidate;
            break;
        }
    }
    if (root_.empty()) throw std::runtime_error("cannot create a temporary add-on folder");
    // Unlike the root, these subfolders throw on failure.
    std::filesystem::create_directories(root_ / "Config" / "Vessels");
    std::filesystem::create_directories(root_ / "Meshes");
    std::filesystem::create_directories(root_ / "Modules");
    std::filesystem::create_directories(root_ / "Scenarios");
}

TempAddon::~TempAddon() {
    std::error_code ec;
    // The error_code form keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(root_, ec);
}

std::filesystem::path TempAddon::write(const std::string& relative, const std::string& content) {
    const auto p = root_ / relative;
    std::filesystem::create_directories(p.parent_path());
    // Binary mode writes the content bytes without newline translation, and an existing file is
    // truncated.
    std::ofstream out(p, std::ios::binary);
    out << content;
    return p;
}

void TempAddon::linkKarvoModule(const std::string& fileName) {
    // A copy: the host takes no module through a link out of the Modules folder.
    std::filesystem::copy_file(addonDir() / "Modules" / "libKarvo.so", root_ / "Modules" / fileName);
}

}  // namespace karvo::test
