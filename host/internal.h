#pragma once
// Private pieces of the host library shared between its source files.

#include <memory>
#include <string>
#include <vector>

#include "host/scene.h"

namespace vhost::internal {

void close_converters(void*& to_sjis, void*& from_sjis);

// Valid UTF-8 kept; each byte that starts no valid sequence becomes U+FFFD.
std::string clean_utf8(const std::string& in);

// A name in double quotes as a script writes it (\" and \\ inside; control
// characters as ?), for trace lines.
std::string quoted(const std::string& name);

// A stream handed to the plug-in: its own read position over shared bytes,
// so that a stream replaced meanwhile cannot leave it dangling.
class stream_object final : public vask::stream_interface {
public:
    stream_object(scene* s, std::shared_ptr<stream_data> d) : scene_(s), data_(std::move(d)) {}
    void release() override;
    void stream_seek(int32_t position) override;
    void stream_skip(int32_t count) override;
    int32_t stream_size() override;
    int32_t stream_read_int() override;
    float stream_read_float() override;
    int8_t stream_read_char() override;
    void stream_write_int(int32_t value) override;
    void stream_write_float(float value) override;
    void stream_write_char(int8_t value) override;
    void key_order(int32_t size, void* key) override;

private:
    const uint8_t* take(size_t n, const char* what);
    void put(const uint8_t* bytes, size_t n);
    scene* scene_;
    std::shared_ptr<stream_data> data_;
    size_t position_ = 0;
};

// Big-endian storage of the host's multi-byte stream items.
void store_be32(uint8_t* out, uint32_t v);
uint32_t load_be32(const uint8_t* in);

// "; did you mean "A" or "B"?" naming up to three names near to word (by
// edits, ignoring case, or holding it), or "" when none is near.
std::string did_you_mean(const std::string& word, const std::vector<std::string>& names);

// Strict number parsing (whole text, finite), locale independent.
bool parse_double(const std::string& text, double& out);

}  // namespace vhost::internal
