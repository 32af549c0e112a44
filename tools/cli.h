#pragma once
// The vask program's command line: everything main() does, with the streams
// passed in so that tests can run it in-process.

#include <iosfwd>
#include <string>

#include "host/scene.h"

namespace vask::tool {

// Exit status: 0 success, 1 a failed command or script step, 2 bad usage.
int run_vask(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// `vask info`: one line per shape, indented by depth; with records, each
// shape's transformation, joint and decoded plug-in streams below its line.
std::string scene_tree_text(const vhost::scene& s, bool records = false, bool bounds = false);

}  // namespace vask::tool
