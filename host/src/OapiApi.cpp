// The interface's global functions, acting on the active world.
#include <cstdio>
#include <cstring>

#include "karvohost/Text.h"
#include "WorldInternal.h"
#include "karvohost/Mesh.h"
#include "karvohost/Scenario.h"
#include "karvohost/ScenarioFile.h"
#include "karvohost/World.h"
#include "OrbiterAPI.h"
#include "VesselAPI.h"

using karvo::host::Annotation;
using karvo::host::Object;
using karvo::host::Vec3;
using karvo::host::World;
using HostVessel = karvo::host::Vessel;

namespace karvo::host::internal {

// Looks a handle up by a linear search of the world's bodies first, then its vessels, comparing
// each object's handle(). A null world, a null handle or a handle that matches nothing gives null,
// so every caller below must check the result.
Object* objectOf(World* w, OBJHANDLE h) {
    if (w == nullptr || h == nullptr) return nullptr;
    for (const auto& b : w->bodies())
        if (b->handle() == h) return b.get();
    for (const auto& v : w->vessels())
        if (v->handle() == h) return v.get();
    return nullptr;
}

}  // namespace karvo::host::internal

namespace {

// Each global function acts on whichever world World::active() returns at the moment of the call,
// and each checks it for null before using it.
World* world() { return World::active(); }

Object* object(OBJHANDLE h) { return karvo::host::internal::objectOf(world(), h); }

// Gives null both for an unknown handle and for a handle that names a body. The static_cast is
// sound only because kind() has been checked to be Vessel first.
HostVessel* vesselFromHandle(OBJHANDLE h) {
    Object* o = object(h);
    return o != nullptr && o->kind() == Object::Kind::Vessel ? static_cast<HostVessel*>(o) : nullptr;
}

// The relative queries below use these shown position and velocity values rather than the objects'
// pos and vel fields.
Vec3 posOf(const Object& o) { return karvo::host::internal::shownPos(o); }

Vec3 velOf(const Object& o) { return karvo::host::internal::shownVel(o); }

// An annotation handle is the Annotation's own address, as oapiCreateAnnotation hands it out. It
// is used only after it has been found among the world's current annotations, so an unknown handle
// gives null.
Annotation* annotationOf(NOTEHANDLE h) {
    World* w = world();
    if (w == nullptr || h == nullptr) return nullptr;
    for (const auto& a : w->annotations())
        if (reinterpret_cast<NOTEHANDLE>(a.get()) == h) return a.get();
    return nullptr;
}

}  // namespace

OBJHANDLE oapiGetObjectByName(char* name) {
    World* w = world();
    if (w == nullptr || name == nullptr) return nullptr;
    Object* o = w->findObject(name);
    return o != nullptr ? o->handle() : nullptr;
}

OBJHANDLE oapiGetGbodyByName(char* name) {
    World* w = world();
    if (w == nullptr || name == nullptr) return nullptr;
    karvo::host::Body* b = w->findBody(name);
    return b != nullptr ? b->handle() : nullptr;
}

OBJHANDLE oapiGetVesselByName(char* name) {
    World* w = world();
    if (w == nullptr || name == nullptr) return nullptr;
    HostVessel* v = w->findVessel(name);
    return v != nullptr ? v->handle() : nullptr;
}

// Null when the handle is unknown, names a body, or the vessel has no interface.
VESSEL* oapiGetVesselInterface(OBJHANDLE hVessel) {
    HostVessel* v = vesselFromHandle(hVessel);
    return v != nullptr ? v->iface : nullptr;
}

// An unknown handle gives a mass of 0. Any object that is not a body is taken to be a vessel.
double oapiGetMass(OBJHANDLE hObj) {
    Object* o = object(hObj);
    if (o == nullptr) return 0.0;
    return o->kind() == Object::Kind::Body ? static_cast<karvo::host::Body*>(o)->mass
                                           : static_cast<HostVessel*>(o)->mass();
}

// If either handle is unknown, *pos is set to zero rather than left unchanged. For example, an
// object at (10, 0, 0) relative to a reference at (4, 0, 0) gives (6, 0, 0).
void oapiGetRelativePos(OBJHANDLE hObj, OBJHANDLE hRef, VECTOR3* pos) {
    if (pos == nullptr) return;
    Object* o = object(hObj);
    Object* r = object(hRef);
    *pos = (o != nullptr && r != nullptr) ? karvo::host::toV3(posOf(*o) - posOf(*r)) : VECTOR3{0, 0, 0};
}

void oapiGetRelativeVel(OBJHANDLE hObj, OBJHANDLE hRef, VECTOR3* vel) {
    if (vel == nullptr) return;
    Object* o = object(hObj);
    Object* r = object(hRef);
    *vel = (o != nullptr && r != nullptr) ? karvo::host::toV3(velOf(*o) - velOf(*r)) : VECTOR3{0, 0, 0};
}

OBJHANDLE oapiGetFocusObject() {
    World* w = world();
    return w != nullptr && w->focus() != nullptr ? w->focus()->handle() : nullptr;
}

// Returns the previous focus, or null. Null comes both from a refusal (no world, unknown handle,
// focus disabled, or the vessel already in focus) and from there being no earlier focus, so the
// result alone cannot tell these cases apart.
OBJHANDLE oapiSetFocusObject(OBJHANDLE hVessel) {
    World* w = world();
    HostVessel* v = vesselFromHandle(hVessel);
    if (w == nullptr || v == nullptr || !v->enableFocus || v == w->focus()) return nullptr;
    HostVessel* previous = w->focus();
    w->setFocus(v);
    return previous != nullptr ? previous->handle() : nullptr;
}

// With no world, the times and the step read 0 and the time acceleration reads 1.
double oapiGetSimTime() { return world() != nullptr ? world()->shownSimTime() : 0.0; }
double oapiGetSimStep() { return world() != nullptr ? world()->lastStep() : 0.0; }
double oapiGetSysTime() { return world() != nullptr ? world()->shownSysTime() : 0.0; }
double oapiGetSimMJD() { return world() != nullptr ? world()->shownMjd() : 0.0; }
double oapiGetTimeAcceleration() { return world() != nullptr ? world()->timeAcceleration() : 1.0; }

void oapiSetTimeAcceleration(double warp) {
    if (World* w = world()) w->setTimeAcceleration(warp);
}

char* oapiDebugString() {
    // Shared by all calls made while there is no world; whatever is written here is shown nowhere.
    static char detached[256];  // no world: a harmless place to write
    World* w = world();
    return w != nullptr ? w->debugBuffer() : detached;
}

void oapiSetDefRCSDisplay(int mode) {
    if (World* w = world()) w->setRcsDisplayMode(mode);
}

NOTEHANDLE oapiCreateAnnotation(bool exclusive, double size, const VECTOR3& col) {
    World* w = world();
    if (w == nullptr) return nullptr;
    Annotation* a = w->createAnnotation();
    a->exclusive = exclusive;
    a->size = size;
    a->colour = karvo::host::toVec(col);
    return reinterpret_cast<NOTEHANDLE>(a);
}

void oapiAnnotationSetPos(NOTEHANDLE hNote, double x1, double y1, double x2, double y2) {
    if (Annotation* a = annotationOf(hNote)) a->box = {x1, y1, x2, y2};
}

// A null note is stored as empty text, and empty text is stored without being reported. The report
// goes to the annotation's owner, else the vessel making the call, else the focus vessel.
void oapiAnnotationSetText(NOTEHANDLE hNote, char* note) {
    Annotation* a = annotationOf(hNote);
    if (a == nullptr) return;
    a->text = note != nullptr ? note : "";
    if (a->text.empty()) return;
    World* w = world();
    const HostVessel* owner = a->owner != nullptr ? a->owner : w->callingVessel();
    if (owner == nullptr) owner = w->focus();
    if (owner != nullptr) w->reportStatusText(*owner, a->text);
}

void oapiWriteLog(char* line) {
    World* w = world();
    if (w == nullptr || line == nullptr) return;
    // The simulator's log takes the line as it is; here it becomes a warning,
    // bounded and with bytes other than printable ASCII as \xNN.
    constexpr std::size_t kMaxShown = 400;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    std::size_t n = 0;
    // Copies at most 400 bytes. Each byte outside 0x20..0x7e becomes \x and two lowercase hex
    // digits; for example, byte 0x0a becomes "\x0a".
    for (; line[n] != '\0' && n < kMaxShown; ++n) {
        const auto c = static_cast<unsigned char>(line[n]);
        if (c < 0x20 || c >= 0x7f) {
            text += "\\x";
            text += kHex[c >> 4];
            text += kHex[c & 0xf];
        } else {
            text += line[n];
        }
    }
    // A non-NUL byte at n means the loop stopped at the limit, so "..." marks the cut. A line of
    // exactly 400 bytes ends on its NUL and gets no marker.
    if (line[n] != '\0') text += "...";
    // Written while the vessel reads its scenario block: that file and line;
    // otherwise the moment of the run.
    if (const karvo::host::ScenarioReader* r = karvo::host::ScenarioReader::loading())
        w->warn(r->fileName() + ":" + std::to_string(r->currentLine()) + ": " + text);
    else
        w->warn("T+" + karvo::host::formatNumber(w->simTime()) + " s: " + text);
}

MESHHANDLE oapiLoadMeshGlobal(char* name) {
    World* w = world();
    if (w == nullptr || name == nullptr) return nullptr;
    // The handle is the store's MeshData address with const removed; it is null if the load gives
    // null.
    return reinterpret_cast<MESHHANDLE>(const_cast<karvo::host::MeshData*>(w->meshes().load(name)));
}

// A null handle or a file not open for reading sets line to null and returns false; otherwise
// next() decides both the line and the result.
bool oapiReadScenario_nextline(FILEHANDLE scn, char*& line) {
    auto* r = scn != nullptr ? karvo::host::ScenarioFile::fromHandle(scn)->asReader() : nullptr;
    if (r == nullptr) {
        line = nullptr;
        return false;
    }
    return r->next(line);
}

namespace {
// Null for a null handle or for a file not open for writing, and each write function below then
// does nothing.
karvo::host::ScenarioWriter* writerOf(FILEHANDLE scn) {
    if (scn == nullptr) return nullptr;
    return karvo::host::ScenarioFile::fromHandle(scn)->asWriter();
}
}  // namespace

void oapiWriteScenario_string(FILEHANDLE scn, char* item, char* string) {
    if (auto* w = writerOf(scn)) w->writeString(item, string);
}

void oapiWriteScenario_int(FILEHANDLE scn, char* item, int i) {
    if (auto* w = writerOf(scn)) w->writeInt(item, i);
}

void oapiWriteScenario_float(FILEHANDLE scn, char* item, double d) {
    if (auto* w = writerOf(scn)) w->writeFloat(item, d);
}

void oapiWriteScenario_vec(FILEHANDLE scn, char* item, const VECTOR3& vec) {
    if (auto* w = writerOf(scn)) w->writeVec(item, vec);
}

