#include "tools/demo.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <iomanip>
#include <ostream>
#include <set>
#include <sstream>
#include <vector>

#include "tools/file_io.h"
#include "tools/scene_doc.h"
#include "tools/script.h"
#include "tools/tool_error.h"

namespace vask::tool {

namespace {

using layout = demo_layout;

constexpr const char* script_name = "demo.vask";

// A script word: quoted when it holds a blank, a quote, a backslash or '#'.
std::string quote(const std::string& word) {
    const bool plain = !word.empty() && word.find_first_of(" \t\"\\#") == std::string::npos;
    if (plain) return word;
    std::string q = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

std::string num(float v) { return float_text(v); }

std::string join(std::initializer_list<std::string> words) {
    std::string line;
    for (const std::string& w : words) line += (line.empty() ? "" : " ") + w;
    return line;
}

// A point as three script words.
std::string xyz(float x, float y, float z) { return num(x) + " " + num(y) + " " + num(z); }

// The path of names from the top: /arm/[TARGET] 5/arm_tube.
std::string path_of(const vhost::node* n) {
    std::string path;
    for (; n && n->parent_node(); n = n->parent_node()) path = "/" + n->name_utf8() + path;
    return path.empty() ? "/" : path;
}

int32_t big_endian_int(const std::vector<uint8_t>& b) {
    if (b.size() < 4) return 0;
    return static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3]);
}

// Deformers (not tendons) whose record says active.
int active_deformers(const vhost::scene& s, int& all) {
    int active = 0;
    all = 0;
    for (const vhost::node* n : s.all_nodes()) {
        const auto record = n->stream_bytes(ids::deformer_record);
        if (!record) continue;
        ++all;
        if (big_endian_int(*record) & 1) ++active;
    }
    return active;
}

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
    c.count = std::min(a.size(), b.size());
    for (size_t i = 0; i < c.count; ++i) {
        const double dx = double{b[i].x} - a[i].x, dy = double{b[i].y} - a[i].y, dz = double{b[i].z} - a[i].z;
        const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (b[i].x != a[i].x || b[i].y != a[i].y || b[i].z != a[i].z) ++c.moved;
        c.largest = std::max(c.largest, d);
    }
    return c;
}

std::string names(const std::vector<const vhost::node*>& nodes) {
    std::string s;
    for (const vhost::node* n : nodes) s += (s.empty() ? "" : ", ") + ("\"" + n->name_utf8() + "\"");
    return s.empty() ? "nothing" : s;
}

std::string fixed(double v, int digits) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(digits) << v;
    return s.str();
}

// One run of the sample: pieces of script run in turn, each added to the
// script text first, so that the script is whole as far as it ran.
class session {
public:
    session(vhost::host_app& app, std::string dir, std::ostream& out)
        : app_(app), dir_(std::move(dir)), out_(out), runner_(app, host_out_, host_out_) {}

    struct result {
        std::vector<const vhost::node*> made;  // new shapes, in scene order
        int passes = 0;                        // deformation passes (scene updates)
        double seconds = 0.0;
    };

    // Runs the lines under a comment; the time and the passes are those of
    // these lines alone.
    result run(const std::string& comment, const std::vector<std::string>& lines) {
        vhost::scene& s = app_.host_scene();
        std::set<int32_t> before;
        for (const vhost::node* n : s.all_nodes()) before.insert(n->handle());
        const size_t log_at = s.log().size();
        const size_t messages_at = s.messages().size();

        std::string text = "\n# " + comment + "\n";
        for (const std::string& l : lines) text += l + "\n";
        const long first = next_line_;
        script_ += text;
        next_line_ += static_cast<long>(std::count(text.begin(), text.end(), '\n'));

        const auto start = std::chrono::steady_clock::now();
        runner_.run_text(text, (std::filesystem::path(dir_) / script_name).string(), dir_, first);
        result r;
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        vhost::scene& now = app_.host_scene();
        for (size_t i = log_at; i < now.log().size(); ++i)
            if (now.log()[i] == "begin_scene_update") ++r.passes;
        for (const vhost::node* n : now.all_nodes())
            if (!before.count(n->handle())) r.made.push_back(n);
        // The plug-in reports its failures in the message window and goes
        // on; for the sample any of them is a failed step.
        for (size_t i = messages_at; i < now.messages().size(); ++i)
            if (now.messages()[i].rfind("Error occurred", 0) == 0)
                throw tool_error("demo step \"" + comment + "\": the plug-in reported \"" + now.messages()[i] + "\"");
        return r;
    }

    void say(const std::string& title, const std::string& what) {
        ++step_;
        out_ << std::setw(2) << step_ << ". " << title << ": " << what << '\n' << std::flush;
    }

    void write_files() {
        write_file_atomically((std::filesystem::path(dir_) / script_name).string(), script_header() + script_);
        write_file_atomically((std::filesystem::path(dir_) / "demo-output.txt").string(), host_out_.str());
    }

    vhost::scene& scene() { return app_.host_scene(); }

private:
    static std::string script_header() {
        return "# The built-in sample of `vask demo`: an arm of one tube with tendons,\n"
               "# muscles, a sphere and a line deformer, bent at the elbow.\n"
               "# Rerun it from an empty scene (files are written next to it):\n"
               "#   vask run demo.vask\n";
    }

    vhost::host_app& app_;
    std::string dir_;
    std::ostream& out_;
    std::ostringstream host_out_;
    script_runner runner_;
    std::string script_;
    long next_line_ = 5;  // after the header's four lines
    int step_ = 0;
};

vhost::node* need_node(vhost::node* n, const std::string& what) {
    if (!n) throw tool_error("demo: " + what);
    return n;
}

// The shape made by the last tool: the host makes it the active shape.
const vhost::node* made_by_tool(session& s, const std::string& what) {
    return need_node(s.scene().active(), "the " + what + " was not made");
}

vhost::node* find_part_with(vhost::scene& s, int32_t stream, const std::string& what) {
    for (vhost::node* n : s.all_nodes())
        if (n->is_part() && n->stream_owner(stream)) return n;
    throw tool_error("demo: no " + what + " was made");
}

std::string pass_summary(const session::result& r, const copy_change& c) {
    std::string s = std::to_string(r.passes) + (r.passes == 1 ? " pass, " : " passes, ") + std::to_string(c.moved) +
                    " of " + std::to_string(c.count) + " vertices moved, largest displacement " + fixed(c.largest, 3);
    if (r.passes > 0) s += ", " + fixed(r.seconds * 1000.0 / r.passes, 1) + " ms per pass";
    return s;
}

void sample(session& s, const demo_options& o) {
    const tube_size tube = demo_tube_size(o.vertices);
    auto r = s.run("An arm: one tube along x, the shape the plug-in will deform.",
                   {"set language en", "add part arm",
                    join({"add tube arm_tube", num(layout::tube_radius), num(layout::tube_length),
                          std::to_string(tube.segments), std::to_string(tube.ring), "in arm"})});
    const vhost::node* tube_node = need_node(s.scene().find("/arm/arm_tube"), "the tube was not made");
    s.say("arm and tube", "made " + names(r.made) + " (" + std::to_string(tube_node->data().vertices.size()) +
                              " vertices, " + std::to_string(tube_node->data().faces.size()) + " faces)");

    // Tendons stand on the tube's axis with their antenna (the drawn
    // segment) pointing up, across the muscles they will carry.
    auto tendon_line = [](float x) { return "tool tendon " + xyz(x, 0, 0) + " " + xyz(x, 1, 0) + " 2"; };
    r = s.run("The shoulder tendon, drawn next to the tube: the plug-in makes a [VASK] part\n"
              "# for it, which becomes the tube's brother.",
              {"select /arm/arm_tube", tendon_line(layout::shoulder_x)});
    const std::string shoulder = made_by_tool(s, "shoulder tendon")->name_utf8();
    const std::string vask = find_part_with(s.scene(), ids::part_record, "[VASK] part")->name_utf8();
    s.say("shoulder tendon (tendon tool)", "made " + names(r.made));

    r = s.run("The elbow: a rotation joint in the [VASK] part; what lies inside it turns with it.",
              {"add joint elbow rotation 0 in " + quote(vask), "translate elbow " + xyz(layout::elbow_x, 0, 0)});
    s.say("elbow joint", "made " + names(r.made) + " at x = " + num(layout::elbow_x));

    r = s.run("The elbow tendon, beside the shoulder tendon (upper arm side).",
              {"select " + quote(shoulder), tendon_line(layout::elbow_x)});
    const std::string elbow_tendon = made_by_tool(s, "elbow tendon")->name_utf8();
    s.say("elbow tendon (tendon tool)", "made " + names(r.made));

    r = s.run("The wrist tendon, inside the elbow joint: it moves with the forearm.",
              {"select elbow", tendon_line(layout::wrist_x)});
    const std::string wrist = made_by_tool(s, "wrist tendon")->name_utf8();
    s.say("wrist tendon (tendon tool)", "made " + names(r.made) + " inside \"elbow\"");

    r = s.run("Muscles between consecutive selected tendons: shoulder-elbow, elbow-wrist.",
              {"select " + quote(shoulder) + " " + quote(elbow_tendon) + " " + quote(wrist), "tool muscle"});
    std::vector<std::string> muscles;
    for (const vhost::node* n : r.made)
        if (n->stream_owner(ids::deformer_record)) muscles.push_back(n->name_utf8());
    if (muscles.size() != 2) throw tool_error("demo: the muscle tool made " + std::to_string(muscles.size()) + " muscles, not 2");
    s.say("muscles (muscle tool)", "made " + names(r.made));

    const float sphere_y = layout::deformer_y;
    r = s.run("A sphere deformer on the upper arm, where the biceps would be.",
              {"select " + quote(elbow_tendon),
               "tool sphere " + xyz((layout::shoulder_x + layout::elbow_x) / 2, sphere_y, 0) + " 0.5"});
    const std::string sphere = made_by_tool(s, "sphere deformer")->name_utf8();
    s.say("sphere deformer (sphere tool)", "made " + names(r.made));

    r = s.run("A line deformer along the top of the forearm, inside the elbow joint.",
              {"select " + quote(wrist),
               "tool line " + xyz(layout::elbow_x + 1, sphere_y, 0) + " " + xyz(layout::wrist_x - 0.5f, sphere_y, 0) + " 2"});
    const std::string line = made_by_tool(s, "line deformer")->name_utf8();
    s.say("line deformer (line tool)", "made " + names(r.made));

    r = s.run("The [VASK] part dialog: tick Active (item 0) and confirm what a new part\n"
              "# proposes: fix every basis, joints' defaults, the sister (the tube) becomes a [TARGET].",
              {"answer ok 0=1", "invoke " + quote(vask)});
    const vhost::node* target = find_part_with(s.scene(), ids::linked_part_key, "[TARGET]");
    if (target->sons().size() != 2) throw tool_error("demo: the [TARGET] does not hold the reference and its copy");
    const vhost::node* reference = target->sons()[0];
    const vhost::node* copy = target->sons()[1];
    int deformers = 0;
    const int active = active_deformers(s.scene(), deformers);
    s.say("[VASK] part dialog", "made " + names(r.made) + "; " + std::to_string(active) + " of " +
                                    std::to_string(deformers) + " deformers active");

    // The new deformers reach every point; limit them, so that the tube
    // away from them stays exactly as it was.
    const std::string reach = num(layout::muscle_reach);
    r = s.run("Ranges, in each deformer's property dialog: muscles and the line reach\n"
              "# only nearby points (item 4 max range, 5 min range); the sphere reaches 200 %.",
              {"answer ok 4=" + reach + " 5=0", "invoke " + quote(muscles[0]), "answer ok 4=" + reach + " 5=0",
               "invoke " + quote(muscles[1]), "answer ok 4=200", "invoke " + quote(sphere), "answer ok 4=1 5=0",
               "invoke " + quote(line)});
    s.say("deformer ranges (property dialogs)", "4 dialogs confirmed");

    const std::string copy_path = quote(path_of(copy));
    auto outputs = [&](const std::string& stem, const std::string& title) {
        s.run("Results: the deformed copy as OBJ, and a picture.",
              {"export-obj " + copy_path + " " + stem + ".obj", "picture " + stem + ".png front " + quote(title)});
    };
    outputs("rest", "rest pose");
    const copy_change rest = compare(reference, copy);
    s.say("rest pose", std::to_string(rest.moved) + " of " + std::to_string(rest.count) +
                           " vertices differ from the reference; wrote rest.obj, rest.png");

    for (int degrees : layout::bends) {
        const std::string value = std::to_string(degrees);
        r = s.run("Bend the elbow to " + value + " degrees: the host tells the plug-in, which deforms the copy.",
                  {"joint elbow " + value});
        const copy_change c = compare(reference, copy);
        outputs("elbow-" + value, "elbow at " + value + " degrees");
        s.say("elbow at " + value + " degrees", pass_summary(r, c) + "; wrote elbow-" + value + ".obj, .png");
    }

    r = s.run("Drag the sphere deformer up with the mouse: the copy follows live, step by step.",
              {"drag " + quote(sphere) + " 0 0.4 0 8"});
    const copy_change dragged = compare(reference, copy);
    outputs("drag", "sphere dragged up (elbow at 90 degrees)");
    s.say("drag the sphere (live morph)", pass_summary(r, dragged) + "; wrote drag.obj, .png");

    s.run("The scene as it ends.", {"save scene.json"});
    s.say("save", "wrote scene.json");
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

void run_demo(vhost::host_app& app, const demo_options& options, std::ostream& out) {
    std::error_code ec;
    std::filesystem::create_directories(options.out_dir, ec);
    if (ec) throw tool_error("cannot make the folder " + options.out_dir + ": " + ec.message());
    session s(app, options.out_dir, out);
    try {
        sample(s, options);
    } catch (...) {
        // Keep the script as far as it ran, to look at or rerun.
        try {
            s.write_files();
        } catch (const std::exception&) {
        }
        throw;
    }
    s.write_files();
    out << "Results in " << options.out_dir << "/; rerun or edit the script: vask run "
        << (std::filesystem::path(options.out_dir) / script_name).string() << '\n';
}

}  // namespace vask::tool
