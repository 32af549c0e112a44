// Record readers, the run-time deformer constructors, the pass, the
// wireframes and the ver.2 update on records of any content and length.
//
// Input: five strings in FuzzedDataProvider's random-length form (a backslash
// doubled inside, a backslash and another byte ending each): two deformer
// records, the [VASK] part record, a tendon record and a ver.2 deformer record.
#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "fuzz/fuzz_support.h"
#include "model/part_records.h"
#include "model/records.h"

namespace {

using vask::ids::deformer_owner;
using vask::ids::deformer_record;
using vhost::node;

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Readers that expect whole records let the host's read failure through;
// any other exception is a finding.
template <class Read>
void read_guarded(Read read) {
    try {
        read();
    } catch (const vhost::host_read_failure&) {
    } catch (const vask::error&) {
    }
}

void run_readers(node* shape, int32_t id) {
    auto open = [&] { return vask::open_stream(shape, id); };
    read_guarded([&] {
        vask::Vask_basic_class r;
        r.read_from(open().get());
    });
    read_guarded([&] {
        vask::Muscle_basic_class r;
        r.read_from(open().get());
    });
    read_guarded([&] {
        vask::Vask_basic_class r;
        vask::stream_ref s = open();
        if (s) r.read_ver2(s.get());
    });
    read_guarded([&] {
        vask::stream_ref s = open();
        if (s) vask::read_part_record_for_run(s.get());
    });
    read_guarded([&] {
        vask::part_record r;
        vask::stream_ref s = open();
        if (s) vask::read_part_record_guarded(s.get(), r);
    });
    read_guarded([&] {
        vask::part_record r;
        vask::stream_ref s = open();
        if (s) vask::read_part_record_by_size(s.get(), r);
    });
    read_guarded([&] { vask::read_key_record(shape, id); });
}

void run_constructors(node* shape, int32_t vask_handle) {
    read_guarded([&] {
        vask::stream_ref s = vask::open_stream(shape, deformer_record);
        if (!s) return;
        const int32_t f = vask::read_deformer_flags(s.get());
        vask::make_deformer(shape, s.get(), vask_handle, f);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string first = in.ConsumeRandomLengthString(400);
    const std::string second = in.ConsumeRandomLengthString(400);
    std::string part = in.ConsumeRandomLengthString(80);
    const std::string tendon = in.ConsumeRandomLengthString(16);
    const std::string ver2 = in.ConsumeRandomLengthString(160);

    vask_fuzz::reset_globals();
    vhost::host_app app(vask_fuzz::linked_plugin());
    vhost::scene& s = app.host_scene();

    node* vask_part = s.add_part("[VASK] 1");
    vask::write_key_record(vask_part, vask::ids::own_key, 0, vask_part->handle());
    node* d1 = s.add_part("V.A.S.K.(sphere)", vask_part, vask::part_deformer);
    d1->set_transformation(vask::mat4_scaling({0.5f, 0.5f, 0.5f}));
    d1->set_stream(deformer_record, deformer_owner, bytes_of(first));
    node* d2 = s.add_part("V.A.S.K.(muscle) 5, 6+", vask_part, vask::part_deformer);
    d2->set_stream(deformer_record, deformer_owner, bytes_of(second));
    node* t1 = s.add_part("V.A.S.K.(tendon) 5", vask_part, vask::part_deformer);
    t1->set_stream(vask::ids::tendon_record, vask::ids::tendon_owner, bytes_of(tendon));
    node* t2 = s.add_part("V.A.S.K.(tendon) 6", vask_part, vask::part_deformer);
    t2->set_transformation(vask::mat4_translation({0.0f, 0.0f, 1.0f}));
    vask::write_key_record(t2, vask::ids::tendon_record, vask::ids::tendon_owner, 6);
    node* old = s.add_part("old", vask_part, vask::part_deformer);
    old->set_stream(vask::ids::ver2_record, vask::ids::ver2_owner, bytes_of(ver2));

    node* target = s.add_joint("[TARGET] 1", vask::part_custom_joint, 0.0f, 0.0f);
    vask::write_key_record(target, vask::ids::own_key, 0, target->handle());
    vask::write_key_record(target, vask::ids::linked_part_key, 0, vask_part->handle());
    s.add_grid("reference", 2, 2, 1.0f, target);
    s.add_grid("copy", 2, 2, 1.0f, target);
    // Seat 1 always holds the [TARGET], so that the pass has a mesh to rebuild.
    if (part.size() >= 8) {
        const int32_t key = target->handle();
        for (int i = 0; i < 4; ++i) part[4 + i] = static_cast<char>(key >> (24 - 8 * i));
    }
    vask_part->set_stream(vask::ids::part_record, 0, bytes_of(part));

    for (node* n : {d1, d2, t1, old, vask_part}) {
        for (int32_t id : n->stream_ids()) run_readers(n, id);
    }
    run_constructors(d1, vask_part->handle());
    run_constructors(d2, vask_part->handle());

    // The entry points: nothing may escape them, whatever the records hold.
    vask::current_host = &s;
    app.joint_changed({vask_part});
    vask_fuzz::check_entry_point_left_clean(s);
    d1->set_transformation(vask::mat4_scaling({0.6f, 0.5f, 0.5f}));
    app.moved({d1});
    vask_fuzz::check_entry_point_left_clean(s);
    app.redraw();
    vask_fuzz::check_entry_point_left_clean(s);
    app.invoke(d2);  // no answer queued: the dialog is cancelled
    vask_fuzz::check_entry_point_left_clean(s);
    vask_fuzz::check(vask_fuzz::geometry_finite(s), "a vertex or matrix became NaN or infinite");
    vask_fuzz::reset_globals();
    return 0;
}
