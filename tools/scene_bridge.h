#pragma once
// Between the scene file's plain data and the host's scene.

#include <string>

#include "host/scene.h"
#include "tools/scene_doc.h"

namespace vask::tool {

// Everything the scene file keeps, taken from the scene.
scene_doc scene_to_doc(vhost::scene& s);

// Builds the document into s, replacing whatever s held. Call it on a fresh
// scene and swap only on success: a fault midway leaves s half-built.
// Faults the document check cannot see (the host refusing a value) are
// tool_error naming file and place.
void doc_to_scene(const scene_doc& doc, vhost::scene& s, const std::string& file);

// Reads FILE into a fresh scene: the caller's scene is untouched on failure.
std::unique_ptr<vhost::scene> load_scene_file(const std::string& file);
void save_scene_file(vhost::scene& s, const std::string& file);

}  // namespace vask::tool
