// The headless world: bodies, vessels, time, focus, keyboard and the text
// surfaces. One World is "active" at a time; the interface's global oapi
// functions act on it.
//
// One frame (step()):
//   1. this frame's thruster overrides of the rotation groups: the
//      navigation modes of every vessel, then the pilot's rotation input
//      (focus vessel only, in rotation mode);
//   2. clbkPreStep(simt, dt, mjd) of every vessel, with the time and date at
//      the start of the step;
//   3. the state every body and vessel starts from is kept aside; the
//      propagator advances bodies and vessels by dt = baseFrameLength *
//      timeAcceleration (forces re-evaluated inside the step);
//   4. simulation time += dt, system time += baseFrameLength;
//   5. attached children placed on their parents;
//   6. clbkPostStep(simt, dt, mjd) of every vessel, with the time and date at
//      the end of the step (oapiGetSimTime, oapiGetSimMJD and oapiGetSysTime
//      still give the start). The new state is computed but has not replaced
//      the old: position, velocity, orientation and angular velocity as the
//      interface reads them (GetStatusEx, GetRelativePos/Vel, GetGlobalPos/
//      Vel, GetAngularVel, GetRotationMatrix, GetGlobalOrientation,
//      Local2Global/Global2Local, GetElements, oapiGetGlobalPos/Vel,
//      oapiGetRelativePos/Vel) are still those at the start of the step, of
//      every vessel and body alike; GetApDist, GetPeDist, GetBank and
//      GetPitch, the masses and the tanks already reflect the end.
//      What a callback changes acts on the new state (SetAngularVel and
//      ShiftCG also on the state shown, so that they read back at once); a
//      child released here starts from its state at the start of the step
//      (releaseChild in AttachmentKinematics.h);
//   7. the new state replaces the old (the host's own readers, e.g. the
//      runner after step(), see it); each vessel's apoapsis is recorded;
//   8. keys, to the focus vessel: clbkConsumeDirectKey with the held-key
//      state, then clbkConsumeBufferedKey for each buffered event in order;
//      observers hear of a changed debug line.
// Added forces are cleared right after the propagator has used them, so a
// force added in clbkPostStep acts in the next step; thruster overrides are
// cleared at the start of the next frame's step 1 (they stay readable
// between frames).
// Nothing reads the wall clock: the same inputs give the same run.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "karvohost/Body.h"
#include "karvohost/Generation.h"
#include "karvohost/Scenario.h"
#include "karvohost/Vessel.h"

namespace karvo::host {

class ModuleRegistry;
class MeshLibrary;
class ClassLibrary;
class Ephemeris;
struct Visual;

// Things a person watching a run wants to see. All optional.
struct WorldObserver {
    virtual ~WorldObserver() = default;
    virtual void onStatusText(const Vessel& /*v*/, const std::string& /*text*/) {}
    virtual void onDebugLine(const std::string& /*text*/) {}
    virtual void onAttach(const Vessel& /*parent*/, const Vessel& /*child*/) {}
    virtual void onDetach(const Vessel& /*parent*/, const Vessel& /*child*/) {}
    virtual void onNavMode(const Vessel& /*v*/, int /*mode*/, bool /*active*/) {}
    virtual void onFocus(const Vessel* /*from*/, const Vessel& /*to*/) {}
    virtual void onKey(DWORD /*key*/, bool /*down*/) {}
    virtual void onTimeAcceleration(double /*factor*/) {}
    virtual void onVesselCreated(const Vessel& /*v*/) {}
    // Called before the vessel's module object is destroyed.
    virtual void onVesselDeleted(const Vessel& /*v*/) {}
    // Something in a file the run goes on without ("file:line: ...").
    virtual void onWarning(const std::string& /*text*/) {}
};

struct Annotation {
    bool exclusive = false;
    double size = 1.0;
    Vec3 colour = Vec3(1, 1, 1);
    std::array<double, 4> box{0, 0, 1, 1};
    std::string text;
    Vessel* owner = nullptr;  // the vessel whose callback created it, if any
};

// A call at which the simulator the host behaves as would crash (the current
// line's thruster bookkeeping). The host still carries the call out
// correctly; the world keeps the first such call and calls no module
// callback after the one that made it.
struct SimulatorFault {
    std::string call;     // e.g. "DelThruster", "DelThrusterGroup(handle, true)"
    std::string vessel;   // the vessel the call was made on
    int thruster = -1;    // index of the thruster being deleted, as it was before the call
    int groupType = -1;   // type value of the group the call deletes; -1 for DelThruster
    double t_s = 0.0;     // simulation time of the call
    double mjd = 0.0;     // date of the call
    std::string reason;   // why the simulator would crash there
};

struct WorldOptions {
    std::filesystem::path addonRoot = ".";  // holds Config/, Meshes/, Modules/
    double baseFrameLength = 0.02;          // s of simulated time per frame at 1x
    // Give every vessel a visual once it is created (clbkVisualCreated with
    // reference count 1), as a simulator does for vessels in view.
    bool createVisuals = true;
    // Which of the simulator's generations the host behaves as.
    Generation generation = kDefaultGeneration;
    // Test-only perturbation the real simulator does not have: when a vessel
    // of this class defines its main thruster group, the group's strongest
    // thruster (its main engine) gets its vacuum thrust and specific impulse
    // scaled and its direction turned by a fixed misalignment, also every
    // time the module sets that direction again (gimbal). Dispersion
    // campaigns fly with it; the module itself is unchanged.
    struct ThrusterDispersion {
        std::string vesselClass = "Karvo";  // case-insensitive
        double thrustScale = 1.0;
        double ispScale = 1.0;
        double misalignPitch_rad = 0.0;  // about the vessel's x axis
        double misalignYaw_rad = 0.0;    // about the vessel's y axis
    };
    std::optional<ThrusterDispersion> thrusterDispersion;
};

class World {
public:
    explicit World(WorldOptions options);
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // The world the oapi functions act on.
    static World* active();
    void makeActive();

    // --- Bodies -------------------------------------------------------------
    Body& earth() { return bodyAt(0); }
    Body& moon() { return bodyAt(1); }
    Body& sun() { return bodyAt(2); }
    Body* findBody(std::string_view name);  // case-insensitive
    const std::vector<std::unique_ptr<Body>>& bodies() const {
        updateBodiesIfDue();
        return bodies_;
    }

    // --- Vessels ------------------------------------------------------------
    Vessel* findVessel(const std::string& name);  // case-insensitive
    Object* findObject(const std::string& name);
    const std::vector<std::unique_ptr<Vessel>>& vessels() const { return vessels_; }
    // Counts the vessels added and deleted: while it stands, a vessel found
    // before is still there.
    std::uint64_t vesselListChanges() const { return vesselListChanges_; }
    Vessel& addVessel(std::unique_ptr<Vessel> v);
    // Detaches the vessel from parent and children, destroys its visual and
    // its module object (ovcExit) and removes it. Focus moves to the first
    // other vessel that accepts it (or none).
    void deleteVessel(Vessel& v);

    // --- Time ---------------------------------------------------------------
    double simTime() const { return simTime_; }  // s since the run began
    double mjd() const { return mjd0_ + simTime_ / 86400.0; }
    double mjd0() const { return mjd0_; }
    void setMjd0(double mjd);                      // also moves the bodies
    double sysTime() const { return sysTime_; }    // host clock, s
    double lastStep() const { return lastStep_; }  // length of the latest step, s
    // The clock as the interface's oapiGetSimTime, oapiGetSimMJD and
    // oapiGetSysTime give it: during a frame's post-step callbacks still the
    // start of the step, as the simulator moves its clock on only after them;
    // otherwise as above.
    double shownSimTime() const;
    double shownMjd() const;
    double shownSysTime() const;
    double baseFrameLength() const { return options_.baseFrameLength; }
    double timeAcceleration() const { return timeAccel_; }
    void setTimeAcceleration(double factor);  // clamped to [0.1, 100000]
    long frameCount() const { return frames_; }

    // Advances one frame (see the order above).
    void step();

    // --- Focus, keyboard, pilot ----------------------------------------------
    Vessel* focus() const { return focus_; }
    // Notifies observers and calls the new focus vessel's
    // clbkLoadGenericCockpit (its cockpit view is loaded).
    void setFocus(Vessel* v);
    // Buffered press, delivered at the next frame; the key state passed with
    // the event shows the held keys plus this key down (up for a release).
    void pressKey(DWORD key);
    void releaseKey(DWORD key);             // buffered release
    void setKeyHeld(DWORD key, bool held);  // state seen by clbkConsumeDirectKey
    // Pilot's rotation input, per group type 3..8, 0..1: every vessel can
    // read it; it fires the focus vessel's rotation groups while that vessel
    // is in rotation mode.
    void setRotationInput(THGROUP_TYPE type, double level);
    // Pilot's translation input, per group type 9..14, 0..1 (read only).
    void setTranslationInput(THGROUP_TYPE type, double level);
    // Either kind of input (0 for any other type); asked by modules many
    // times a frame, hence inline.
    double rotationInput(THGROUP_TYPE type) const {
        const int t = static_cast<int>(type);
        if (t < 0 || t >= static_cast<int>(rotationInput_.size())) return 0.0;
        return rotationInput_[static_cast<std::size_t>(t)];
    }
    // The pilot's attitude-mode toggle for the vessel: rotation and linear
    // swap, off stays off. Returns the new mode.
    int toggleAttitudeMode(Vessel& v);
    const std::array<char, 256>& keyState() const { return keyState_; }

    // --- Text surfaces -------------------------------------------------------
    char* debugBuffer() { return debugLine_.data(); }
    // The debug line as it stands (valid until the next frame).
    std::string_view debugLine() const {
        return std::string_view(debugLine_.data(), strnlen(debugLine_.data(), debugLine_.size()));
    }
    Annotation* createAnnotation();
    std::vector<std::unique_ptr<Annotation>>& annotations() { return annotations_; }
    void reportStatusText(const Vessel& v, const std::string& text);
    int rcsDisplayMode() const { return rcsDisplayMode_; }
    void setRcsDisplayMode(int mode) { rcsDisplayMode_ = mode; }

    // --- Visuals ---------------------------------------------------------------
    // A visual for the vessel's meshes; clbkVisualCreated(vis, 1). No-op if
    // it has one already.
    void createVisual(Vessel& v);
    void destroyVisual(Vessel& v);  // clbkVisualDestroyed(vis, 1)

    // --- Callback context ------------------------------------------------------
    // The vessel whose callback is running (innermost), or null. Annotations
    // created inside a callback belong to that vessel.
    Vessel* callingVessel() const { return innermostCall_ != nullptr ? &innermostCall_->vessel_ : nullptr; }
    // The scopes of the callbacks running form a stack through the scopes
    // themselves (each on its caller's stack frame), innermost first.
    class CallScope {
    public:
        CallScope(World& w, Vessel& v) : w_(w), vessel_(v), outer_(w.innermostCall_) { w_.innermostCall_ = this; }
        ~CallScope() { w_.innermostCall_ = outer_; }
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        friend class World;
        World& w_;
        Vessel& vessel_;
        CallScope* outer_;
    };

    // --- Simulator faults ------------------------------------------------------
    // Keeps the first fault; once one is kept the current frame calls no
    // further module callback (and a frame whose pre-step callbacks faulted
    // is not propagated). Whoever drives the world stops there.
    void reportSimulatorFault(SimulatorFault fault);
    const std::optional<SimulatorFault>& simulatorFault() const { return simulatorFault_; }

    // --- Scenario ---------------------------------------------------------------
    ScenarioInfo& scenario() { return scenario_; }
    const ScenarioInfo& scenario() const { return scenario_; }

    // --- Observers, resources ------------------------------------------------
    void addObserver(WorldObserver* o) { observers_.push_back(o); }
    const std::vector<WorldObserver*>& observers() const { return observers_; }
    // Kept for whoever reads them after loading, and passed to the observers.
    void warn(const std::string& text);
    const std::vector<std::string>& warnings() const { return warnings_; }
    ModuleRegistry& modules();
    MeshLibrary& meshes();
    ClassLibrary& classes();  // the add-on's vessel class files, each read once
    Ephemeris& ephemeris();
    const WorldOptions& options() const { return options_; }

private:
    WorldOptions options_;
    std::vector<std::unique_ptr<Body>> bodies_;
    std::vector<std::string> bodyKeys_;  // the bodies' names in lower case, same order
    std::vector<std::unique_ptr<Vessel>> vessels_;
    // Vessels by lower-case name (names do not change); with equal names the
    // first added. Kept in step by addVessel and deleteVessel.
    std::unordered_map<std::string, Vessel*> vesselsByName_;
    std::vector<std::unique_ptr<Annotation>> annotations_;
    std::vector<WorldObserver*> observers_;
    std::vector<std::string> warnings_;
    std::unique_ptr<ModuleRegistry> modules_;
    std::unique_ptr<MeshLibrary> meshes_;
    std::unique_ptr<ClassLibrary> classes_;
    std::unique_ptr<Ephemeris> ephemeris_;

    double mjd0_ = 51544.5;
    double simTime_ = 0.0;
    double sysTime_ = 0.0;
    double lastStep_ = 0.0;
    // simTime_ and sysTime_ as they were before the latest step moved them.
    double stepStartSimTime_ = 0.0;
    double stepStartSysTime_ = 0.0;
    double timeAccel_ = 1.0;
    long frames_ = 0;

    Vessel* focus_ = nullptr;
    std::array<char, 256> keyState_{};
    std::deque<std::pair<DWORD, bool>> keyEvents_;
    std::array<double, 15> rotationInput_{};  // pilot's input by group type: 3..8 rotation, 9..14 translation
    std::array<char, 256> debugLine_{};
    int rcsDisplayMode_ = 0;
    CallScope* innermostCall_ = nullptr;
    ScenarioInfo scenario_;
    std::vector<std::unique_ptr<Visual>> visuals_;  // VISHANDLEs point at these
    bool inStep_ = false;
    std::uint64_t vesselListChanges_ = 0;
    std::vector<Vessel*> pendingDeletes_;  // deletions asked for during a frame
    std::string lastDebugLine_;            // as last reported to observers
    std::optional<SimulatorFault> simulatorFault_;

    // Puts the bodies where the ephemeris has them at mjd(). A new world
    // does so only when its bodies are first asked for: a world made for a
    // scenario takes the scenario's date first, and the Sun's nodes for the
    // default date (a few million instructions) would go unused.
    void updateBodiesFromEphemeris() const;
    void updateBodiesIfDue() const {
        if (bodiesDue_) [[unlikely]]
            updateBodiesFromEphemeris();
    }
    Body& bodyAt(std::size_t i) {
        updateBodiesIfDue();
        return *bodies_[i];
    }
    mutable bool bodiesDue_ = true;
    // The end of every frame, also of one cut short by a simulator fault:
    // the debug line to the observers, the deletions asked for during it.
    void endFrame();
};

}  // namespace karvo::host
