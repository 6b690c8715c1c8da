// Writing a world back as a scenario: the sections the host does not know
// where they stood, the date, the focus, and each vessel's lines as its
// module saves them.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "VesselAPI.h"
#include "WorldInternal.h"
#include "karvohost/Scenario.h"
#include "karvohost/ScenarioFile.h"
#include "karvohost/World.h"

namespace karvo::host {

// A module with VESSEL2 callbacks writes the lines through clbkSaveState, inside a
// World::CallScope when the vessel has a world. Otherwise a vessel interface writes its default
// state, and a vessel with neither gets the standard lines.
std::vector<std::string> saveVesselState(Vessel& v) {
    ScenarioWriter w;
    if (VESSEL2* cb = internal::callbacksOf(v)) {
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

// Refills items with what the module's clbkSaveState writes. Items is cleared first and left empty
// when the vessel has no callbacks.
void recordOwnItems(Vessel& v, ScenarioWriter& items) {
    items.clear();
    VESSEL2* cb = internal::callbacksOf(v);
    if (cb == nullptr) return;
    if (v.world != nullptr) {
        World::CallScope scope(*v.world, v);
        cb->clbkSaveState(items.handle());
    } else {
        cb->clbkSaveState(items.handle());
    }
}

std::string saveScenarioText(World& world) {
    // makeActive runs before any vessel's state is saved.
    world.makeActive();
    std::string out;
    const ScenarioInfo& info = world.scenario();
    // The sections the host does not know, verbatim, each after the known
    // section it followed in the file.
    auto writeKept = [&](KnownSection after) {
        for (const auto& s : info.sections) {
            if (s.after != after) continue;
            if (after == KnownSection::Ships) out += "\n";
            // An empty beginText or endText falls back to BEGIN_ or END_ and the section name.
            out += (s.beginText.empty() ? "BEGIN_" + s.name : s.beginText) + "\n";
            for (const auto& l : s.lines) out += l.text + "\n";
            out += (s.endText.empty() ? "END_" + s.name : s.endText) + "\n";
            if (after != KnownSection::Ships) out += "\n";
        }
    };
    writeKept(KnownSection::None);
    // A DESC block is written when the file had one, even an empty one, or when there are
    // description lines.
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
        // Each vessel block opens with "name:class" and closes with END, in world.vessels() order.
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
    // Checked after the write, since the stream reports a failed write only then.
    if (!out) throw ScenarioError(path.string(), 0, "writing the scenario file failed");
}

}  // namespace karvo::host
