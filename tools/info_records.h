#pragma once
// `vask info --records`: below each shape's line, its part transformation,
// joint values and every plug-in stream decoded field by field (the layouts
// of docs/records.md, read by the host's own decoder).

#include <string>

#include "host/scene.h"

namespace vask::tool {

// The lines for one shape, each indented by `indent` spaces and ended by a
// newline; links (keys) are named by the shapes of the scene that carry them.
std::string shape_records_text(const vhost::scene& s, const vhost::node& n, size_t indent);

}  // namespace vask::tool
