// The vessel interface's attachment points: creating them, hanging a child
// on a point and releasing it, and reading the points back.
#include <cstring>

#include "VesselApiInternal.h"
#include "WorldInternal.h"
#include "karvohost/AttachmentKinematics.h"
#include "karvohost/Propagator.h"
#include "karvohost/World.h"
#include "OrbiterAPI.h"
#include "VesselAPI.h"

using karvo::host::Attachment;
using karvo::host::Object;
using karvo::host::toV3;
using karvo::host::toVec;
using karvo::host::Vec3;
using karvo::host::vesselapi::findOwned;
using karvo::host::vesselapi::me;
using karvo::host::vesselapi::refObject;
using karvo::host::vesselapi::unitOr;
using HostVessel = karvo::host::Vessel;

namespace {

Attachment* findAttachment(const HostVessel& v, ATTACHMENTHANDLE h) { return findOwned(v.attachments, h); }

}  // namespace

ATTACHMENTHANDLE VESSEL::CreateAttachment(bool toparent, const VECTOR3& pos, const VECTOR3& dir, const VECTOR3& rot,
                                          const char* id, bool loose) {
    HostVessel& v = me(hVessel_);
    auto a = std::make_unique<Attachment>();
    a->owner = &v;
    a->toParent = toparent;
    a->pos = toVec(pos);
    a->dir = unitOr(toVec(dir), Vec3(0, 0, 1));
    a->rot = unitOr(toVec(rot), Vec3(1, 0, 0));
    if (id != nullptr) a->id = std::string(id, strnlen(id, 7));
    a->loose = loose;
    v.attachments.push_back(std::move(a));
    return reinterpret_cast<ATTACHMENTHANDLE>(v.attachments.back().get());
}

bool VESSEL::AttachChild(OBJHANDLE child, ATTACHMENTHANDLE attachment, ATTACHMENTHANDLE child_attachment) {
    HostVessel& parent = me(hVessel_);
    Object* obj = refObject(parent, child);
    if (obj == nullptr || obj->kind() != Object::Kind::Vessel || obj == &parent) return false;
    HostVessel& c = static_cast<HostVessel&>(*obj);
    Attachment* pp = findAttachment(parent, attachment);
    Attachment* cp = findAttachment(c, child_attachment);
    if (pp == nullptr || cp == nullptr) return false;
    if (pp->toParent || !cp->toParent) return false;         // wrong kinds
    if (pp->peer != nullptr && pp->peer != cp) return false;  // holds another child
    for (const HostVessel* a = &parent; a != nullptr; a = a->parent())
        if (a == &c) return false;  // would close a loop
    // A child that has a parent already moves to the new one.
    if (Attachment* held = c.parentAttachment()) {
        HostVessel& oldParent = *held->peer->owner;
        held->peer->peer = nullptr;
        held->peer = nullptr;
        if (parent.world != nullptr)
            for (auto* o : parent.world->observers()) o->onDetach(oldParent, c);
    }
    pp->peer = cp;
    cp->peer = pp;
    // As in the simulator, the child is moved onto the point at the next
    // state update (World::step, or the end of loading), not here: until
    // then its state reads where it was.
    if (parent.world != nullptr)
        for (auto* o : parent.world->observers()) o->onAttach(parent, c);
    return true;
}

bool VESSEL::DetachChild(ATTACHMENTHANDLE attachment, double vel) {
    HostVessel& parent = me(hVessel_);
    Attachment* pp = findAttachment(parent, attachment);
    if (pp == nullptr || pp->toParent || pp->peer == nullptr) return false;
    Attachment* cp = pp->peer;
    HostVessel& c = *cp->owner;
    karvo::host::releaseChild(parent, *pp, c, *cp, vel);
    pp->peer = nullptr;
    cp->peer = nullptr;
    // Released during the post-step callbacks, the child went back to its
    // start-of-step place: what it holds goes with it.
    if (c.stepStart) karvo::host::placeChildrenOn(c);
    if (parent.world != nullptr)
        for (auto* o : parent.world->observers()) o->onDetach(parent, c);
    return true;
}

DWORD VESSEL::AttachmentCount(bool toparent) const {
    DWORD n = 0;
    for (const auto& a : me(hVessel_).attachments)
        if (a->toParent == toparent) ++n;
    return n;
}

ATTACHMENTHANDLE VESSEL::GetAttachmentHandle(bool toparent, DWORD i) const {
    for (const auto& a : me(hVessel_).attachments) {
        if (a->toParent != toparent) continue;
        if (i == 0) return reinterpret_cast<ATTACHMENTHANDLE>(a.get());
        --i;
    }
    return nullptr;
}

OBJHANDLE VESSEL::GetAttachmentStatus(ATTACHMENTHANDLE attachment) const {
    const Attachment* a = findAttachment(me(hVessel_), attachment);
    if (a == nullptr || a->peer == nullptr) return nullptr;
    return a->peer->owner->handle();
}

const char* VESSEL::GetAttachmentId(ATTACHMENTHANDLE attachment) const {
    const Attachment* a = findAttachment(me(hVessel_), attachment);
    return a != nullptr ? a->id.c_str() : "";
}

void VESSEL::GetAttachmentParams(ATTACHMENTHANDLE attachment, VECTOR3& pos, VECTOR3& dir, VECTOR3& rot) const {
    const Attachment* a = findAttachment(me(hVessel_), attachment);
    if (a == nullptr) {
        pos = dir = rot = VECTOR3{0, 0, 0};
        return;
    }
    pos = toV3(a->pos);
    dir = toV3(a->dir);
    rot = toV3(a->rot);
}
