#pragma once
// File names in the studio: every file a command or the page reads or writes
// lies inside the folder the studio was started in.

#include <filesystem>
#include <string>

namespace vask::tool {

// The path to use for a file name given by the page or a command, relative to
// root (a canonical folder). Refused with tool_error: an empty name, an
// absolute path, a ".." part, and a name whose existing part, with symbolic
// links followed, leads out of root. The answer is root / name, not resolved,
// so that a link inside root that stays inside is written through as usual.
std::string confined_path(const std::filesystem::path& root, const std::string& name);

}  // namespace vask::tool
