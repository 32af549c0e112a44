#pragma once
// A pull reader of JSON text for big files: values are asked for in the
// order the caller expects them, read straight from a buffer that is refilled
// from the file in large chunks, so a file is never held whole and no tree of
// values is built. Syntax faults are tool_error "FILE: not valid JSON: parse
// error at line L, column C: WHAT".

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vask::tool {

class json_pull {
public:
    enum class kind { object, array, string, number, boolean, null };

    // A number as written. integral: no fraction and no exponent.
    struct number {
        std::string_view text;  // good until the next call
        bool integral = false;
    };

    static constexpr size_t default_chunk = size_t{1} << 20;

    // Reads the open file (the descriptor stays the caller's) chunk bytes at
    // a time (smaller chunks for tests of the refills), or text in memory.
    json_pull(int fd, std::string file, size_t chunk = default_chunk);
    json_pull(std::string_view text, std::string file);
    ~json_pull();
    json_pull(const json_pull&) = delete;
    json_pull& operator=(const json_pull&) = delete;

    const std::string& file() const { return file_; }

    // The kind of the next value, from its first character.
    kind peek();

    // Objects: begin_object(), then for (more = first_key(k); more; more = next_key(k)).
    void begin_object();
    bool first_key(std::string& key);
    bool next_key(std::string& key);
    // Lists: begin_array(), then for (more = first_item(); more; more = next_item()).
    void begin_array();
    bool first_item();
    bool next_item();

    void read_string(std::string& out);  // checked UTF-8, escapes resolved
    number read_number();
    bool read_boolean();
    void read_null();

    // Skips one value of any kind, however deep, without reading its numbers
    // (their characters are only checked to be number characters).
    void skip_value();

    // Skips a list of lists of numbers, each inner list of least to most
    // items, scanned as skip_value scans (the numbers' characters only
    // checked to be number characters). At the first value out of that
    // shape it stops before the value (so peek() sees it) and tells where;
    // an inner list of the wrong length is read to its end.
    struct rows_fault {
        enum class fault : uint8_t { none, not_a_list, not_a_number, item_count };
        fault what = fault::none;
        size_t row = 0;   // the inner list at fault
        size_t item = 0;  // not_a_number: the item's index; item_count: the items it held
    };
    rows_fault skip_number_rows(size_t least, size_t most);

    // After the top value: only white space may follow.
    void expect_end();

    [[noreturn]] void syntax_error(const std::string& what);

private:
    char next_char();  // after white space; '\0' at the end of the input
    void skip_space();
    // More input, keeping the keep bytes before p_ and all after it; false at the end.
    bool fill(size_t keep);
    void want(size_t n);  // n bytes at p_, or all that is left
    void expect(char c, const char* what);
    void key_after(std::string& key);
    void string_body(std::string* out);
    uint64_t offset() const { return consumed_ + static_cast<uint64_t>(p_ - buffer_); }

    std::string file_;
    int fd_ = -1;
    std::unique_ptr<char[]> storage_;
    size_t storage_size_ = 0;
    const char* buffer_ = nullptr;  // start of the bytes at hand
    const char* p_ = nullptr;
    const char* end_ = nullptr;
    uint64_t consumed_ = 0;  // bytes of the input before buffer_
    bool at_end_ = false;
    uint64_t line_ = 1;
    uint64_t line_start_ = 0;
    std::string number_text_;  // a number that crossed a refill
};

// Length of the valid UTF-8 sequence at s (n bytes at hand), or 0 when
// it is not one (overlong forms, surrogates and code points past U+10FFFF
// are not valid).
size_t utf8_length(const unsigned char* s, size_t n);

}  // namespace vask::tool
