/*
 * Reads and writes the [VASK] part record and the one-int key records. Each part-record reader
 * starts with the flags word and the ten seats; they differ in how they treat the turbo_area and
 * handle_level that short records lack.
 */
#include "model/part_records.h"

#include "model/records.h"
#include "plugin/shared_state.h"

namespace vask {

namespace {

// Seeking to 0 first means the stream always ends up at byte 44, where the trailing fields begin,
// whatever position the caller left it at.
void read_flags_and_seats(stream_interface* s, part_record& into) {
    s->stream_seek(0);
    into.part_flags = s->stream_read_int();
    for (int32_t& seat : into.target_seats) seat = s->stream_read_int();
}

}  // namespace

pass_settings pass_settings_of(int32_t flags, float turbo_area, int8_t handle_level) {
    pass_settings out;
    // Each feature bit is tested on its own, and part_fresh is not carried into the pass.
    out.part_active = (flags & part_flags::part_active) != 0;
    out.morph_on_drag = (flags & part_flags::morph_on_drag) != 0;
    out.turbo_mode = (flags & part_flags::turbo_mode) != 0;
    out.auto_adjust_handles = (flags & part_flags::auto_adjust_handles) != 0;
    out.turbo_area = turbo_area;
    out.handle_level = handle_level;
    return out;
}

pass_settings read_part_record_for_run(stream_interface* stream) {
    stream->stream_seek(0);
    const int32_t flags = stream->stream_read_int();
    // A run has no use for the seat keys; skipping 4 × 10 = 40 bytes lands on turbo_area.
    stream->stream_skip(4 * seat_count);
    // Records of earlier versions end before these fields; the host's read
    // failure at the end of the stream means "use the default".
    float turbo_area = default_turbo_area;
    int8_t handle_level = default_handle_level;
    try {
        turbo_area = stream->stream_read_float();
    } catch (...) {
    }
    // This read is guarded apart from turbo_area, so a 48-byte record still yields its stored
    // turbo_area together with the default handle_level.
    try {
        handle_level = stream->stream_read_char();
    } catch (...) {
    }
    return pass_settings_of(flags, turbo_area, handle_level);
}

void read_part_record_guarded(stream_interface* stream, part_record& into) {
    read_flags_and_seats(stream, into);
    // Saved so that a failed read leaves the caller's preset in place.
    const float turbo = into.turbo_area;
    try {
        into.turbo_area = stream->stream_read_float();
    } catch (...) {
        into.turbo_area = turbo;
    }
    const int8_t level = into.handle_level;
    try {
        into.handle_level = stream->stream_read_char();
    } catch (...) {
        into.handle_level = level;
    }
}

void read_part_record_by_size(stream_interface* stream, part_record& into) {
    read_flags_and_seats(stream, into);
    const int32_t size = stream->stream_size();
    // Example: a 44-byte record reads neither field, a 48-byte record only turbo_area, and a
    // 49-byte record both.
    if (size > 44) into.turbo_area = stream->stream_read_float();
    if (size > 48) into.handle_level = stream->stream_read_char();
}

void read_ver2_part_record(stream_interface* stream, part_record& into) {
    read_flags_and_seats(stream, into);
}

void write_part_record(shape_interface* shape, const part_record& record,
                       bool with_handle_level) {
    // The field order must match what the readers expect: flags, seats, turbo_area, then the
    // optional handle_level.
    rewrite_record(shape, ids::part_record, 0, [&](stream_interface* s) {
        s->stream_write_int(record.part_flags);
        for (int32_t seat : record.target_seats) s->stream_write_int(seat);
        s->stream_write_float(record.turbo_area);
        if (with_handle_level) s->stream_write_char(record.handle_level);
    });
}

int first_free_seat(const part_record& record) {
    // A key of 0 marks an empty seat.
    for (int i = 0; i < seat_count; ++i)
        if (record.target_seats[i] == 0) return i;
    return -1;
}

int32_t read_key_record(shape_interface* shape, int32_t id, bool* found) {
    stream_ref s = open_stream(shape, id);
    // This is set before the key is read, so a record that is present but too short still reports
    // found before the read throws.
    if (found) *found = static_cast<bool>(s);
    if (!s) return 0;
    return read_key(s.get());
}

void write_key_record(shape_interface* shape, int32_t id, int32_t owner, int32_t key) {
    rewrite_record(shape, id, owner, [&](stream_interface* s) { s->stream_write_int(key); });
}

shape_interface* find_shape_by_key(host_interface* host, int32_t id, int32_t key) {
    if (!host) return nullptr;
    // key_order works on a local copy, so the caller's key stays as given.
    int32_t k = key;
    host->key_order(4, &k);
    return host->find_shape_by_stream(id, 4, &k);
}

}  // namespace vask
