// Loading vessel modules with dlopen and the registry of built-in classes.
#include "karvohost/ModuleRegistry.h"

#include <dlfcn.h>

#include "karvohost/Text.h"
#include "karvohost/ValueBounds.h"

namespace karvo::host {

// Without a destroy function, objects made by this module are freed with delete.
LoadedModule::LoadedModule(std::string name, CreateFn create, DestroyFn destroy)
    : name_(std::move(name)), create_(std::move(create)), destroy_(std::move(destroy)) {
    if (!destroy_) destroy_ = [](VESSEL* v) { delete v; };
}

// Only openLibrary sets libHandle_, so built-in classes close nothing.
LoadedModule::~LoadedModule() {
    if (libHandle_ != nullptr) dlclose(libHandle_);
}

namespace {
std::string dlErrorText() {
    const char* e = dlerror();
    return e != nullptr ? std::string(e) : std::string("unknown error");
}
}  // namespace

std::unique_ptr<LoadedModule> LoadedModule::openLibrary(const std::string& name, const std::filesystem::path& path) {
    // Clearing dlerror first makes dlErrorText report this call's failure and not an older one.
    dlerror();  // clear any earlier error
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) throw ModuleError("module '" + name + "': cannot load " + path.string() + ": " + dlErrorText());

    // A required symbol that is missing closes the library before throwing, since no LoadedModule
    // owns it yet. A missing optional symbol just returns null.
    auto resolve = [&](const char* symbol, bool required) -> void* {
        dlerror();
        void* p = dlsym(lib, symbol);
        if (p == nullptr && required) {
            const std::string why = dlErrorText();
            dlclose(lib);
            throw ModuleError("module '" + name + "' (" + path.string() + ") has no entry point " + symbol + ": " +
                              why);
        }
        return p;
    };
    auto init = reinterpret_cast<OvcInitFn>(resolve("ovcInit", true));
    auto exit = reinterpret_cast<OvcExitFn>(resolve("ovcExit", true));
    auto version = reinterpret_cast<GetModuleVersionFn>(resolve("GetModuleVersion", false));

    auto m = std::make_unique<LoadedModule>(
        name, [init](OBJHANDLE h, int fm) { return init(h, fm); }, [exit](VESSEL* v) { exit(v); });
    m->path_ = path;
    // From here on the LoadedModule owns the handle and closes it in its destructor.
    m->libHandle_ = lib;
    if (version != nullptr) {
        m->hasVersion_ = true;
        m->version_ = version();
    }
    return m;
}

ModuleRegistry::ModuleRegistry(std::filesystem::path modulesDir) : dir_(std::move(modulesDir)) {}

ModuleRegistry::~ModuleRegistry() = default;

// Cached by lower-cased name, so each name, in any case, opens its library at most once.
LoadedModule& ModuleRegistry::load(const std::string& name) {
    const std::string key = text::lower(name);
    if (auto it = libraries_.find(key); it != libraries_.end()) return *it->second;
    if (name.empty()) throw ModuleError("empty module name");
    // Only libraries of the Modules folder, by plain name: nothing else is opened.
    if (auto why = bounds::notPlainName(name)) throw ModuleError("module " + *why);

    // "lib<name>.so" is preferred when both files exist.
    const std::filesystem::path first = dir_ / ("lib" + name + ".so");
    const std::filesystem::path second = dir_ / (name + ".so");
    std::filesystem::path chosen;
    std::error_code ec;
    if (std::filesystem::exists(first, ec))
        chosen = first;
    else if (std::filesystem::exists(second, ec))
        chosen = second;
    else
        throw ModuleError("module '" + name + "' not found: looked for " + first.string() + " and " + second.string());

    // Nothing is loaded through a link out of the Modules folder: a library's
    // constructors run as soon as it is opened.
    if (auto why = bounds::linkLeavesFolder(dir_, chosen)) throw ModuleError("module '" + name + "': " + *why);
    // If opening throws, nothing is cached, so a later call tries again.
    auto m = LoadedModule::openLibrary(name, chosen);
    // The reference stays valid after the move, because moving the unique_ptr does not move the
    // module itself.
    LoadedModule& ref = *m;
    libraries_.emplace(key, std::move(m));
    return ref;
}

void ModuleRegistry::registerBuiltinClass(const std::string& className, Factory factory,
                                          LoadedModule::DestroyFn destroy) {
    // Class names match in any case. A re-registration keeps the old module alive in replaced_
    // instead of freeing it.
    auto& slot = builtins_[text::lower(className)];
    if (slot) replaced_.push_back(std::move(slot));  // vessels of the old registration still point at it
    slot = std::make_unique<LoadedModule>(className, std::move(factory), std::move(destroy));
}

LoadedModule* ModuleRegistry::builtinClass(const std::string& className) {
    auto it = builtins_.find(text::lower(className));
    return it == builtins_.end() ? nullptr : it->second.get();
}

}  // namespace karvo::host
