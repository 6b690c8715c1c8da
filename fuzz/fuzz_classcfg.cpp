// Vessel class files: parsed and applied to a bare vessel.
#include <cstddef>
#include <cstdint>
#include <string>

#include "karvohost/ClassConfig.h"
#include "karvohost/Vessel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    using namespace karvo::host;
    // Only ConfigError marks a rejected file; any other exception escapes and the fuzzer reports
    // it as a crash.
    try {
        const ClassConfig cfg = parseClassConfig(text, "fuzz.cfg");
        Vessel v("fuzz", "Fuzz");
        // Definition first, then attachments, on a fresh vessel for each input.
        cfg.applyDefinition(v);
        cfg.applyAttachments(v);
    } catch (const ConfigError&) {
    }
    return 0;
}
