// MSHX1 mesh parsing and the shared mesh library.
#include "karvohost/Mesh.h"
#include "karvohost/Animation.h"
#include "karvohost/Vessel.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "karvohost/Text.h"
#include "karvohost/ValueBounds.h"

namespace karvo::host {

namespace {

// The blank-separated words of a line, one at a time, as views into it.
class WordCursor {
public:
    // Leading blanks are skipped here so that done() is already true for a line made only of
    // blanks.
    explicit WordCursor(std::string_view line) : rest_(line) { skipBlanks(); }
    bool done() const { return rest_.empty(); }
    // Takes the run of non-blank characters, then skips the blanks after it, so done() turns true
    // right after the last word; for example, "  1 2 " yields "1", then "2", then done() is true.
    std::string_view next() {
        std::size_t i = 0;
        while (i < rest_.size() && !text::isBlank(rest_[i])) ++i;
        const std::string_view w = rest_.substr(0, i);
        rest_.remove_prefix(i);
        skipBlanks();
        return w;
    }

private:
    void skipBlanks() {
        while (!rest_.empty() && text::isBlank(rest_.front())) rest_.remove_prefix(1);
    }
    std::string_view rest_;
};

// Vertex values and triangle indices, thousands to a mesh. Most are short
// decimals ("-0.9239", "17"), read here directly; anything else (exponents,
// long digit strings, stray signs) goes to text::parseDouble / parseInt.
// A decimal of at most 15 digits is an integer below 2^53 divided by a power
// of ten up to 1e15, both exact doubles; one division rounds correctly, so
// the value is the one std::from_chars gives.
struct ShortDecimal {
    // The digits as one integer; with at most 15 of them it stays below 10^15, under 2^53.
    std::uint64_t digits = 0;
    int count = 0;     // digits read
    int fraction = 0;  // of them after the point
    bool negative = false;
};

// Accepts an optional sign, then digits, with at most one point after at least one digit when
// allowPoint is set. Anything else returns nullopt so the caller falls back to the general parser.
// Example: "-0.9239" gives negative, digits 9239, count 5, fraction 4.
std::optional<ShortDecimal> shortDecimal(std::string_view s, bool allowPoint) {
    ShortDecimal d;
    std::size_t i = 0;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        d.negative = s[0] == '-';
        i = 1;
    }
    bool point = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            // Leading zeros count too: "0000000000000001" has 16 digits and goes to the fallback.
            if (++d.count > 15) return std::nullopt;
            d.digits = d.digits * 10 + static_cast<std::uint64_t>(c - '0');
            if (point) ++d.fraction;
        } else if (c == '.' && allowPoint && !point && d.count > 0) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    // Rejects a lone sign and a trailing point such as "1.", so the caller's fallback decides
    // those.
    if (d.count == 0 || (point && d.fraction == 0)) return std::nullopt;
    return d;
}

std::optional<double> vertexValue(std::string_view s) {
    static constexpr std::array<double, 16> kPowersOfTen{1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const auto d = shortDecimal(s, true);
    if (!d) return text::parseDouble(s);
    // fraction never exceeds count, which is at most 15, so the index stays inside the 16 powers.
    // Example: 9239 / 1e4 = 0.9239, then negated.
    const double v = static_cast<double>(d->digits) / kPowersOfTen[static_cast<std::size_t>(d->fraction)];
    return d->negative ? -v : v;
}

// Same fast path without a point: "17" gives 17 and "-3" gives -3, which the triangle check
// refuses later; other forms go to text::parseInt.
std::optional<long> indexValue(std::string_view s) {
    const auto d = shortDecimal(s, false);
    if (!d) return text::parseInt(s);
    const long v = static_cast<long>(d->digits);
    return d->negative ? -v : v;
}

// One pass over the text: the lines are views into it (no copies), and a
// vertex or triangle line is split and read in place. Meshes have thousands
// of such lines; nothing per line allocates.
class MeshParser {
public:
    // n counts every physical line, blank or comment-only ones included, so error messages carry
    // the file's own line numbers; only non-empty lines are stored. The views point into `text`,
    // so it must outlive the parser. A last line without a newline is handled by e = size.
    MeshParser(const std::string& text, std::string source) : source_(std::move(source)) {
        const std::string_view all(text);
        int n = 0;
        for (std::size_t b = 0; b < all.size();) {
            std::size_t e = all.find('\n', b);
            if (e == std::string_view::npos) e = all.size();
            ++n;
            const std::string_view t = text::trim(text::stripComment(all.substr(b, e - b)));
            if (!t.empty()) lines_.push_back({n, t});
            b = e + 1;
        }
    }

    MeshData parse() {
        MeshData mesh;
        // For an empty file the line is 0, and fail() then prints no line number.
        if (atEnd() || peek() != "MSHX1") fail(atEnd() ? 0 : lines_[pos_].number, "first line must be MSHX1");
        ++pos_;
        // countAfter consumes the GROUPS line, which is why the error below points at pos_ - 1.
        const int groups = countAfter("GROUPS");
        if (groups > bounds::kMaxMeshGroups)
            fail(lines_[pos_ - 1].number, "GROUPS " + std::to_string(groups) + " is beyond the " +
                                              std::to_string(bounds::kMaxMeshGroups) + " allowed");
        // Each group takes at least a line: never reserve more than the file can hold.
        mesh.groups.reserve(std::min(static_cast<std::size_t>(groups), lines_.size() - pos_));
        // Groups are read in order; each ends only after its GEOM line and the vertex and triangle
        // lines it announces.
        for (int g = 0; g < groups; ++g) mesh.groups.push_back(parseGroup(g));
        // The MATERIALS section is optional; keyword() upper-cases, so "materials" matches too.
        if (!atEnd() && keyword() == "MATERIALS") {
            const int n = countAfter("MATERIALS");
            for (int i = 0; i < n; ++i) {
                if (atEnd()) fail(0, "MATERIALS lists fewer names than announced");
                // The whole trimmed line is the name, blanks included, not only its first word.
                mesh.materials.emplace_back(lines_[pos_++].text);
            }
            // MATERIAL blocks: a header line and four colour lines each
            // (diffuse, ambient, specular, emissive); the diffuse colour is
            // kept, white when it is not three numbers or more.
            while (!atEnd() && keyword() == "MATERIAL") {
                ++pos_;
                std::array<double, 3> diffuse{1.0, 1.0, 1.0};
                // A block ends early at the next MATERIAL or TEXTURES header, so a block with
                // fewer than four colour lines does not swallow the next one. Only its first line
                // (k == 0) is read as the diffuse colour.
                for (int k = 0; k < 4 && !atEnd() && keyword() != "MATERIAL" && keyword() != "TEXTURES"; ++k) {
                    if (k == 0) diffuse = colourOr(peek(), diffuse);
                    ++pos_;
                }
                mesh.materialColours.push_back(diffuse);
            }
        }
        // Unlike MATERIALS, a TEXTURES list that runs out of lines just ends with fewer names. Any
        // lines left after it are not read.
        if (!atEnd() && keyword() == "TEXTURES") {
            const int n = countAfter("TEXTURES");
            for (int i = 0; i < n && !atEnd(); ++i) mesh.textures.emplace_back(lines_[pos_++].text);
        }
        return mesh;
    }

private:
    struct Line {
        int number;
        std::string_view text;  // trimmed, without its comment; a view into the parsed text
    };

    bool atEnd() const { return pos_ >= lines_.size(); }
    std::string_view peek() const { return lines_[pos_].text; }
    // Only the first word is upper-cased, so keywords match in any case while names keep theirs.
    std::string keyword() const {
        std::string k(text::firstWord(peek()));
        for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return k;
    }

    // Example: "ship.msh:12: expected GROUPS", or "ship.msh: ..." when line is 0.
    [[noreturn]] void fail(int line, const std::string& msg) const {
        throw MeshError(source_ + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + msg);
    }
    // Used for errors found after the last line; an empty list gives 0.
    int lastLine() const { return lines_.empty() ? 0 : lines_.back().number; }

    // The first three numbers of a colour line, each within 0..1; `fallback`
    // otherwise.
    static std::array<double, 3> colourOr(std::string_view line, const std::array<double, 3>& fallback) {
        // Words beyond the third are ignored. A NaN fails the range test because both comparisons
        // are false, so it also yields the fallback.
        const auto w = text::words(line);
        if (w.size() < 3) return fallback;
        std::array<double, 3> c{};
        for (std::size_t i = 0; i < 3; ++i) {
            const auto d = text::parseDouble(w[i]);
            if (!d || !(*d >= 0.0 && *d <= 1.0)) return fallback;
            c[i] = *d;
        }
        return c;
    }

    // Requires the key's line to hold exactly two words with a count from 0 to 10,000,000, and
    // consumes that line. "GROUPS 3" gives 3; "GROUPS 3 x" and "GROUPS -1" fail.
    int countAfter(const char* key) {
        if (atEnd() || keyword() != key)
            fail(atEnd() ? lastLine() : lines_[pos_].number, std::string("expected ") + key);
        const auto w = text::words(peek());
        const auto n = w.size() == 2 ? text::parseInt(w[1]) : std::nullopt;
        if (!n || *n < 0 || *n > 10000000) fail(lines_[pos_].number, std::string(key) + " needs one count");
        ++pos_;
        return static_cast<int>(*n);
    }

    // Header lines may come in any order until GEOM; a repeated LABEL, MATERIAL or TEXTURE
    // overwrites the earlier one. The GEOM line itself is left for the code below.
    MeshGroup parseGroup(int index) {
        MeshGroup g;
        for (;;) {
            if (atEnd()) fail(lastLine(), "group " + std::to_string(index) + " has no GEOM line");
            const std::string k = keyword();
            const int num = lines_[pos_].number;
            if (k == "LABEL") {
                g.label = std::string(text::afterFirstWord(peek()));
                ++pos_;
            } else if (k == "MATERIAL" || k == "TEXTURE") {
                const auto v = text::parseInt(text::afterFirstWord(peek()));
                if (!v) fail(num, k + " needs an index");
                (k == "MATERIAL" ? g.material : g.texture) = static_cast<int>(*v);
                ++pos_;
            } else if (k == "GEOM") {
                break;
            } else if (k == "FLAG" || k == "NONORMAL" || k == "ZBIAS") {
                ++pos_;  // flags without meaning here
            } else {
                fail(num, "unexpected '" + bounds::excerpt(peek()) + "' in group " + std::to_string(index));
            }
        }
        // GEOM needs at least three words; words past the third are ignored.
        const int geomLine = lines_[pos_].number;
        const auto w = text::words(peek());
        const auto nv = w.size() >= 3 ? text::parseInt(w[1]) : std::nullopt;
        const auto nt = w.size() >= 3 ? text::parseInt(w[2]) : std::nullopt;
        if (!nv || !nt || *nv < 0 || *nt < 0) fail(geomLine, "GEOM needs a vertex count and a triangle count");
        ++pos_;
        // pos_ has already moved on, so the message names geomLine explicitly.
        if (*nv > bounds::kMaxMeshVertices || *nt > bounds::kMaxMeshTriangles)
            fail(geomLine, "GEOM declares " + std::to_string(*nv) + " vertices and " + std::to_string(*nt) +
                               " triangles, beyond the " + std::to_string(bounds::kMaxMeshVertices) + " and " +
                               std::to_string(bounds::kMaxMeshTriangles) + " a group may have");
        // One line per vertex and per triangle: never reserve more than the file can hold.
        const std::size_t left = lines_.size() - pos_;
        // Bounded by `left`, so a huge declared count on a short file reserves only what the file
        // can supply.
        g.vertices.reserve(std::min(static_cast<std::size_t>(*nv), left));
        for (long i = 0; i < *nv; ++i) {
            if (atEnd()) fail(lastLine(), "group " + std::to_string(index) + " ends before its vertices do");
            // Every number is read and checked, also past the eighth (the
            // count is refused after them); the first eight are kept.
            std::array<double, 8> x{};
            std::size_t count = 0;
            // x keeps only the first eight values, but count keeps rising. A nine-value line
            // therefore fails the count check only after each of its values has passed the value
            // and range checks.
            for (WordCursor words(peek()); !words.done();) {
                const auto d = vertexValue(words.next());
                if (!d) fail(lines_[pos_].number, "malformed vertex '" + bounds::excerpt(peek()) + "'");
                // Written as a negated range test so that a NaN from the fallback parser is
                // refused as well.
                if (!(*d >= -bounds::kMaxMeshCoordM && *d <= bounds::kMaxMeshCoordM))
                    fail(lines_[pos_].number, *bounds::outsideRange("vertex value", *d, -bounds::kMaxMeshCoordM,
                                                                    bounds::kMaxMeshCoordM, ""));
                if (count < x.size()) x[count] = *d;
                ++count;
            }
            // Example: "1 2 3 0 0 1 0.5" has 7 numbers and fails here.
            if (count != 3 && count != 6 && count != 8)
                fail(lines_[pos_].number, "a vertex needs 3, 6 or 8 numbers");
            MeshVertex v;
            v.pos = Vec3(x[0], x[1], x[2]);
            // With 3 numbers, the normal and the texture coordinates keep MeshVertex's defaults.
            if (count >= 6) v.normal = Vec3(x[3], x[4], x[5]);
            if (count == 8) {
                v.u = x[6];
                v.v = x[7];
            }
            g.vertices.push_back(v);
            ++pos_;
        }
        // Bounded by the lines still left, for the same reason as the vertex reserve.
        g.triangles.reserve(std::min(static_cast<std::size_t>(*nt), lines_.size() - pos_));
        for (long i = 0; i < *nt; ++i) {
            if (atEnd()) fail(lastLine(), "group " + std::to_string(index) + " ends before its triangles do");
            std::array<int, 3> t{};
            std::size_t count = 0;
            bool ok = true;
            // count rises after every word, the failing one included. A fourth word gets nullopt,
            // so ok turns false. "0 1 2" ends with count 3 and ok; "0 1" ends with count 2 and
            // fails.
            for (WordCursor words(peek()); ok && !words.done(); ++count) {
                const std::string_view word = words.next();
                const auto n = count < 3 ? indexValue(word) : std::nullopt;
                // Indices are local to the group: each must be below this group's own vertex
                // count, so with nv = 4, "0 1 5" fails.
                ok = n && *n >= 0 && *n < *nv;
                if (ok) t[count] = static_cast<int>(*n);
            }
            if (!ok || count != 3)
                fail(lines_[pos_].number, "a triangle needs three vertex indices below " + std::to_string(*nv));
            g.triangles.push_back(t);
            ++pos_;
        }
        return g;
    }

    std::string source_;
    std::vector<Line> lines_;
    std::size_t pos_ = 0;
};

}  // namespace

// The size check comes before any line is split; p->first is a line number, or 0 for none.
MeshData parseMesh(const std::string& text, const std::string& sourceName) {
    if (auto p = bounds::textTooLarge(text))
        throw MeshError(sourceName + (p->first > 0 ? ":" + std::to_string(p->first) : std::string()) + ": " +
                        p->second);
    MeshData m = MeshParser(text, sourceName).parse();
    return m;
}

// Keys are lower-cased, so names match in any case. Each outcome is cached, including a null for a
// refused, absent or unparsable mesh, so a failed name is not tried again here; add() can still
// replace it.
const MeshData* MeshLibrary::load(const std::string& name) {
    const std::string key = text::lower(name);
    if (auto it = meshes_.find(key); it != meshes_.end()) return it->second.get();
    // Meshes come from the Meshes folder (subfolders allowed), nowhere else.
    std::optional<std::string> why = bounds::notInsidePath(name);
    // A part that names a Windows device cannot be a file on the simulator's system.
    for (std::size_t b = 0; !why && b <= name.size();) {
        // The name is cut at '/' and '\\', and each part, empty ones included, goes to
        // windowsDeviceName; b runs one past the end to stop after the last part.
        std::size_t e = name.find_first_of("/\\", b);
        if (e == std::string::npos) e = name.size();
        if (auto device = bounds::windowsDeviceName(std::string_view(name).substr(b, e - b)))
            why = "'" + bounds::excerpt(name) + "' names the Windows device " + *device +
                  ", which cannot be a file there: the simulator cannot load that mesh";
        b = e + 1;
    }
    // A refused name is recorded in both errors_ and failures_ and cached as null.
    if (why) {
        errors_.push_back("mesh " + *why);
        failures_[key] = errors_.back();
        meshes_.emplace(key, nullptr);
        return nullptr;
    }

    // The exact name is tried first. The fallback compares file names only among the entries
    // directly in dir_, so it matches only a name without folder parts, in any case.
    std::filesystem::path path = dir_ / (name + ".msh");
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        path.clear();
        // With an error code, a directory that cannot be read ends the scan instead of throwing,
        // leaving path empty.
        for (const auto& e : std::filesystem::directory_iterator(dir_, ec)) {
            if (text::iequals(e.path().filename().string(), name + ".msh")) {
                path = e.path();
                break;
            }
        }
    }
    // A file that is not found is cached as null with no failures_ entry, which is exactly what
    // missing() reports.
    if (path.empty()) {
        meshes_.emplace(key, nullptr);
        return nullptr;
    }
    // Read errors are turned into MeshError below, so they are recorded the same way as parse
    // errors.
    const bounds::FileText file = bounds::readBoundedFile(path);
    std::unique_ptr<MeshData> mesh;
    try {
        if (!file.error.empty()) throw MeshError(path.string() + ": " + file.error);
        mesh = std::make_unique<MeshData>(parseMesh(file.content, path.string()));
    } catch (const MeshError& e) {
        errors_.emplace_back(e.what());
        failures_[key] = errors_.back();
        meshes_.emplace(key, nullptr);
        return nullptr;
    }
    // Keeps the name as it was asked for, not the lower-cased key.
    mesh->name = name;
    const MeshData* p = mesh.get();
    meshes_[key] = std::move(mesh);
    return p;
}

// The pointer refers into failures_ and stays valid while that entry exists.
const std::string* MeshLibrary::failure(const std::string& name) const {
    const auto it = failures_.find(text::lower(name));
    return it == failures_.end() ? nullptr : &it->second;
}

// True only for a name that was looked up and not found, not for one that was refused or failed to
// parse.
bool MeshLibrary::missing(const std::string& name) const {
    const std::string key = text::lower(name);
    const auto it = meshes_.find(key);
    return it != meshes_.end() && it->second == nullptr && failures_.count(key) == 0;
}

// Replaces any earlier entry, the null placeholder of a failed load included; failures_ is left as
// it is.
const MeshData* MeshLibrary::add(const std::string& name, MeshData mesh) {
    mesh.name = name;
    auto p = std::make_unique<MeshData>(std::move(mesh));
    const MeshData* r = p.get();
    auto& slot = meshes_[text::lower(name)];
    if (slot) retired_.push_back(std::move(slot));  // vessels may still point at the old one
    slot = std::move(p);
    return r;
}

}  // namespace karvo::host

namespace karvo::host {

// The turn is kept as axis and angle, not yet a matrix, so that then() can add the angles of
// successive turns about the same line.
GroupMotion GroupMotion::rotation(const Vec3& ref, const Vec3& k, double angle) {
    GroupMotion m;
    m.pendingTurn = AxisTurn{ref, k, angle};
    return m;
}

GroupMotion GroupMotion::translation(const Vec3& d) {
    GroupMotion m;
    // Identity linear part and identity turn: positions shift by d and normals are untouched.
    m.compose(Mat3::Identity(), d, Mat3::Identity());
    return m;
}

GroupMotion GroupMotion::scaling(const Vec3& factors) {
    GroupMotion m;
    // The turn stays identity, so normals are not rescaled along with the positions.
    m.compose(factors.asDiagonal(), Vec3::Zero(), Mat3::Identity());
    return m;
}

// Applies (l, d) after the motion held so far: x becomes l(linear x + shift) + d. Example: a shift
// by (1,0,0) and then a scaling by (2,1,1) gives shift (2,0,0).
void GroupMotion::compose(const Mat3& l, const Vec3& d, const Mat3& t) {
    linear = l * linear;
    shift = l * shift + d;
    turn = t * turn;
    hasMatrixPart = true;
}

// Builds the Rodrigues matrix r for axis k and angle, then a turn about the point ref: x becomes
// r(x - ref) + ref, which is why the shift passed on is ref - r ref.
void GroupMotion::settle() {
    if (!pendingTurn) return;
    const AxisTurn a = *pendingTurn;
    pendingTurn.reset();
    const double c = std::cos(a.angle), s = std::sin(a.angle);
    const Vec3& k = a.axis;
    Mat3 cross;  // cross * x = k x x
    cross << 0.0, -k.z(), k.y(), k.z(), 0.0, -k.x(), -k.y(), k.x(), 0.0;
    const Mat3 r = c * Mat3::Identity() + s * cross + (1.0 - c) * (k * k.transpose());
    compose(r, a.ref - r * a.ref, r);
}

// next's matrix part is composed before its pending turn. Turns about the same ref and axis merge
// by adding their angles; any other turn first settles the held one, so the order of motions is
// kept.
void GroupMotion::then(const GroupMotion& next) {
    if (!next.moves()) return;
    if (next.hasMatrixPart) {
        // The held turn is settled first so that it acts before next's matrix.
        settle();
        compose(next.linear, next.shift, next.turn);
    }
    if (next.pendingTurn) {
        const AxisTurn& t = *next.pendingTurn;
        if (pendingTurn && pendingTurn->ref == t.ref && pendingTurn->axis == t.axis) {
            pendingTurn->angle += t.angle;
        } else {
            settle();
            pendingTurn = t;
        }
    }
}

void applyMotion(MeshGroup& group, const GroupMotion& motion) {
    if (!motion.moves()) return;
    // A copy, because settle() changes the motion it is called on.
    GroupMotion m = motion;
    m.settle();
    for (auto& x : group.vertices) {
        x.pos = m.linear * x.pos + m.shift;
        // Normals take only the turn, with no shift and no scaling.
        x.normal = m.turn * x.normal;
    }
}

// Queued group motions are applied to instance_ for good. The animation pose is recomputed only
// when the owner's animationChanges value differs from the one seen last. posed_ is a separate
// copy, rebuilt when stale; it is returned when a pose exists, and instance_ otherwise.
const MeshData* MeshEntry::instance() const {
    if (!instance_) return nullptr;
    if (!pending_.empty()) posedStale_ = true;
    // pending_ is indexed by group and may be shorter than the group list, or empty.
    for (std::size_t g = 0; g < pending_.size(); ++g) applyMotion(instance_->groups[g], pending_[g]);
    pending_.clear();
    // Without an owner no animation pose is computed, and instance_ itself is returned.
    if (owner_ != nullptr && owner_->animationChanges != posedAt_) {
        animationPose_ = animationPose(*owner_, index_, instance_->groups.size());
        posedAt_ = owner_->animationChanges;
        posedStale_ = true;
    }
    if (animationPose_.empty()) return instance_.get();
    if (posedStale_ || !posed_) {
        // The animations' pose is absolute: it starts again from the copy
        // the mesh-group transforms left.
        if (posed_)
            *posed_ = *instance_;
        else
            posed_ = std::make_shared<MeshData>(*instance_);
        // Bounded by both sizes, so a pose listing more groups than the mesh has leaves the extra
        // motions unused.
        for (std::size_t g = 0; g < animationPose_.size() && g < posed_->groups.size(); ++g)
            applyMotion(posed_->groups[g], animationPose_[g]);
        posedStale_ = false;
    }
    return posed_.get();
}


// The motion is only queued; it reaches the mesh on the next instance() call. Returns false when
// there is no instance or the group index is out of range.
bool MeshEntry::moveGroup(std::size_t group, const GroupMotion& motion) {
    if (!instance_ || group >= instance_->groups.size()) return false;
    if (pending_.size() <= group) pending_.resize(instance_->groups.size());
    pending_[group].then(motion);
    return true;
}

// Drops the queued motions and every transform already applied by copying mesh afresh; marking the
// pose stale makes the next instance() rebuild it.
void MeshEntry::restart() {
    pending_.clear();
    posedStale_ = true;
    instance_ = mesh != nullptr ? std::make_shared<MeshData>(*mesh) : nullptr;
}

}  // namespace karvo::host
