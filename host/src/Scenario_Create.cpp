// Creating a scenario's vessels in the simulator's order: each vessel's
// module object, class caps, class file and own lines, then the attachment
// links once every vessel exists, clbkPostCreation, and the focus.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ScenarioChecks.h"
#include "karvohost/Text.h"
#include "VesselAPI.h"
#include "WorldInternal.h"
#include "karvohost/ClassConfig.h"
#include "karvohost/Mesh.h"
#include "karvohost/ModuleRegistry.h"
#include "karvohost/Propagator.h"
#include "karvohost/Scenario.h"
#include "karvohost/ScenarioFile.h"
#include "karvohost/ValueBounds.h"
#include "karvohost/World.h"

namespace karvo::host {

namespace internal {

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

namespace {

struct Created {
    Vessel* vessel;
    std::vector<StandardState::Link> links;
};

// A word of a vessel's line that reads as a number but not a finite one
// (nan, inf, 1e999), or one beyond single precision (1e300, which a
// module's "%f" reads as infinite), with what is wrong with it; or nothing.
std::optional<std::string> unusableNumberWord(std::string_view line) {
    for (const std::string& w : text::words(line)) {
        char* end = nullptr;
        const double v = std::strtod(w.c_str(), &end);
        if (end == w.c_str() || *end != '\0') continue;
        if (!std::isfinite(v)) return "'" + bounds::excerpt(w) + "' is not a finite number";
        if (std::abs(v) > static_cast<double>(std::numeric_limits<float>::max()))
            return "'" + bounds::excerpt(w) +
                   "' is beyond single precision (3.4e38): a module that reads it as a float gets infinity";
    }
    return std::nullopt;
}

// Everything up to and including the standard state; the links wait.
Created instantiate(World& world, const std::string& fileName, const std::string& name, const std::string& className,
                    int line, const std::vector<ScenarioLine>& lines) {
    if (world.findObject(name) != nullptr)
        throw ScenarioError(fileName, line, "a vessel or body named '" + bounds::excerpt(name) + "' exists already");
    checks::className(className, fileName, line);
    // The simulator copies "Vessels\\" and the name into a buffer of 256
    // characters: a longer name overruns it there. The host still loads the
    // vessel, and the run stops before its first frame.
    if (className.size() > kMaxSimulatorClassName && !world.simulatorFault()) {
        SimulatorFault f;
        f.call = "loading vessel class '" + bounds::excerpt(className) + "' (" + fileName + ":" +
                 std::to_string(line) + ")";
        f.vessel = bounds::excerpt(name);
        f.t_s = world.simTime();
        f.mjd = world.mjd();
        f.reason = "the class name has " + std::to_string(className.size()) +
                   " characters; the simulator copies 'Vessels\\' and the name into a buffer of 256 characters, "
                   "which a name of more than " +
                   std::to_string(kMaxSimulatorClassName) + " overruns";
        world.reportSimulatorFault(std::move(f));
    }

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
            "unknown vessel class '" + bounds::excerpt(className) + "': no class file " + lookedAt.string() +
                " (nor under Config)");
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

        VESSEL2* cb = internal::callbacksOf(v);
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
            if (auto w = unusableNumberWord(l.text))
                world.warn(fileName + ":" + std::to_string(l.number) + ": " + bounds::excerpt(name) + ": " + *w);

        ScenarioReader reader(fileName, lines);
        StandardState st;
        st.fileName = fileName;
        st.reader = &reader;
        if (cb != nullptr) {
            World::CallScope scope(world, v);
            ScenarioReader::LoadingScope loading(reader);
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
        if (VESSEL2* cb = internal::callbacksOf(*c.vessel)) {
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
    const ScenarioInfo& info = loadScenarioText(world, file.content, path.string());
    // The host flies it, but the simulator could not open it.
    if (auto device = bounds::windowsDeviceName(path.filename().string()))
        world.warn(path.string() + ": '" + bounds::excerpt(path.filename().string()) + "' names the Windows device " +
                   *device + ", which cannot be a file there: the simulator cannot load this scenario");
    return info;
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

}  // namespace karvo::host
