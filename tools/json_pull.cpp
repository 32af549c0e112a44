/*
 * Pull-parses JSON, either from a file descriptor in refillable chunks or from text already in
 * memory; the caller asks for each value in the order it expects. A typical walk is begin_object,
 * then first_key/next_key around each value; or begin_array, then first_item/next_item; with
 * read_* or skip_value for the values and expect_end at the close. All reads share one window from
 * buffer_ to end_, with p_ as the cursor. fill slides the unread bytes to the start and reads
 * more, so a pointer or view into the window holds only until the next refill. Line and column are
 * tracked as newlines pass, and every fault throws tool_error.
 */
#include "tools/json_pull.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "tools/tool_error.h"

namespace vask::tool {

namespace {

// A number is scanned in one piece; this many bytes at hand hold any usual one.
constexpr size_t number_room = 64;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Callers pass at most 0x10FFFF (four hex digits, or one surrogate pair), so four bytes is the
// longest form; 0xE9 becomes C3 A9.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Returns the byte length of one valid UTF-8 sequence at s, given n bytes at hand. It returns 0
// for a bad lead byte, too few bytes, a bad continuation byte, an overlong form, a value above
// 0x10FFFF or a surrogate. s must hold at least one byte.
size_t utf8_length(const unsigned char* s, size_t n) {
    const unsigned char c = s[0];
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
    // 0x7F >> len keeps the lead byte's payload bits: 5 bits for len 2, 4 for 3, 3 for 4. For C3
    // A9, 3 << 6 | 0x29 = 0xE9, which is at least 0x80, so the length is 2.
    uint32_t cp = c & (0x7F >> len);
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    // cp < min catches overlong forms: C0 80 decodes to 0, which is below 0x80, and is refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// The buffer gets at least two bytes, so half of it is never zero and a read in fill always has
// room.
json_pull::json_pull(int fd, std::string file, size_t chunk)
    : file_(std::move(file)), fd_(fd), storage_(new char[std::max<size_t>(chunk, 2)]),
      storage_size_(std::max<size_t>(chunk, 2)) {
    buffer_ = p_ = end_ = storage_.get();
}

// The whole text is at hand and at_end_ is set, so fill never reads; the text must outlive the
// parser, since reads point into it.
json_pull::json_pull(std::string_view text, std::string file) : file_(std::move(file)) {
    buffer_ = p_ = text.data();
    end_ = text.data() + text.size();
    at_end_ = true;
}

json_pull::~json_pull() = default;

void json_pull::syntax_error(const std::string& what) {
    // The column counts from 1, starting at the offset just after the last newline passed.
    throw tool_error(file_ + ": not valid JSON: parse error at line " + std::to_string(line_) + ", column " +
                     std::to_string(offset() - line_start_ + 1) + ": " + what);
}

bool json_pull::fill(size_t keep) {
    if (at_end_) return false;
    // The bytes from keep before p_ up to end_ survive; everything before them is added to
    // consumed_, so offsets stay absolute across refills.
    const char* from = p_ - keep;
    const size_t kept = static_cast<size_t>(end_ - from);
    consumed_ += static_cast<uint64_t>(from - buffer_);
    // With a 4096-byte buffer and 3000 bytes kept, the buffer grows to 8192, leaving 5192 free;
    // otherwise at least half is free. Either way the read below asks for at least one byte, so a
    // return of 0 really means end of input.
    if (kept > storage_size_ / 2) {
        // One token larger than half the buffer: make room for more of it.
        std::unique_ptr<char[]> bigger(new char[storage_size_ * 2]);
        std::memcpy(bigger.get(), from, kept);
        storage_ = std::move(bigger);
        storage_size_ *= 2;
    } else if (kept > 0) {
        std::memmove(storage_.get(), from, kept);
    }
    buffer_ = storage_.get();
    p_ = buffer_ + keep;
    end_ = buffer_ + kept;
    for (;;) {
        // One read per call, repeated only when a signal interrupts it; a short read is fine
        // because callers loop on fill or want.
        const ssize_t n = ::read(fd_, storage_.get() + kept, storage_size_ - kept);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw tool_error(file_ + ": cannot read: " + std::strerror(errno));
        if (n == 0) {
            at_end_ = true;
            return false;
        }
        end_ += n;
        return true;
    }
}

void json_pull::want(size_t n) {
    // Stops early at end of input, so callers must still check end_ - p_.
    while (static_cast<size_t>(end_ - p_) < n && fill(0)) {
    }
}

void json_pull::skip_space() {
    for (;;) {
        while (p_ < end_) {
            const char c = *p_;
            if (c == ' ' || c == '\t' || c == '\r') {
                ++p_;
            } else if (c == '\n') {
                ++p_;
                ++line_;
                // Taken after the newline, so the next line's first character is column 1.
                line_start_ = offset();
            } else {
                return;
            }
        }
        if (!fill(0)) return;
    }
}

char json_pull::next_char() {
    skip_space();
    // '\0' means end of input only together with p_ == end_; a NUL byte in the text gives it too,
    // so callers check both.
    return p_ < end_ ? *p_ : '\0';
}

// Looks only at the first character and consumes nothing; 't', 'f' and 'n' are confirmed later by
// read_boolean or read_null. Throws when no value can start here.
json_pull::kind json_pull::peek() {
    const char c = next_char();
    switch (c) {
        case '{': return kind::object;
        case '[': return kind::array;
        case '"': return kind::string;
        case 't':
        case 'f': return kind::boolean;
        case 'n': return kind::null;
        default:
            if (c == '-' || is_digit(c)) return kind::number;
            if (p_ == end_) syntax_error("unexpected end of input; expected a value");
            syntax_error(std::string("unexpected character '") + (c >= 0x20 && c < 0x7F ? std::string(1, c) : "?") +
                         "'; expected a value");
    }
}

void json_pull::expect(char c, const char* what) {
    // next_char gives '\0' at the end, so testing p_ == end_ tells a cut-off document from a wrong
    // character for the message.
    if (next_char() != c || p_ == end_) {
        if (p_ == end_) syntax_error(std::string("unexpected end of input; expected ") + what);
        syntax_error(std::string("expected ") + what);
    }
    ++p_;
}

void json_pull::begin_object() { expect('{', "'{'"); }
void json_pull::begin_array() { expect('[', "'['"); }

void json_pull::key_after(std::string& key) {
    if (next_char() != '"' || p_ == end_) syntax_error("expected a field name in double quotes");
    ++p_;
    key.clear();
    string_body(&key);
    expect(':', "':' after the field name");
}

// Call right after begin_object. false means an empty object's '}' was consumed. true leaves the
// key filled and the cursor past ':', ready for the value: for {"a":1}, first_key gives "a",
// read_number gives "1", then next_key gives false.
bool json_pull::first_key(std::string& key) {
    if (next_char() == '}' && p_ < end_) {
        ++p_;
        return false;
    }
    key_after(key);
    return true;
}

bool json_pull::next_key(std::string& key) {
    const char c = next_char();
    if (p_ == end_) syntax_error("unexpected end of input; expected ',' or '}'");
    // The separator is consumed before it is judged, and stepped back over on a fault so that the
    // error column points at it.
    ++p_;
    if (c == '}') return false;
    if (c != ',') {
        --p_;
        syntax_error("expected ',' or '}' after a field");
    }
    key_after(key);
    return true;
}

// Consumes only a closing ']'; on true the first value comes next and has not been touched.
bool json_pull::first_item() {
    if (next_char() == ']' && p_ < end_) {
        ++p_;
        return false;
    }
    return true;
}

bool json_pull::next_item() {
    const char c = next_char();
    if (p_ == end_) syntax_error("unexpected end of input; expected ',' or ']'");
    ++p_;
    if (c == ']') return false;
    if (c != ',') {
        --p_;
        syntax_error("expected ',' or ']' after a list item");
    }
    return true;
}

// Called with the opening quote already consumed; it appends the decoded text to out, or with a
// null out only steps over it, and ends after the closing quote.
void json_pull::string_body(std::string* out) {
    for (;;) {
        const char* q = p_;
        while (q < end_) {
            const auto c = static_cast<unsigned char>(*q);
            // Stops at anything that needs care (the quote, a backslash, a control byte or a
            // non-ASCII byte), so the plain run before it is copied in one append.
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++q;
        }
        // Appended before any refill, because fill(0) drops the bytes before p_.
        if (out) out->append(p_, q);
        p_ = q;
        if (p_ == end_) {
            if (!fill(0)) syntax_error("unexpected end of input in a text");
            continue;
        }
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"') {
            ++p_;
            return;
        }
        if (c < 0x20) syntax_error("control character in a text (it must be written as an escape)");
        if (c >= 0x80) {
            // Brings a four-byte sequence cut by the buffer end fully into view before utf8_length
            // judges it.
            want(4);
            const size_t len = utf8_length(reinterpret_cast<const unsigned char*>(p_), static_cast<size_t>(end_ - p_));
            if (len == 0) syntax_error("a text that is not valid UTF-8");
            if (out) out->append(p_, len);
            p_ += len;
            continue;
        }
        // An escape.
        want(12);
        if (end_ - p_ < 2) syntax_error("unexpected end of input in a text");
        const char e = p_[1];
        p_ += 2;
        char plain = 0;
        switch (e) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': break;
            default: p_ -= 2; syntax_error("unknown escape in a text");
        }
        if (e != 'u') {
            if (out) *out += plain;
            continue;
        }
        // Gives the value of four hex digits at `at`, or -1 when fewer than four bytes remain or
        // any of them is not hex.
        const auto four = [&](const char* at) {
            if (end_ - at < 4) return -1L;
            long v = 0;
            for (int i = 0; i < 4; ++i) {
                const int h = hex_value(at[i]);
                if (h < 0) return -1L;
                v = v * 16 + h;
            }
            return v;
        };
        long cp = four(p_);
        if (cp < 0) syntax_error("'\\u' must be followed by four hex digits");
        p_ += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) syntax_error("a low surrogate without a high one before it");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            const long low = end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u' ? four(p_ + 2) : -1;
            if (low < 0xDC00 || low > 0xDFFF) syntax_error("a high surrogate without a low one after it");
            p_ += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) append_utf8(*out, static_cast<uint32_t>(cp));
    }
}

void json_pull::read_string(std::string& out) {
    out.clear();
    expect('"', "a text");
    string_body(&out);
}

// Returns the number's text as a view into the buffer, valid only until the next refill, with
// integral false when it has a fraction or exponent; only the shape of the text is checked, and
// conversion is left to the caller.
json_pull::number json_pull::read_number() {
    skip_space();
    for (;;) {
        want(number_room);
        const char* q = p_;
        bool integral = true;
        const auto digits = [&] {
            const char* from = q;
            while (q < end_ && is_digit(*q)) ++q;
            return q > from;
        };
        if (q < end_ && *q == '-') ++q;
        // A leading 0 takes no more integer digits, so "012" yields "0" and leaves "12" for the
        // caller's next step.
        if (q < end_ && *q == '0') {
            ++q;
        } else if (!digits()) {
            if (q == end_ && !at_end_) goto more;
            syntax_error("not a number");
        }
        if (q < end_ && *q == '.') {
            ++q;
            integral = false;
            if (!digits()) {
                if (q == end_ && !at_end_) goto more;
                syntax_error("a number needs digits after the '.'");
            }
        }
        if (q < end_ && (*q == 'e' || *q == 'E')) {
            ++q;
            integral = false;
            if (q < end_ && (*q == '+' || *q == '-')) ++q;
            if (!digits()) {
                if (q == end_ && !at_end_) goto more;
                syntax_error("a number needs digits in its exponent");
            }
        }
        // Reaching end_ before end of input means the number may go on, so the scan is redone
        // after fill. The number's bytes from p_ are kept, and the buffer doubles once they fill
        // more than half of it.
        if (q == end_ && !at_end_) goto more;
        {
            number n{std::string_view(p_, static_cast<size_t>(q - p_)), integral};
            p_ = q;
            return n;
        }
    more:
        // A number longer than what is at hand: keep it, read on, scan again.
        fill(0);
    }
}

bool json_pull::read_boolean() {
    skip_space();
    // want(5) brings "false" fully into view; only the letters are matched, and whatever follows
    // is left to the next call.
    want(5);
    if (end_ - p_ >= 4 && std::memcmp(p_, "true", 4) == 0) {
        p_ += 4;
        return true;
    }
    if (end_ - p_ >= 5 && std::memcmp(p_, "false", 5) == 0) {
        p_ += 5;
        return false;
    }
    syntax_error("expected true or false");
}

void json_pull::read_null() {
    skip_space();
    want(4);
    if (end_ - p_ < 4 || std::memcmp(p_, "null", 4) != 0) syntax_error("expected null");
    p_ += 4;
}

// Scalars go to their readers. A list or object is stepped over by a character scan that counts
// bracket depth and skips texts through string_body, so brackets inside them do not count. Only
// characters that can appear in numbers and literals are accepted; the structure inside is not
// checked beyond that.
void json_pull::skip_value() {
    switch (peek()) {
        case kind::string:
            ++p_;
            string_body(nullptr);
            return;
        case kind::number: read_number(); return;
        case kind::boolean: read_boolean(); return;
        case kind::null: read_null(); return;
        case kind::object:
        case kind::array: break;
    }
    // Depth starts at 0: the opening bracket under p_ is the first character scanned and makes it
    // 1, and the matching close returns with p_ just past it.
    uint64_t depth = 0;
    for (;;) {
        while (p_ < end_) {
            const char c = *p_++;
            switch (c) {
                case '[':
                case '{': ++depth; break;
                case ']':
                case '}':
                    if (--depth == 0) return;
                    break;
                case '"': string_body(nullptr); break;
                case '\n':
                    ++line_;
                    line_start_ = offset();
                    break;
                case ' ': case '\t': case '\r': case ',': case ':':
                case '-': case '+': case '.': case 'e': case 'E':
                case '0': case '1': case '2': case '3': case '4':
                case '5': case '6': case '7': case '8': case '9':
                case 't': case 'r': case 'u': case 'f': case 'a': case 'l': case 's': case 'n':
                    break;
                default: --p_; syntax_error("unexpected character in a list or object");
            }
        }
        if (!fill(0)) syntax_error("unexpected end of input; a list or object is not closed");
    }
}

namespace {

// What a character is to skip_number_rows, looked up once a character.
enum row_char : uint8_t { other, gap, newline, number_char, open, close };

// Built at compile time; every byte not listed stays `other`.
struct row_char_table {
    row_char of[256] = {};
    constexpr row_char_table() {
        for (const char c : {' ', '\t', '\r', ','}) of[static_cast<unsigned char>(c)] = gap;
        of[static_cast<unsigned char>('\n')] = newline;
        for (const char c : {'-', '+', '.', 'e', 'E', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'})
            of[static_cast<unsigned char>(c)] = number_char;
        of[static_cast<unsigned char>('[')] = open;
        of[static_cast<unsigned char>(']')] = close;
    }
};
constexpr row_char_table row_chars;

}  // namespace

// Steps over a list of lists of numbers, such as [[1,2,3],[4,5,6]], checking that each inner list
// holds from least to most items. When the outer list closes, it returns a default rows_fault.
// Otherwise it returns at the first fault with f.what, f.row (the rows completed before it) and
// f.item (the items counted in that row). A number here is any run of number characters.
json_pull::rows_fault json_pull::skip_number_rows(size_t least, size_t most) {
    using what = rows_fault::fault;
    begin_array();
    rows_fault f;
    bool in_row = false, cut = false;
    size_t items = 0;
    for (;;) {
        while (p_ < end_) {
            switch (row_chars.of[static_cast<unsigned char>(*p_)]) {
                case gap:
                    ++p_;
                    cut = false;
                    break;
                case newline:
                    ++p_;
                    cut = false;
                    ++line_;
                    line_start_ = offset();
                    break;
                case number_char:
                    if (!in_row) {
                        f.what = what::not_a_list;
                        return f;
                    }
                    // The whole number at once; one cut by the end of the
                    // bytes at hand goes on after the refill, counted once.
                    if (!cut) ++items;
                    do ++p_;
                    while (p_ < end_ && row_chars.of[static_cast<unsigned char>(*p_)] == number_char);
                    // cut stays set only when the run reached the end of the bytes at hand; any
                    // gap or bracket clears it.
                    cut = p_ == end_;
                    break;
                case open:
                    // A '[' inside a row is a nested list where a number should be.
                    if (in_row) {
                        f.what = what::not_a_number;
                        f.item = items;
                        return f;
                    }
                    ++p_;
                    in_row = true;
                    items = 0;
                    cut = false;
                    break;
                case close:
                    ++p_;
                    cut = false;
                    // A ']' outside a row closes the outer list with no fault recorded. With least
                    // = most = 3, [[1,2]] instead gives item_count with row 0, item 2.
                    if (!in_row) return f;
                    if (items < least || items > most) {
                        f.what = what::item_count;
                        f.item = items;
                        return f;
                    }
                    in_row = false;
                    ++f.row;
                    break;
                default:
                    // Any other byte, such as a quote or a letter, is reported as not a list
                    // between rows, or as not a number within one.
                    f.what = in_row ? what::not_a_number : what::not_a_list;
                    f.item = items;
                    return f;
            }
        }
        if (!fill(0)) syntax_error("unexpected end of input; a list is not closed");
    }
}

// Only whitespace may follow the last value; a NUL byte counts as text, since then p_ < end_.
void json_pull::expect_end() {
    if (next_char() != '\0' || p_ < end_) syntax_error("unexpected text after the end of the document");
}

}  // namespace vask::tool
