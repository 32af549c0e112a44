// Nearest names for a shape name that names nothing, so that a typing slip in
// a script is one look away from its fix.

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "host/internal.h"

namespace vhost::internal {

namespace {

std::string folded(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Edits (insert, delete, replace one byte) from a to b.
size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::string did_you_mean(const std::string& word, const std::vector<std::string>& names) {
    // Words and names far longer than any typed name are not compared, which
    // also keeps a lookup in a big scene quick.
    constexpr size_t longest = 64;
    const std::string w = folded(word);
    if (w.empty() || w.size() > longest) return "";
    const size_t near = std::max<size_t>(2, w.size() / 4);
    struct hit {
        size_t score;
        size_t order;
        const std::string* name;
    };
    std::vector<hit> hits;
    for (size_t k = 0; k < names.size(); ++k) {
        const std::string& name = names[k];
        if (name.empty() || name.size() > longest || name == word) continue;
        bool again = false;
        for (const hit& h : hits) again = again || *h.name == name;
        if (again) continue;
        const std::string n = folded(name);
        size_t score = edit_distance(w, n);
        // A part of the name ("sphere" for "V.A.S.K.(sphere)") also counts.
        if (score > near && w.size() >= 3 && n.find(w) != std::string::npos)
            score = near;
        if (score <= near) hits.push_back({score, k, &name});
    }
    if (hits.empty()) return "";
    std::stable_sort(hits.begin(), hits.end(),
                     [](const hit& a, const hit& b) { return a.score < b.score; });
    if (hits.size() > 3) hits.resize(3);
    std::string out = "; did you mean ";
    for (size_t i = 0; i < hits.size(); ++i) {
        if (i) out += i + 1 == hits.size() ? " or " : ", ";
        out += "\"" + *hits[i].name + "\"";
    }
    return out + "?";
}

}  // namespace vhost::internal
