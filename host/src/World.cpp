// The headless world: bodies, vessels, the frame loop, focus and keys.
#include "karvohost/World.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "karvohost/Text.h"
#include "WorldInternal.h"
#include "karvohost/ClassConfig.h"
#include "karvohost/Ephemeris.h"
#include "karvohost/Mesh.h"
#include "karvohost/ModuleRegistry.h"
#include "karvohost/NavAutopilot.h"
#include "karvohost/Propagator.h"
#include "VesselAPI.h"

namespace karvo::host {

namespace {
World* g_active = nullptr;
}  // namespace

World::World(WorldOptions options) : options_(std::move(options)) {
    bodies_.push_back(std::make_unique<Body>("Earth", constants::earthMass, constants::earthRadius));
    bodies_.push_back(std::make_unique<Body>("Moon", constants::moonMass, constants::moonRadius));
    bodies_.push_back(std::make_unique<Body>("Sun", constants::sunMass, constants::sunRadius));
    for (const auto& b : bodies_) bodyKeys_.push_back(text::lower(b->name()));
    modules_ = std::make_unique<ModuleRegistry>(options_.addonRoot / "Modules");
    meshes_ = std::make_unique<MeshLibrary>(options_.addonRoot / "Meshes");
    classes_ = std::make_unique<ClassLibrary>(options_.addonRoot);
    ephemeris_ = makeErfaEphemeris();
    makeActive();
}

World::~World() {
    World* previous = g_active;
    g_active = this;  // module objects may call oapi functions while they go
    for (auto& v : vessels_) {
        if (v->visual != nullptr) destroyVisual(*v);
    }
    for (auto& v : vessels_) internal::destroyModuleObject(*v);
    vessels_.clear();
    vesselsByName_.clear();
    visuals_.clear();
    modules_.reset();  // dlclose after every ovcExit
    g_active = previous == this ? nullptr : previous;
}

World* World::active() { return g_active; }

void World::makeActive() { g_active = this; }

Body* World::findBody(std::string_view name) {
    updateBodiesIfDue();
    // No two bodies' names are equal ignoring case, so a name given in lower
    // case (as modules usually ask) is found by plain comparison first.
    for (std::size_t i = 0; i < bodies_.size(); ++i)
        if (bodyKeys_[i] == name) return bodies_[i].get();
    for (auto& b : bodies_)
        if (text::iequals(b->name(), name)) return b.get();
    return nullptr;
}

Vessel* World::findVessel(const std::string& name) {
    const auto it = vesselsByName_.find(text::lower(name));
    return it != vesselsByName_.end() ? it->second : nullptr;
}

Object* World::findObject(const std::string& name) {
    if (Vessel* v = findVessel(name)) return v;
    return findBody(name);
}

Vessel& World::addVessel(std::unique_ptr<Vessel> v) {
    v->world = this;
    ++vesselListChanges_;
    vesselsByName_.emplace(text::lower(v->name()), v.get());
    vessels_.push_back(std::move(v));
    return *vessels_.back();
}

void World::deleteVessel(Vessel& v) {
    ++vesselListChanges_;
    // From the back: a failed load takes its vessels away newest first.
    const auto rit = std::find_if(vessels_.rbegin(), vessels_.rend(), [&](const auto& p) { return p.get() == &v; });
    if (rit == vessels_.rend()) return;
    const auto it = std::prev(rit.base());
    if (inStep_) {  // a callback asked for it: finish the frame first
        if (std::find(pendingDeletes_.begin(), pendingDeletes_.end(), &v) == pendingDeletes_.end())
            pendingDeletes_.push_back(&v);
        return;
    }
    // Release the children and leave the parent.
    for (auto& a : v.attachments) {
        if (a->peer == nullptr) continue;
        Vessel* other = a->peer->owner;
        if (!a->toParent) {
            for (auto* o : observers_) o->onDetach(v, *other);
        } else {
            for (auto* o : observers_) o->onDetach(*other, v);
        }
        a->peer->peer = nullptr;
        a->peer = nullptr;
    }
    for (auto* o : observers_) o->onVesselDeleted(v);
    if (v.visual != nullptr) destroyVisual(v);
    internal::destroyModuleObject(v);
    for (auto& ann : annotations_)
        if (ann->owner == &v) ann->owner = nullptr;
    const bool wasFocus = focus_ == &v;
    std::unique_ptr<Vessel> doomed = std::move(*it);
    vessels_.erase(it);
    const std::string key = text::lower(v.name());
    if (auto named = vesselsByName_.find(key); named != vesselsByName_.end() && named->second == &v) {
        vesselsByName_.erase(named);
        for (auto& other : vessels_)  // another of the same name takes its place
            if (text::iequals(other->name(), key)) {
                vesselsByName_.emplace(key, other.get());
                break;
            }
    }
    if (wasFocus) {
        focus_ = nullptr;
        for (auto& other : vessels_)
            if (other->enableFocus) {
                setFocus(other.get());
                break;
            }
    }
}

void World::setMjd0(double mjd) {
    mjd0_ = mjd;
    updateBodiesFromEphemeris();
}

void World::updateBodiesFromEphemeris() const {
    bodiesDue_ = false;
    const double t = mjd();
    const BodyState m = ephemeris_->moon(t);
    const BodyState s = ephemeris_->sun(t);
    Body& earth = *bodies_[0];
    Body& moon = *bodies_[1];
    Body& sun = *bodies_[2];
    moon.pos = m.pos;
    moon.vel = m.vel;
    sun.pos = s.pos;
    sun.vel = s.vel;
    earth.pos = Vec3::Zero();
    earth.vel = Vec3::Zero();
}

void World::setTimeAcceleration(double factor) {
    const double f = std::clamp(factor, 0.1, 100000.0);
    if (!(f == f)) return;  // NaN: leave it
    if (f == timeAccel_) return;
    timeAccel_ = f;
    for (auto* o : observers_) o->onTimeAcceleration(f);
}

void World::step() {
    makeActive();
    updateBodiesIfDue();
    inStep_ = true;
    const double dt = options_.baseFrameLength * timeAccel_;
    lastStep_ = dt;

    // 1. This frame's thruster overrides: navigation modes, then the pilot.
    for (std::size_t i = 0; i < vessels_.size(); ++i) {
        Vessel& v = *vessels_[i];
        for (auto& t : v.thrusters) t->override = 0.0;
    }
    for (std::size_t i = 0; i < vessels_.size(); ++i) {
        Vessel& v = *vessels_[i];
        CallScope scope(*this, v);
        applyNavModes(*this, v, dt);
    }
    const auto firstRotation = rotationInput_.begin() + THGROUP_ATT_PITCHUP;
    const bool rotationHeld =
        std::any_of(firstRotation, firstRotation + (THGROUP_ATT_BANKRIGHT - THGROUP_ATT_PITCHUP + 1),
                    [](double level) { return level > 0.0; });
    if (rotationHeld && focus_ != nullptr && focus_->attitudeMode == kAttitudeModeRotation) {
        for (auto& g : focus_->groups) {
            const int type = static_cast<int>(g->type);
            if (type < THGROUP_ATT_PITCHUP || type > THGROUP_ATT_BANKRIGHT) continue;
            const double level = rotationInput_[static_cast<std::size_t>(type)];
            if (level <= 0.0) continue;
            for (Thruster* t : g->members) t->override += level;
        }
    }

    // 2. Pre-step callbacks.
    const double simt0 = simTime_;
    const double mjdStart = mjd();
    for (std::size_t i = 0; i < vessels_.size() && !simulatorFault_; ++i) {
        Vessel& v = *vessels_[i];
        if (VESSEL2* cb = internal::callbacksOf(v)) {
            CallScope scope(*this, v);
            cb->clbkPreStep(simt0, dt, mjdStart);
        }
    }
    // The simulator would have crashed in that callback: the frame goes no
    // further.
    if (simulatorFault_) {
        endFrame();
        return;
    }

    // 3. Physics; the added forces were for this step only. The state the
    // step begins from is kept aside for the post-step callbacks.
    for (auto& b : bodies_) {
        Body::Motion& start = b->stepStart.keep();
        start.pos = b->pos;
        start.vel = b->vel;
    }
    for (auto& v : vessels_) {
        Vessel::KinematicState& start = v->stepStart.keep();
        start.pos = v->pos;
        start.vel = v->vel;
        start.R = v->R;
        start.omega = v->omega;
    }
    propagate(*this, dt);
    for (auto& v : vessels_) v->addedForces.clear();

    // 4. Clocks. (The propagator has moved the bodies to the end of the frame.)
    stepStartSimTime_ = simTime_;
    stepStartSysTime_ = sysTime_;
    simTime_ += dt;
    sysTime_ += options_.baseFrameLength;
    ++frames_;

    // 5. Children onto their parents.
    placeAttachedChildren(*this);

    // 6. Post-step callbacks, which still see the state at the start of the
    // step (the orbit's apoapsis and the bank already the new one).
    const double simt = simTime_;
    const double mjdEnd = mjd();
    for (std::size_t i = 0; i < vessels_.size() && !simulatorFault_; ++i) {
        Vessel& v = *vessels_[i];
        if (VESSEL2* cb = internal::callbacksOf(v)) {
            CallScope scope(*this, v);
            cb->clbkPostStep(simt, dt, mjdEnd);
        }
    }

    // 7. The new state replaces the old.
    for (auto& b : bodies_) b->stepStart.reset();
    const Body& earth = *bodies_[0];
    for (auto& v : vessels_) {
        v->stepStart.reset();
        internal::noteBoundState(*v, earth);
    }

    // 8. Keys, to the focus vessel: the held-key state, then the buffered
    // events in order (none once a callback has met a simulator fault: they
    // stay queued).
    if (focus_ != nullptr && !simulatorFault_) {
        if (VESSEL2* cb = internal::callbacksOf(*focus_)) {
            std::array<char, 256> ks = keyState_;
            CallScope scope(*this, *focus_);
            cb->clbkConsumeDirectKey(ks.data());
        }
    }
    while (!keyEvents_.empty() && !simulatorFault_) {
        const auto [key, down] = keyEvents_.front();
        keyEvents_.pop_front();
        for (auto* o : observers_) o->onKey(key, down);
        if (focus_ == nullptr) continue;
        if (VESSEL2* cb = internal::callbacksOf(*focus_)) {
            // The state seen with the event shows the key itself as it now is.
            std::array<char, 256> ks = keyState_;
            if (key < 256) ks[key] = down ? static_cast<char>(0x80) : static_cast<char>(0);
            CallScope scope(*this, *focus_);
            cb->clbkConsumeBufferedKey(key, down, ks.data());
        }
    }

    endFrame();
}

void World::endFrame() {
    // Observers hear of the debug line when its text has changed.
    if (const std::string_view line = debugLine(); line != lastDebugLine_) {
        lastDebugLine_.assign(line);
        for (auto* o : observers_) o->onDebugLine(lastDebugLine_);
    }

    inStep_ = false;
    std::vector<Vessel*> pending;
    pending.swap(pendingDeletes_);
    for (Vessel* v : pending) deleteVessel(*v);
}

// The new state is in force once the bodies' step-start copies are dropped;
// until then (the post-step callbacks) the clock shown is the step's start.
double World::shownSimTime() const {
    return !bodies_.empty() && bodies_.front()->stepStart ? stepStartSimTime_ : simTime_;
}

double World::shownMjd() const {
    return !bodies_.empty() && bodies_.front()->stepStart ? mjd0_ + stepStartSimTime_ / 86400.0 : mjd();
}

double World::shownSysTime() const {
    return !bodies_.empty() && bodies_.front()->stepStart ? stepStartSysTime_ : sysTime_;
}

void World::reportSimulatorFault(SimulatorFault fault) {
    if (!simulatorFault_) simulatorFault_ = std::move(fault);
}

void World::setFocus(Vessel* v) {
    if (v == focus_ || v == nullptr) return;
    Vessel* previous = focus_;
    focus_ = v;
    for (auto* o : observers_) o->onFocus(previous, *v);
    // The new focus vessel's cockpit view is loaded.
    if (VESSEL2* cb = internal::callbacksOf(*v)) {
        CallScope scope(*this, *v);
        cb->clbkLoadGenericCockpit();
    }
}

void World::pressKey(DWORD key) { keyEvents_.emplace_back(key, true); }

void World::releaseKey(DWORD key) { keyEvents_.emplace_back(key, false); }

void World::setKeyHeld(DWORD key, bool held) {
    if (key >= keyState_.size()) return;
    keyState_[key] = held ? static_cast<char>(0x80) : static_cast<char>(0);
}

void World::setRotationInput(THGROUP_TYPE type, double level) {
    const int t = static_cast<int>(type);
    if (t < THGROUP_ATT_PITCHUP || t > THGROUP_ATT_BANKRIGHT) return;
    rotationInput_[static_cast<std::size_t>(t)] = std::clamp(level, 0.0, 1.0);
}

void World::setTranslationInput(THGROUP_TYPE type, double level) {
    const int t = static_cast<int>(type);
    if (t < kFirstTranslationType || t > kLastTranslationType) return;
    rotationInput_[static_cast<std::size_t>(t)] = std::clamp(level, 0.0, 1.0);
}

int World::toggleAttitudeMode(Vessel& v) {
    if (v.attitudeMode == kAttitudeModeRotation)
        v.attitudeMode = kAttitudeModeLinear;
    else if (v.attitudeMode == kAttitudeModeLinear)
        v.attitudeMode = kAttitudeModeRotation;
    return v.attitudeMode;
}

Annotation* World::createAnnotation() {
    annotations_.push_back(std::make_unique<Annotation>());
    Annotation* a = annotations_.back().get();
    a->owner = callingVessel();
    if (a->owner != nullptr) a->owner->lastAnnotation = reinterpret_cast<NOTEHANDLE>(a);
    return a;
}

void World::reportStatusText(const Vessel& v, const std::string& msg) {
    for (auto* o : observers_) o->onStatusText(v, msg);
}

void World::createVisual(Vessel& v) {
    if (v.visual != nullptr) return;
    // A visual starts from the meshes as loaded: the mesh-group transforms
    // of an earlier visual went with it.
    for (auto& e : v.meshes)
        if (e.mesh != nullptr) e.restart();
    visuals_.push_back(std::make_unique<Visual>());
    visuals_.back()->owner = &v;
    visuals_.back()->slot = visuals_.size() - 1;
    v.visual = reinterpret_cast<VISHANDLE>(visuals_.back().get());
    if (VESSEL2* cb = internal::callbacksOf(v)) {
        CallScope scope(*this, v);
        cb->clbkVisualCreated(v.visual, 1);
    }
}

void World::destroyVisual(Vessel& v) {
    if (v.visual == nullptr) return;
    VISHANDLE vis = v.visual;
    if (VESSEL2* cb = internal::callbacksOf(v)) {
        CallScope scope(*this, v);
        cb->clbkVisualDestroyed(vis, 1);
    }
    v.visual = nullptr;
    // The last visual takes the freed slot: a world of many vessels tears
    // down in time linear in their number.
    const Visual* p = reinterpret_cast<Visual*>(vis);
    const std::size_t slot = p->slot;
    if (slot >= visuals_.size() || visuals_[slot].get() != p) return;
    if (slot + 1 != visuals_.size()) {
        std::swap(visuals_[slot], visuals_.back());
        visuals_[slot]->slot = slot;
    }
    visuals_.pop_back();
}

void World::warn(const std::string& text) {
    warnings_.push_back(text);
    for (auto* o : observers_) o->onWarning(text);
}

ModuleRegistry& World::modules() { return *modules_; }
MeshLibrary& World::meshes() { return *meshes_; }
ClassLibrary& World::classes() { return *classes_; }
Ephemeris& World::ephemeris() { return *ephemeris_; }

}  // namespace karvo::host
