// MSHX1 meshes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "karvohost/Mesh.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The size is passed, so null bytes inside the mesh text are kept.
    const std::string text(reinterpret_cast<const char*>(data), size);
    // MeshError is the only expected failure.
    try {
        (void)karvo::host::parseMesh(text, "fuzz.msh");
    } catch (const karvo::host::MeshError&) {
    }
    return 0;
}
