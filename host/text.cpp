// Text crossing the boundary: the plug-in speaks Shift-JIS (code page 932)
// when the host runs in Japanese; records and output are UTF-8.

#include <cerrno>
#include <cstring>
#include <iconv.h>

#include "host/internal.h"
#include "host/scene.h"

namespace vhost {

namespace internal {

const char replacement_utf8[] = "\xEF\xBF\xBD";  // U+FFFD

std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\') out += '\\';
        // A line break in a name must not split the trace line.
        out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    }
    return out + "\"";
}

// Length of the valid UTF-8 sequence at s[0..n), or 0 when it is not one.
size_t utf8_sequence_length(const unsigned char* s, size_t n) {
    unsigned char c = s[0];
    size_t len;
    uint32_t min;
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (n < len) return 0;
    uint32_t cp = c & (0x7F >> len);
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Valid UTF-8 stays as it is; every byte that starts no valid sequence
// becomes U+FFFD.
std::string clean_utf8(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    auto* s = reinterpret_cast<const unsigned char*>(in.data());
    size_t i = 0;
    while (i < in.size()) {
        size_t len = utf8_sequence_length(s + i, in.size() - i);
        if (len == 0) {
            out += replacement_utf8;
            i += 1;
        } else {
            out.append(in, i, len);
            i += len;
        }
    }
    return out;
}

// Runs iconv over the whole input. On a sequence it cannot convert it writes
// `bad` and skips the sequence (skip answers its length, at least 1).
std::string convert(iconv_t cd, const std::string& in, const char* bad,
                    size_t (*skip)(const unsigned char*, size_t)) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    out.reserve(in.size() * 2 + 8);
    char buffer[256];
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    while (left > 0) {
        char* dst = buffer;
        size_t room = sizeof buffer;
        size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buffer, static_cast<size_t>(dst - buffer));
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL: a sequence that does not convert.
        out += bad;
        size_t n = skip(reinterpret_cast<const unsigned char*>(src), left);
        if (n == 0 || n > left) n = 1;
        src += n;
        left -= n;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = buffer;
    size_t room = sizeof buffer;
    iconv(cd, nullptr, nullptr, &dst, &room);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    return out;
}

size_t skip_utf8(const unsigned char* s, size_t n) {
    size_t len = utf8_sequence_length(s, n);
    return len == 0 ? 1 : len;
}

size_t skip_one(const unsigned char*, size_t) { return 1; }

iconv_t open_converter(const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error(std::string("cannot convert text from ") + from + " to " + to +
                                 ": " + std::strerror(errno));
    return cd;
}

}  // namespace internal

std::string scene::to_host_text(const std::string& utf8) {
    if (!japanese_) return utf8;
    if (!to_sjis_) to_sjis_ = internal::open_converter("CP932", "UTF-8");
    // A character Shift-JIS lacks is handed over as '?'.
    return internal::convert(static_cast<iconv_t>(to_sjis_), utf8, "?", internal::skip_utf8);
}

std::string scene::from_host_text(const char* text) {
    if (!text) return {};
    return decode(text, japanese_);
}

std::string scene::decode(const std::string& bytes, bool shift_jis) {
    if (!shift_jis) return internal::clean_utf8(bytes);
    if (!from_sjis_) from_sjis_ = internal::open_converter("UTF-8", "CP932");
    return internal::convert(static_cast<iconv_t>(from_sjis_), bytes, internal::replacement_utf8,
                             internal::skip_one);
}

void internal::close_converters(void*& a, void*& b) {
    if (a) iconv_close(static_cast<iconv_t>(a));
    if (b) iconv_close(static_cast<iconv_t>(b));
    a = b = nullptr;
}

std::string quoted(const std::string& token) {
    if (token.size() <= quote_limit) return "\"" + token + "\"";
    size_t cut = quote_limit;
    // Back to the start of a UTF-8 sequence, so that no character is split.
    while (cut > 0 && (static_cast<unsigned char>(token[cut]) & 0xC0) == 0x80) --cut;
    return "\"" + token.substr(0, cut) + "\u2026\"";
}

}  // namespace vhost
