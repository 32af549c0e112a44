#pragma once
// Reading whole files, and the one way the vask program writes a file.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vask::tool {

// The whole file as bytes; tool_error naming the file when it cannot be read.
std::string read_whole_file(const std::string& path);

// Where a writer puts its bytes: a large buffer drained into the file (or
// into a string) whenever it fills, so that a big file is never held whole.
class byte_sink {
public:
    static constexpr size_t capacity = size_t{1} << 20;

    void append(std::string_view bytes);
    void put(char c) {
        if (end_ == limit_) drain();
        *end_++ = c;
    }
    // At least n (≤ capacity) bytes of room at the returned pointer; say
    // where the written bytes end with advance().
    char* room(size_t n) {
        if (static_cast<size_t>(limit_ - end_) < n) drain();
        return end_;
    }
    void advance(char* to) { end_ = to; }

    byte_sink(const byte_sink&) = delete;
    byte_sink& operator=(const byte_sink&) = delete;
    ~byte_sink();

private:
    friend class sink_access;
    byte_sink(std::function<void(const char*, size_t)> drain_to);
    void drain();

    std::function<void(const char*, size_t)> drain_to_;
    std::unique_ptr<char[]> buffer_;
    char* end_;
    char* limit_;
};

using producer = std::function<void(byte_sink&)>;

// Writes PATH with what produce puts into the sink; every file the program
// writes goes through here. A regular file (or none yet) is written as a
// temporary ".NAME.vask-tmp.XXXXXX" in the same folder and renamed over the
// target, so a failure never leaves a damaged file; the replaced file's
// permission bits stay. Symbolic links are followed: the file they point to
// is replaced and the link stays. A target that exists and is not a regular
// file (a device, a FIFO, /dev/stdout, /dev/fd/N) is written straight into.
// No temporary file stays behind on an error or on SIGINT, SIGTERM or SIGHUP,
// and temporary files that a killed run left in the folder are removed.
// On any fault: tool_error naming the file; produce's own tool_error passes
// through as it is.
void write_file_atomically(const std::string& path, const producer& produce);
void write_file_atomically(const std::string& path, std::string_view bytes);

// Fault injection for the tests: the next replacing write fails at this
// step as if the system had refused it with err (flush: the temporary file's
// fsync; rename: its rename over the target). It strikes once; none disarms.
enum class write_step { none, flush, rename };
void fail_next_write_at(write_step step, int err);

// What produce writes, as a string.
std::string produce_text(const producer& produce);

}  // namespace vask::tool
