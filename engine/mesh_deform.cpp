#include <algorithm>
#include <vector>

#include "engine/deform_kinds.h"
#include "engine/kernel.h"

namespace vask {

namespace {
// Vertices travel to and from the host in blocks of this many.
constexpr int32_t vertex_block = 2048;
}  // namespace

bool attach_to_polygonmesh(const shape_context& c, bool turbo_mode) {
    try {
        const int32_t n = c.copy->point_count();
        if (n == 0 || n != c.reference->point_count()) return false;
        mesh_interface* reference = c.reference->polygon_mesh_view();
        mesh_interface* copy = c.copy->polygon_mesh_view();
        if (!reference || !copy) throw error();

        const int32_t block = std::min(n, vertex_block);
        std::vector<vec3> from(block), to(block);
        for (int32_t first = 0; first < n; first += block) {
            const int32_t count = std::min(block, n - first);
            reference->read_vertices(first, count, from.data());
            // Vertices that are skipped keep what the copy has now.
            copy->read_vertices(first, count, to.data());
            bool changed = false;
            for (int32_t j = 0; j < count; ++j) {
                const vec3 p = transform_point(from[j], c.to_morph_frame);
                if (turbo_mode && !c.region.contains(p)) continue;
                const float total = combine_weights(c.deformers, c.count, p, c.target_level, 0,
                                                    c.weights, c.params);
                if (total == 0.0f) continue;
                const mat4 m = blend_weights(c.deformers, c.count, c.weights, c.params);
                changed |= move_point(c.deformers, c.count, c.weights, c.params, p, total, m,
                                      c.to_copy_frame, to[j]);
            }
            if (changed) copy->write_vertices(first, count, to.data());
        }
        return true;
    } catch (...) {
        report_failure(c.copy, "Error occurred in attach_to_polygonmesh.");
        return false;
    }
}

}  // namespace vask
