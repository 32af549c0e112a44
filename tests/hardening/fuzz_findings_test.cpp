// Inputs the fuzz targets found, kept as regression cases.
#include <cmath>

#include "tests/hardening/hardening_fixture.h"

namespace hardening {
namespace {

bool finite_matrix(const mat4& m) {
    for (float v : m.m)
        if (!std::isfinite(v)) return false;
    return true;
}

// Found by fuzz_script ("tool tendon 0 88888888888888888888888888888880 0 2 0
// 0 2"): points that are finite but so far apart that the length of the
// drawn segment overflows give an infinite placement, which is stored in the
// new deformer's transformation and record. The tools check their input
// points; the placement made from them is now refused as well.
TEST(fuzz_findings, CreationFromFarApartPointsStoresNoInfinity) {
    const vec3 near{2.0f, 0.0f, 0.0f};
    const vec3 far{0.0f, 8.8888889e31f, 0.0f};
    struct tool_case {
        const char* name;
        bool (*run)(vhost::host_app&, vec3, vec3);
    };
    const tool_case tools[] = {
        {"line", [](vhost::host_app& a, vec3 p, vec3 q) { return a.tool_line(p, q, 2); }},
        {"tendon", [](vhost::host_app& a, vec3 p, vec3 q) { return a.tool_tendon(p, q, 2); }},
    };
    for (const tool_case& t : tools) {
        SCOPED_TRACE(t.name);
        world w;
        w.s.select({w.s.add_grid("mesh", 1, 1, 1.0f)});
        t.run(w.app, far, near);
        for (const node* n : w.s.all_nodes()) {
            EXPECT_TRUE(finite_matrix(n->data().transformation)) << n->name_utf8();
            if (auto bytes = n->stream_bytes(vask::ids::deformer_record)) {
                vask::Vask_basic_class r;
                vask::stream_ref st = vask::open_stream(const_cast<node*>(n), vask::ids::deformer_record);
                r.read_from(st.get());
                EXPECT_TRUE(finite_matrix(r.current_matrix)) << n->name_utf8();
            }
        }
    }
}

}  // namespace
}  // namespace hardening
