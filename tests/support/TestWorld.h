// Test helpers for every test program: a host World on the build's add-on
// tree, scenarios from strings, stepping, finding vessels, saving.
//
//   #include "TestWorld.h"
//   using karvo::test::TestWorld;
//
//   TestWorld tw;                                // World on KARVO_TEST_ADDON_DIR, active
//   tw.load(R"(
//   BEGIN_SHIPS
//   Karvo:Karvo
//     STATUS Orbiting Earth
//     RPOS 6571000 0 0
//     RVEL 0 0 7788.0
//     PRPLEVEL 0:1.0        ; tanks not listed start EMPTY (simulator rule)
//   END
//   END_SHIPS
//   )");
//   tw.step(50);                                 // 50 frames of 0.02 s (x time acceleration)
//   tw.stepFor(10.0);                            // frames until 10 more simulated seconds
//   host::Vessel& hv = tw.vessel("Karvo");      // host record (fails the test if absent)
//   auto* stage = tw.as<UpperStage>("Karvo");    // the module object (tests linking the module)
//   std::vector<std::string> block = tw.saveBlock("Karvo");   // clbkSaveState lines
//   std::string scn = tw.save();                 // the whole scenario text
//
// Vessel classes: the add-on tree's Config/Vessels/*.cfg (Karvo loads
// <addon>/Modules/libKarvo.so), or classes registered in the test with
//   tw.registerClass<MyVessel2>("Probe");        // VESSEL2 subclass (OBJHANDLE, int)
// A TempAddon gives a private add-on folder for config/mesh/module fixtures.
// Observers: tw.events() records every WorldObserver event as text lines like
//   "status Karvo: Manual control", "navmode Karvo 3 on", "attach Carrier Karvo",
//   "detach Karvo Payload", "focus Payload", "key 0x32 down", "warp 100", "debug ..."
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "karvohost/ModuleRegistry.h"
#include "karvohost/Scenario.h"
#include "karvohost/World.h"
#include "Orbitersdk.h"

namespace karvo::host {

// A generation prints as its year (in test listings and failure messages).
inline void PrintTo(Generation g, std::ostream* os) { *os << generationName(g); }

}  // namespace karvo::host

namespace karvo::test {

namespace host = karvo::host;

// The build's add-on tree (KARVO_TEST_ADDON_DIR).
std::filesystem::path addonDir();

// The simulator generation the tests' worlds behave as: KARVO_SIMULATOR=2016
// or 2024 in the environment, else the host's default.
host::Generation testGeneration();

// Records observer events as text lines (see the list above).
class EventLog : public host::WorldObserver {
public:
    void onStatusText(const host::Vessel& v, const std::string& text) override;
    void onDebugLine(const std::string& text) override;
    void onAttach(const host::Vessel& parent, const host::Vessel& child) override;
    void onDetach(const host::Vessel& parent, const host::Vessel& child) override;
    void onNavMode(const host::Vessel& v, int mode, bool active) override;
    void onFocus(const host::Vessel* from, const host::Vessel& to) override;
    void onKey(DWORD key, bool down) override;
    void onTimeAcceleration(double factor) override;
    void onVesselCreated(const host::Vessel& v) override;
    void onVesselDeleted(const host::Vessel& v) override;

    std::vector<std::string> lines;
    void clear() { lines.clear(); }
    bool contains(const std::string& line) const;
    // Lines starting with the prefix, in order.
    std::vector<std::string> matching(const std::string& prefix) const;
};

class TestWorld {
public:
    // A world on the build's add-on tree (or `addonRoot`), made active; of
    // the tests' generation unless one is given.
    explicit TestWorld(std::filesystem::path addonRoot = addonDir(), double frameLength = 0.02,
                       std::optional<host::Generation> generation = std::nullopt);
    ~TestWorld();
    TestWorld(const TestWorld&) = delete;
    TestWorld& operator=(const TestWorld&) = delete;

    host::World& world() { return *world_; }
    host::World* operator->() { return world_.get(); }

    // Loads scenario text (ScenarioError on errors, "name:line: message").
    const host::ScenarioInfo& load(const std::string& scenarioText, const std::string& name = "test.scn");
    const host::ScenarioInfo& loadFile(const std::filesystem::path& path);
    // A scenario of the add-on tree, e.g. "Karvo-Lunar" (Scenarios/<name>.scn).
    const host::ScenarioInfo& loadAddonScenario(const std::string& name);

    void step(int frames = 1);
    // Steps until at least `seconds` more simulated time has passed.
    void stepFor(double seconds);
    // Steps until pred() is true or maxSeconds of simulated time pass;
    // returns pred()'s last value.
    template <class Pred>
    bool stepUntil(Pred pred, double maxSeconds) {
        const double end = world_->simTime() + maxSeconds;
        while (!pred()) {
            if (world_->simTime() >= end) return false;
            world_->step();
        }
        return true;
    }

    // The vessel of that name; a test failure (and an exception) if absent.
    host::Vessel& vessel(const std::string& name);
    host::Vessel* findVessel(const std::string& name) { return world_->findVessel(name); }
    VESSEL& iface(const std::string& name);
    template <class T>
    T* as(const std::string& name) {
        return static_cast<T*>(&iface(name));
    }

    template <class T>
    void registerClass(const std::string& className) {
        world_->modules().registerBuiltinClass<T>(className);
    }

    std::vector<std::string> saveBlock(const std::string& vesselName);
    std::string save() { return host::saveScenarioText(*world_); }

    EventLog& events() { return log_; }

private:
    std::unique_ptr<host::World> world_;
    EventLog log_;
};

// A scenario text from ship blocks: each block is "name:class" plus lines.
struct ShipSpec {
    std::string name;
    std::string className;
    std::vector<std::string> lines;
};
std::string makeScenario(const std::vector<ShipSpec>& ships, double mjd = 51544.5, const std::string& focus = "");

// Standard lines for a circular orbit of radius r (m) in the ecliptic plane,
// prograde: RPOS (r, 0, 0), RVEL (0, 0, v) with v = sqrt(GM/r), level attitude.
std::vector<std::string> circularOrbitLines(double radius);

// A private add-on folder (removed at the end): write config, mesh and
// scenario files into it; copy or link the built module library in.
class TempAddon {
public:
    TempAddon();
    ~TempAddon();
    TempAddon(const TempAddon&) = delete;
    TempAddon& operator=(const TempAddon&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // Writes <root>/<relative> (folders created).
    std::filesystem::path write(const std::string& relative, const std::string& content);
    // Copies the build's <addon>/Modules/libKarvo.so as Modules/<fileName>.
    void linkKarvoModule(const std::string& fileName = "libKarvo.so");

private:
    std::filesystem::path root_;
};

}  // namespace karvo::test
