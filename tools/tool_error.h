#pragma once
// The one failure type of the vask program: a complete, user-facing line
// (it already names the file and the place), printed once by whoever stops.

#include <stdexcept>
#include <string>

namespace vask::tool {

class tool_error : public std::runtime_error {
public:
    explicit tool_error(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace vask::tool
