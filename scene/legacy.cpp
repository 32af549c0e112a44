#include "scene/legacy.h"

#include "display/wireframes.h"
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
            if (!old_record || !old_key) return false;
            read_ver2_part_record(old_record.get(), record);
            own_key = read_key(old_key.get());
        }
        record.turbo_area = default_turbo_area;
        write_part_record(part, record, false);
        write_key_record(part, ids::own_key, 0, own_key);
        part->delete_attribute_stream(ids::ver2_record);
        part->delete_attribute_stream(ids::ver2_key);
        return true;
    } catch (...) {
        print_line(part->host(), "Error occurred in Refreash_to_new_VASK.");
        return false;
    }
}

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

void make_wireframe_ver2(shape_interface* shape, void* context) {
    host_interface* host = shape->host();
    try {
        if (shape->shape_type() != shape_part) return;
        part_interface* part = shape->as_part();
        if (!part) return;
        stream_ref old_stream = open_stream(shape, ids::ver2_record);
        if (!old_stream) return;
        // A shape that could not be converted has said so once in this scene;
        // its streams have not changed since, so it is left alone at every
        // later redraw and drag step.
        if (notice_given(once_notice::ver2_not_updated, shape)) return;
        bool converted = false;
        switch (part->part_kind()) {
        case part_plain:
            old_stream.reset();
            converted = Refreash_to_new_VASK(shape);
            break;
        case part_deformer:
            converted = Refreash_to_new_VASK(shape, old_stream.get());
            old_stream.reset();
            if constexpr (!vask::release::is_r5) {
                if (host->host_version() <= 32000) {
                    if (stream_ref record = open_stream(shape, ids::deformer_record))
                        draw_sphere_or_line(shape, context, record.get());
                }
            }
            break;
        case part_slider:
        case part_custom_joint:
            old_stream.reset();
            converted = Refreash_to_new_TARGET(shape);
            break;
        default:
            break;
        }
        // The update notice only when new records were written.
        const txt notice = converted ? txt::updated_to_ver3 : txt::not_updated_from_ver2;
        if (converted || first_notice(once_notice::ver2_not_updated, shape))
            print_line(host, format_text(tr(host, notice), shape->name().c_str()));
    } catch (...) {
        print_line(host, "Error occurred in make_wireframe() of V.A.S.K.");
        busy_live_morph = false;
    }
}

}  // namespace vask
