#pragma once
// Splitting one script line into words: blanks separate, "double quotes"
// keep blanks (\" and \\ inside quotes), # outside quotes ends the line.

#include <string>
#include <vector>

namespace vask::tool {

// Throws tool_error (without file and line; the caller adds them) on an
// unterminated quote.
std::vector<std::string> split_script_line(const std::string& line);

// Decimal number parsing for scripts: the whole word, finite, in range.
bool parse_script_float(const std::string& word, float& out);
bool parse_script_int(const std::string& word, int& out);

}  // namespace vask::tool
