#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "engine/kernel.h"
#include "engine/piece_boxes.h"
#include "engine/worker_pool.h"
#include "pass/deform_kinds.h"
#include "plugin/shared_state.h"

namespace vask {

namespace {

// Vertices travel to and from the host in blocks of this many.
constexpr int32_t vertex_block = 2048;
// With worker threads, this many vertices are read before they are deformed
// together, and a mesh (or a batch of a turbo drag step) below the second
// figure stays on the calling thread, where waking the workers would cost
// more than it gains.
constexpr int32_t batch_vertices = 64 * vertex_block;
constexpr int32_t parallel_vertices = 4096;
// A span whose moved vertices fall into more runs than this is written whole
// (after reading what the copy holds) rather than run by run.
constexpr int32_t most_runs = 32;

int32_t runs_of(const uint8_t* moved, int32_t count) {
    int32_t runs = 0;
    for (int32_t j = 0; j < count; ++j) runs += moved[j] && (j == 0 || !moved[j - 1]);
    return runs;
}

bool known_outside(const region_box& b, const point_deformer& d) {
    return !b.empty() && d.box_outside_region(b.min, b.max);
}

// The batch buffers outlive the pass: fresh megabytes every pass would cost
// their page faults each time. Passes run on the host's thread only. (Not
// thread_local and not in an inline function: either would keep the library
// from being unloaded.)
struct batch_buffers {
    std::vector<vec3> from, to, held;
    std::vector<uint8_t> moved;
};

batch_buffers& kept_buffers() {
    static batch_buffers b;
    return b;
}

// A stretch of the mesh's vertices that is read, deformed and written as one:
// a block of every_block, or a piece whose kept box the region may reach.
struct span {
    int32_t first = 0;  // first vertex
    int32_t count = 0;
    int32_t at = 0;     // where it sits in the batch buffers
    int32_t moved = 0;  // how many of its vertices moved
};

// One mesh rebuilt from its reference twin, span by span. The host is read
// and written on the calling thread only. Without a pool each span is read,
// deformed and written before the next; with one, a batch of spans is read,
// deformed on every lane at once, then written in order. Each lane has its
// own point deformer (its own scratch), and every vertex's result depends on
// that vertex alone, so the bits are the same either way.
class mesh_rebuild {
public:
    mesh_rebuild(mesh_interface* reference, mesh_interface* copy, const point_job& job,
                 kernel_path path, worker_pool* pool, int32_t n)
        : reference_(reference), copy_(copy), pool_(pool) {
        const int32_t lanes = pool_ ? pool_->threads() : 1;
        for (int32_t i = 0; i < lanes; ++i) deformers_.emplace_back(job, path);
        // With a pool, two batches: one being deformed, one being read or written.
        const int32_t size = pool_ ? 2 * std::min(n, batch_vertices) : std::min(n, vertex_block);
        size_ = size;
        grow(from_, size);
        grow(to_, size);
        grow(held_, std::min(size, vertex_block));
        grow(moved_, size);
    }

    // Every block read; in turbo mode each piece's box is taken (and kept in
    // boxes when given) and a piece outside the region is passed over.
    void every_block(int32_t n, bool turbo_mode, piece_boxes* boxes) {
        std::vector<span> spans;
        for (int32_t first = 0; first < n; first += vertex_block)
            spans.push_back({first, std::min(vertex_block, n - first)});
        run_spans(spans, [&](point_deformer& d, span& s) {
            const int32_t step = turbo_mode ? turbo_piece : s.count;
            for (int32_t at = 0; at < s.count; at += step) {
                const int32_t piece = std::min(step, s.count - at);
                vec3* from = from_.data() + s.at + at;
                uint8_t* moved = moved_.data() + s.at + at;
                if (turbo_mode) {
                    region_box b;
                    vec3 lo, hi;
                    if (d.bounds(from, piece, lo, hi)) b.add(lo, hi);
                    if (boxes) boxes->levels[0][static_cast<size_t>(s.first + at) / turbo_piece] = b;
                    if (known_outside(b, d)) {
                        std::fill_n(moved, piece, uint8_t{0});
                        continue;
                    }
                }
                s.moved += d.run(from, to_.data() + s.at + at, moved, piece);
            }
        });
    }

    // Only the pieces whose kept boxes the region may reach are read.
    void pieces_in_region(int32_t n, const piece_boxes& boxes) {
        std::vector<span> spans;
        descend(n, boxes, boxes.levels.size() - 1, 0, spans);
        run_spans(spans, [&](point_deformer& d, span& s) {
            s.moved = d.run(from_.data() + s.at, to_.data() + s.at, moved_.data() + s.at, s.count);
        });
    }

private:
    void descend(int32_t n, const piece_boxes& boxes, size_t level, size_t i,
                 std::vector<span>& spans) {
        if (known_outside(boxes.levels[level][i], deformers_[0])) return;
        if (level == 0) {
            const auto first = static_cast<int32_t>(i) * turbo_piece;
            spans.push_back({first, std::min(turbo_piece, n - first)});
            return;
        }
        const size_t end = std::min(boxes.levels[level - 1].size(), (i + 1) * box_fan);
        for (size_t j = i * box_fan; j < end; ++j) descend(n, boxes, level - 1, j, spans);
    }

    // Reads, deforms (deform(lane's deformer, span)) and writes the spans in
    // batches that fill the buffers; a batch of few vertices stays on the
    // calling thread.
    template <class Deform>
    void run_spans(std::vector<span>& spans, Deform deform) {
        if (pool_) {
            run_spans_pipelined(spans, deform);
            return;
        }
        for (span& s : spans) {
            s.at = 0;
            reference_->read_vertices(s.first, s.count, from_.data());
            deform(deformers_[0], s);
            if (s.moved != 0) write_moved(s);
        }
    }

    // With workers the host's reads and writes overlap the maths: while the
    // lanes deform one batch, the calling thread writes the batch before it
    // and reads the batch after it into the other half of the buffers, then
    // joins in. The host is still called from this thread alone, and each
    // vertex's bits do not depend on who deforms it.
    template <class Deform>
    void run_spans_pipelined(std::vector<span>& spans, Deform deform) {
        const int32_t half = size_ / 2;
        struct batch {
            size_t begin = 0, end = 0;
            int32_t filled = 0;
        };
        auto take_batch = [&](size_t begin, int32_t at) {
            batch b{begin, begin, 0};
            while (b.end < spans.size() && b.filled + spans[b.end].count <= half) {
                spans[b.end].at = at + b.filled;
                b.filled += spans[b.end].count;
                ++b.end;
            }
            for (size_t k = b.begin; k < b.end; ++k)
                reference_->read_vertices(spans[k].first, spans[k].count, from_.data() + spans[k].at);
            return b;
        };
        auto write_batch = [&](const batch& b) {
            for (size_t k = b.begin; k < b.end; ++k)
                if (spans[k].moved != 0) write_moved(spans[k]);
        };

        batch now = take_batch(0, 0);
        batch before;  // written while now is deformed
        int32_t side = 0;
        while (now.begin < now.end) {
            const std::function<void(int32_t, int32_t)> task = [&](int32_t k, int32_t lane) {
                deform(deformers_[static_cast<size_t>(lane)], spans[now.begin + static_cast<size_t>(k)]);
            };
            const auto tasks = static_cast<int32_t>(now.end - now.begin);
            const bool spread = now.filled >= parallel_vertices;
            if (spread) pool_->begin(tasks, task);
            else task_on_caller(tasks, task);
            batch next;
            try {
                write_batch(before);
                side = 1 - side;
                next = take_batch(now.end, side * half);
            } catch (...) {
                if (spread) finish_quietly();
                throw;
            }
            if (spread) pool_->finish();
            before = now;
            now = next;
        }
        write_batch(before);
    }

    static void task_on_caller(int32_t tasks, const std::function<void(int32_t, int32_t)>& task) {
        for (int32_t k = 0; k < tasks; ++k) task(k, 0);
    }

    // Waits for the lanes before an error of the host leaves this frame (the
    // tasks use its buffers); the lanes' own failure, if any, is dropped.
    void finish_quietly() noexcept {
        try {
            pool_->finish();
        } catch (...) {
        }
    }

    // Writes the moved vertices of a span to the copy; the vertices that did
    // not move keep what the copy has now.
    void write_moved(const span& s) {
        vec3* to = to_.data() + s.at;
        const uint8_t* moved = moved_.data() + s.at;
        if (runs_of(moved, s.count) > most_runs) {
            copy_->read_vertices(s.first, s.count, held_.data());
            for (int32_t j = 0; j < s.count; ++j)
                if (!moved[j]) to[j] = held_[static_cast<size_t>(j)];
            copy_->write_vertices(s.first, s.count, to);
            return;
        }
        for (int32_t j = 0; j < s.count;) {
            if (!moved[j]) {
                ++j;
                continue;
            }
            const int32_t start = j;
            while (j < s.count && moved[j]) ++j;
            copy_->write_vertices(s.first + start, j - start, to + start);
        }
    }

    mesh_interface* reference_;
    mesh_interface* copy_;
    worker_pool* pool_;
    std::vector<point_deformer> deformers_;  // one per lane
    template <class T>
    static void grow(std::vector<T>& v, int32_t size) {
        if (v.size() < static_cast<size_t>(size)) v.resize(static_cast<size_t>(size));
    }

    int32_t size_ = 0;
    std::vector<vec3>& from_ = kept_buffers().from;
    std::vector<vec3>& to_ = kept_buffers().to;
    std::vector<vec3>& held_ = kept_buffers().held;
    std::vector<uint8_t>& moved_ = kept_buffers().moved;
};

}  // namespace

bool attach_to_polygonmesh(const shape_context& c) {
    const bool turbo_mode = c.run->settings().turbo_mode;
    try {
        const int32_t n = c.copy->point_count();
        if (n == 0 || n != c.reference->point_count()) return false;
        mesh_interface* reference = c.reference->polygon_mesh_view();
        mesh_interface* copy = c.copy->polygon_mesh_view();
        if (!reference || !copy) throw error();

        point_job job;
        job.deformers = c.run->deformers;
        job.count = c.run->count;
        job.target_level = c.target_level;
        job.to_morph_frame = c.to_morph_frame;
        job.to_copy_frame = c.to_copy_frame;
        job.turbo_mode = turbo_mode;
        job.region = c.run->region();
        mesh_rebuild rebuild(reference, copy, job, c.run->path, n >= parallel_vertices ? c.run->pool : nullptr, n);

        // In turbo mode the boxes come from an earlier pass when the reference
        // has not changed since; else this pass takes them and keeps them.
        const uint64_t stamp = turbo_mode && c.run->boxes ? reference->geometry_stamp() : 0;
        if (stamp == 0) {
            rebuild.every_block(n, turbo_mode, nullptr);
            return true;
        }
        if (const auto kept = c.run->boxes->find(stamp, n)) {
            rebuild.pieces_in_region(n, *kept);
            return true;
        }
        auto fresh = std::make_shared<piece_boxes>();
        fresh->stamp = stamp;
        fresh->count = n;
        fresh->levels.emplace_back((static_cast<size_t>(n) + turbo_piece - 1) / turbo_piece);
        rebuild.every_block(n, true, fresh.get());
        fresh->grow_tree();
        c.run->boxes->keep(std::move(fresh));
        return true;
    } catch (...) {
        report_failure(c.copy, "Error occurred in attach_to_polygonmesh.");
        return false;
    }
}

}  // namespace vask
