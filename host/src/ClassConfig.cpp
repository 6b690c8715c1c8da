// Vessel class configuration files.
#include "karvohost/ClassConfig.h"

#include <sstream>
#include <string_view>

#include "karvohost/Text.h"
#include "karvohost/Mesh.h"
#include "karvohost/ValueBounds.h"
#include "karvohost/Vessel.h"
#include "karvohost/World.h"
#include "VesselAPI.h"

namespace karvo::host {

// Looks the key up lower-cased, the form the parser stores, so "Mass", "MASS" and "mass" find the
// same item; an item written with an empty value still yields an empty string rather than nullopt.
std::optional<std::string> ClassConfig::get(const std::string& key) const {
    auto it = items.find(text::lower(key));
    if (it == items.end()) return std::nullopt;
    return it->second;
}

namespace {

// The simulator's generic class items (lower-case): what the host reads and
// what a class file written for the simulator may carry besides.
constexpr std::string_view kKnownKeys[] = {
    "classname",
    "module",
    "meshname",
    "size",
    "mass",
    "inertia",
    "crosssections",
    "enablefocus",
    "editormodule",
    "imagebmp",
    "maxfuel",
    "isp",
    "maxmainthrust",
    "maxretrothrust",
    "maxhoverthrust",
    "maxattitudethrust",
    "touchdownpoints",
    "cog_overground",
    "cog_elev",
    "rotresistance",
    "cw",
    "liftfactor",
    "trimscale",
};

// A linear scan with an exact match, so the key must already be lower-cased, as parseClassConfig
// passes it.
bool knownKey(std::string_view key) {
    for (std::string_view k : kKnownKeys)
        if (k == key) return true;
    return false;
}

// Builds "path:line: message" and leaves out the line part when line is 0 or less, e.g. "a.cfg:12:
// Mass must be positive"; it always throws, so callers need nothing after it.
[[noreturn]] void configFail(const std::filesystem::path& path, int line, const std::string& msg) {
    throw ConfigError(path.string() + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + msg);
}

}  // namespace

// Outside an attachment block each non-empty line must be "key = value"; between BEGIN_ATTACHMENT
// and END_ATTACHMENT each line is one attachment. The first malformed line throws ConfigError,
// while an unknown key only adds a warning.
ClassConfig parseClassConfig(const std::string& content, const std::filesystem::path& path) {
    ClassConfig cfg;
    cfg.path = path;
    std::istringstream in(content);
    std::string raw;
    // Counts every physical line, blank and comment-only lines included, so reported numbers match
    // the file as written.
    int n = 0;
    bool inAttachments = false;
    // Kept so that an unclosed block is reported at its BEGIN line rather than at the file's end.
    int attachmentsLine = 0;
    while (std::getline(in, raw)) {
        ++n;
        // The comment is stripped before trimming, so a line holding only a comment is skipped as
        // empty.
        const std::string line(text::trim(text::stripComment(raw)));
        if (line.empty()) continue;
        if (inAttachments) {
            if (text::iequals(line, "END_ATTACHMENT")) {
                inAttachments = false;
                continue;
            }
            const auto w = text::words(line);
            // Exactly eleven words are required, so an id containing spaces fails here; a second
            // BEGIN_ATTACHMENT inside a block also lands here and fails this count.
            if (w.size() != 11 || (!text::iequals(w[0], "P") && !text::iequals(w[0], "C")))
                configFail(path, n, "an attachment line needs P or C, nine numbers and an id");
            ClassAttachment a;
            // Only "P" or "C" get this far, so anything that is not P means C.
            a.toParent = text::iequals(w[0], "P");
            double x[9];
            for (int i = 0; i < 9; ++i) {
                const auto d = text::parseDouble(w[static_cast<std::size_t>(i + 1)]);
                if (!d)
                    configFail(path, n,
                               "malformed number '" + bounds::excerpt(w[static_cast<std::size_t>(i + 1)]) + "'");
                // Every one of the nine values, direction and rotation components included, is
                // held to the same coordinate bound.
                if (auto m = bounds::outsideRange("attachment value", *d, -bounds::kMaxAttachmentCoordM,
                                                  bounds::kMaxAttachmentCoordM, ""))
                    configFail(path, n, *m);
                x[i] = *d;
            }
            // The nine numbers are position, direction and rotation reference in that order,
            // stored as given without normalising.
            a.pos = Vec3(x[0], x[1], x[2]);
            a.dir = Vec3(x[3], x[4], x[5]);
            a.rot = Vec3(x[6], x[7], x[8]);
            a.id = w[10];
            a.line = n;
            cfg.attachments.push_back(a);
            continue;
        }
        if (text::iequals(line, "BEGIN_ATTACHMENT")) {
            inAttachments = true;
            attachmentsLine = n;
            continue;
        }
        // Splits at the first '=', so the value itself may contain '='.
        const auto eq = line.find('=');
        if (eq == std::string::npos) configFail(path, n, "expected 'key = value'");
        const std::string key = text::lower(text::trim(std::string_view(line).substr(0, eq)));
        if (key.empty()) configFail(path, n, "missing key before '='");
        // A repeated key overwrites the earlier value, and itemLines below then points at the
        // later line.
        cfg.items[key] = std::string(text::trim(std::string_view(line).substr(eq + 1)));
        // Modules load from the add-on's Modules folder only, by plain name.
        if (key == "module" && !cfg.items[key].empty())
            if (auto m = bounds::notPlainName(cfg.items[key])) configFail(path, n, "Module: " + *m);
        // Recorded for every key so that applyDefinition can report a bad value at its line
        // through itemLines.at.
        cfg.itemLines[key] = n;
        // An unknown key is still stored and can be read through get; only the warning marks it.
        if (!knownKey(key))
            cfg.warnings.push_back(path.string() + ":" + std::to_string(n) + ": unknown class item '" +
                                   bounds::excerpt(text::trim(std::string_view(line).substr(0, eq))) + "', ignored");
    }
    // Reached only when the file ends while still inside a block.
    if (inAttachments) configFail(path, attachmentsLine, "BEGIN_ATTACHMENT has no END_ATTACHMENT");
    return cfg;
}

// A read error or an oversized text becomes ConfigError before any parsing takes place.
ClassConfig loadClassConfig(const std::filesystem::path& path) {
    const bounds::FileText file = bounds::readBoundedFile(path);
    if (!file.error.empty()) throw ConfigError(path.string() + ": " + file.error);
    if (auto p = bounds::textTooLarge(file.content)) configFail(path, p->first, p->second);
    return parseClassConfig(file.content, path);
}

// Splits on either separator into plain parts. On any error the parts are cleared and error is
// set, so callers must test error before using parts.
ClassNameParts splitClassName(std::string_view className) {
    ClassNameParts out;
    if (className.empty()) {
        out.error = "an empty class name";
        return out;
    }
    // Control characters first: the name is not echoed then.
    for (char c : className)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            out.error = "a class name with a control character; a class is plain names separated by '\\' or '/'";
            return out;
        }
    // Quoted once up front for all the messages below.
    const std::string quoted = "'" + bounds::excerpt(className) + "'";
    std::size_t b = 0;
    for (;;) {
        const std::size_t e = className.find_first_of("/\\", b);
        const std::string_view part = className.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
        // The simulator takes the name as a Windows path, which makes
        // nothing of a leading or doubled separator; a trailing one would
        // leave the file without a name.
        if (part.empty() && e != std::string_view::npos) {
            // Empty parts before a separator are skipped, so "\\a//b" yields the two parts "a" and
            // "b".
            b = e + 1;
            continue;
        }
        // An empty part with no separator after it means the name ended in one, e.g. "a/".
        if (part.empty()) {
            out.parts.clear();
            out.error = quoted + " ends in a separator; a class is plain names separated by '\\' or '/'";
            return out;
        }
        if (auto why = bounds::notPlainName(part)) {
            out.parts.clear();
            out.error = quoted + ": " + *why;
            return out;
        }
        if (auto device = bounds::windowsDeviceName(part)) {
            out.parts.clear();
            out.error = quoted + " names the Windows device " + *device +
                        ", which cannot be a file there: the simulator cannot load that class";
            return out;
        }
        out.parts.emplace_back(part);
        // The part just taken had no separator after it, so it was the last.
        if (e == std::string_view::npos) break;
        b = e + 1;
    }
    return out;
}

namespace {

// <base>/<parts>.cfg, each part matched without regard to case (as on the
// simulator's Windows). Two entries of a folder that differ only in case
// would be one there: ConfigError.
std::optional<std::filesystem::path> findUnderFolder(const std::filesystem::path& base,
                                                     const std::vector<std::string>& parts,
                                                     const std::string& className) {
    namespace fs = std::filesystem;
    // Descends one folder per part. The last part gets ".cfg" and must be a regular file; earlier
    // parts must be directories.
    fs::path at = base;
    // With the error code, a missing or unreadable folder gives an empty listing, so the search
    // returns nullopt instead of throwing.
    std::error_code ec;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const std::string want = last ? parts[i] + ".cfg" : parts[i];
        std::optional<fs::path> found;
        std::optional<fs::path> other;
        for (const auto& e : fs::directory_iterator(at, ec)) {
            if (!text::iequals(e.path().filename().string(), want)) continue;
            // A second case-insensitive match throws even when one of the two is of the wrong
            // kind.
            if (found || other) {
                const fs::path first = found ? *found : *other;
                throw ConfigError("class '" + bounds::excerpt(className) + "': '" +
                                  bounds::excerpt(first.filename().string()) + "' and '" +
                                  bounds::excerpt(e.path().filename().string()) + "' in " +
                                  bounds::excerpt(at.string()) +
                                  " differ only in case, which the simulator cannot tell apart: rename one");
            }
            // A match of the wrong kind, such as a folder named like the file, is kept in other
            // only for the duplicate check.
            if (last ? e.is_regular_file(ec) : e.is_directory(ec))
                found = e.path();
            else
                other = e.path();
        }
        // No usable match at this level ends the search.
        if (!found) return std::nullopt;
        at = *found;
    }
    return at;
}

}  // namespace

std::optional<std::filesystem::path> findClassConfig(const std::filesystem::path& addonRoot,
                                                     const std::string& className, std::filesystem::path* lookedAt) {
    const ClassNameParts name = splitClassName(className);
    // Always set to the Vessels path before the name is checked, even when the name is invalid or
    // the file is later found directly under Config.
    if (lookedAt != nullptr) *lookedAt = addonRoot / "Config" / "Vessels" / (bounds::excerpt(className) + ".cfg");
    // An invalid name counts only as not found; the reason stays in splitClassName's result.
    if (name.error) return std::nullopt;  // only files under Config
    // As the simulator looks: Config/Vessels/<class>.cfg, then Config/<class>.cfg.
    if (auto p = findUnderFolder(addonRoot / "Config" / "Vessels", name.parts, className)) return p;
    return findUnderFolder(addonRoot / "Config", name.parts, className);
}

// Caches per class name: the search result, a miss included, on the first request, and the parsed
// file on the first successful find.
ClassConfig* ClassLibrary::find(const std::string& className, std::filesystem::path* lookedAt) {
    // A name seen before reuses its stored path and lookedAt, so a file added after the first
    // search is not found.
    auto [it, isNew] = entries_.try_emplace(className);
    Entry& e = it->second;
    if (isNew) {
        try {
            e.path = findClassConfig(addonRoot_, className, &e.lookedAt);
        } catch (...) {
            // A case clash throws; the entry just inserted is erased so the next call searches
            // again instead of reading an empty cached miss.
            entries_.erase(it);
            throw;
        }
    }
    if (lookedAt != nullptr) *lookedAt = e.lookedAt;
    if (!e.path) return nullptr;
    // Loaded lazily. If the link check or loading throws, config stays null and the next call
    // tries again.
    if (!e.config) {
        // A class file is read from the Config folder only, not through a
        // link out of it.
        if (auto why = bounds::linkLeavesFolder(addonRoot_ / "Config", *e.path)) throw ConfigError(*why);
        e.config = std::make_unique<ClassConfig>(loadClassConfig(*e.path));
    }
    return e.config.get();
}

// Each item is optional: an absent one leaves the vessel's value as it was, and a present but bad
// one throws with that item's line.
void ClassConfig::applyDefinition(Vessel& v) const {
    // The lambdas look up itemLines with the lower-cased key because items and their lines are
    // stored lower-case.
    auto number = [&](const char* key, auto apply) {
        if (auto s = get(key)) {
            const auto d = text::parseDouble(*s);
            if (!d) configFail(path, itemLines.at(text::lower(key)), std::string(key) + " needs a number");
            apply(*d);
        }
    };
    auto vector = [&](const char* key, auto apply) {
        if (auto s = get(key)) {
            const auto vv = text::parseVec3(*s);
            if (!vv) configFail(path, itemLines.at(text::lower(key)), std::string(key) + " needs three numbers");
            apply(*vv);
        }
    };
    // Zero or a negative mass fails with its own message first; outsideRange then enforces the
    // upper bound.
    number("Mass", [&](double d) {
        if (d <= 0) configFail(path, itemLines.at("mass"), "Mass must be positive");
        if (auto m = bounds::outsideRange("Mass", d, 0.0, bounds::kMaxMassKg, "kg"))
            configFail(path, itemLines.at("mass"), *m);
        v.emptyMass = d;
    });
    // Sizes and moments: positive; a zero PMI would divide the rotation by zero.
    auto positive = [&](const char* key, double d, double max, const char* unit) {
        // Written as !(d > 0.0) so that NaN fails along with zero and negative values.
        if (!(d > 0.0) || d > max)
            configFail(path, itemLines.at(text::lower(key)),
                       std::string(key) + " " + bounds::readable(d) + " " + unit + " is outside (0, " +
                           bounds::readable(max) + "] " + unit);
    };
    number("Size", [&](double d) {
        positive("Size", d, bounds::kMaxSizeM, "m");
        v.size = d;
    });
    // The first bad component throws before v.pmi is assigned, so the vessel keeps its earlier
    // moments.
    vector("Inertia", [&](const Vec3& p) {
        for (int i = 0; i < 3; ++i) positive("Inertia", p[i], bounds::kMaxPmiM2, "m^2");
        v.pmi = p;
    });
    vector("CrossSections", [&](const Vec3& c) {
        for (int i = 0; i < 3; ++i) positive("CrossSections", c[i], bounds::kMaxCrossSectionM2, "m^2");
        v.crossSections = c;
    });
    // Accepts only "true" or "false" in any case; for example "1" or "yes" fails.
    if (auto s = get("EnableFocus")) {
        if (text::iequals(*s, "true"))
            v.enableFocus = true;
        else if (text::iequals(*s, "false"))
            v.enableFocus = false;
        else
            configFail(path, itemLines.at("enablefocus"), "EnableFocus must be true or false");
    }
    // An empty MeshName, or a vessel without an interface, adds no mesh.
    if (auto s = get("MeshName"); s && !s->empty() && v.iface != nullptr) {
        // A mesh that cannot be read makes the class unusable; one that is
        // not there only leaves the vessel without a shape, as in the simulator.
        const int at = itemLines.at("meshname");
        // The name is checked before AddMesh, so a rejected name never reaches the interface.
        if (auto why = bounds::notInsidePath(*s)) configFail(path, at, "MeshName: mesh " + *why);
        v.iface->AddMesh(s->c_str());
        // Without a world the mesh is added unchecked. With one, an unreadable mesh file throws,
        // while a missing one only warns.
        if (v.world != nullptr) {
            if (const std::string* why = v.world->meshes().failure(*s)) configFail(path, at, "MeshName: " + *why);
            if (v.world->meshes().missing(*s))
                v.world->warn(path.string() + ":" + std::to_string(at) + ": MeshName: no mesh file '" +
                              bounds::excerpt(*s) + ".msh' in the Meshes folder; the vessel has no shape");
        }
    }
}

// Without an interface nothing is created; otherwise the attachments are passed in file order with
// their vectors exactly as parsed.
void ClassConfig::applyAttachments(Vessel& v) const {
    if (v.iface == nullptr) return;
    for (const auto& a : attachments)
        v.iface->CreateAttachment(a.toParent, toV3(a.pos), toV3(a.dir), toV3(a.rot), a.id.c_str());
}

}  // namespace karvo::host
