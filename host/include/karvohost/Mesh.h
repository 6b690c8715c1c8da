// Meshes in the text format MSHX1, loaded from <addon>/Meshes/<name>.msh.
// The host keeps one shared template per name; each vessel that adds a mesh
// gets its own copy, which mesh-group transforms then move.
//
// Format: "MSHX1", "GROUPS n", then per group optional LABEL, MATERIAL and
// TEXTURE lines and "GEOM nv nt" followed by nv vertex lines
// "x y z [nx ny nz [u v]]" and nt triangle lines "i j k"; then "MATERIALS n"
// (n names, then n MATERIAL blocks) and "TEXTURES n". ';' starts a comment.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "karvohost/Math.h"

namespace karvo::host {

class MeshError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MeshVertex {
    Vec3 pos = Vec3::Zero();  // mesh frame, m
    Vec3 normal = Vec3::Zero();
    double u = 0.0, v = 0.0;
};

struct MeshGroup {
    std::string label;
    int material = 0;
    int texture = 0;
    std::vector<MeshVertex> vertices;
    std::vector<std::array<int, 3>> triangles;
};

struct MeshData {
    std::string name;
    std::vector<MeshGroup> groups;
    std::vector<std::string> materials;
    // Diffuse colour (red, green, blue, 0..1) of each MATERIAL block in file
    // order; a group's MATERIAL n (from 1; 0 is the default) names block n.
    std::vector<std::array<double, 3>> materialColours;
    std::vector<std::string> textures;
};

// An affine motion of a group's vertices, the sum of mesh-group transforms:
// position p -> linear * p + shift, normal n -> turn * n (rotations only turn
// normals), then the pending turn. Mesh frame, m.
struct GroupMotion {
    Mat3 linear = Mat3::Identity();
    Vec3 shift = Vec3::Zero();
    Mat3 turn = Mat3::Identity();

    // A rotation kept as its angle: turns that follow it about the same axis
    // through the same point add their angles to it, so a group turned every
    // frame about its hinge costs an addition, not a matrix product.
    struct AxisTurn {
        Vec3 ref = Vec3::Zero();
        Vec3 axis = Vec3::UnitZ();  // unit
        double angle = 0.0;         // rad
    };
    std::optional<AxisTurn> pendingTurn;

    // False: the identity.
    bool moves() const { return hasMatrixPart || pendingTurn.has_value(); }

    // By `angle` (rad) about the unit axis k through ref, in the sense of
    // x -> x cos a + (k x x) sin a + k (k . x)(1 - cos a).
    static GroupMotion rotation(const Vec3& ref, const Vec3& k, double angle);
    static GroupMotion translation(const Vec3& d);
    static GroupMotion scaling(const Vec3& factors);
    // This motion followed by `next`.
    void then(const GroupMotion& next);
    // Folds the pending turn into linear, shift and turn.
    void settle();

private:
    // This motion followed by x -> l x + d (normals: t n).
    void compose(const Mat3& l, const Vec3& d, const Mat3& t);
    bool hasMatrixPart = false;  // linear, shift or turn differ from the identity
};

void applyMotion(MeshGroup& group, const GroupMotion& motion);

// Parses MSHX1 text; errors name the source and the line ("Karvo.msh:12: ...").
MeshData parseMesh(const std::string& text, const std::string& sourceName);

class MeshLibrary {
public:
    explicit MeshLibrary(std::filesystem::path meshDir) : dir_(std::move(meshDir)) {}

    // The mesh of that name (case-insensitive file lookup), loaded once.
    // Null if there is no such file or it is malformed (the reason is kept
    // in errors(): modules get a null handle, never an exception).
    const MeshData* load(const std::string& name);
    const std::vector<std::string>& errors() const { return errors_; }
    // Why a name did not load although it was asked for (a path out of the
    // Meshes folder, a file that cannot be read or is malformed), or null:
    // loaded, or not asked for, or simply missing (see missing()).
    const std::string* failure(const std::string& name) const;
    bool missing(const std::string& name) const;
    // Adds a mesh under a name without a file (tests, generated meshes).
    const MeshData* add(const std::string& name, MeshData mesh);

private:
    std::filesystem::path dir_;
    std::map<std::string, std::unique_ptr<MeshData>> meshes_;  // key: lower-case name; null = missing
    std::vector<std::unique_ptr<MeshData>> retired_;
    std::vector<std::string> errors_;
    std::map<std::string, std::string> failures_;  // key: lower-case name
};

}  // namespace karvo::host
