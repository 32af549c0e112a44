/*
 * Runs the built-in sample against a host app by growing a script one piece at a time. Each
 * piece's lines are appended to the script text and then run through the script runner, so the
 * script on disk reproduces the run as far as it got. session holds the shared state: the script
 * so far, the next script line number, the captured host output and the step counter. build_rig
 * makes the tube, the tendons, the joints, the muscles and the [VASK] part. sample then poses the
 * elbow, bakes sweeps, twists, drags and saves, and measures the deformed copy against the
 * reference after each pose. run_demo wraps sample and writes the script even when a step throws,
 * while sweep_demo_arm reuses build_rig with its step lines discarded.
 */
#include "tools/demo.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <iomanip>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <vector>

#include "tools/demo_quality.h"
#include "tools/file_io.h"
#include "tools/scene_doc.h"
#include "tools/script.h"
#include "tools/tool_error.h"

namespace vask::tool {

namespace {

using layout = demo_layout;

// This name is both the path reported to the runner for every piece and the file written at the
// end.
constexpr const char* script_name = "demo.vask";

// A script word: quoted when it holds a blank, a quote, a backslash or '#'.
std::string quote(const std::string& word) {
    // An empty word is quoted too, as "", so it still counts as a word in the script line; for
    // example, x#1 becomes "x#1".
    const bool plain = !word.empty() && word.find_first_of(" \t\"\\#") == std::string::npos;
    if (plain) return word;
    std::string q = "\"";
    for (char c : word) {
        // Only a quote or a backslash gets a backslash in front of it, so a"b becomes "a\"b";
        // blanks and '#' need nothing once they are inside quotes.
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

std::string num(float v) { return float_text(v); }

std::string join(std::initializer_list<std::string> words) {
    std::string line;
    // The words are joined by single blanks with no leading blank, so join({"a", "b"}) gives "a
    // b"; nothing is quoted here.
    for (const std::string& w : words) line += (line.empty() ? "" : " ") + w;
    return line;
}

// A point as three script words.
std::string xyz(float x, float y, float z) { return num(x) + " " + num(y) + " " + num(z); }

// The path of names from the top: /arm/[TARGET] 5/arm_tube.
std::string path_of(const vhost::node* n) {
    std::string path;
    // Climbs to the node that has no parent and puts each name in front of the path; that top node
    // adds no name of its own, so a null node or the top gives "/".
    for (; n && n->parent_node(); n = n->parent_node()) path = "/" + n->name_utf8() + path;
    return path.empty() ? "/" : path;
}

int32_t big_endian_int(const std::vector<uint8_t>& b) {
    // A record shorter than four bytes reads as 0, so it counts as inactive.
    if (b.size() < 4) return 0;
    // The first four bytes are read most significant first, so {0,0,0,1} gives 1; any later bytes
    // are ignored.
    return static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3]);
}

// Deformers (not tendons) whose record says active.
int active_deformers(const vhost::scene& s, int& all) {
    int active = 0;
    // all counts every node that carries a deformer record; the return value counts only those
    // whose value has bit 0 set.
    all = 0;
    for (const vhost::node* n : s.all_nodes()) {
        const auto record = n->stream_bytes(ids::deformer_record);
        if (!record) continue;
        ++all;
        if (big_endian_int(*record) & 1) ++active;
    }
    return active;
}

// moved counts vertices that differ exactly in any coordinate, count is how many pairs were
// compared, and largest is the biggest Euclidean distance.
struct copy_change {
    size_t moved = 0;
    size_t count = 0;
    double largest = 0.0;
};

// How far the copy's vertices are from the reference's (same frame: they are
// brothers in the [TARGET]).
copy_change compare(const vhost::node* reference, const vhost::node* copy) {
    copy_change c;
    const auto& a = reference->data().vertices;
    const auto& b = copy->data().vertices;
    // Only the common prefix is compared, so lists of different sizes never read past the end of
    // either list.
    c.count = std::min(a.size(), b.size());
    for (size_t i = 0; i < c.count; ++i) {
        // The differences are taken in double, so a small distance is not rounded away in float.
        const double dx = double{b[i].x} - a[i].x, dy = double{b[i].y} - a[i].y, dz = double{b[i].z} - a[i].z;
        const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
        // moved uses exact float inequality, so any change in the bits counts, even one far below
        // what largest would show.
        if (b[i].x != a[i].x || b[i].y != a[i].y || b[i].z != a[i].z) ++c.moved;
        c.largest = std::max(c.largest, d);
    }
    return c;
}

std::string names(const std::vector<const vhost::node*>& nodes) {
    std::string s;
    for (const vhost::node* n : nodes) s += (s.empty() ? "" : ", ") + ("\"" + n->name_utf8() + "\"");
    // An empty list reads as "nothing" in the step line.
    return s.empty() ? "nothing" : s;
}

// Formats in fixed point with the given number of digits, so fixed(2.0, 3) gives "2.000".
std::string fixed(double v, int digits) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(digits) << v;
    return s.str();
}

// One run of the sample: pieces of script run in turn, each added to the
// script text first, so that the script is whole as far as it ran.
class session {
public:
    // Both output streams of the runner go to host_out_; out_ only gets the numbered step lines
    // that say writes.
    session(vhost::host_app& app, std::string dir, std::ostream& out)
        : app_(app), dir_(std::move(dir)), out_(out), runner_(app, host_out_, host_out_) {
        // What the host prints is the same run to run: no progress lines
        // from a bake, however long it takes (each step reports its time).
        runner_.set_progress_interval(std::chrono::hours(24 * 365));
    }

    struct result {
        std::vector<const vhost::node*> made;  // new shapes, in scene order
        int passes = 0;                        // deformation passes (scene updates)
        // Wall-clock time of run_text alone, measured on the steady clock.
        double seconds = 0.0;
    };

    // Runs the lines under a comment; the time and the passes are those of
    // these lines alone.
    result run(const std::string& comment, const std::vector<std::string>& lines) {
        // Before running, the step takes a snapshot of the handles that exist and of the sizes of
        // the log and the message list, so that only what this piece adds is counted afterwards.
        vhost::scene& s = app_.host_scene();
        std::set<int32_t> before;
        for (const vhost::node* n : s.all_nodes()) before.insert(n->handle());
        const size_t log_at = s.log().size();
        const size_t messages_at = s.messages().size();

        // The comment becomes a '#' line after a blank line. A comment that holds '\n' must start
        // its next line with "# " itself, as the callers do.
        std::string text = "\n# " + comment + "\n";
        for (const std::string& l : lines) text += l + "\n";
        const long first = next_line_;
        // The text is appended before it runs, so a piece that throws is still in the script that
        // is written on failure.
        script_ += text;
        next_line_ += static_cast<long>(std::count(text.begin(), text.end(), '\n'));

        const auto start = std::chrono::steady_clock::now();
        runner_.run_text(text, (std::filesystem::path(dir_) / script_name).string(), dir_, first);
        result r;
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        vhost::scene& now = app_.host_scene();
        // Each "begin_scene_update" logged since log_at counts as one deformation pass.
        for (size_t i = log_at; i < now.log().size(); ++i)
            if (now.log()[i] == "begin_scene_update") ++r.passes;
        // A shape is new when its handle was not in the snapshot; new shapes are kept in all_nodes
        // order.
        for (const vhost::node* n : now.all_nodes())
            if (!before.count(n->handle())) r.made.push_back(n);
        // The plug-in reports its failures in the message window and goes
        // on; for the sample any of them is a failed step.
        for (size_t i = messages_at; i < now.messages().size(); ++i)
            if (now.messages()[i].rfind("Error occurred", 0) == 0)
                throw tool_error("demo step \"" + comment + "\": the plug-in reported \"" + now.messages()[i] + "\"");
        return r;
    }

    // Steps are numbered from 1 and right-aligned in two columns; the flush makes each line show
    // as soon as its step ends.
    void say(const std::string& title, const std::string& what) {
        ++step_;
        out_ << std::setw(2) << step_ << ". " << title << ": " << what << '\n' << std::flush;
    }

    // Writes the header followed by every piece run so far, and the captured host output, each
    // through write_file_atomically.
    void write_files() {
        write_file_atomically((std::filesystem::path(dir_) / script_name).string(), script_header() + script_);
        write_file_atomically((std::filesystem::path(dir_) / "demo-output.txt").string(), host_out_.str());
    }

    vhost::scene& scene() { return app_.host_scene(); }

private:
    // The header ends in a newline, so each piece's leading blank line stands on its own line
    // below it.
    static std::string script_header() {
        return "# The built-in sample of `vask demo`: an arm of one tube with tendons,\n"
               "# muscles, a sphere and a line deformer, bent at the elbow.\n"
               "# Rerun it from an empty scene (files are written next to it):\n"
               "#   vask run demo.vask\n";
    }

    vhost::host_app& app_;
    std::string dir_;
    std::ostream& out_;
    // Declared before runner_, which gets references to it in the constructor; members are
    // initialised in declaration order.
    std::ostringstream host_out_;
    script_runner runner_;
    // The script body without its header, grown by every call to run.
    std::string script_;
    long next_line_ = 5;  // after the header's four lines
    int step_ = 0;
};

// Turns a missing node into a tool_error that names what is missing, and passes a present node
// through.
vhost::node* need_node(vhost::node* n, const std::string& what) {
    if (!n) throw tool_error("demo: " + what);
    return n;
}

// The shape made by the last tool: the host makes it the active shape.
const vhost::node* made_by_tool(session& s, const std::string& what) {
    // Throws when there is no active shape, so a tool that made nothing stops the sample at this
    // step.
    return need_node(s.scene().active(), "the " + what + " was not made");
}

vhost::node* find_part_with(vhost::scene& s, int32_t stream, const std::string& what) {
    // Returns the first part, in all_nodes order, that owns the given stream, and throws if no
    // part does.
    for (vhost::node* n : s.all_nodes())
        if (n->is_part() && n->stream_owner(stream)) return n;
    throw tool_error("demo: no " + what + " was made");
}

std::string pass_summary(const session::result& r, const copy_change& c) {
    // For example, 1 pass, with 120 of 5000 vertices moved and a largest move of 0.4567, reads "1
    // pass, 120 of 5000 vertices moved, largest displacement 0.457".
    std::string s = std::to_string(r.passes) + (r.passes == 1 ? " pass, " : " passes, ") + std::to_string(c.moved) +
                    " of " + std::to_string(c.count) + " vertices moved, largest displacement " + fixed(c.largest, 3);
    // The time per pass is added only when there was a pass, which avoids a division by zero; 3
    // passes in 0.06 s give "20.0 ms per pass".
    if (r.passes > 0) s += ", " + fixed(r.seconds * 1000.0 / r.passes, 1) + " ms per pass";
    return s;
}

// --- the rig -------------------------------------------------------------------

// Where a tendon lives: in the [VASK] part beside the upper arm, inside the
// elbow joint (it turns with the forearm), or inside the twist joint within
// the elbow (it also turns about the forearm's own axis).
enum class limb { upper_arm, forearm, wrist };

// One tendon of the rig: its role name, the foot of its antenna, and the limb that decides which
// shape is selected when it is made.
struct tendon_spot {
    const char* role;
    float x, y;  // on the tube's side plane (z = 0); the antenna points up from here
    limb where;
};

// A muscle between two tendons named by role, with the values that build_rig types into its
// property dialog.
struct muscle_setting {
    const char* role;
    const char* first;  // tendon roles; the muscle runs from the first to the second
    const char* second;
    // Counted from one here; the dialog gets falloff - 1.
    int falloff;
    float max_range, min_range, strength_percent, bulge;
};

// The rig (docs/demo.md tells why each tendon sits where it does). The
// elbow is at x = 6.5; the tube's radius is 0.6, so y = 0.6 is the skin on
// the inner side of the bend.
const tendon_spot rig_tendons[] = {
    {"shoulder", layout::shoulder_x, 0.0f, limb::upper_arm},
    {"above the elbow", 6.3f, 0.0f, limb::upper_arm},
    {"biceps head", 3.63f, 0.1f, limb::upper_arm},
    {"brachialis head", 5.36f, 0.88f, limb::upper_arm},
    {"triceps head", 4.5f, -1.2f, limb::upper_arm},
    {"below the elbow", 7.26f, 0.0f, limb::forearm},
    {"biceps insertion", 8.46f, 0.12f, limb::forearm},
    {"brachialis insertion", 6.6f, 0.38f, limb::forearm},
    {"triceps insertion", 7.0f, -1.2f, limb::forearm},
    {"wrist", layout::wrist_x, 0.0f, limb::wrist},
};
// Each first and second must name a role in rig_tendons, because build_rig looks them up with at,
// which throws otherwise.
const muscle_setting rig_muscles[] = {
    {"upper arm", "shoulder", "above the elbow", 2, 3.19f, 0.0f, 176.0f, 0.0f},
    {"forearm", "below the elbow", "wrist", 6, 1.85f, 0.0f, 246.0f, 0.0f},
    {"biceps", "biceps insertion", "biceps head", 6, 2.42f, 0.0f, 44.0f, 0.86f},
    {"brachialis", "brachialis head", "brachialis insertion", 4, 0.0f, 0.0f, 76.0f, 0.77f},
    {"triceps", "triceps head", "triceps insertion", 8, 0.8f, 0.0f, 1.0f, 0.0f},
};

// What build_rig leaves behind: the [VASK] part's name, the tendon and muscle shape names by role,
// the [TARGET]'s two sons, and the copy's quoted path for later script lines.
struct rig {
    std::string vask;
    std::map<std::string, std::string> tendons;  // role -> shape name
    std::map<std::string, std::string> muscles;  // role -> shape name
    const vhost::node* reference = nullptr;
    const vhost::node* copy = nullptr;
    std::string copy_path;
};

rig build_rig(session& s, int vertices) {
    rig g;
    // The tube's segments and ring size come from the requested vertex count; see demo_tube_size.
    const tube_size tube = demo_tube_size(vertices);
    auto r = s.run("An arm: one tube along x, the shape the plug-in will deform, in inches.",
                   {"set language en", "set length-unit " + std::to_string(layout::length_unit), "add part arm",
                    join({"add tube arm_tube", num(layout::tube_radius), num(layout::tube_length),
                          std::to_string(tube.segments), std::to_string(tube.ring), "in arm"})});
    // The tube is looked up by its path, so a failed add stops the sample here rather than at a
    // later step.
    const vhost::node* tube_node = need_node(s.scene().find("/arm/arm_tube"), "the tube was not made");
    s.say("arm and tube", "made " + names(r.made) + " (" + std::to_string(tube_node->data().vertices.size()) +
                              " vertices, " + std::to_string(tube_node->data().faces.size()) + " faces)");

    // Tendons stand with their antenna (the drawn segment) pointing up,
    // across the muscles they will carry.
    auto tendon_line = [](const tendon_spot& t) {
        // The antenna's foot is at (x, y, 0) and its tip is one unit higher in y; the last word is
        // passed to the tool unchanged.
        return "tool tendon " + xyz(t.x, t.y, 0) + " " + xyz(t.x, t.y + 1, 0) + " 2";
    };
    // These hold the latest tendon made on each limb; the next tendon on that limb is made with it
    // selected.
    std::string last_upper, last_forearm;
    for (const tendon_spot& t : rig_tendons) {
        std::vector<std::string> lines;
        // g.vask stays empty until the first tendon exists, so only the first tendon is made with
        // the tube selected.
        if (g.vask.empty()) {
            lines = {"select /arm/arm_tube", tendon_line(t)};
        } else if (t.where == limb::upper_arm) {
            lines = {"select " + quote(last_upper), tendon_line(t)};
        } else if (t.where == limb::forearm) {
            // The first forearm tendon is made with the elbow joint selected, and each later one
            // with the forearm tendon made before it.
            lines = {"select " + quote(last_forearm.empty() ? "elbow" : last_forearm), tendon_line(t)};
        } else {
            // Wrist tendons are made with the twist joint selected.
            lines = {"select twist", tendon_line(t)};
        }
        r = s.run(std::string("The ") + t.role + " tendon.", lines);
        // The name is read back from the active shape, because the host chooses it.
        const std::string name = made_by_tool(s, std::string(t.role) + " tendon")->name_utf8();
        g.tendons[t.role] = name;
        if (t.where == limb::upper_arm) last_upper = name;
        if (t.where == limb::forearm) last_forearm = name;
        s.say(std::string(t.role) + " tendon", "made " + names(r.made));
        // The [VASK] part exists once the first tendon has been made. Its name is found then, and
        // the elbow joint is added inside it before any forearm tendon needs that joint.
        if (g.vask.empty()) {
            g.vask = find_part_with(s.scene(), ids::part_record, "[VASK] part")->name_utf8();
            r = s.run("The elbow: a rotation joint in the [VASK] part; what lies inside it turns with it.",
                      {"add joint elbow rotation 0 in " + quote(g.vask), "translate elbow " + xyz(layout::elbow_x, 0, 0)});
            s.say("elbow joint", "made " + names(r.made) + " at x = " + num(layout::elbow_x));
        }
        // The twist joint is added inside the elbow after the last forearm tendon that comes just
        // before a wrist tendon; the end check keeps &t + 1 inside the array. With the table above
        // this happens once, after "triceps insertion".
        if (t.where == limb::forearm && &t != std::end(rig_tendons) - 1 && (&t + 1)->where == limb::wrist) {
            r = s.run("The forearm's twist: a rotation joint inside the elbow, its axis along the forearm.",
                      {"add joint twist rotation 0 in elbow", "rotate twist Y 90"});
            s.say("twist joint", "made " + names(r.made));
        }
    }

    // Each muscle is made with its two tendons selected in order, first and then second.
    for (const muscle_setting& m : rig_muscles) {
        r = s.run(std::string("The ") + m.role + " muscle, from its first tendon to its second.",
                  {"select " + quote(g.tendons.at(m.first)) + " " + quote(g.tendons.at(m.second)), "tool muscle"});
        // Among the new shapes, the muscle is taken to be the one that carries a deformer record;
        // if several do, the last one wins.
        for (const vhost::node* n : r.made)
            if (n->stream_owner(ids::deformer_record)) g.muscles[m.role] = n->name_utf8();
        if (!g.muscles.count(m.role)) throw tool_error(std::string("demo: the muscle tool made no ") + m.role + " muscle");
        s.say(std::string(m.role) + " muscle", "made " + names(r.made));
    }

    // The answer comes before invoke, so it is ready for the dialog that invoke opens.
    r = s.run("The [VASK] part dialog: tick Active (item 0) and confirm what a new part\n"
              "# proposes: fix every basis, joints' defaults, the sister (the tube) becomes a [TARGET].",
              {"answer ok 0=1", "invoke " + quote(g.vask)});
    // The [TARGET] is the part that owns a linked_part_key stream. It must have exactly two sons:
    // the first is taken as the reference and the second as the copy.
    const vhost::node* target = find_part_with(s.scene(), ids::linked_part_key, "[TARGET]");
    if (target->sons().size() != 2) throw tool_error("demo: the [TARGET] does not hold the reference and its copy");
    g.reference = target->sons()[0];
    g.copy = target->sons()[1];
    g.copy_path = quote(path_of(g.copy));
    // active_deformers sets deformers to the total count of deformer records.
    int deformers = 0;
    const int active = active_deformers(s.scene(), deformers);
    s.say("[VASK] part dialog", "made " + names(r.made) + "; " + std::to_string(active) + " of " +
                                    std::to_string(deformers) + " deformers active");

    // Each muscle adds two lines, an answer and then an invoke, so lines.size() / 2 is the number
    // of dialogs.
    std::vector<std::string> lines;
    for (const muscle_setting& m : rig_muscles) {
        // Dialog items 3 to 7 get falloff - 1, the maximum range, the minimum range, the strength
        // percent and the bulge; for the upper arm, item 3 is 1.
        lines.push_back("answer ok 3=" + std::to_string(m.falloff - 1) + " 4=" + num(m.max_range) + " 5=" +
                        num(m.min_range) + " 6=" + num(m.strength_percent) + " 7=" + num(m.bulge));
        lines.push_back("invoke " + quote(g.muscles.at(m.role)));
    }
    s.run("Ranges, strengths and bulges, in each muscle's property dialog.", lines);
    s.say("muscle settings (property dialogs)", std::to_string(lines.size() / 2) + " dialogs confirmed");
    return g;
}

// For example, a volume ratio of 0.98765, a thinnest ring of 0.9 and 2 folded faces read "volume
// 0.988, thinnest ring 0.900, 2 folded faces".
std::string figures_text(const bend_figures& f) {
    return "volume " + fixed(f.volume_ratio, 3) + ", thinnest ring " + fixed(f.thinnest_ring, 3) + ", " +
           std::to_string(f.folded_faces) + (f.folded_faces == 1 ? " folded face" : " folded faces");
}

void sample(session& s, const demo_options& o) {
    const rig g = build_rig(s, o.vertices);
    // The reference's rings, widths, normals and volume are worked out once, and every call to
    // measure compares the copy against them.
    const tube_rings rings = tube_rings_of(g.reference->data().vertices, g.reference->data().faces);
    // measure reads the copy's vertices when it is called, so each call sees the current pose.
    auto measure = [&]() {
        return measure_bend(rings, g.reference->data().vertices, g.reference->data().faces, g.copy->data().vertices,
                            layout::elbow_x, layout::joint_band);
    };
    auto outputs = [&](const std::string& stem, const std::string& title) {
        s.run("Results: the deformed copy as OBJ, and a picture.",
              {"export-obj " + g.copy_path + " " + stem + ".obj", "picture " + stem + ".png front " + quote(title)});
    };
    // The rest pose is written out before any bend, and compare then reports how far the copy
    // differs from the reference while nothing is bent.
    outputs("rest", "rest pose");
    const copy_change rest = compare(g.reference, g.copy);
    s.say("rest pose", std::to_string(rest.moved) + " of " + std::to_string(rest.count) +
                           " vertices differ from the reference; wrote rest.obj, rest.png");

    // Each bend is a run of its own, so its passes and time cover the joint line alone and not the
    // exports run afterwards.
    for (int degrees : layout::bends) {
        const std::string value = std::to_string(degrees);
        auto r = s.run("Bend the elbow to " + value + " degrees: the host tells the plug-in, which deforms the copy.",
                       {"joint elbow " + value});
        // The copy is compared and measured before its files are written.
        const copy_change c = compare(g.reference, g.copy);
        const bend_figures f = measure();
        outputs("elbow-" + value, "elbow at " + value + " degrees");
        s.say("elbow at " + value + " degrees",
              pass_summary(r, c) + "; " + figures_text(f) + "; wrote elbow-" + value + ".obj, .png");
    }

    // The sweep for other programs. The bake turns the elbow itself and puts
    // the scene back afterwards, so the next steps start from 150 degrees.
    const std::string frames = std::to_string(layout::bake_frames);
    // bends[4] is the last bend, so the sweep runs from 0 to 150; each bake line appends its own
    // frame count.
    const std::string sweep = "bake elbow 0 " + std::to_string(layout::bends[4]) + " ";
    const int strip = layout::strip_frames;
    // As with any run, baked.passes counts the scene updates that the bake logs.
    auto baked = s.run("Bake the elbow's sweep for other programs: " + frames + " frames from 0 to 150 degrees in one glTF,\n"
                       "# a morph target a frame (only the vertices that moved) and an animation of them at 24 frames\n"
                       "# a second. The scene is put back as it was.",
                       {sweep + frames + " " + g.copy_path + " elbow-sweep.glb"});
    s.say("elbow sweep baked", frames + " frames, " + std::to_string(baked.passes) + " passes in " +
                                   fixed(baked.seconds, 2) + " s; wrote elbow-sweep.glb");
    // The same sweep, also written as one OBJ file per frame under elbow-strip; the strip at the
    // end loads those files.
    s.run("The same sweep in " + std::to_string(strip) + " frames, each also as an OBJ file, for a strip of pictures at the end.",
          {sweep + std::to_string(strip) + " " + g.copy_path + " elbow-strip.glb --obj-sequence elbow-strip"});
    s.say("elbow sweep in " + std::to_string(strip) + " frames", "wrote elbow-strip.glb, elbow-strip/frame-0001.obj ...");

    // The elbow back at 90 degrees, seen from the side too: the biceps,
    // shortened, stands out above the upper arm.
    const std::string twist = std::to_string(layout::twist_degrees);
    auto r = s.run("Back to 90 degrees, and turn the forearm about its own axis: the forearm muscle twists\n"
                   "# along its length, from none at the elbow to the whole turn at the wrist.",
                   {"joint elbow 90", "joint twist " + twist});
    copy_change c = compare(g.reference, g.copy);
    s.run("Results: the deformed copy as OBJ, and pictures from the front and the side.",
          {"export-obj " + g.copy_path + " twist.obj",
           "picture twist.png front " + quote("elbow at 90 degrees, forearm twisted " + twist + " degrees"),
           "picture twist-side.png side " + quote("elbow at 90 degrees, forearm twisted " + twist + " degrees")});
    s.say("forearm twisted " + twist + " degrees (elbow at 90)",
          pass_summary(r, c) + "; " + figures_text(measure()) + "; wrote twist.obj, twist.png, twist-side.png");

    // The dragged tendon is picked by its role, and its shape name comes from the rig's map.
    const std::string biceps_top = g.tendons.at(layout::dragged_tendon);
    r = s.run("Drag the biceps' upper tendon towards the elbow with the mouse: the biceps shortens\n"
              "# and swells, live, step by step.",
              {"drag " + quote(biceps_top) + " " + xyz(layout::drag_by, 0, 0) + " 8"});
    c = compare(g.reference, g.copy);
    s.run("Results: the deformed copy as OBJ, and a picture.",
          {"export-obj " + g.copy_path + " drag.obj",
           "picture drag.png front " + quote("biceps tendon dragged (elbow at 90 degrees)")});
    s.say("drag the biceps' upper tendon (live morph)", pass_summary(r, c) + "; wrote drag.obj, .png");

    // The scene is saved before the rig is deleted for the strip, so scene.json still holds the
    // rig.
    s.run("The scene as it ends.", {"save scene.json"});
    s.say("save", "wrote scene.json");

    // The sweep's frames baked above, with the rig gone, side by side in a
    // picture of their own.
    std::vector<std::string> lines;
    // Every son of the top node is deleted by handle, written as @ and a number, rather than by
    // name.
    for (const vhost::node* n : s.scene().top()->sons()) lines.push_back("delete @" + std::to_string(n->handle()));
    for (int i = 0; i < strip; ++i) {
        const std::string name = "frame-" + std::to_string(i + 1);
        // The zero padding is a fixed three zeros, so i + 1 must be a single digit; this holds for
        // strip_frames up to 9, which gives frame-0001.obj to frame-0009.obj.
        lines.push_back("add mesh " + name + " elbow-strip/frame-000" + std::to_string(i + 1) + ".obj");
        // The arms are set strip_spacing apart along x: frame-1 at 0, frame-2 at 14, frame-3 at
        // 28.
        lines.push_back("translate " + name + " " + num(static_cast<float>(i) * layout::strip_spacing) + " 0 0");
    }
    // The picture is the last line, so it shows every frame loaded above.
    lines.push_back("picture elbow-strip.png front " + quote("the baked elbow sweep, 0 to 150 degrees") +
                    " --no-wireframes");
    s.run("A strip of the baked sweep: its " + std::to_string(strip) + " frames side by side in a picture of their own\n"
          "# (the rig is removed first; scene.json above keeps it).",
          lines);
    s.say("baked sweep as a strip", "wrote elbow-strip.png");
}

}  // namespace

tube_size demo_tube_size(int vertices) {
    // About 3.2 times as many segments as vertices around: square-ish quads
    // on this tube. The host takes 1..4096 segments and 3..4096 around.
    const double v = std::max(vertices, 64);
    tube_size t;
    t.ring = std::clamp(static_cast<int>(std::lround(std::sqrt(v / 3.2))), 8, 4096);
    t.segments = std::clamp(static_cast<int>(std::lround(v / t.ring)) - 1, 1, 4096);
    return t;
}

void sweep_demo_arm(vhost::host_app& app, int vertices, const std::vector<int>& degrees,
                    const std::function<void(int, const std::vector<vec3>&)>& pose, std::vector<vec3>& rest_vertices,
                    std::vector<std::vector<int>>& rest_faces) {
    // The step lines go to a stream that is thrown away. write_files is never called here, so
    // nothing is written even though the folder is ".".
    std::ostringstream quiet;
    session s(app, ".", quiet);
    const rig g = build_rig(s, vertices);
    // The rest outputs are read from the reference before any bend.
    rest_vertices = g.reference->data().vertices;
    rest_faces = g.reference->data().faces;
    for (int d : degrees) {
        s.run("Bend the elbow.", {"joint elbow " + std::to_string(d)});
        // pose is called once for each entry of degrees, straight after that bend's run.
        pose(d, g.copy->data().vertices);
    }
}

void run_demo(vhost::host_app& app, const demo_options& options, std::ostream& out) {
    std::error_code ec;
    // The error-code overload turns a failure into a tool_error naming the folder, rather than a
    // filesystem exception.
    std::filesystem::create_directories(options.out_dir, ec);
    if (ec) throw tool_error("cannot make the folder " + options.out_dir + ": " + ec.message());
    session s(app, options.out_dir, out);
    try {
        sample(s, options);
    } catch (...) {
        // Keep the script as far as it ran, to look at or rerun.
        try {
            // A failure while writing is swallowed, so the rethrow passes on the step's own
            // exception rather than the write error.
            s.write_files();
        } catch (const std::exception&) {
        }
        throw;
    }
    // On success the files are written once, after the last step.
    s.write_files();
    out << "Results in " << options.out_dir << "/; rerun or edit the script: vask run "
        << (std::filesystem::path(options.out_dir) / script_name).string() << '\n';
}

}  // namespace vask::tool
