/*
 * Converts shapes still carrying ver.2 data to the current records: a [VASK] part, a deformer read
 * from a given stream, or a [TARGET]. Each conversion reads the old data, writes the new records,
 * then deletes the old streams. It answers false when an old stream is absent (nothing printed) or
 * when anything throws (one line printed).
 */
#include "scene/legacy.h"

#include "model/part_records.h"
#include "model/records.h"
#include "plugin/shared_state.h"
#include "ui/texts.h"
#include "vask_release.h"

namespace vask {

// Every old item is read before anything new is written, so a short ver.2
// stream leaves the shape exactly as it was.
bool Refreash_to_new_VASK(shape_interface* part) {
    try {
        part_record record;
        int32_t own_key = 0;
        {
            stream_ref old_record = open_stream(part, ids::ver2_record);
            stream_ref old_key = open_stream(part, ids::ver2_key);
            // Either ver.2 stream missing ends the conversion before any write, leaving the shape
            // unchanged.
            if (!old_record || !old_key) return false;
            read_ver2_part_record(old_record.get(), record);
            own_key = read_key(old_key.get());
        }
        record.turbo_area = default_turbo_area;
        write_part_record(part, record, false);
        write_key_record(part, ids::own_key, 0, own_key);
        // Deletion comes last, so a throw during the writes above keeps the ver.2 streams on the
        // part.
        part->delete_attribute_stream(ids::ver2_record);
        part->delete_attribute_stream(ids::ver2_key);
        return true;
    } catch (...) {
        print_line(part->host(), "Error occurred in Refreash_to_new_VASK.");
        return false;
    }
}

// The caller supplies the opened ver.2 stream; only the ver.2 record stream is deleted, since a
// deformer has no key stream here.
bool Refreash_to_new_VASK(shape_interface* part, stream_interface* old_stream) {
    try {
        Vask_basic_class record;
        record.read_ver2(old_stream);
        record.write_to(part);
        part->delete_attribute_stream(ids::ver2_record);
        return true;
    } catch (...) {
        print_line(part->host(), "Error occurred in Refreash_to_new_VASK.");
        return false;
    }
}

bool Refreash_to_new_TARGET(shape_interface* part) {
    try {
        int32_t linked_key = 0, own_key = 0;
        {
            stream_ref old_record = open_stream(part, ids::ver2_record);
            stream_ref old_key = open_stream(part, ids::ver2_key);
            if (!old_record || !old_key) return false;
            // A [TARGET]'s ver.2 record holds just the linked part's key, so it is read with
            // read_key rather than as a part record.
            linked_key = read_key(old_record.get());
            own_key = read_key(old_key.get());
        }
        write_key_record(part, ids::linked_part_key, 0, linked_key);
        write_key_record(part, ids::own_key, 0, own_key);
        part->delete_attribute_stream(ids::ver2_record);
        part->delete_attribute_stream(ids::ver2_key);
        return true;
    } catch (...) {
        print_line(part->host(), "Error occurred in Refreash_to_new_TARGET.");
        return false;
    }
}

}  // namespace vask
