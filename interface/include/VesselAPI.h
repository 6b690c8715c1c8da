// The vessel interface. VESSEL is the module's window on one vessel of the
// simulation; every method is implemented by the host. VESSEL2 adds the
// callbacks a module overrides; the host's defaults are implemented there too.
#pragma once

#include "OrbiterAPI.h"

// Message identifiers of VESSEL2::clbkGeneric. The simulator sends the Lua
// ones; identifiers from VMSG_USER up are for add-ons to agree among
// themselves.
#define VMSG_LUAINTERPRETER 0x0001
#define VMSG_LUAINSTANCE 0x0002
#define VMSG_USER 0x1000

class OAPIFUNC VESSEL {
public:
    VESSEL(OBJHANDLE hVessel, int fmodel = 1);
    virtual ~VESSEL();

    OBJHANDLE GetHandle() const;
    const char* GetName() const;
    const char* GetClassName() const;
    int GetFlightModel() const;

    // --- Definition -------------------------------------------------------
    void SetSize(double size);
    double GetSize() const;
    void SetEmptyMass(double emass);
    double GetEmptyMass() const;
    void SetCrossSections(const VECTOR3& cs);
    void SetLiftCoeffFunc(LiftCoeffFunc lcf);
    void SetSurfaceFrictionCoeff(double mu_lng, double mu_lat);
    void SetPMI(const VECTOR3& pmi);  // mass-normalised principal moments, m^2
    void GetPMI(VECTOR3& pmi) const;
    void SetPitchMomentScale(double scale);
    void SetBankMomentScale(double scale);
    void SetRotDrag(const VECTOR3& rd);
    void SetCW(double cw_z_pos, double cw_z_neg, double cw_x, double cw_y);
    void SetTouchdownPoints(const VECTOR3& pt1, const VECTOR3& pt2, const VECTOR3& pt3);
    // Moves the vessel-frame origin to the old point shift (vessel frame, m):
    // meshes, thrusters, attachments and camera move by -shift, the global
    // position by R*shift; nothing moves in the world.
    void ShiftCG(const VECTOR3& shift);
    UINT AddMesh(MESHHANDLE hMesh, const VECTOR3* ofs = nullptr);
    UINT AddMesh(const char* meshname, const VECTOR3* ofs = nullptr);
    void SetMeshVisibilityMode(UINT idx, WORD mode);

    // --- Propulsion -------------------------------------------------------
    // mass -1 means full.
    PROPELLANT_HANDLE CreatePropellantResource(double maxmass, double mass = -1.0, double efficiency = 1.0);
    double GetPropellantMass(PROPELLANT_HANDLE ph) const;
    double GetPropellantMaxMass(PROPELLANT_HANDLE ph) const;
    void SetPropellantMass(PROPELLANT_HANDLE ph, double mass);
    PROPELLANT_HANDLE GetPropellantHandleByIndex(DWORD idx) const;
    DWORD GetPropellantCount() const;
    double GetTotalPropellantMass() const;

    // pos and dir in the vessel frame; dir is normalised here. isp in m/s.
    THRUSTER_HANDLE CreateThruster(const VECTOR3& pos, const VECTOR3& dir, double maxth0,
                                   PROPELLANT_HANDLE hp = nullptr, double isp0 = 0.0, double isp_ref = 0.0,
                                   double p_ref = 101.4e3);
    // dir is taken as given (not normalised): a shorter vector gives
    // proportionally less force and torque at the same propellant flow.
    void SetThrusterDir(THRUSTER_HANDLE th, const VECTOR3& dir);
    void GetThrusterDir(THRUSTER_HANDLE th, VECTOR3& dir) const;
    void GetThrusterRef(THRUSTER_HANDLE th, VECTOR3& pos) const;
    double GetThrusterLevel(THRUSTER_HANDLE th) const;
    void SetThrusterLevel(THRUSTER_HANDLE th, double level);
    double GetThrusterMax0(THRUSTER_HANDLE th) const;
    DWORD GetThrusterCount() const;
    THRUSTER_HANDLE GetThrusterHandleByIndex(DWORD idx) const;
    UINT AddExhaust(THRUSTER_HANDLE th, double lscale, double wscale, SURFHANDLE tex = nullptr);
    UINT AddExhaust(THRUSTER_HANDLE th, double lscale, double wscale, double lofs, SURFHANDLE tex = nullptr);

    // Deletes the thruster (it leaves every group it was in) and clears the
    // caller's handle.
    bool DelThruster(THRUSTER_HANDLE& th);

    // A standard type (0..63) names the vessel's one group of that type:
    // creating it again replaces the members and returns the same handle.
    // User types (64 and up) differ between the simulator's generations
    // (the host's Generation).
    THGROUP_HANDLE CreateThrusterGroup(THRUSTER_HANDLE* th, int nt, THGROUP_TYPE thgt);
    // Deletes the group; with delth its thrusters too. False when the group
    // is unknown or has no members.
    bool DelThrusterGroup(THGROUP_HANDLE thg, bool delth = false);
    // The older form; what it does with a handle that is not the vessel's
    // group of that type, with delth, and with the caller's handle depends
    // on the generation.
    bool DelThrusterGroup(THGROUP_HANDLE& thg, THGROUP_TYPE thgt, bool delth = false);
    THGROUP_HANDLE GetThrusterGroupHandle(THGROUP_TYPE thgt) const;
    double GetThrusterGroupLevel(THGROUP_HANDLE thg) const;  // mean of the members
    double GetThrusterGroupLevel(THGROUP_TYPE thgt) const;
    void SetThrusterGroupLevel(THGROUP_HANDLE thg, double level);  // 0..1
    void SetThrusterGroupLevel(THGROUP_TYPE thgt, double level);
    // The pilot's demand for a rotation or translation group type, 0..1. In
    // MANCTRL_ATTMODE it reads 0 unless the vessel's attitude mode drives
    // that kind of type.
    double GetManualControlLevel(THGROUP_TYPE thgt, DWORD mode = MANCTRL_ATTMODE,
                                 DWORD device = MANCTRL_ANYDEVICE) const;
    // Attitude-thruster mode for the pilot's input: 0 off, 1 rotation, 2
    // linear. The toggle swaps 1 and 2, leaves 0, and returns the new mode.
    int GetAttitudeMode() const;
    bool SetAttitudeMode(int mode) const;
    int ToggleAttitudeMode() const;

    // --- State ------------------------------------------------------------
    double GetMass() const;  // empty mass plus propellant, kg
    // Apoapsis distance (m) about the returned reference body.
    OBJHANDLE GetApDist(double& apdist) const;
    OBJHANDLE GetPeDist(double& pedist) const;
    OBJHANDLE GetGravityRef() const;
    bool GetElements(OBJHANDLE hRef, ELEMENTS& el, ORBITPARAM* prm = nullptr, double mjd_ref = 0.0,
                     int frame = FRAME_ECL) const;
    void GetGlobalPos(VECTOR3& pos) const;
    void GetGlobalVel(VECTOR3& vel) const;
    void GetRelativePos(OBJHANDLE hRef, VECTOR3& pos) const;  // global frame, m
    void GetRelativeVel(OBJHANDLE hRef, VECTOR3& vel) const;  // global frame, m/s
    void GetAngularVel(VECTOR3& avel) const;                  // vessel frame, rad/s
    void SetAngularVel(const VECTOR3& avel);
    void GetGlobalOrientation(VECTOR3& arot) const;  // rad
    void GetRotationMatrix(MATRIX3& R) const;        // vessel -> global
    void Local2Global(const VECTOR3& local, VECTOR3& global) const;
    void Global2Local(const VECTOR3& global, VECTOR3& local) const;
    double GetBank() const;                // rad, (-pi, pi]
    double GetPitch() const;               // rad
    void GetStatusEx(void* status) const;  // VESSELSTATUS2 with version 2
    bool GetEnableFocus() const;
    void SetEnableFocus(bool enable);
    bool GetNavmodeState(int mode) const;

    // --- Other objects ----------------------------------------------------
    ATTACHMENTHANDLE CreateAttachment(bool toparent, const VECTOR3& pos, const VECTOR3& dir, const VECTOR3& rot,
                                      const char* id, bool loose = false);
    bool AttachChild(OBJHANDLE child, ATTACHMENTHANDLE attachment, ATTACHMENTHANDLE child_attachment);
    // vel: separation speed (m/s) along the attachment point's direction.
    bool DetachChild(ATTACHMENTHANDLE attachment, double vel = 0.0);
    DWORD AttachmentCount(bool toparent) const;
    ATTACHMENTHANDLE GetAttachmentHandle(bool toparent, DWORD i) const;
    OBJHANDLE GetAttachmentStatus(ATTACHMENTHANDLE attachment) const;
    const char* GetAttachmentId(ATTACHMENTHANDLE attachment) const;
    void GetAttachmentParams(ATTACHMENTHANDLE attachment, VECTOR3& pos, VECTOR3& dir, VECTOR3& rot) const;
    // Force F (N) applied at r (m), both in the vessel frame, for this step.
    void AddForce(const VECTOR3& F, const VECTOR3& r);

    // --- Presentation and modes --------------------------------------------
    bool ActivateNavmode(int mode);
    bool DeactivateNavmode(int mode);
    bool ToggleNavmode(int mode);
    void SetCameraOffset(const VECTOR3& co);
    void GetCameraOffset(VECTOR3& co) const;
    void SetCameraDefaultDirection(const VECTOR3& cd);
    void GetCameraDefaultDirection(VECTOR3& cd) const;
    // Moves one group of the visual's mesh on top of its earlier moves. The
    // long-standing line only: the current line does nothing and returns
    // false (animations, below, work in both).
    bool MeshgroupTransform(VISHANDLE vis, const MESHGROUP_TRANSFORM& mt) const;

    // --- Animations ---------------------------------------------------------
    // A new animation whose state is initial_state; the meshes as loaded show
    // that state. Returns its index.
    UINT CreateAnimation(double initial_state) const;
    // Adds trans (kept by pointer, see MGROUP_TRANSFORM) to the animation,
    // acting between the states state0 and state1, moving with parent when
    // given. Null when the animation does not exist.
    ANIMATIONCOMPONENT_HANDLE AddAnimationComponent(UINT anim, double state0, double state1, MGROUP_TRANSFORM* trans,
                                                    ANIMATIONCOMPONENT_HANDLE parent = nullptr) const;
    // Moves the animation to state; the meshes follow. False when the
    // animation does not exist.
    bool SetAnimation(UINT anim, double state) const;
    double GetAnimation(UINT anim) const;

    // --- Scenario -----------------------------------------------------------
    void SaveDefaultState(FILEHANDLE scn) const;
    void ParseScenarioLineEx(char* line, void* status) const;

    // --- Callbacks (overridden in VESSEL2) ----------------------------------
    // Internal: the callback version this object implements.
    virtual int Version() const { return 1; }

protected:
    OBJHANDLE hVessel_;
    int flightModel_;
};

class OAPIFUNC VESSEL2 : public VESSEL {
public:
    VESSEL2(OBJHANDLE hVessel, int fmodel = 1);
    ~VESSEL2() override;

    int Version() const override { return 2; }

    virtual void clbkSetClassCaps(FILEHANDLE cfg);
    virtual void clbkSaveState(FILEHANDLE scn);
    virtual void clbkLoadStateEx(FILEHANDLE scn, void* status);
    virtual void clbkPostCreation();
    virtual void clbkPreStep(double simt, double simdt, double mjd);
    virtual void clbkPostStep(double simt, double simdt, double mjd);
    virtual void clbkVisualCreated(VISHANDLE vis, int refcount);
    virtual void clbkVisualDestroyed(VISHANDLE vis, int refcount);
    virtual void clbkNavMode(int mode, bool active);
    virtual int clbkConsumeDirectKey(char* kstate);
    virtual int clbkConsumeBufferedKey(DWORD key, bool down, char* kstate);
    virtual bool clbkLoadGenericCockpit();
    // A message from the simulator or from another add-on: its meaning, and
    // that of prm, context and the answer, are the message's. The default
    // answers 0 (not understood).
    virtual int clbkGeneric(int msgid = 0, int prm = 0, void* context = nullptr);
};
