#pragma once
// Pictures of a scene: polygon meshes as edges, line objects, spheres, disks
// and lights as simple outlines, and the plug-in's wireframes from the host's
// drawing record, in an orthographic view fitted to the scene, with a legend.
// PNG or SVG, always picture_width x picture_height. See docs/demo.md.
//
// What a picture costs follows the image, not the scene: edges that fall
// within a pixel of each other are merged into links between neighbouring
// pixels, an edge that two faces share is drawn once, and nothing of the
// size of the mesh is built besides the edges longer than a pixel.

#include <string>
#include <vector>

#include "host/scene.h"

namespace vask::tool {

// front: x right, y up (seen from +z); side: z right, y up (seen from -x);
// top: x right, z down (seen from +y).
enum class picture_view { front, side, top };

inline constexpr int picture_width = 1024;
inline constexpr int picture_height = 768;

struct picture_options {
    picture_view view = picture_view::front;
    std::string title;        // UTF-8; shown before the view's caption
    bool wireframes = true;   // the plug-in's wireframes from the drawing record
    bool ranges = true;       // their range outlines (a sphere's outer sphere, the capsules of lines and muscles)
    // A view box in world coordinates: when set, the view is fitted to it
    // instead of to the scene, and what lies outside is cut off.
    bool boxed = false;
    vec3 box_low, box_high;
};

// "front", "side" or "top"; tool_error otherwise.
picture_view parse_picture_view(const std::string& word);

// The picture's bytes. drawing: the host's drawing record, each call in the
// frame its shape's transformation is expressed in (the shape's local frame).
// Points that are not finite are left out; an empty scene gives an empty view.
// Whatever is left out is also left out of the fit.
std::string render_picture(const vhost::scene& s, const std::vector<vhost::draw_call>& drawing,
                           const picture_options& options, bool svg);
std::string render_picture(const vhost::scene& s, const std::vector<vhost::draw_call>& drawing,
                           picture_view view, bool svg, const std::string& title = "");

// Writes the picture to path, PNG or SVG by its extension (.png, .svg), as a
// whole file or not at all. tool_error naming the file on failure.
void write_picture(const vhost::scene& s, const std::vector<vhost::draw_call>& drawing,
                   const std::string& path, const picture_options& options);
void write_picture(const vhost::scene& s, const std::vector<vhost::draw_call>& drawing,
                   picture_view view, const std::string& path, const std::string& title = "");

}  // namespace vask::tool
