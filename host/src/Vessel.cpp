// The host's vessel record: lifetime and derived quantities.
#include "karvohost/Vessel.h"

#include "karvohost/Mesh.h"
#include "karvohost/ModuleRegistry.h"
#include "VesselAPI.h"

namespace karvo::host {

Vessel::Vessel(std::string name, std::string cls) : Object(Kind::Vessel, std::move(name)), className(std::move(cls)) {}

Vessel::~Vessel() {
    // The world normally has destroyed the module object already (ovcExit
    // while the world is whole); this is the fallback for stray vessels.
    if (iface != nullptr) {
        VESSEL* obj = iface;
        iface = nullptr;
        if (module != nullptr)
            module->destroy(obj);
        else
            delete obj;
    }
    for (auto& a : attachments) {
        if (a->peer != nullptr) a->peer->peer = nullptr;
        a->peer = nullptr;
    }
}

double Vessel::propellantMass() const {
    double m = 0.0;
    for (const auto& t : tanks) m += t->mass;
    return m;
}

double largestAngularMoment(const std::vector<Thruster*>& thrusters) {
    Vec3 torque = Vec3::Zero();
    for (const Thruster* t : thrusters)
        if (t != nullptr) torque += (t->maxThrust * t->dir).cross(t->pos);
    return torque.norm();
}

Attachment* Vessel::parentAttachment() const {
    for (const auto& a : attachments)
        if (a->toParent && a->peer != nullptr) return a.get();
    return nullptr;
}

Vessel* Vessel::parent() const {
    const Attachment* a = parentAttachment();
    return a != nullptr ? a->peer->owner : nullptr;
}

}  // namespace karvo::host
