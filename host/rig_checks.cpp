// The host's own reading of a rig, for its warnings (see rig_checks.h).

#include "host/rig_checks.h"

#include <algorithm>

#include "host/plugin_records.h"

namespace vhost {

namespace {

namespace ids = vask::ids;

// Copies the node's id list and searches it, returning true when any of its streams has this id.
bool has_stream(const node* n, int32_t id) {
    const std::vector<int32_t> list = n->stream_ids();
    return std::find(list.begin(), list.end(), id) != list.end();
}

// True when the shape itself holds a stream with any of the plug-in ids below, whatever its type
// or part kind.
bool carries_plugin_data(const node* n) {
    static constexpr int32_t plugin_streams[] = {
        ids::deformer_record, ids::part_record,   ids::own_key,     ids::linked_part_key,
        ids::tendon_record,   ids::group_key,     ids::ver2_record, ids::ver2_key};
    for (int32_t id : plugin_streams)
        if (has_stream(n, id)) return true;
    return false;
}

// The searches below stop at a part of this kind and never look at its sons.
bool is_deformer_part(const node* n) {
    return n->is_part() && n->part_kind_value() == vask::part_deformer;
}

// Whether the part, or a part inside it, carries a deformer or tendon record:
// the joints whose turning the plug-in answers with a pass.
bool holds_deformer_records(const node* part) {
    if (!part->is_part()) return false;
    // A deformer part answers for itself. Any other part answers true when some part below it
    // does, and a non-part answers false.
    if (is_deformer_part(part))
        return has_stream(part, ids::deformer_record) || has_stream(part, ids::tendon_record);
    for (const node* son : part->sons())
        if (holds_deformer_records(son)) return true;
    return false;
}

// Deformers the pass would build: fixed (active) and not marked "!".
int count_working_deformers(const node* part) {
    if (!part->is_part()) return 0;
    if (is_deformer_part(part)) {
        const auto b = part->stream_bytes(ids::deformer_record);
        if (!b) return 0;
        // A missing or unreadable record counts 0, as does one whose active bit is clear or a part
        // whose name ends in "!".
        const auto d = records::read_deformer_record(*b);
        const std::string& name = part->name_utf8();
        return d && d->active && (name.empty() || name.back() != '!') ? 1 : 0;
    }
    int n = 0;
    for (const node* son : part->sons()) n += count_working_deformers(son);
    return n;
}

// How many deformer parts inside the part carry a record of the given kind.
int count_records(const node* part, int32_t id) {
    if (!part->is_part()) return 0;
    // Counting stops at the first deformer part on each branch, as in holds_deformer_records.
    if (is_deformer_part(part)) return has_stream(part, id) ? 1 : 0;
    int n = 0;
    for (const node* son : part->sons()) n += count_records(son, id);
    return n;
}

// The shape whose own key is `key`, as the plug-in looks it up.
const node* shape_with_key(const scene& s, int32_t key) {
    // A seat holding 0 never links to a shape.
    if (key == 0) return nullptr;
    const records::bytes want = records::key_bytes(key);
    for (const node* n : s.all_nodes()) {
        const auto b = n->stream_bytes(ids::own_key);
        // Compares the first four bytes of each own_key stream with the key's big-endian bytes, in
        // scene order. The first match wins, and streams shorter than four bytes are skipped.
        if (b && b->size() >= 4 && std::equal(want.begin(), want.end(), b->begin())) return n;
    }
    return nullptr;
}

std::string vask_word(const node* part) { return shape_word(part); }

}  // namespace

node* vask_part_of(const node* shape) {
    // A shape that is not a part starts at its parent. The walk goes up until a node carries a
    // part record and gives null when none does.
    const node* at = shape->is_part() ? shape : shape->parent_node();
    for (; at; at = at->parent_node())
        if (has_stream(at, ids::part_record)) return const_cast<node*>(at);
    return nullptr;
}

std::string shape_word(const node* shape) {
    // Unnamed shapes are named by handle, as @42 for handle 42, a form scene::find accepts back.
    if (shape->name_utf8().empty()) return "@" + std::to_string(shape->handle());
    return vhost::quoted(shape->name_utf8());
}

std::string why_no_muscle(const std::vector<node*>& selection) {
    std::vector<const node*> tendons;
    for (const node* n : selection)
        if (has_stream(n, ids::tendon_record)) tendons.push_back(n);
    const char* rule = "a muscle is made between two tendons of one [VASK] part, selected in order";
    if (tendons.empty()) return std::string("no tendon is selected; ") + rule;
    if (tendons.size() == 1)
        return "only one tendon (" + shape_word(tendons[0]) + ") is selected; " + rule;
    for (size_t i = 0; i + 1 < tendons.size(); ++i) {
        const node* a = vask_part_of(tendons[i]);
        // The check on a keeps two tendons that both lie in no [VASK] part from passing as a pair.
        // An empty text means a usable pair exists.
        if (a && a == vask_part_of(tendons[i + 1])) return "";
    }
    return std::string("no two neighbouring selected tendons lie in the same [VASK] part; ") + rule;
}

std::string why_nothing_opened(const node* shape) {
    if (!shape)
        return "no shape is active; select one first, or name it (invoke SHAPE)";
    // The plug-in is clearly not involved only when the shape neither carries plug-in streams nor
    // lies under a [VASK] part, so every other shape gets the generic text.
    if (!carries_plugin_data(shape) && !vask_part_of(shape))
        return shape_word(shape) + " carries no plug-in data and lies in no [VASK] part";
    return "the plug-in showed nothing for " + shape_word(shape);
}

std::vector<std::string> why_joints_deform_nothing(const scene& s,
                                                   const std::vector<node*>& joints) {
    std::vector<std::string> out;
    std::vector<const node*> seen;
    for (const node* joint : joints) {
        if (!joint) continue;
        const std::string head = "joint " + shape_word(joint) + ": nothing deforms: ";
        const node* part = vask_part_of(joint);
        // This test comes before the part lookup, so a plain joint outside any [VASK] part adds no
        // text, while one inside a [VASK] part gets one.
        if (!holds_deformer_records(joint)) {
            // A joint of a rig that carries no deformer: the plug-in is not told.
            if (part)
                out.push_back(head + "it holds no deformer or tendon of " + vask_word(part) +
                              " (draw the deformers that should follow it inside it)");
            continue;
        }
        if (!part) {
            out.push_back(head +
                          "the deformers inside it lie in no [VASK] part above it (the plug-in "
                          "looks for the [VASK] part from the joint upwards)");
            continue;
        }
        // Later joints reaching the same part add no part-level text, so two joints in one
        // inactive part give one line. The per-joint texts above are not deduplicated.
        if (std::find(seen.begin(), seen.end(), part) != seen.end()) continue;
        seen.push_back(part);
        const auto b = part->stream_bytes(ids::part_record);
        const auto rec = b ? records::read_part_record(*b) : std::nullopt;
        if (!rec) continue;  // the plug-in reports an unreadable record itself
        const std::string v = vask_word(part);
        const std::string confirm = " (answer ok 0=1, then invoke " + v + ")";
        // The checks run in order, and the first one that fails gives the only text for this part.
        // The order is: not Active (where part_fresh tells a never-confirmed dialog apart), no
        // linked target, all targets off, then no working deformer.
        if (!(rec->flags & records::part_active)) {
            if (rec->flags & records::part_fresh)
                out.push_back(head + v + " has not been confirmed yet: its dialog was never "
                                         "answered OK, and it is not Active" + confirm);
            else
                out.push_back(head + v + " is not Active" + confirm);
            continue;
        }
        bool linked = false, on = false;
        for (int32_t seat : rec->seats) {
            // The part is linked if any seat finds a shape. It is on if any found shape is not a
            // joint or has a current value of 0 or more.
            const node* target = shape_with_key(s, seat);
            if (!target) continue;
            linked = true;
            // A [TARGET] is switched off by a joint value below 0.
            on = on || !target->is_joint() || target->data().joint_current >= 0.0f;
        }
        if (!linked) {
            out.push_back(head + v + " has no [TARGET] (link its sister: answer ok 11=1, then "
                                     "invoke " + v + ")");
            continue;
        }
        if (!on) {
            out.push_back(head + "every [TARGET] of " + v +
                          " is switched off (its joint value is below 0)");
            continue;
        }
        // A part with no working deformer and no deformer record but at least one tendon gets the
        // muscle hint. One with deformer records but none working gets the fixing hint instead.
        if (count_working_deformers(part) == 0 && count_records(part, ids::deformer_record) == 0 &&
            count_records(part, ids::tendon_record) > 0)
            // Tendons only mark where a muscle ends; fixing them gives nothing to move.
            out.push_back(head + v + " has tendons but no muscle between them (select two neighbouring "
                                     "tendons in order, then tool muscle)");
        else if (count_working_deformers(part) == 0)
            out.push_back(head + v + " has no fixed deformer that is not marked \"!\" (fix them "
                                     "all: answer ok 7=1, then invoke " + v + ")");
    }
    return out;
}

}  // namespace vhost
