// What the files of the vessel interface (VesselApi*.cpp) share: the vessel
// behind a handle, the check of a module's handles against the vessel's own
// lists, and small vector and generation helpers.
#pragma once

#include <memory>
#include <vector>

#include "WorldInternal.h"
#include "karvohost/Generation.h"
#include "karvohost/World.h"
#include "OrbiterAPI.h"

namespace karvo::host::vesselapi {

inline Vessel& me(OBJHANDLE h) { return internal::vesselOf(h); }

// The vessel's own object behind a handle, or null for a null handle or one
// the vessel does not own (a stale or foreign handle touches nothing).
template <typename T, typename Handle>
T* findOwned(const std::vector<std::unique_ptr<T>>& owned, Handle h) {
    if (h == nullptr) return nullptr;
    for (const auto& p : owned)
        if (reinterpret_cast<Handle>(p.get()) == h) return p.get();
    return nullptr;
}

inline Generation generationOf(const Vessel& v) {
    return v.world != nullptr ? v.world->options().generation : kDefaultGeneration;
}

inline Object* refObject(const Vessel& v, OBJHANDLE h) { return internal::objectOf(v.world, h); }

inline Vec3 unitOr(const Vec3& v, const Vec3& fallback) {
    const double n = v.norm();
    return n > 0.0 ? Vec3(v / n) : fallback;
}

}  // namespace karvo::host::vesselapi
