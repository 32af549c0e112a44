#pragma once
// A text as a JSON string: quotes and backslashes escaped, control
// characters as \u00XX, everything else (UTF-8 included) as it is.

#include <string>

namespace vask::tool {

inline std::string json_text(const std::string& s) {
    std::string out = "\"";
    static constexpr char hex[] = "0123456789abcdef";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace vask::tool
