// The vessel interface's navigation modes: switching them on and off (one
// mode may switch others off), telling the observers and the module.
#include <cstddef>

#include "VesselApiInternal.h"
#include "WorldInternal.h"
#include "karvohost/World.h"
#include "OrbiterAPI.h"
#include "VesselAPI.h"

using karvo::host::internal::callbacksOf;
using karvo::host::vesselapi::me;
using HostVessel = karvo::host::Vessel;

namespace {

// Nested clbkNavMode calls run at once; this bounds how deep a module that
// keeps fighting the host can take them.
int g_navDepth = 0;
constexpr int kMaxNavDepth = 16;

struct NavDepthGuard {
    NavDepthGuard() { ++g_navDepth; }
    ~NavDepthGuard() { --g_navDepth; }
    NavDepthGuard(const NavDepthGuard&) = delete;
    NavDepthGuard& operator=(const NavDepthGuard&) = delete;
};

// Does switching on mode x switch off mode i? Modes 1..6 exclude one another,
// except that kill rotation leaves horizon level on.
bool excludes(int x, int i) {
    if (x < 1 || x > 6 || i < 1 || i > 6 || x == i) return false;
    return !(x == NAVMODE_KILLROT && i == NAVMODE_HLEVEL);
}

void notifyNav(HostVessel& v, int mode, bool on) {
    if (v.world == nullptr) return;
    for (auto* o : v.world->observers()) o->onNavMode(v, mode, on);
}

void callNav(HostVessel& v, int mode, bool on) {
    VESSEL2* cb = callbacksOf(v);
    if (cb == nullptr) return;
    if (v.world != nullptr) {
        karvo::host::World::CallScope scope(*v.world, v);
        cb->clbkNavMode(mode, on);
    } else {
        cb->clbkNavMode(mode, on);
    }
}

bool activateNav(HostVessel& v, int mode) {
    if (mode < 1 || mode > 7 || v.navmode[static_cast<std::size_t>(mode)]) return false;
    if (g_navDepth >= kMaxNavDepth) return false;
    NavDepthGuard guard;
    v.navmode[static_cast<std::size_t>(mode)] = true;
    notifyNav(v, mode, true);
    for (int i = 1; i <= 6; ++i) {
        // A nested call may have switched the new mode off again; then it
        // excludes nothing any more.
        if (!v.navmode[static_cast<std::size_t>(mode)]) break;
        if (!excludes(mode, i) || !v.navmode[static_cast<std::size_t>(i)]) continue;
        v.navmode[static_cast<std::size_t>(i)] = false;
        notifyNav(v, i, false);
        callNav(v, i, false);
    }
    if (v.navmode[static_cast<std::size_t>(mode)]) callNav(v, mode, true);
    return true;
}

bool deactivateNav(HostVessel& v, int mode) {
    if (mode < 1 || mode > 7 || !v.navmode[static_cast<std::size_t>(mode)]) return false;
    if (g_navDepth >= kMaxNavDepth) return false;
    NavDepthGuard guard;
    v.navmode[static_cast<std::size_t>(mode)] = false;
    notifyNav(v, mode, false);
    callNav(v, mode, false);
    return true;
}

}  // namespace

bool VESSEL::GetNavmodeState(int mode) const {
    if (mode < 1 || mode > 7) return false;
    return me(hVessel_).navmode[static_cast<std::size_t>(mode)];
}

bool VESSEL::ActivateNavmode(int mode) { return activateNav(me(hVessel_), mode); }
bool VESSEL::DeactivateNavmode(int mode) { return deactivateNav(me(hVessel_), mode); }

bool VESSEL::ToggleNavmode(int mode) {
    HostVessel& v = me(hVessel_);
    if (mode < 1 || mode > 7) return false;
    return v.navmode[static_cast<std::size_t>(mode)] ? deactivateNav(v, mode) : activateNav(v, mode);
}
