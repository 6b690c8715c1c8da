// Vessel class configuration files, <addon>/Config/Vessels/<Class>.cfg (a
// class "Folder\Name" in a sub-folder: Config/Vessels/Folder/Name.cfg):
// "key = value" lines (keys without regard to case, ';' starts a comment)
// and an optional block of attachment points
//     BEGIN_ATTACHMENT
//     P px py pz  dx dy dz  rx ry rz  ID     ; a point to a parent
//     C px py pz  dx dy dz  rx ry rz  ID     ; a point to a child
//     END_ATTACHMENT
// Keys the host reads: Module (the vessel module), and the generic items
// Mass (empty mass, kg), Size (m), Inertia (PMI, m^2), CrossSections (m^2),
// EnableFocus (true/false), MeshName, which apply after the module's
// clbkSetClassCaps when the class has a module.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "karvohost/Math.h"
#include "karvohost/ScenarioFile.h"

namespace karvo::host {

class Vessel;

struct ClassAttachment {
    bool toParent = false;
    Vec3 pos = Vec3::Zero();
    Vec3 dir = Vec3(0, 0, 1);
    Vec3 rot = Vec3(1, 0, 0);
    std::string id;
    int line = 0;
};

// Also the FILEHANDLE handed to clbkSetClassCaps.
class ClassConfig : public ScenarioFile {
public:
    std::filesystem::path path;
    std::map<std::string, std::string> items;  // key: lower-case
    std::map<std::string, int> itemLines;      // key: lower-case -> line number
    std::vector<ClassAttachment> attachments;
    // "file:line: ..." of keys neither the host nor the simulator's generic
    // class items know (a misspelt `Mas = 5`): taken out by the first
    // vessel of the class that is created, which shows them.
    std::vector<std::string> warnings;

    std::optional<std::string> get(const std::string& key) const;
    std::string module() const { return get("module").value_or(""); }

    // Applies the class's generic items from its file (mass, size,
    // inertia, cross sections, focus, mesh). Throws
    // ConfigError on malformed values.
    void applyDefinition(Vessel& v) const;
    // Creates the file's attachment points on the vessel.
    void applyAttachments(Vessel& v) const;
};

class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws ConfigError with "file:line: message" on malformed lines.
ClassConfig parseClassConfig(const std::string& text, const std::filesystem::path& path);
ClassConfig loadClassConfig(const std::filesystem::path& path);
// A vessel class name: plain names separated by '\' or '/', the last one
// the class file's and the others folders under Config/Vessels ("Karvo\BOZ"
// is Config/Vessels/Karvo/BOZ.cfg). As the simulator takes the name as a
// Windows path, a leading or doubled separator is passed over. `parts` in
// order, or `error` saying why the name is refused: empty, a trailing
// separator, a part that is not a plain name (a drive, "..", a leading '.',
// control characters) or that names a Windows device (CON, NUL, COM1, ...).
// Nothing else decides where a class file may be.
struct ClassNameParts {
    std::vector<std::string> parts;
    std::optional<std::string> error;
};
ClassNameParts splitClassName(std::string_view className);

// The simulator copies "Vessels\" and the class name into a buffer of 256
// characters: a longer name than this overruns it.
inline constexpr std::size_t kMaxSimulatorClassName = 247;

// <addon>/Config/Vessels/<className>.cfg (in its sub-folders for a name of
// several parts), else <addon>/Config/<className>.cfg, as the simulator looks;
// each part matched without regard to case; nullopt if absent or the name
// is refused. Throws ConfigError when two entries of a folder on the way
// differ only in case (one file on the simulator's Windows). `lookedAt`
// receives the first path tried, the class name in it quoted as messages
// quote input.
std::optional<std::filesystem::path> findClassConfig(const std::filesystem::path& addonRoot,
                                                     const std::string& className,
                                                     std::filesystem::path* lookedAt = nullptr);

// The class files a world's vessels use, found and read once per class: a
// scenario with thousands of vessels of one class opens its file once. Each
// class name (as spelt) is looked up once, as findClassConfig finds it; the
// file found is read and parsed once, as loadClassConfig does, and every
// vessel of the class shares the result. A file that fails to load is not
// kept: the next vessel of the class reads it again and fails alike.
class ClassLibrary {
public:
    explicit ClassLibrary(std::filesystem::path addonRoot) : addonRoot_(std::move(addonRoot)) {}

    // The class's file, or null if it has none (`lookedAt` then names the
    // path tried first, as with findClassConfig). Throws ConfigError as
    // loadClassConfig does.
    ClassConfig* find(const std::string& className, std::filesystem::path* lookedAt = nullptr);

private:
    struct Entry {
        std::optional<std::filesystem::path> path;  // as findClassConfig gave it
        std::filesystem::path lookedAt;
        std::unique_ptr<ClassConfig> config;  // null until read
    };
    std::filesystem::path addonRoot_;
    std::unordered_map<std::string, Entry> entries_;  // key: the class name as spelt
};

}  // namespace karvo::host
