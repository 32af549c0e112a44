#include <algorithm>
#include <vector>

#include "engine/deform_kinds.h"
#include "engine/kernel.h"

namespace vask {

namespace {

// Vertices travel to and from the host in blocks of this many.
constexpr int32_t vertex_block = 2048;
// In turbo mode each block is tested against the region in pieces of this
// many, so that a block the region only grazes costs little.
constexpr int32_t turbo_piece = 256;
// A block whose moved vertices fall into more runs than this is written
// whole (after reading what the copy holds) rather than run by run.
constexpr int32_t most_runs = 32;

int32_t runs_of(const uint8_t* moved, int32_t count) {
    int32_t runs = 0;
    for (int32_t j = 0; j < count; ++j) runs += moved[j] && (j == 0 || !moved[j - 1]);
    return runs;
}

}  // namespace

bool attach_to_polygonmesh(const shape_context& c, bool turbo_mode) {
    try {
        const int32_t n = c.copy->point_count();
        if (n == 0 || n != c.reference->point_count()) return false;
        mesh_interface* reference = c.reference->polygon_mesh_view();
        mesh_interface* copy = c.copy->polygon_mesh_view();
        if (!reference || !copy) throw error();

        point_job job;
        job.deformers = c.deformers;
        job.count = c.count;
        job.target_level = c.target_level;
        job.to_morph_frame = c.to_morph_frame;
        job.to_copy_frame = c.to_copy_frame;
        job.turbo_mode = turbo_mode;
        job.region_min = c.region.min;
        job.region_max = c.region.max;
        point_deformer deformer(job);

        const int32_t block = std::min(n, vertex_block);
        std::vector<vec3> from(block), to(block), held(block);
        std::vector<uint8_t> moved(block);
        for (int32_t first = 0; first < n; first += block) {
            const int32_t count = std::min(block, n - first);
            reference->read_vertices(first, count, from.data());
            // In turbo mode a block that lies wholly outside the region is
            // not looked at further: the copy keeps all of it.
            if (deformer.block_outside_region(from.data(), count)) continue;
            int32_t moved_count = 0;
            for (int32_t at = 0; at < count; at += turbo_piece) {
                const int32_t piece = std::min(turbo_piece, count - at);
                if (turbo_mode && deformer.block_outside_region(from.data() + at, piece)) {
                    std::fill_n(moved.begin() + at, piece, uint8_t{0});
                    continue;
                }
                moved_count +=
                    deformer.run(from.data() + at, to.data() + at, moved.data() + at, piece);
            }
            if (moved_count == 0) continue;
            // Vertices that did not move keep what the copy has now.
            const int32_t runs = runs_of(moved.data(), count);
            if (runs > most_runs) {
                copy->read_vertices(first, count, held.data());
                for (int32_t j = 0; j < count; ++j)
                    if (!moved[j]) to[j] = held[j];
                copy->write_vertices(first, count, to.data());
                continue;
            }
            for (int32_t j = 0; j < count;) {
                if (!moved[j]) {
                    ++j;
                    continue;
                }
                const int32_t start = j;
                while (j < count && moved[j]) ++j;
                copy->write_vertices(first + start, j - start, to.data() + start);
            }
        }
        return true;
    } catch (...) {
        report_failure(c.copy, "Error occurred in attach_to_polygonmesh.");
        return false;
    }
}

}  // namespace vask
