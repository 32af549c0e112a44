// Build-time generator: turns ui/texts.tsv (UTF-8) into a C++ header holding
// each text in English and, for Japanese, as Shift-JIS (code page 932) bytes,
// which is what the host expects from the plug-in.
//
// Line format: key<TAB>english<TAB>japanese ; "-" as japanese means "same as
// English"; '#' starts a comment line. Texts may use \" \\ \r \n escapes.
#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool unescape(const std::string& in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out += in[i];
            continue;
        }
        if (++i == in.size()) return false;
        switch (in[i]) {
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            default: return false;
        }
    }
    return true;
}

bool to_cp932(const std::string& utf8, std::string& out) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::vector<char> buf(utf8.size() * 2 + 16);
    char* in = const_cast<char*>(utf8.data());
    size_t in_left = utf8.size();
    char* o = buf.data();
    size_t out_left = buf.size();
    const size_t r = iconv(cd, &in, &in_left, &o, &out_left);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || in_left != 0) return false;
    out.assign(buf.data(), static_cast<size_t>(o - buf.data()));
    return true;
}

std::string c_literal(const std::string& bytes) {
    std::string s = "\"";
    bool last_hex = false;
    for (unsigned char c : bytes) {
        if (c >= 0x80 || c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            s += b;
            last_hex = true;
            continue;
        }
        if (last_hex && std::isxdigit(c)) s += "\" \"";  // keep the escape from swallowing it
        last_hex = false;
        if (c == '"' || c == '\\') s += '\\';
        s += static_cast<char>(c);
    }
    return s + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: text_table_gen TEXTS.tsv OUT.h\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << argv[1] << ": cannot open\n";
        return 1;
    }
    struct entry {
        std::string key, en, ja;
    };
    std::vector<entry> entries;
    std::set<std::string> keys;
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string part; std::getline(ss, part, '\t');) f.push_back(part);
        entry e;
        if (f.size() != 3 || f[0].empty() || !unescape(f[1], e.en)) {
            std::cerr << argv[1] << ":" << n << ": expected key<TAB>english<TAB>japanese\n";
            return 1;
        }
        e.key = f[0];
        std::string ja_utf8;
        if (f[2] == "-") {
            e.ja = e.en;
        } else if (!unescape(f[2], ja_utf8) || !to_cp932(ja_utf8, e.ja)) {
            std::cerr << argv[1] << ":" << n << ": Japanese text cannot be written in Shift-JIS\n";
            return 1;
        }
        if (!keys.insert(e.key).second) {
            std::cerr << argv[1] << ":" << n << ": duplicate key " << e.key << "\n";
            return 1;
        }
        entries.push_back(e);
    }
    std::ostringstream o;
    o << "// Generated from ui/texts.tsv by text_table_gen. Do not edit.\n#pragma once\n\n"
         "namespace vask {\n\nenum class txt : int {\n";
    for (const auto& e : entries) o << "    " << e.key << ",\n";
    o << "};\n\ninline constexpr int txt_count = " << entries.size()
      << ";\n\nnamespace texts_table {\ninline constexpr const char* en[] = {\n";
    for (const auto& e : entries) o << "    " << c_literal(e.en) << ",\n";
    o << "};\ninline constexpr const char* ja[] = {\n";
    for (const auto& e : entries) o << "    " << c_literal(e.ja) << ",\n";
    o << "};\n}  // namespace texts_table\n\n}  // namespace vask\n";
    // Write only when changed, so an untouched table rebuilds nothing.
    std::ifstream old(argv[2], std::ios::binary);
    std::stringstream old_text;
    old_text << old.rdbuf();
    if (old && old_text.str() == o.str()) return 0;
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << o.str();
    return out ? 0 : 1;
}
