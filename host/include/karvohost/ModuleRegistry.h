// Vessel modules: shared libraries loaded from <addon>/Modules with dlopen,
// and classes built into the host program (tests register VESSEL2
// subclasses under a class name so that they need no shared library).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Orbitersdk.h"

namespace karvo::host {

// The entry points a vessel module library exports, by their plain names.
using OvcInitFn = VESSEL* (*)(OBJHANDLE, int);
using OvcExitFn = void (*)(VESSEL*);
using GetModuleVersionFn = int (*)();

// Thrown when a module library or one of its entry points cannot be found.
class ModuleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One vessel module. For a library, create/destroy call its ovcInit/ovcExit;
// for a built-in class, the registered factory and deleter.
class LoadedModule {
public:
    using CreateFn = std::function<VESSEL*(OBJHANDLE, int)>;
    using DestroyFn = std::function<void(VESSEL*)>;

    LoadedModule(std::string name, CreateFn create, DestroyFn destroy);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    const std::string& name() const { return name_; }
    const std::filesystem::path& path() const { return path_; }  // empty for built-in classes
    bool isLibrary() const { return libHandle_ != nullptr; }
    bool hasVersion() const { return hasVersion_; }
    int version() const { return version_; }  // GetModuleVersion(), 0 if not exported

    VESSEL* create(OBJHANDLE h, int flightModel) const { return create_(h, flightModel); }
    void destroy(VESSEL* v) const { destroy_(v); }

    // Opens a library (RTLD_NOW | RTLD_LOCAL) and resolves its entry points.
    static std::unique_ptr<LoadedModule> openLibrary(const std::string& name, const std::filesystem::path& path);

private:
    std::string name_;
    std::filesystem::path path_;
    void* libHandle_ = nullptr;
    CreateFn create_;
    DestroyFn destroy_;
    bool hasVersion_ = false;
    int version_ = 0;
};

class ModuleRegistry {
public:
    using Factory = std::function<VESSEL*(OBJHANDLE, int)>;

    explicit ModuleRegistry(std::filesystem::path modulesDir);
    ~ModuleRegistry();
    ModuleRegistry(const ModuleRegistry&) = delete;
    ModuleRegistry& operator=(const ModuleRegistry&) = delete;

    // A module by name: lib<Name>.so, then <Name>.so in the modules folder.
    // Loaded once; later calls return the same module. Throws ModuleError.
    LoadedModule& load(const std::string& name);
    const std::filesystem::path& modulesDir() const { return dir_; }

    // A vessel class implemented by the host program itself. The vessel
    // object comes from the factory and is deleted with `delete` (or by
    // `destroy` if given). A built-in class needs no configuration file.
    void registerBuiltinClass(const std::string& className, Factory factory, LoadedModule::DestroyFn destroy = nullptr);
    LoadedModule* builtinClass(const std::string& className);  // case-insensitive, null if none

    // Convenience: register a VESSEL2 subclass constructible from (OBJHANDLE, int).
    template <class T>
    void registerBuiltinClass(const std::string& className) {
        registerBuiltinClass(className, [](OBJHANDLE h, int fm) -> VESSEL* { return new T(h, fm); });
    }

private:
    std::filesystem::path dir_;
    std::map<std::string, std::unique_ptr<LoadedModule>> libraries_;  // key: lower-case name
    std::map<std::string, std::unique_ptr<LoadedModule>> builtins_;   // key: lower-case class
    std::vector<std::unique_ptr<LoadedModule>> replaced_;             // re-registered classes still in use
};

}  // namespace karvo::host
