#pragma once
// What the studio's page is sent after each action: one binary frame with the
// scene tree (only when it changed), every shape's placement, mesh vertices
// (whole for a mesh the page has not seen, else only the vertices that moved
// since the last frame), and the plug-in's wireframes of the last redraw as
// one buffer of line segments. The layout is written down in docs/studio.md.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/scene.h"

namespace vask::tool {

class frame_encoder {
public:
    // The next frame for a page that has every earlier frame of this encoder;
    // full: as for a page that has seen nothing (a page that just loaded).
    // file: the scene file the studio last loaded or saved (shown on the page).
    // result: JSON text put into the head as "result" (a command's answer).
    std::string encode(const vhost::scene& s, bool full, const std::string& file = "",
                       const std::string& result = "");

    // The scene tree as JSON: shapes in scene order with their parent, name,
    // type, part kind, what they are to the plug-in, and joint values.
    static std::string tree_json(const vhost::scene& s, const std::string& file);

private:
    struct mesh_state {
        uint64_t stamp = 0;
        size_t faces = 0;
        std::vector<vec3> vertices;
    };
    std::unordered_map<int32_t, mesh_state> meshes_;
    std::string last_tree_;
    uint64_t frame_number_ = 0;
};

// What a shape is to the plug-in, as the page shows it: "vask" (a [VASK]
// part), "sphere", "line", "muscle" (deformers), "tendon", "target", "joint",
// "group" ([Muscles]), or "" for anything else.
std::string shape_role(const vhost::node& n);

}  // namespace vask::tool
