#pragma once
// Whole-file reading and atomic writing for the vask program.

#include <string>

namespace vask::tool {

// The whole file as bytes; tool_error naming the file when it cannot be read.
std::string read_whole_file(const std::string& path);

// Writes a temporary file in the target's folder and renames it over the
// target, so a failure never leaves a damaged or half-written file behind.
void write_file_atomically(const std::string& path, const std::string& bytes);

}  // namespace vask::tool
