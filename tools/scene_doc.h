#pragma once
// The scene file as plain data: what a vask scene file holds, read from JSON
// without any host in sight. scene_bridge turns it into a host scene and
// writes a host scene as a file.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/geometry.h"
#include "host/mesh_attributes.h"
#include "host/pose_tracks.h"

namespace vask::tool {

struct stream_doc {
    int32_t id = 0;
    int32_t owner = 0;
    std::vector<uint8_t> data;  // as the host stores them
};

struct joint_doc {
    float current = 0.0f;
    float default_value = 0.0f;
    // Four-number joints (part kind 10) only.
    std::optional<std::array<float, 4>> current4;
    std::optional<std::array<float, 4>> default4;
};

struct control_point_doc {
    vec3 anchor;
    std::array<vec3, 4> handles{};
    std::array<bool, 4> has_handle{};
    std::array<bool, 2> pair_flags{};
};

enum class shape_kind { part, light, line, sphere, disk, mesh };

const char* shape_kind_name(shape_kind k);

struct shape_doc {
    int32_t handle = 0;
    shape_kind kind = shape_kind::part;
    std::string name;  // UTF-8
    std::vector<stream_doc> streams;

    // part
    mat4 transformation = identity_matrix;
    int32_t part_kind = 0;
    std::optional<joint_doc> joint;
    std::optional<bool> surface_state;
    std::vector<shape_doc> sons;

    // mesh
    std::vector<vec3> vertices;
    std::vector<std::vector<int32_t>> faces;
    vhost::mesh_attributes attributes;  // the optional fields an OBJ brings

    // line
    std::vector<control_point_doc> points;
    bool closed = false;

    // line and disk
    vec3 extrusion;
    bool revolved = false;
    mat4 revolution_axis = identity_matrix;

    // sphere and disk
    mat4 matrix = identity_matrix;

    // light
    vec3 position;
    vec3 direction{0.0f, 0.0f, -1.0f};
};

struct scene_doc {
    std::string language = "en";
    int32_t host_version = 40000;
    int32_t length_unit = 0;
    int32_t next_handle = 2;
    shape_doc root;
    std::optional<vhost::pose_tracks> animation;  // "animation", when the file has it
};

// Reads and checks a whole scene file, streaming: the file is never held
// whole. On any fault: tool_error "FILE: /json/pointer: what is wrong", or
// "FILE: not valid JSON: ..." with the line and column. With geometry off
// (`vask info`), vertex and face lists are skipped unread: their structure
// is checked, not their numbers.
// chunk: how much is read at a time (smaller for tests of the refills).
scene_doc read_scene_file(const std::string& file, bool geometry = true, size_t chunk = size_t{1} << 20);
// The same from text in memory; file names it in errors.
scene_doc parse_scene_json(std::string_view text, const std::string& file, bool geometry = true);

// Shortest text that reads back as the same float ("-0" is written "-0.0"
// so that it stays a float).
std::string float_text(float v);
// The same into a buffer of at least 32 bytes; answers the end.
char* float_chars(char* out, float v);

}  // namespace vask::tool
