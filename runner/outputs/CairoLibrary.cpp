/*
 * Opens cairo and fontconfig with dlopen on first use and fills the shared table of function
 * pointers once per process. The atomic flag lets calls after loading skip the lock, and the mutex
 * keeps two first calls from loading together.
 */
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
    // RTLD_NOW resolves every symbol at once, so a library with unresolved symbols fails here
    // rather than at a later call.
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
// Each listed name binds "cairo_" plus the name into the field of that name: move_to gives
// cairo_move_to in f.move_to.
#define KARVO_CAIRO_BIND(name) bind(cairo, kCairo, "cairo_" #name, f.name);
    KARVO_CAIRO_FUNCTIONS(KARVO_CAIRO_BIND)
#undef KARVO_CAIRO_BIND
    bind(openLibrary(kFontconfig), kFontconfig, "FcFini", f.fontconfigFini);
    return f;
}

std::mutex g_loading;
Functions g_functions;
std::atomic<bool> g_opened{false};

}  // namespace

const Functions& functions() {
    // The acquire load pairs with the release store below, so a thread that sees true also sees
    // the filled table.
    if (g_opened.load(std::memory_order_acquire)) return g_functions;
    const std::lock_guard<std::mutex> lock(g_loading);
    if (!g_opened.load(std::memory_order_relaxed)) {
        g_functions = load();  // a failure throws and keeps nothing: the next call tries again
        g_opened.store(true, std::memory_order_release);
    }
    return g_functions;
}

bool opened() { return g_opened.load(std::memory_order_acquire); }

}  // namespace karvo::runner::cairo
