#pragma once
// Between the scene file and the host's scene: reading a file into a scene,
// and writing a scene as a file.

#include <memory>
#include <string>

#include "host/scene.h"
#include "tools/file_io.h"
#include "tools/scene_doc.h"

namespace vask::tool {

// Builds the document into s, replacing whatever s held; the document's
// vertex and face lists move into the meshes. Call it on a fresh scene and
// swap only on success: a fault midway leaves s half-built. Faults the
// document check cannot see (the host refusing a value) are tool_error
// naming file and place.
void doc_to_scene(scene_doc doc, vhost::scene& s, const std::string& file);

// Reads FILE into a fresh scene: the caller's scene is untouched on failure.
std::unique_ptr<vhost::scene> load_scene_file(const std::string& file);
// Writes the scene as a scene file (through write_file_atomically), straight
// from the scene: nothing is copied. A value that JSON cannot hold (not
// finite, a name that is not UTF-8) is a tool_error naming the file and the
// place, and the old file stays.
void save_scene_file(vhost::scene& s, const std::string& file);

// The scene file's bytes; file names it in errors.
std::string scene_file_text(vhost::scene& s, const std::string& file = "scene");
void write_scene(vhost::scene& s, byte_sink& out, const std::string& file);

// `vask info FILE`: the tree of the file, one line a shape (with records,
// as scene_tree_text), without reading its vertex and face lists.
// With bounds, the vertex lists are read and each mesh's box and centroid
// in the scene's frame follow its line.
std::string scene_file_outline(const std::string& file, bool records = false, bool bounds = false);

// A shape's kind as `vask info` names it ("part", "mesh", ...; "unknown").
const char* type_word(int32_t type);

}  // namespace vask::tool
