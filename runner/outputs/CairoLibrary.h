// cairo and fontconfig, opened when the first picture is drawn: a run that
// draws nothing does not pay at start-up for loading them and the X, font
// and image libraries they bring (about 2 M instructions of relocations).
// Drawing code calls cairo through these wrappers, `cairo::move_to(cr, x, y)`
// for `cairo_move_to(cr, x, y)`; the types and constants are cairo's own.
#pragma once

#include <cairo.h>

#include <utility>

// The cairo functions the pictures use.
#define KARVO_CAIRO_FUNCTIONS(X)   \
    X(arc)                         \
    X(clip)                        \
    X(create)                      \
    X(debug_reset_static_data)     \
    X(destroy)                     \
    X(fill)                        \
    X(fill_preserve)               \
    X(get_target)                  \
    X(image_surface_create)        \
    X(line_to)                     \
    X(move_to)                     \
    X(new_sub_path)                \
    X(paint)                       \
    X(rectangle)                   \
    X(restore)                     \
    X(rotate)                      \
    X(save)                        \
    X(select_font_face)            \
    X(set_dash)                    \
    X(set_font_size)               \
    X(set_line_join)               \
    X(set_line_width)              \
    X(set_source_rgb)              \
    X(set_source_rgba)             \
    X(show_text)                   \
    X(status_to_string)            \
    X(stroke)                      \
    X(surface_destroy)             \
    X(surface_flush)               \
    X(surface_write_to_png_stream) \
    X(text_extents)

namespace karvo::runner::cairo {

struct Functions {
#define KARVO_CAIRO_POINTER(name) decltype(&::cairo_##name) name = nullptr;
    KARVO_CAIRO_FUNCTIONS(KARVO_CAIRO_POINTER)
#undef KARVO_CAIRO_POINTER
    void (*fontconfigFini)() = nullptr;  // FcFini
};

// The functions, libcairo.so.2 and libfontconfig.so.1 opened on the first
// call (and kept open). Throws std::runtime_error naming the library or
// function that could not be found.
const Functions& functions();
// Whether functions() has opened them: what was never opened needs no
// release.
bool opened();

#define KARVO_CAIRO_WRAPPER(name)                             \
    template <class... Args>                                  \
    inline decltype(auto) name(Args&&... args) {              \
        return functions().name(std::forward<Args>(args)...); \
    }
KARVO_CAIRO_FUNCTIONS(KARVO_CAIRO_WRAPPER)
#undef KARVO_CAIRO_WRAPPER

// fontconfig's FcFini: its process-wide caches released.
inline void fontconfigFini() { functions().fontconfigFini(); }

}  // namespace karvo::runner::cairo
