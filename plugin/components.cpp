/*
 * Implements the eight components and the answers behind the exports. family_of sorts a 16-byte
 * identifier into creator, modifier, attribute or none, and component_count, component_identifier,
 * component_name and make_component each switch on that family and an index. The creators check
 * the host version first and then call the sphere, line, tendon and muscle builders.
 * two_point_creator keeps the two-point or matrix input until create, and its subclasses supply
 * run. The attributes forward scene notices to the handlers, repair copied shapes and draw
 * wireframes. Each entry point sets current_host and turns exceptions into false, a printed line,
 * or both.
 */
#include "plugin/components.h"

#include <cstring>

#include "display/wireframes.h"
#include "model/creation.h"
#include "model/records.h"
#include "plugin/handlers.h"
#include "plugin/shared_state.h"
#include "scene/copies.h"
#include "scene/legacy.h"
#include "ui/dialogs.h"
#include "ui/texts.h"
#include "vask_release.h"

namespace vask {

namespace {

enum class family { none, creator, modifier, attribute };

// Every export compares all 16 bytes, creator first, then modifier, attribute.
family family_of(const void* iid) {
    // A null identifier matches no family, so every export answers with nothing for it.
    if (!iid) return family::none;
    if (std::memcmp(iid, creator_iid.bytes, 16) == 0) return family::creator;
    if (std::memcmp(iid, modifier_iid.bytes, 16) == 0) return family::modifier;
    if (std::memcmp(iid, attribute_iid.bytes, 16) == 0) return family::attribute;
    return family::none;
}

// These tables are indexed by the export's index, so their order fixes which component each index
// names.
constexpr int32_t creator_ids[4] = {component_ids::creator_sphere, component_ids::creator_line,
                                    component_ids::creator_tendon, component_ids::creator_muscle};
constexpr int32_t attribute_ids[3] = {component_ids::attribute_deformer,
                                      component_ids::attribute_tendon,
                                      component_ids::attribute_ver2};
constexpr txt creator_names[4] = {txt::name_creator_sphere, txt::name_creator_line,
                                  txt::name_creator_tendon, txt::name_creator_muscle};

// The deformer attribute's wireframe: dispatch on the record's kind bits.
void deformer_wireframe(shape_interface* shape, void* context) {
    // Only parts that carry a deformer record get a wireframe; all other shapes return at once.
    if (shape->shape_type() != shape_part) return;
    stream_ref record = open_stream(shape, ids::deformer_record);
    if (!record) return;
    host_interface* host = shape->host();
    // current_host is set before the suppression check, so later calls see this shape's host even
    // when nothing is drawn.
    current_host = host;
    if (host->wireframe_suppressed()) return;
    if (kind_of(read_deformer_flags(record.get())) == deformer_kind::muscle)
        draw_muscle(shape, context, record.get());
    else
        draw_sphere_or_line(shape, context, record.get());
}

// Prints through the shape's host; the shape may itself be what failed.
void print_failure(shape_interface* shape, const char* text) {
    // It falls back to the last current_host when the shape is null or its host() call throws.
    host_interface* host = current_host;
    try {
        if (shape) host = shape->host();
    } catch (...) {
    }
    print_line(host, text);
}

// A copy notice: `check` repairs each copied shape in turn; the first failure
// ends the walk with the failure line.
template <class Check>
void check_each_copied_shape(host_interface* host, int32_t count, shape_interface** shapes,
                             Check check, const char* failure) {
    current_host = host;
    try {
        // A null array or a null entry is skipped. Because the try wraps the whole loop, shapes
        // after a failing one are not checked.
        for (int32_t i = 0; shapes && i < count; ++i)
            if (shapes[i]) check(shapes[i]);
    } catch (...) {
        print_line(host, failure);
    }
}

}  // namespace

bool check_host_version(host_interface* host) {
    // On failure, the message box text depends on whether the build is R5 or R4.
    if (host->host_version() >= release::minimum_host_version) return true;
    const txt message = release::is_r5 ? txt::version_r5 : txt::version_r4;
    host->message_box(tr(host, message), 0);
    return false;
}

// --- creators ---------------------------------------------------------------

bool creator_0_component::set_point(vec3 p, float s) {
    point = p;
    size = s;
    return true;
}

bool creator_0_component::create(host_interface* host) {
    try {
        if (!check_host_version(host)) return false;
        fix_sphere_vasks(host, point, size);
        return true;
    } catch (...) {
        return false;
    }
}

// Exactly one of the two input forms is accepted, depending on the build.
bool two_point_creator::accepts_two_points() { return !release::is_r5; }
bool two_point_creator::accepts_matrix_input() { return release::is_r5; }

bool two_point_creator::set_two_points(vec3 s, vec3 e, int32_t o) {
    start = s;
    end = e;
    orientation = o;
    return true;
}

bool two_point_creator::set_matrix_input(const mat4& m, vec3 p, int32_t o) {
    start = p;
    // The end point is the click point plus row 3 of the matrix. For example, p = (1,2,3) and a
    // row 3 of (0,0,5) give end = (1,2,8).
    end = vec3_add(p, m.row(3));
    orientation = o;
    return true;
}

bool two_point_creator::create(host_interface* host) {
    try {
        if (!check_host_version(host)) return false;
        // A click without a drag draws nothing.
        if (start.x == end.x && start.y == end.y && start.z == end.z) return true;
        // create answers true whatever run returns; only an exception turns it into false.
        run(host);
        return true;
    } catch (...) {
        return false;
    }
}

bool creator_1_component::run(host_interface* host) {
    return fix_line_vasks(host, start, end, orientation);
}

bool creator_2_component::run(host_interface* host) {
    return fix_tendon_vasks(host, start, end, orientation);
}

bool creator_3_component::create(host_interface* host) {
    try {
        if (!check_host_version(host)) return false;
        fix_muscle_vasks(host);
        return true;
    } catch (...) {
        return false;
    }
}

// --- modifier ---------------------------------------------------------------

bool modifier_0_component::invoke(host_interface* host) {
    try {
        // The host is recorded before the active shape is read, so the code behind info_vasks sees
        // it.
        current_host = host;
        return info_vasks(host->active_shape());
    } catch (...) {
        return false;
    }
}

// --- attributes -------------------------------------------------------------

void attribute_0_component::shapes_moved(host_interface* host, int32_t count,
                                         shape_interface** shapes) {
    handle_shapes_moved(host, count, shapes);
}

void attribute_0_component::current_joint_value_changed(host_interface* host, int32_t count,
                                                        shape_interface** shapes) {
    handle_joint_changed(host, count, shapes);
}

void attribute_0_component::active_shape_notice(host_interface* host) {
    handle_active_shape_notice(host);
}

void attribute_0_component::shapes_moved_2(host_interface* host, int32_t count,
                                           shape_interface** shapes) {
    handle_shapes_moved_2(host, count, shapes);
}

void attribute_0_component::shapes_copied(host_interface* host, int32_t count,
                                          shape_interface** shapes) {
    // Copy notices go through the shared walk, so a failure prints one line and stops the
    // remaining shapes.
    check_each_copied_shape(host, count, shapes, check_copied_shape,
                            "Error occured in shapes_copied() of V.A.S.K.");
}

bool attribute_0_component::invoke(shape_interface* shape) {
    try {
        current_host = shape->host();
        return info_vasks(shape);
    } catch (...) {
        return false;
    }
}

void attribute_0_component::make_wireframe(shape_interface* shape, void* context) {
    try {
        deformer_wireframe(shape, context);
    } catch (...) {
        print_failure(shape, "Error occurred in make_wireframe() of V.A.S.K.");
        // Clearing the flag after a failure keeps a live morph from staying marked busy.
        busy_live_morph = false;
    }
}

void attribute_1_component::shapes_copied(host_interface* host, int32_t count,
                                          shape_interface** shapes) {
    check_each_copied_shape(host, count, shapes, check_copied_tendon,
                            "Error occured in shapes_copied() of V.A.S.K.tendon.");
}

void attribute_1_component::make_wireframe(shape_interface* shape, void* context) {
    try {
        host_interface* host = shape->host();
        current_host = host;
        if (!host->wireframe_suppressed()) draw_tendon(shape, context);
    } catch (...) {
        print_failure(shape, "Error occurred in make_wireframe() of V.A.S.K.tendon.");
        busy_live_morph = false;
    }
}

void attribute_2_component::make_wireframe(shape_interface* shape, void* context) {
    // The update reports its own failures; this only keeps anything from
    // reaching the host.
    try {
        make_wireframe_ver2(shape, context);
    } catch (...) {
        print_failure(shape, "Error occurred in make_wireframe() of V.A.S.K.");
        busy_live_morph = false;
    }
}

// --- what the exports answer ------------------------------------------------

int32_t component_count(const void* iid) {
    switch (family_of(iid)) {
        // These counts match the sizes of the tables and switches below.
        case family::creator: return 4;
        case family::modifier: return 1;
        case family::attribute: return 3;
        case family::none: break;
    }
    return 0;
}

int32_t component_identifier(const void* iid, int32_t index) {
    switch (family_of(iid)) {
        case family::creator:
            // An index out of range falls through to 0, as does an unknown family.
            if (index >= 0 && index < 4) return creator_ids[index];
            break;
        case family::modifier:
            if (index == 0) return component_ids::modifier;
            break;
        case family::attribute:
            if (index >= 0 && index < 3) return attribute_ids[index];
            break;
        case family::none: break;
    }
    return 0;
}

const char* component_name(const void* iid, int32_t index, host_interface* host) {
    switch (family_of(iid)) {
        case family::creator:
            if (index >= 0 && index < 4) return tr(host, creator_names[index]);
            break;
        case family::modifier:
        case family::attribute:
            // Modifier index 0 and attribute index 0 share one untranslated name. Attribute
            // indices 1 and 2, and every other index, get null.
            if (index == 0) return english_text(txt::name_command);
            break;
        case family::none: break;
    }
    return nullptr;
}

void* make_component(const void* iid, int32_t index, unknown_interface** counted_out) {
    void* made = nullptr;
    unknown_interface* counted = nullptr;
    // Each component is handed out as the interface class of its kind.
    auto take = [&](auto* component, auto* as_interface) {
        counted = component;
        made = as_interface;
    };
    // take records the same object twice: once as the counting base, and once as the interface
    // class that the caller receives as void*.
    switch (family_of(iid)) {
        case family::creator: {
            creator_interface* c = nullptr;
            switch (index) {
                case 0: c = new creator_0_component; break;
                case 1: c = new creator_1_component; break;
                case 2: c = new creator_2_component; break;
                case 3: c = new creator_3_component; break;
                default: break;
            }
            if (c) take(c, c);
            break;
        }
        case family::modifier:
            if (index == 0) {
                modifier_interface* m = new modifier_0_component;
                take(m, m);
            }
            break;
        case family::attribute: {
            attribute_interface* a = nullptr;
            switch (index) {
                case 0: a = new attribute_0_component; break;
                case 1: a = new attribute_1_component; break;
                case 2: a = new attribute_2_component; break;
                default: break;
            }
            if (a) take(a, a);
            break;
        }
        case family::none: break;
    }
    // No matching family and index means nothing was allocated, so there is nothing to release
    // before throwing.
    if (!counted) throw error();
    // The reference count starts at 0, so this hands the caller exactly one reference, which its
    // later Release brings back to 0.
    counted->AddRef();
    if (counted_out) *counted_out = counted;
    return made;
}

}  // namespace vask
