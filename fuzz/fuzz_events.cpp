// Event scripts.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "mission/EventScript.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The size is passed, so null bytes stay in the script.
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    // Only EventScriptError marks a rejected script; anything else escapes as a crash.
    try {
        (void)karvo::runner::parseEventScript(in, "fuzz.events");
    } catch (const karvo::runner::EventScriptError&) {
    }
    return 0;
}
