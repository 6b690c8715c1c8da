// karvo-render-stack: draws the assembled Karvo stack as the host holds it.
//
//   karvo-render-stack [--addon DIR] [--scenario NAME] [--out DIR]
//
// Loads the scenario (default Karvo-Lunar) into a headless world on the
// add-on tree, lets one frame place the attached vessels, then reads every
// vessel's meshes back (the host's copies, posed by their animations) and
// draws them in the stage's frame with cairo: flat-shaded triangles, far
// ones first. Writes karvo-stack-side.png (from the stage's +y side, its +z
// axis up the picture) and karvo-stack-3q.png (a three-quarter view from
// above the nose, the stack's side away from the carrier) into the output folder (default: the current folder).
//
// Frames are left-handed (+x right, +y up, +z forward): a view whose screen
// axes right and up satisfy right x up = the view direction (component
// cross product) shows the stack as it is, not mirrored.
#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "karvohost/Mesh.h"
#include "karvohost/Scenario.h"
#include "karvohost/Vessel.h"
#include "karvohost/World.h"

namespace {

using karvo::host::Mat3;
using karvo::host::Vec3;

struct Triangle {
    std::array<Vec3, 3> p;  // stage frame, m
    Vec3 colour;            // RGB, 0..1
};

struct Part {
    std::string label;
    std::vector<Triangle> triangles;
};

struct View {
    const char* file;
    const char* title;
    Vec3 forward;  // view direction, stage frame
    Vec3 upHint;
    int width, height;
};

constexpr double kPi = 3.14159265358979323846;

// Colour of a group: its material's diffuse colour (materials are numbered
// from 1; 0 is the simulator's default, white).
Vec3 groupColour(const karvo::host::MeshData& mesh, int material) {
    if (material >= 1 && static_cast<std::size_t>(material) <= mesh.materialColours.size()) {
        const auto& c = mesh.materialColours[static_cast<std::size_t>(material - 1)];
        return Vec3(c[0], c[1], c[2]);
    }
    return Vec3(0.9, 0.9, 0.9);
}

// Every vessel's mesh triangles in the stage's frame.
std::vector<Part> collectParts(karvo::host::World& world, const karvo::host::Vessel& stage) {
    std::vector<Part> parts;
    for (const auto& v : world.vessels()) {
        Part part;
        part.label = v->name() == v->className ? v->name() : v->name() + " (" + v->className + ")";
        for (const auto& entry : v->meshes) {
            const karvo::host::MeshData* mesh = entry.instance();
            if (mesh == nullptr) continue;
            for (const auto& group : mesh->groups) {
                const Vec3 colour = groupColour(*mesh, group.material);
                for (const auto& t : group.triangles) {
                    Triangle tri;
                    tri.colour = colour;
                    for (int k = 0; k < 3; ++k) {
                        const Vec3 local = entry.offset + group.vertices[static_cast<std::size_t>(t[k])].pos;
                        const Vec3 global = v->R * local + v->pos;
                        tri.p[k] = stage.R.transpose() * (global - stage.pos);
                    }
                    part.triangles.push_back(tri);
                }
            }
        }
        if (!part.triangles.empty()) parts.push_back(std::move(part));
    }
    return parts;
}

void draw(const std::vector<Part>& parts, const View& view, const std::filesystem::path& file) {
    const Vec3 f = view.forward.normalized();
    const Vec3 right = view.upHint.cross(f).normalized();  // right x up = forward
    const Vec3 up = f.cross(right);
    // Light from the viewer's upper left, a little in front.
    const Vec3 light = (-0.5 * right + 0.7 * up - 0.6 * f).normalized();

    struct Flat {
        std::array<double, 6> xy;
        double depth;
        Vec3 colour;
    };
    std::vector<Flat> flats;
    double xmin = 1e300, xmax = -1e300, ymin = 1e300, ymax = -1e300;
    struct Box {
        double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
    };
    std::vector<Box> boxes(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        for (const Triangle& t : parts[i].triangles) {
            Flat fl;
            fl.depth = 0.0;
            for (int k = 0; k < 3; ++k) {
                const double x = t.p[k].dot(right), y = t.p[k].dot(up);
                fl.xy[2 * k] = x;
                fl.xy[2 * k + 1] = y;
                fl.depth += t.p[k].dot(f) / 3.0;
                xmin = std::min(xmin, x), xmax = std::max(xmax, x);
                ymin = std::min(ymin, y), ymax = std::max(ymax, y);
                boxes[i].x0 = std::min(boxes[i].x0, x), boxes[i].x1 = std::max(boxes[i].x1, x);
                boxes[i].y0 = std::min(boxes[i].y0, y), boxes[i].y1 = std::max(boxes[i].y1, y);
            }
            Vec3 n = (t.p[1] - t.p[0]).cross(t.p[2] - t.p[0]);
            const double len = n.norm();
            if (len == 0.0) continue;
            n /= len;
            // Both sides lit alike: windings differ between the meshes' parts.
            const double shade = 0.28 + 0.72 * std::fabs(n.dot(light));
            fl.colour = t.colour * shade;
            flats.push_back(fl);
        }
    }
    // Far triangles first (depth grows away from the viewer).
    std::sort(flats.begin(), flats.end(), [](const Flat& a, const Flat& b) { return a.depth > b.depth; });

    const double margin = 60.0, top = 50.0;
    const double scale = std::min((view.width - 2 * margin) / (xmax - xmin), (view.height - top - margin) / (ymax - ymin));
    const double ox = 0.5 * (view.width - scale * (xmax - xmin)) - scale * xmin;
    const double oy = top + 0.5 * (view.height - top - margin - scale * (ymax - ymin)) + scale * ymax;
    auto sx = [&](double x) { return ox + scale * x; };
    auto sy = [&](double y) { return oy - scale * y; };

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, view.width, view.height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.05, 0.07, 0.12);
    cairo_paint(cr);
    cairo_set_line_width(cr, 0.6);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    for (const Flat& fl : flats) {
        cairo_move_to(cr, sx(fl.xy[0]), sy(fl.xy[1]));
        cairo_line_to(cr, sx(fl.xy[2]), sy(fl.xy[3]));
        cairo_line_to(cr, sx(fl.xy[4]), sy(fl.xy[5]));
        cairo_close_path(cr);
        cairo_set_source_rgb(cr, fl.colour.x(), fl.colour.y(), fl.colour.z());
        // The stroke in the same colour closes the hairline seams between
        // neighbouring triangles.
        cairo_fill_preserve(cr);
        cairo_stroke(cr);
    }

    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 17.0);
    cairo_set_source_rgb(cr, 0.9, 0.92, 0.95);
    cairo_move_to(cr, 16.0, 30.0);
    cairo_show_text(cr, view.title);

    // Each vessel's name beside it, on the side away from the picture's
    // middle, with a leader line.
    cairo_set_font_size(cr, 14.0);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Box& b = boxes[i];
        const double cy = sy(0.5 * (b.y0 + b.y1));
        const bool leftSide = sx(0.5 * (b.x0 + b.x1)) < 0.5 * view.width;
        cairo_text_extents_t ext;
        cairo_text_extents(cr, parts[i].label.c_str(), &ext);
        const double edge = leftSide ? sx(b.x0) - 8.0 : sx(b.x1) + 8.0;
        const double tx = leftSide ? std::max(8.0, edge - 24.0 - ext.x_advance) : std::min(view.width - 8.0 - ext.x_advance, edge + 24.0);
        cairo_set_source_rgb(cr, 0.75, 0.78, 0.85);
        cairo_move_to(cr, edge, cy);
        cairo_line_to(cr, leftSide ? tx + ext.x_advance + 4.0 : tx - 4.0, cy);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.9, 0.92, 0.95);
        cairo_move_to(cr, tx, cy + 5.0);
        cairo_show_text(cr, parts[i].label.c_str());
    }

    cairo_destroy(cr);
    const cairo_status_t st = cairo_surface_write_to_png(surface, file.string().c_str());
    cairo_surface_destroy(surface);
    if (st != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path addon = KARVO_DEFAULT_ADDON_DIR;
    std::string scenario = "Karvo-Lunar";
    std::filesystem::path out = ".";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--addon") == 0)
            addon = argv[i + 1];
        else if (std::strcmp(argv[i], "--scenario") == 0)
            scenario = argv[i + 1];
        else if (std::strcmp(argv[i], "--out") == 0)
            out = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: karvo-render-stack [--addon DIR] [--scenario NAME] [--out DIR]\n");
            return 2;
        }
    }
    try {
        karvo::host::WorldOptions options;
        options.addonRoot = addon;
        karvo::host::World world(options);
        world.makeActive();
        karvo::host::loadScenario(world, addon / "Scenarios" / (scenario + ".scn"));
        // One frame places the attached vessels on their parents.
        world.step();
        const karvo::host::Vessel* stage = nullptr;
        for (const auto& v : world.vessels())
            if (stage == nullptr && v->className == "Karvo") stage = v.get();
        if (stage == nullptr) throw std::runtime_error("no vessel of class Karvo in " + scenario);
        for (const std::string& e : world.meshes().errors()) std::fprintf(stderr, "%s\n", e.c_str());
        const std::vector<Part> parts = collectParts(world, *stage);

        // Side: from the stage's +y side, +z up the picture (the carrier to
        // the right). Three-quarter: from above the nose, off -x and +y (the
        // stack in front of the carrier).
        const double el = 25.0 * kPi / 180.0, az = -40.0 * kPi / 180.0;
        const Vec3 eye(std::cos(el) * std::sin(az), std::cos(el) * std::cos(az), std::sin(el));
        const View views[] = {
            {"karvo-stack-side.png", "Karvo stack on its carrier, side view", Vec3(0, -1, 0), Vec3(0, 0, 1), 720, 900},
            {"karvo-stack-3q.png", "Karvo stack on its carrier, three-quarter view", -eye, Vec3(0, 0, 1), 820, 900},
        };
        std::filesystem::create_directories(out);
        for (const View& v : views) {
            draw(parts, v, out / v.file);
            std::printf("%s\n", (out / v.file).string().c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "karvo-render-stack: %s\n", e.what());
        return 1;
    }
    return 0;
}
