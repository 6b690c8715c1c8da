// A host world with Karvo stages in it, for the tests of the stage's own
// logic. The stage class is the module compiled into this test program
// (registered as a built-in class), so the tests reach the UpperStage object
// directly; the classes BOZ, Payload and Carrier come from the add-on data.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "Random.h"
#include "TestWorld.h"
#include "UpperStage.h"
#include "karvohost/ModuleRegistry.h"
#include "karvohost/Scenario.h"
#include "karvohost/World.h"

extern "C" VESSEL* ovcInit(OBJHANDLE hvessel, int flightmodel);
extern "C" void ovcExit(VESSEL* vessel);

namespace stagetest {

using karvo::host::Vessel;
using karvo::host::World;

// A circular orbit of 400 km altitude: r = 6771 km, v = sqrt(mu / r).
inline constexpr const char* kOrbitLines =
    "  STATUS Orbiting Earth\n"
    "  RPOS 6771000 0 0\n"
    "  RVEL 0 0 7672.6\n";

// One vessel block in orbit, with extra lines of its own.
inline std::string Ship(const std::string& name, const std::string& cls, const std::string& lines = "") {
    return name + ":" + cls + "\n" + kOrbitLines + lines + "END\n";
}

// Flags that keep a free stage quiet: no plan pending, nothing running
// (focusToPayload 64 + showCountdown 8192).
inline constexpr const char* kQuiet = "  STATEFLAGS 8256\n";

// The stage "K" with a BOZ "B" and a payload "P" (1800 kg) attached, no carrier.
// All three tanks full, as a stage saved in flight with the BOZ on lists them
// (a fresh stack fills the BOZ tanks itself).
inline std::string Stack(const std::string& stageLines = "") {
    return Ship("K", "Karvo", "  PRPLEVEL 0:1.0 1:1.0 2:1.0\n  BOZ B\n  PAYLOAD P\n" + stageLines) + Ship("B", "Karvo/BOZ") +
           Ship("P", "Karvo/Payload");
}

// The same stack held by the carrier "C" by the stage's first parent point.
inline std::string CarriedStack(const std::string& stageLines = "") {
    return Ship("C", "Karvo/Carrier") + Stack("  ATTACHED 0:0,C\n" + stageLines);
}

inline std::string Scenario(const std::string& ships, const std::string& focus = "K") {
    return "BEGIN_ENVIRONMENT\n  Date MJD 51544.5\nEND_ENVIRONMENT\nBEGIN_FOCUS\n  Ship " + focus +
           "\nEND_FOCUS\nBEGIN_SHIPS\n" + ships + "END_SHIPS\n";
}

// Test names for parameterised cases from their labels.
template <class Case>
std::string LabelName(const ::testing::TestParamInfo<Case>& p) {
    std::string n = p.param.label;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

class StageTest : public ::testing::Test {
protected:
    // Whatever a test made the stage do, it never reached a call at which the
    // current simulator line crashes (the host records those in that line).
    void TearDown() override {
        if (world && world->simulatorFault()) {
            const auto& f = *world->simulatorFault();
            ADD_FAILURE() << "simulator fault: " << f.call << " on " << f.vessel << ", thruster " << f.thruster
                          << ", at T+" << f.t_s << " s: " << f.reason;
        }
    }

    // Frame length 0.25 s is exact in binary, so system-time sums are exact.
    void MakeWorld(double frameLength = 0.25) {
        karvo::host::WorldOptions options;
        options.addonRoot = KARVO_TEST_ADDON_DIR;
        options.baseFrameLength = frameLength;
        options.generation = karvo::test::testGeneration();
        world = std::make_unique<World>(options);
        world->makeActive();
        world->modules().registerBuiltinClass(
            "Karvo", [](OBJHANDLE h, int fm) { return ovcInit(h, fm); }, [](VESSEL* v) { ovcExit(v); });
        // The same stage without a class file, hence without a parent point.
        world->modules().registerBuiltinClass(
            "KarvoBare", [](OBJHANDLE h, int fm) { return ovcInit(h, fm); }, [](VESSEL* v) { ovcExit(v); });
    }

    UpperStage& Load(const std::string& ships, const std::string& focus = "K") {
        if (!world) MakeWorld();
        karvo::host::loadScenarioText(*world, Scenario(ships, focus), "test.scn");
        return Stage();
    }

    UpperStage& Stage(const std::string& name = "K") { return *static_cast<UpperStage*>(V(name).iface); }
    Vessel& V(const std::string& name) {
        Vessel* v = world->findVessel(name);
        if (v == nullptr) throw std::runtime_error("no vessel " + name);
        return *v;
    }
    OBJHANDLE H(const std::string& name) { return V(name).handle(); }

    void Step(int frames = 1) {
        for (int k = 0; k < frames; ++k) world->step();
    }

    // Text on the stage's status line.
    std::string Status(const std::string& name = "K") {
        for (auto& a : world->annotations())
            if (a->owner == &V(name)) return a->text;
        return "<no annotation>";
    }

    // The stage's saved block, lines without their leading blanks.
    std::vector<std::string> Saved(const std::string& name = "K") {
        std::vector<std::string> out;
        for (const std::string& l : karvo::host::saveVesselState(V(name))) {
            const auto p = l.find_first_not_of(' ');
            out.push_back(p == std::string::npos ? std::string() : l.substr(p));
        }
        return out;
    }

    // The stage's own lines of the saved block: from "------" on.
    std::vector<std::string> OwnLines(const std::string& name = "K") {
        std::vector<std::string> all = Saved(name), out;
        bool own = false;
        for (const std::string& l : all) {
            if (l == "------") own = true;
            if (own) out.push_back(l);
        }
        return out;
    }

    // Releases the stage from the carrier's first child point.
    void Release(const std::string& carrier = "C") {
        VESSEL* c = oapiGetVesselInterface(H(carrier));
        c->DetachChild(c->GetAttachmentHandle(false, 0), 0.0);
    }

    double Level(THGROUP_HANDLE g, const std::string& name = "K") { return Stage(name).GetThrusterGroupLevel(g); }

    // The host's record of a group of the stage, or null if the stage has no
    // such group (an empty or stale handle).
    const karvo::host::ThrusterGroup* Group(THGROUP_HANDLE h, const std::string& name = "K") {
        for (const auto& g : V(name).groups)
            if (reinterpret_cast<THGROUP_HANDLE>(g.get()) == h) return g.get();
        return nullptr;
    }
    // The stage's groups of one type value.
    std::vector<const karvo::host::ThrusterGroup*> GroupsOfType(int type, const std::string& name = "K") {
        std::vector<const karvo::host::ThrusterGroup*> out;
        for (const auto& g : V(name).groups)
            if (static_cast<int>(g->type) == type) out.push_back(g.get());
        return out;
    }
    bool HasThruster(const karvo::host::Thruster* t, const std::string& name = "K") {
        for (const auto& x : V(name).thrusters)
            if (x.get() == t) return true;
        return false;
    }
    // Every handle the stage keeps names a group or thruster it has, and every
    // group holds only thrusters that exist.
    void ExpectNoStaleHandles(const std::string& name = "K") {
        UpperStage& st = Stage(name);
        std::vector<THGROUP_HANDLE> groups = {st.mainGroup, st.ullageGroup};
        for (int g = 0; g < 6; ++g) {
            groups.push_back(st.smallAttitudeGroups[g]);
            groups.push_back(st.largeAttitudeGroups[g]);
        }
        for (THGROUP_HANDLE h : groups) {
            if (h != nullptr) {
                EXPECT_NE(Group(h, name), nullptr) << "stale group handle";
            }
        }
        for (int k = 0; k < UpperStage::attitudeSetThrusters; ++k) {
            for (THRUSTER_HANDLE h : {st.smallAttitudeThrusters[k], st.largeAttitudeThrusters[k]}) {
                if (h != nullptr) {
                    EXPECT_TRUE(HasThruster(reinterpret_cast<const karvo::host::Thruster*>(h), name))
                        << "stale thruster handle";
                }
            }
        }
        for (const auto& g : V(name).groups)
            for (const karvo::host::Thruster* t : g->members) EXPECT_TRUE(HasThruster(t, name)) << "deleted member";
    }

    std::unique_ptr<World> world;
};

}  // namespace stagetest
