/*
 * Splits one script line into words and reads a whole word as a decimal number. split_script_line
 * walks the line once, tracking whether a word has begun and whether it is inside quotes. The two
 * number parsers skip one leading plus sign, hand the rest to std::from_chars, and refuse any word
 * it does not consume entirely.
 */
#include "tools/script_words.h"

#include <charconv>
#include <cmath>

#include "tools/tool_error.h"

namespace vask::tool {

std::vector<std::string> split_script_line(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                word += line[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == '"') {
            // Setting in_word here is what lets "" produce an empty word, which the blank handling
            // would otherwise drop.
            quoted = true;
            in_word = true;
        } else if (c == '#') {
            // A # ends the line only outside quotes; a word begun before it, as in abc#x, is still
            // kept by the push after the loop.
            break;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (quoted) throw tool_error("unterminated quote");
    if (in_word) words.push_back(std::move(word));
    return words;
}

bool parse_script_float(const std::string& word, float& out) {
    const char* first = word.data();
    const char* last = word.data() + word.size();
    // from_chars takes no leading plus, so one is skipped here; a sign right after it, as in
    // "+-1", is refused.
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-') return false;
    }
    float v = 0.0f;
    const auto r = std::from_chars(first, last, v, std::chars_format::general);
    // Out-of-range text sets ec, and isfinite also refuses "inf" and "nan", which the general
    // format would accept.
    if (r.ec != std::errc() || r.ptr != last || !std::isfinite(v)) return false;
    out = v;
    return true;
}

bool parse_script_int(const std::string& word, int& out) {
    const char* first = word.data();
    const char* last = word.data() + word.size();
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-') return false;
    }
    int v = 0;
    const auto r = std::from_chars(first, last, v);
    if (r.ec != std::errc() || r.ptr != last) return false;
    out = v;
    return true;
}

}  // namespace vask::tool
