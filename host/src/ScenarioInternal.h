// What the files of the scenario reader and writer (Scenario*.cpp) share:
// keys compared in upper case, and the module's VESSEL2 callbacks.
#pragma once

#include <cctype>
#include <string>

#include "karvohost/Vessel.h"
#include "VesselAPI.h"

namespace karvo::host::scenario {

inline std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

inline VESSEL2* callbacks(Vessel& v) {
    if (v.iface == nullptr || v.iface->Version() < 2) return nullptr;
    return static_cast<VESSEL2*>(v.iface);
}

}  // namespace karvo::host::scenario
