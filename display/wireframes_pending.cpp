// Temporary stand-in until the wireframes land (deleted by that work).
#include "display/wireframes.h"

namespace vask {
void draw_tendon(shape_interface*, void*) {}
void draw_sphere_or_line(shape_interface*, void*, stream_interface*) {}
void draw_muscle(shape_interface*, void*, stream_interface*) {}
void show_missing_tendons(shape_interface*) {}
}  // namespace vask
