#pragma once
// Pictures of a scene: polygon meshes as edges, line objects, spheres, disks
// and lights as simple outlines, and the plug-in's wireframes from the host's
// drawing record, in an orthographic view fitted to the scene, with a legend.
// PNG or SVG, always picture_width x picture_height. See docs/demo.md.

#include <string>
#include <vector>

#include "host/scene.h"

namespace vask::tool {

// front: x right, y up (seen from +z); side: z right, y up (seen from -x);
// top: x right, z down (seen from +y).
enum class picture_view { front, side, top };

inline constexpr int picture_width = 1024;
inline constexpr int picture_height = 768;

// "front", "side" or "top"; tool_error otherwise.
picture_view parse_picture_view(const std::string& word);

// The picture's bytes. drawing: the host's drawing record, each call in the
// frame its shape's transformation is expressed in (the shape's local frame).
// Points that are not finite are left out; an empty scene gives an empty view.
std::string render_picture(const vhost::scene& s, const std::vector<vhost::draw_call>& drawing,
                           picture_view view, bool svg, const std::string& title = "");

// Writes the picture to path, PNG or SVG by its extension (.png, .svg), as a
// whole file or not at all. tool_error naming the file on failure.
void write_picture(const vhost::scene& s, const std::vector<vhost::draw_call>& drawing,
                   picture_view view, const std::string& path, const std::string& title = "");

}  // namespace vask::tool
