#include "outputs/CairoLibrary.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>

namespace karvo::runner::cairo {
namespace {

constexpr const char* kCairo = "libcairo.so.2";
constexpr const char* kFontconfig = "libfontconfig.so.1";

void* openLibrary(const char* soname) {
    // By its soname, from the system's library path: the one the
    // development package's headers describe.
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        throw std::runtime_error(std::string("cannot draw the plots: ") + soname + " could not be loaded" +
                                 (why != nullptr ? std::string(" (") + why + ")" : std::string()));
    }
    return handle;
}

template <class Pointer>
void bind(void* handle, const char* soname, const char* symbol, Pointer& out) {
    void* address = dlsym(handle, symbol);
    if (address == nullptr)
        throw std::runtime_error(std::string("cannot draw the plots: ") + soname + " has no " + symbol);
    out = reinterpret_cast<Pointer>(address);
}

Functions load() {
    Functions f;
    void* cairo = openLibrary(kCairo);
#define KARVO_CAIRO_BIND(name) bind(cairo, kCairo, "cairo_" #name, f.name);
    KARVO_CAIRO_FUNCTIONS(KARVO_CAIRO_BIND)
#undef KARVO_CAIRO_BIND
    bind(openLibrary(kFontconfig), kFontconfig, "FcFini", f.fontconfigFini);
    return f;
}

std::once_flag g_once;
Functions g_functions;
std::atomic<bool> g_opened{false};

}  // namespace

const Functions& functions() {
    // A failed load throws out of call_once and is tried again next time.
    std::call_once(g_once, [] {
        g_functions = load();
        g_opened = true;
    });
    return g_functions;
}

bool opened() {
    // Written once, inside call_once, before any drawing thread reads it.
    return g_opened;
}

}  // namespace karvo::runner::cairo
