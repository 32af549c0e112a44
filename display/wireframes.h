#pragma once
// Deformer and tendon wireframes; the drawing hands over to the live morph.
#include "plugin/host_api.h"

namespace vask {

void draw_tendon(shape_interface* tendon, void* context);
void draw_sphere_or_line(shape_interface* part, void* context, stream_interface* record);
void draw_muscle(shape_interface* part, void* context, stream_interface* record);
void show_missing_tendons(shape_interface* muscle);

// The wireframe request of attribute_2_component: converts the shape's ver.2
// streams to the current records (scene/legacy.h) and prints the notice.
void make_wireframe_ver2(shape_interface* shape, void* context);

}  // namespace vask
