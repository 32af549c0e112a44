/*
 * Runs vask scripts, where each non-blank line is split into words and sent by its first word to a
 * handler that drives the host application: adding and moving shapes, turning joints, queuing
 * dialog answers, exporting, baking and drawing pictures. run_file and run_text set the base
 * folder that relative file names join and the origin that queued answers carry. Each command runs
 * inside one host user action, and any exception or host refusal becomes a tool_error that starts
 * with the file name and line number. Both kinds of bake take a scene_snapshot first and restore
 * it after the frame loop, whether the loop ends or throws. Free helpers compose placements, write
 * the drawing as JSON, check pose tracks against the scene and apply them.
 */
#include "tools/script.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <utility>

#include "tools/file_io.h"
#include "tools/gltf_export.h"
#include "tools/obj_io.h"
#include "tools/picture.h"
#include "tools/pose_file.h"
#include "tools/scene_bridge.h"
#include "tools/scene_doc.h"
#include "tools/script_words.h"
#include "tools/json_text.h"
#include "tools/tool_error.h"

namespace vask::tool {

namespace {

using words = std::vector<std::string>;

// Every error in this file goes through here, so run_text can catch it and put the file and line
// in front of its message.
[[noreturn]] void fail(const std::string& what) { throw tool_error(what); }

// Limit in bytes on a script's file name, checked by path_of before the name reaches any message
// or file call.
constexpr size_t max_file_name = 4096;

// The counts include the command word, so need(w, 2, 2, ...) for "load FILE" means exactly one
// argument after it. SIZE_MAX as hi leaves the count open at the top.
void need(const words& w, size_t lo, size_t hi, const char* usage) {
    if (w.size() < lo || w.size() > hi) fail(std::string("usage: ") + usage);
}

// The word has to parse whole through parse_script_float. If it does not, the message quotes the
// word as the user wrote it.
float number(const std::string& word) {
    float v = 0.0f;
    if (!parse_script_float(word, v)) fail(vhost::quoted(word) + " is not a number");
    return v;
}

// Both bounds are inclusive. A word that is not a whole number fails before the range check, so
// its message never mentions the range.
int whole(const std::string& word, int lo, int hi) {
    int v = 0;
    if (!parse_script_int(word, v)) fail(vhost::quoted(word) + " is not a whole number");
    if (v < lo || v > hi)
        fail(vhost::quoted(word) + " is out of range (" + std::to_string(lo) + " to " + std::to_string(hi) + ")");
    return v;
}

// Takes a flag out of the words wherever it stands (after the command word).
bool take_flag(words& w, const char* flag) {
    // The search starts at index 1, so the command word itself is never taken. Only the first
    // match is removed; a second copy stays in the words and later fails the count check in need.
    for (size_t i = 1; i < w.size(); ++i)
        if (w[i] == flag) {
            w.erase(w.begin() + static_cast<long>(i));
            return true;
        }
    return false;
}

// Takes "FLAG VALUE" out of the words; the value into value.
bool take_option(words& w, const char* flag, std::string& value, const char* usage) {
    // The flag and its value are both erased, so later positional indexing sees the words as if
    // the option had never been there. A flag that is the last word has no value and fails with
    // the usage text.
    for (size_t i = 1; i < w.size(); ++i)
        if (w[i] == flag) {
            if (i + 1 >= w.size()) fail(std::string("usage: ") + usage);
            value = w[i + 1];
            w.erase(w.begin() + static_cast<long>(i), w.begin() + static_cast<long>(i) + 2);
            return true;
        }
    return false;
}

// A mesh's vertices at its file's size, for the exports' --original-size.
std::vector<vec3> at_original_size(const vhost::shape_data& d) {
    // Works on a copy, so the shape's own vertices stay at scene size. The factor undoes
    // import_scale: with import_scale 0.01, k is 100 and the vertex (0.5, 0, 0) is written as (50,
    // 0, 0).
    std::vector<vec3> out = d.vertices;
    const float k = 1.0f / d.attributes.import_scale;
    if (k != 1.0f)
        for (vec3& v : out) v = {v.x * k, v.y * k, v.z * k};
    return out;
}

// `add mesh --scale S` or `--fit L`: the factor, the vertices multiplied by
// it. Weights depend on distances in scene units, so a rig tuned at one size
// is kept by bringing the mesh to that size rather than retuning the rig.
float scale_mesh(std::vector<vec3>& vertices, const std::string& scale, const std::string& fit) {
    // A given --scale wins. cmd_add has already refused the two options together, so an empty
    // scale here means --fit was given. The factor returned becomes the mesh's import_scale.
    float k = 1.0f;
    if (!scale.empty()) {
        k = number(scale);
        // Written as !(k > 0) so that NaN fails along with zero and negative factors.
        if (!(k > 0.0f)) fail("--scale " + vhost::quoted(scale) + ": the factor is a number above 0");
    } else {
        const float length = number(fit);
        if (!(length > 0.0f)) fail("--fit " + vhost::quoted(fit) + ": the length is a number above 0");
        vec3 low = vertices.front(), high = vertices.front();
        for (const vec3& v : vertices) {
            low = {std::min(low.x, v.x), std::min(low.y, v.y), std::min(low.z, v.z)};
            high = {std::max(high.x, v.x), std::max(high.y, v.y), std::max(high.z, v.z)};
        }
        // The longest side of the bounding box, worked out in double so that distant coordinates
        // do not overflow while subtracting. A box from (0,0,0) to (2,4,1) with --fit 10 has
        // longest side 4 and gives k = 2.5.
        const double longest = std::max({double{high.x} - low.x, double{high.y} - low.y, double{high.z} - low.z});
        if (!(longest > 0.0)) fail("--fit: the mesh has no extent to fit (all its vertices are one point)");
        k = static_cast<float>(length / longest);
        // A tiny extent can push the ratio past the float range. This catches that, and NaN,
        // before any vertex is touched.
        if (!(k > 0.0f) || !std::isfinite(k)) fail("--fit " + vhost::quoted(fit) + ": the scale would be out of range");
    }
    // A factor of exactly 1 leaves the vertices as they are, and the caller still stores 1 as
    // import_scale.
    if (k == 1.0f) return k;
    // Each scaled vertex is checked as it is made, so a factor that overflows any coordinate stops
    // the command with the factor in the message.
    for (vec3& v : vertices) {
        v = {v.x * k, v.y * k, v.z * k};
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
            fail("the scaled mesh would not be finite (scale " + std::to_string(k) + ")");
    }
    return k;
}

// Reads words i, i+1 and i+2 as x, y and z. Callers check first that all three words are there.
vec3 vector_at(const words& w, size_t i) { return {number(w[i]), number(w[i + 1]), number(w[i + 2])}; }

// A revolution axis through p along dir: row 3 the point, row 2 the
// direction (unit), rows 0 and 1 completing a right-handed frame.
mat4 axis_matrix(vec3 p, vec3 dir) {
    // A direction of zero length, taken from vec3_normalize's zero result, cannot set up a frame,
    // so it fails. Otherwise dir comes back as a unit vector.
    if (vec3_normalize(dir) == 0.0f) fail("the revolution axis has no direction");
    // The helper is the X axis unless dir lies close to X, in which case it is Y, so the cross
    // product never shrinks toward zero. For dir (0,0,1): x = (0,-1,0) and y = (1,0,0), which
    // gives a right-handed frame.
    const vec3 helper = std::fabs(dir.x) < 0.9f ? vec3{1, 0, 0} : vec3{0, 1, 0};
    vec3 x = vec3_cross(helper, dir);
    vec3_normalize(x);
    const vec3 y = vec3_cross(dir, x);
    return mat4_from_rows(x, y, dir, p);
}

// Optional sweeps after the fixed arguments of a line or disk:
// [extrude DX DY DZ] [revolve PX PY PZ DX DY DZ].
void read_sweeps(const words& w, size_t i, vhost::shape_data& d) {
    // The keywords can come in either order, and a later copy of a keyword overwrites the earlier
    // one. A keyword without its full count of numbers, or any other word, falls through to the
    // failure branch.
    while (i < w.size()) {
        if (w[i] == "extrude" && i + 3 < w.size()) {
            d.extrusion = vector_at(w, i + 1);
            i += 4;
        } else if (w[i] == "revolve" && i + 6 < w.size()) {
            d.revolved = true;
            d.revolution_axis = axis_matrix(vector_at(w, i + 1), vector_at(w, i + 4));
            i += 7;
        } else {
            fail("unexpected " + vhost::quoted(w[i]) + " (expected extrude DX DY DZ or revolve PX PY PZ DX DY DZ)");
        }
    }
}


// JSON has no NaN or infinity, so non-finite numbers are written as null and finite ones in their
// shortest exact text.
std::string number_json(float v) { return std::isfinite(v) ? float_text(v) : "null"; }

}  // namespace

// With row vectors, the translation multiplies after t, so d is applied in the parent's frame and
// not along the shape's own turned axes.
mat4 compose_translation(const mat4& t, vec3 d) { return mat4_mul(t, mat4_translation(d)); }

// Clears the translation row, multiplies only the axes by r, then puts t's position and corner
// back. The shape turns or scales about the point where its origin sits. Example: t at (5,0,0)
// rotated 90° about Z stays at (5,0,0) and does not swing to (0,5,0).
mat4 compose_about_origin(const mat4& t, const mat4& r) {
    mat4 axes = t;
    axes.set_row(3, zero_vector);
    mat4 result = mat4_mul(axes, r);
    result.set_row(3, t.row(3));
    result.at(3, 3) = t.at(3, 3);
    return result;
}

// Axis 0, 1 and 2 are X, Y and Z. i and j are the other two axes in cyclic order. For axis 2, i =
// 0 and j = 1, and 90° maps the row vector (1,0,0) to (0,1,0). The angle is converted in double
// before the cosine and sine are taken.
mat4 rotation_matrix(int axis, float degrees) {
    const double a = static_cast<double>(degrees) * 3.14159265358979323846 / 180.0;
    const float c = static_cast<float>(std::cos(a));
    const float s = static_cast<float>(std::sin(a));
    mat4 m = identity_matrix;
    const int i = (axis + 1) % 3;
    const int j = (axis + 2) % 3;
    // Row vectors: axis i turns towards axis j.
    m.at(i, i) = c;
    m.at(i, j) = s;
    m.at(j, i) = -s;
    m.at(j, j) = c;
    return m;
}

// One object per draw call, with the shape number and the call name. Sphere calls carry their 16
// matrix numbers; every other call carries its point list and closed as 1 or 0. An empty list
// comes out as "[]".
std::string drawing_json(const std::vector<vhost::draw_call>& calls) {
    std::string out = "[";
    for (size_t k = 0; k < calls.size(); ++k) {
        const auto& c = calls[k];
        out += k ? ",\n  " : "\n  ";
        out += "{\"shape\": " + std::to_string(c.shape) + ", \"call\": " + json_text(c.call);
        if (c.call == "sphere") {
            out += ", \"matrix\": [";
            for (int i = 0; i < 16; ++i) out += (i ? ", " : "") + number_json(c.matrix[i]);
            out += "]}";
        } else {
            out += ", \"points\": [";
            for (size_t i = 0; i < c.points.size(); ++i) {
                const vec3& p = c.points[i];
                out += (i ? ", [" : "[") + number_json(p.x) + ", " + number_json(p.y) + ", " +
                       number_json(p.z) + "]";
            }
            out += "], \"closed\": " + std::string(c.closed ? "1" : "0") + "}";
        }
    }
    out += calls.empty() ? "]\n" : "\n]\n";
    return out;
}

// Only the first scene is attached here. load_scene attaches each replacement scene itself.
script_runner::script_runner(vhost::host_app& app, std::ostream& out, std::ostream& notes)
    : app_(app), out_(out), notes_(notes) {
    attach_output(app_.host_scene());
}

void script_runner::attach_output(vhost::scene& s) {
    // Each line is flushed as soon as it is written, so host output keeps its order against the
    // notes stream and any error messages.
    s.set_output([this](const std::string& line) { out_ << line << '\n' << std::flush; });
}

// Relative file names in the script resolve against the script's own folder, or "." when the path
// has no folder part. Answers and replies still queued after the last line are reported as
// warnings, not errors; run_text alone makes no such check.
void script_runner::run_file(const std::string& path) {
    const std::string text = read_whole_file(path);
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    run_text(text, path, parent.empty() ? std::string(".") : parent.string());
    // An answer no dialog took would otherwise vanish without a word.
    const size_t answers = scene().pending_dialog_answers();
    const size_t replies = scene().pending_replies();
    if (answers != 0)
        scene().warn(std::to_string(answers) + (answers == 1 ? " answer was" : " answers were") +
                     " left unused: no dialog opened for " + (answers == 1 ? "it" : "them"));
    if (replies != 0)
        scene().warn(std::to_string(replies) + (replies == 1 ? " reply was" : " replies were") +
                     " left unused: no yes/no box opened for " + (replies == 1 ? "it" : "them"));
}

void script_runner::run_text(const std::string& text, const std::string& name, const std::string& base_dir,
                             long first_line) {
    base_dir_ = base_dir;
    std::istringstream in(text);
    long line_number = first_line - 1;
    for (std::string line; std::getline(in, line);) {
        ++line_number;
        try {
            const words w = split_script_line(line);
            // A line that splits into no words is skipped and leaves origin_ unchanged.
            if (w.empty()) continue;
            // Set before the command runs, so cmd_answer can tag a queued answer with the line
            // that gave it.
            origin_ = name + ":" + std::to_string(line_number);
            command(w);
            // A host refusal the line caused (an answer that does not fit its
            // dialog) reaches the plug-in as a failed call, which it absorbs;
            // the script stops here all the same.
            if (std::optional<std::string> refusal = scene().take_refusal()) fail(*refusal);
        } catch (const std::exception& e) {
            throw tool_error(name + ":" + std::to_string(line_number) + ": " + e.what());
        }
    }
}

// For callers that hand over words directly. Errors are not prefixed with a file and line, and a
// host refusal still fails the call, as it does in run_text.
void script_runner::run_words(const words& w) {
    if (w.empty()) fail("no command");
    origin_ = "call";
    command(w);
    if (std::optional<std::string> refusal = scene().take_refusal()) fail(*refusal);
}

// When a path guard is set, it alone turns the word into a path, and base_dir_ is not applied
// here. Without one, absolute names pass through unchanged and relative ones are joined to
// base_dir_.
std::string script_runner::path_of(const std::string& word) const {
    if (word.empty()) fail("empty file name");
    // Longer names cannot be opened; refusing them here keeps the messages
    // that name the file short.
    if (word.size() > max_file_name) fail("the file name " + vhost::quoted(word) + " is longer than " +
                                         std::to_string(max_file_name) + " bytes");
    if (path_guard_) return path_guard_(word);
    const std::filesystem::path p(word);
    return p.is_absolute() ? word : (std::filesystem::path(base_dir_) / p).string();
}

// The fresh scene gets the same output and the same prompt source before it replaces the old one.
// Dialog answers queued by the script therefore keep reaching whichever scene is current.
void script_runner::load_scene(const std::string& path) {
    std::unique_ptr<vhost::scene> fresh = load_scene_file(path);
    attach_output(*fresh);
    fresh->set_prompts(scene().prompts());  // whoever answers dialogs goes on doing so
    app_.replace_scene(std::move(fresh));
}

// find may throw on its own with the host's reason. A null result, meaning nothing matched,
// becomes the "no shape" message.
vhost::node* script_runner::shape(const std::string& word) {
    // The host names the fault: no such handle, an ambiguous name or path.
    vhost::node* n = scene().find(word);
    if (!n) fail("no shape " + vhost::quoted(word));
    return n;
}

// Each command is one user action of the host: when it changes the active
// shape, the host tells the plug-in once, after the command.
void script_runner::command(const words& w) {
    // Wrapping the whole command in one user action means several changes made by one command
    // reach the plug-in as one notification.
    app_.user_action([&] { run_command(w); });
}

// Callers make sure w has at least one word: run_text skips empty lines and run_words refuses
// them. Any first word not matched below fails as an unknown command.
void script_runner::run_command(const words& w) {
    const std::string& c = w[0];
    if (c == "set") return cmd_set(w);
    if (c == "load") {
        need(w, 2, 2, "load FILE");
        return load_scene(path_of(w[1]));
    }
    if (c == "save") {
        need(w, 2, 2, "save FILE");
        return save_scene_file(scene(), path_of(w[1]));
    }
    if (c == "add") return cmd_add(w);
    if (c == "transform" || c == "translate" || c == "rotate" || c == "scale") return cmd_move(w);
    if (c == "joint") return cmd_joint(w);
    if (c == "select") {
        // Every name is looked up before app_.select is called, so one unknown name stops the
        // command and leaves the selection unchanged.
        need(w, 2, SIZE_MAX, "select SHAPE...");
        std::vector<vhost::node*> list;
        for (size_t i = 1; i < w.size(); ++i) list.push_back(shape(w[i]));
        return app_.select(list);
    }
    if (c == "tool") return cmd_tool(w);
    if (c == "answer") return cmd_answer(w);
    if (c == "reply") {
        need(w, 2, 2, "reply yes|no");
        if (w[1] != "yes" && w[1] != "no") fail("usage: reply yes|no");
        return scene().queue_reply(w[1] == "yes");
    }
    if (c == "invoke") {
        need(w, 1, 2, "invoke [SHAPE]");
        // With no shape word, null is passed and the host decides what to invoke on.
        app_.invoke(w.size() == 2 ? shape(w[1]) : nullptr);
        return;
    }
    if (c == "copy") {
        need(w, 2, 2, "copy SHAPE");
        vhost::node* n = shape(w[1]);
        // The top part is the root of the scene, and copying it is refused here before the host is
        // asked.
        if (n == scene().top()) fail("the top part cannot be copied");
        app_.copy(n);
        return;
    }
    if (c == "delete") {
        need(w, 2, 2, "delete SHAPE");
        vhost::node* n = shape(w[1]);
        // Deleting the root is refused in the same way. Any other shape goes to the host's remove.
        if (n == scene().top()) fail("the top part cannot be deleted");
        return app_.remove(n);
    }
    if (c == "redraw") {
        need(w, 1, 1, "redraw");
        return app_.redraw();
    }
    if (c == "dump-drawing") return cmd_dump_drawing(w);
    if (c == "drag") return cmd_drag(w);
    if (c == "export-obj") return cmd_export_obj(w);
    if (c == "export-gltf") return cmd_export_gltf(w);
    if (c == "bake") return cmd_bake(w);
    if (c == "pose") return cmd_pose(w);
    if (c == "animation") return cmd_animation(w);
    if (c == "picture") return cmd_picture(w);
    fail("unknown command " + vhost::quoted(c));
}

// Exactly three words. The language must be en or ja, and both numbers range from 0 to INT32_MAX.
void script_runner::cmd_set(const words& w) {
    need(w, 3, 3, "set language en|ja, set host-version N or set length-unit N");
    if (w[1] == "language") {
        if (w[2] != "en" && w[2] != "ja") fail("usage: set language en|ja");
        scene().set_japanese(w[2] == "ja");
    } else if (w[1] == "host-version") {
        scene().set_host_version(whole(w[2], 0, INT32_MAX));
    } else if (w[1] == "length-unit") {
        scene().set_length_unit(whole(w[2], 0, INT32_MAX));
    } else {
        fail("unknown setting " + vhost::quoted(w[1]) + " (language, host-version, length-unit)");
    }
}

// w is taken by value because the options and the trailing "in SHAPE" are cut out of this copy.
// Each kind's count check then sees only its positional words. --scale and --fit are taken out
// only for meshes; on other kinds they stay in the words and fail the count.
void script_runner::cmd_add(words w) {
    if (w.size() < 3) fail("usage: add KIND NAME ... [in SHAPE]");
    const char* mesh_usage = "add mesh NAME OBJFILE [--scale S | --fit L] [in SHAPE]";
    std::string scale, fit;
    if (w[1] == "mesh") {
        take_option(w, "--scale", scale, mesh_usage);
        take_option(w, "--fit", fit, mesh_usage);
        if (!scale.empty() && !fit.empty()) fail("--scale and --fit cannot go together; usage: " + std::string(mesh_usage));
    }
    vhost::node* parent = nullptr;
    // At least five words are needed, so in "add part in" the word "in" is still taken as the
    // name. The parent must be a part.
    if (w.size() >= 5 && w[w.size() - 2] == "in") {
        parent = shape(w.back());
        if (!parent->is_part()) fail(vhost::quoted(w.back()) + " is not a part");
        w.resize(w.size() - 2);
    }
    const std::string& kind = w[1];
    const std::string& name = w[2];
    vhost::scene& s = scene();
    vhost::node* made = nullptr;
    if (kind == "part") {
        need(w, 3, 3, "add part NAME [in SHAPE]");
        made = s.add_part(name, parent);
    } else if (kind == "joint") {
        // VALUE sets the current value. DEFAULT is optional and falls back to VALUE when left out.
        need(w, 5, 6, "add joint NAME slider|rotation|custom|four VALUE [DEFAULT] [in SHAPE]");
        int32_t code = 0;
        if (w[3] == "slider") code = part_slider;
        else if (w[3] == "rotation") code = vhost::part_rotation_joint;
        else if (w[3] == "custom") code = part_custom_joint;
        else if (w[3] == "four") code = part_joint4;
        else fail("unknown joint kind " + vhost::quoted(w[3]) + " (slider, rotation, custom, four)");
        const float value = number(w[4]);
        made = s.add_joint(name, code, value, w.size() == 6 ? number(w[5]) : value, parent);
    } else if (kind == "mesh") {
        need(w, 4, 4, mesh_usage);
        // Any notice from reading the OBJ goes to the notes stream. The mesh is rescaled only when
        // --scale or --fit was given, and that factor is stored as import_scale so exports with
        // --original-size can divide it back out.
        obj_mesh m = read_obj(path_of(w[3]));
        const std::string notice = obj_notice(w[3], m);
        if (!notice.empty()) notes_ << notice << '\n';
        if (!scale.empty() || !fit.empty()) m.attributes.import_scale = scale_mesh(m.vertices, scale, fit);
        try {
            // An invalid_argument from the host about the mesh data is reported with the OBJ word
            // in front of its message.
            made = s.add_mesh(name, std::move(m.vertices), std::move(m.faces), std::move(m.attributes), parent);
        } catch (const std::invalid_argument& e) {
            fail(w[3] + ": " + e.what());
        }
    } else if (kind == "grid") {
        need(w, 6, 6, "add grid NAME NX NY SIZE [in SHAPE]");
        // The vertex count is worked out in long, before the size is read. A grid of 100 × 50
        // quads has 101 × 51 = 5151 vertices.
        const int nx = whole(w[3], 1, 4096), ny = whole(w[4], 1, 4096);
        const long count = (nx + 1L) * (ny + 1L);
        if (count > vhost::max_generated_vertices)
            fail("a grid of " + std::to_string(nx) + " x " + std::to_string(ny) + " quads has " +
                 std::to_string(count) + " vertices; a grid holds at most " +
                 std::to_string(vhost::max_generated_vertices));
        const float size = number(w[5]);
        if (!(size > 0.0f)) fail("the grid size must be above 0");
        made = s.add_grid(name, nx, ny, size, parent);
    } else if (kind == "tube") {
        need(w, 7, 7, "add tube NAME RADIUS LENGTH NSEG NRING [in SHAPE]");
        const float radius = number(w[3]), length = number(w[4]);
        // A ring needs at least three vertices. 10 segments of 8 vertices make (10 + 1) × 8 = 88
        // vertices, checked against the same limit as grids.
        const int nseg = whole(w[5], 1, 4096), nring = whole(w[6], 3, 4096);
        const long count = (nseg + 1L) * nring;
        if (count > vhost::max_generated_vertices)
            fail("a tube of " + std::to_string(nseg) + " segments of " + std::to_string(nring) + " vertices has " +
                 std::to_string(count) + " vertices; a tube holds at most " +
                 std::to_string(vhost::max_generated_vertices));
        if (!(radius > 0.0f)) fail("the tube radius must be above 0");
        made = s.add_tube(name, radius, length, nseg, nring, parent);
    } else if (kind == "sphere") {
        need(w, 7, 7, "add sphere NAME CX CY CZ R [in SHAPE]");
        const float r = number(w[6]);
        if (!(r > 0.0f)) fail("the sphere radius must be above 0");
        // A sphere is a uniform scale by its radius, with row 3 set to the centre.
        mat4 m = mat4_scaling({r, r, r});
        m.set_row(3, vector_at(w, 3));
        made = s.add_sphere(name, m, parent);
    } else if (kind == "disk") {
        if (w.size() < 7) fail("usage: add disk NAME CX CY CZ R [extrude DX DY DZ] [revolve PX PY PZ DX DY DZ] [in SHAPE]");
        const float r = number(w[6]);
        if (!(r > 0.0f)) fail("the disk radius must be above 0");
        mat4 m = mat4_scaling({r, r, r});
        m.set_row(3, vector_at(w, 3));
        // The sweeps are read into a scratch shape_data before add_disk is called, so a bad sweep
        // word fails before any disk is added. They are then copied onto the new shape.
        vhost::shape_data sweeps;
        read_sweeps(w, 7, sweeps);
        made = s.add_disk(name, m, parent);
        made->data().extrusion = sweeps.extrusion;
        made->data().revolved = sweeps.revolved;
        made->data().revolution_axis = sweeps.revolution_axis;
    } else if (kind == "light") {
        // Either 6 words, which keeps the default direction (0,0,-1), or 9 words with an explicit
        // direction.
        if (w.size() != 6 && w.size() != 9) fail("usage: add light NAME PX PY PZ [DX DY DZ] [in SHAPE]");
        const vec3 direction = w.size() == 9 ? vector_at(w, 6) : vec3{0.0f, 0.0f, -1.0f};
        made = s.add_light(name, vector_at(w, 3), direction, parent);
    } else if (kind == "line") {
        size_t i = 3;
        bool closed = false;
        // "closed" is recognised only as the first word after NAME.
        if (i < w.size() && w[i] == "closed") {
            closed = true;
            ++i;
        }
        std::vector<vhost::control_point> points;
        // Points are read three words at a time until a sweep keyword appears or fewer than three
        // words are left. One or two stray words then reach read_sweeps and fail there. Example:
        // "add line L 0 0 0 1 0 0 extrude 0 0 1" gives two points, with i at 9.
        while (i + 2 < w.size() && w[i] != "extrude" && w[i] != "revolve") {
            vhost::control_point p;
            p.anchor = vector_at(w, i);
            // Each handle starts on its anchor, so the line is made of straight segments between
            // its points.
            for (vec3& h : p.handles) h = p.anchor;
            points.push_back(p);
            i += 3;
        }
        // Fewer than two points is no line, so the usage message is given instead.
        if (points.size() < 2)
            fail("usage: add line NAME [closed] X Y Z X Y Z ... [extrude DX DY DZ] [revolve PX PY PZ DX DY DZ] [in SHAPE]");
        vhost::shape_data sweeps;
        read_sweeps(w, i, sweeps);
        made = s.add_line(name, std::move(points), closed, parent);
        made->data().extrusion = sweeps.extrusion;
        made->data().revolved = sweeps.revolved;
        made->data().revolution_axis = sweeps.revolution_axis;
    } else if (kind == "surface") {
        need(w, 3, 3, "add surface NAME [in SHAPE]");
        made = s.add_surface(name, parent);
    } else {
        fail("unknown shape kind " + vhost::quoted(kind) + " (part, joint, mesh, grid, tube, sphere, disk, light, line, surface)");
    }
    // As in the host application, a new shape is the one selected and active.
    app_.select({made});
}

// The shapes before the trailing words of a move: every one named once.
std::vector<vhost::node*> script_runner::shapes_before(const words& w, size_t trailing,
                                                       const char* usage) {
    // Every word between the command word and the trailing count is a shape, and at least one is
    // required. A shape named twice is refused, so no shape gets moved twice by one command.
    if (w.size() < 2 + trailing) fail(std::string("usage: ") + usage);
    std::vector<vhost::node*> list;
    for (size_t i = 1; i + trailing < w.size(); ++i) {
        vhost::node* n = shape(w[i]);
        for (vhost::node* earlier : list)
            if (earlier == n) fail(vhost::quoted(w[i]) + " is named twice");
        list.push_back(n);
    }
    return list;
}

namespace {

// A shape's placement as the move commands compose onto it: a part's T,
// the identity for other shapes (their placement is their geometry).
mat4 present_placement(const vhost::node* n) {
    // Only parts carry a transformation matrix. Other shapes start from the identity, so a move
    // hands the host a matrix that holds just this one move.
    return n->is_part() ? n->transformation_matrix() : identity_matrix;
}

}  // namespace

// translate, rotate and scale move every shape they name, each in its own
// parent's frame, and the host lists them all in one first shapes_moved.
// transform is the numeric transformation entry of one shape: the host
// raises the second shapes_moved for it. Raising both would run every pass
// twice for one move.
void script_runner::cmd_move(const words& w) {
    // "transform" sets one shape's placement outright, with 16 numbers read row by row into m[0]
    // to m[15], and tells the host it came from the numeric entry. The other three commands
    // compose onto each named shape's present placement.
    const std::string& c = w[0];
    std::vector<vhost::placement> moves;
    if (c == "transform") {
        need(w, 18, 18, "transform SHAPE m00 m01 ... m33");
        mat4 m;
        for (int i = 0; i < 16; ++i) m[i] = number(w[2 + i]);
        app_.move({{shape(w[1]), m}}, vhost::move_entry::numeric);
        return;
    }
    if (c == "translate") {
        const auto shapes = shapes_before(w, 3, "translate SHAPE... DX DY DZ");
        const vec3 d = vector_at(w, w.size() - 3);
        // compose_translation applies d after the present placement, so each shape moves in its
        // own parent's frame.
        for (vhost::node* n : shapes) moves.push_back({n, compose_translation(present_placement(n), d)});
    } else if (c == "rotate") {
        const auto shapes = shapes_before(w, 2, "rotate SHAPE... X|Y|Z DEGREES");
        const std::string& a = w[w.size() - 2];
        int axis = -1;
        if (a == "X" || a == "x") axis = 0;
        else if (a == "Y" || a == "y") axis = 1;
        else if (a == "Z" || a == "z") axis = 2;
        else fail("usage: rotate SHAPE... X|Y|Z DEGREES");
        // The axis letter may be upper or lower case, and the angle is in degrees.
        const mat4 r = rotation_matrix(axis, number(w.back()));
        for (vhost::node* n : shapes) moves.push_back({n, compose_about_origin(present_placement(n), r)});
    } else {
        const auto shapes = shapes_before(w, 3, "scale SHAPE... SX SY SZ");
        // Scaling goes about each shape's own origin, with a separate factor for each axis.
        const mat4 r = mat4_scaling(vector_at(w, w.size() - 3));
        for (vhost::node* n : shapes) moves.push_back({n, compose_about_origin(present_placement(n), r)});
    }
    // All the moves go to the host in one call, so the host reports them together.
    app_.move(moves);
}

void script_runner::cmd_joint(const words& w) {
    // A four-number joint given four values sets joint4_current. A single value sets joint_current
    // on any joint. Five or six words for a one-value joint fail. The value is written straight
    // into the data and the host is told afterwards.
    need(w, 3, 6, "joint SHAPE VALUE (four-number joints: joint SHAPE A B C D)");
    vhost::node* n = shape(w[1]);
    if (!n->is_joint()) fail(vhost::quoted(w[1]) + " is not a joint part");
    vhost::shape_data& d = n->data();
    if (n->part_kind_value() == part_joint4 && w.size() == 6) {
        for (int i = 0; i < 4; ++i) d.joint4_current[i] = number(w[2 + i]);
    } else if (w.size() == 3) {
        d.joint_current = number(w[2]);
    } else {
        fail("usage: joint SHAPE VALUE (four-number joints: joint SHAPE A B C D)");
    }
    app_.joint_changed({n});
}

// The orientation is parsed on its own, so its message names the word that failed and the three
// values the tool accepts.
void script_runner::cmd_tool(const words& w) {
    if (w.size() < 2) fail("usage: tool sphere|line|tendon|muscle ...");
    if (w[1] == "sphere") {
        need(w, 6, 6, "tool sphere X Y Z R");
        app_.tool_sphere(vector_at(w, 2), number(w[5]));
    } else if (w[1] == "line" || w[1] == "tendon") {
        const std::string usage = "tool " + w[1] + " X1 Y1 Z1 X2 Y2 Z2 0|1|2";
        need(w, 9, 9, usage.c_str());
        const vec3 a = vector_at(w, 2), b = vector_at(w, 5);
        // The orientation picks the view the points were drawn in; the tool
        // knows three views and nothing else.
        int orientation = -1;
        if (!parse_script_int(w[8], orientation) || orientation < 0 || orientation > 2)
            fail("usage: " + usage + " (the orientation " + vhost::quoted(w[8]) + " is not 0, 1 or 2)");
        if (w[1] == "line") app_.tool_line(a, b, orientation);
        else app_.tool_tendon(a, b, orientation);
    } else if (w[1] == "muscle") {
        need(w, 2, 2, "tool muscle");
        app_.tool_muscle();
    } else {
        fail("unknown tool " + vhost::quoted(w[1]) + " (sphere, line, tendon, muscle)");
    }
}

// Each value word is split at its first "=", so the value part may itself contain "=": "3=a=b"
// gives index 3 and value "a=b". The answer is queued together with the line that gave it.
void script_runner::cmd_answer(const words& w) {
    need(w, 2, SIZE_MAX, "answer ok|cancel [INDEX=VALUE ...]");
    if (w[1] != "ok" && w[1] != "cancel") fail("usage: answer ok|cancel [INDEX=VALUE ...]");
    vhost::dialog_answer a;
    a.ok = w[1] == "ok";
    for (size_t i = 2; i < w.size(); ++i) {
        const auto eq = w[i].find('=');
        if (eq == std::string::npos) fail(vhost::quoted(w[i]) + " is not INDEX=VALUE");
        a.values.emplace_back(whole(w[i].substr(0, eq), 0, INT32_MAX), w[i].substr(eq + 1));
    }
    scene().queue_dialog_answer(std::move(a), origin_);
}

// "hold" counts only as the last word and is removed before the shapes are read. The total move is
// divided evenly: DX 10 over 4 steps moves 2.5 a step. Each step composes onto the placement left
// by the step before.
void script_runner::cmd_drag(words w) {
    const char* usage = "drag SHAPE... DX DY DZ STEPS [hold]";
    const bool hold = w.size() > 1 && w.back() == "hold";
    if (hold) w.pop_back();
    const auto shapes = shapes_before(w, 4, usage);
    vec3 step = vector_at(w, w.size() - 4);
    const int steps = whole(w.back(), 1, 100000);
    vec3_divide(step, static_cast<float>(steps));
    std::vector<vhost::placement> moves(shapes.size());
    for (int i = 0; i < steps; ++i) {
        for (size_t k = 0; k < shapes.size(); ++k)
            moves[k] = {shapes[k], compose_translation(present_placement(shapes[k]), step)};
        // Each step is its own drag step to the host, as a mouse moving between samples.
        app_.drag_step(moves);
    }
    // Letting go of the mouse: one notification listing every dragged shape.
    if (!hold) app_.moved(shapes);
}

// The drawing is written as the JSON from drawing_json, through write_file_atomically.
void script_runner::cmd_dump_drawing(const words& w) {
    need(w, 2, 2, "dump-drawing FILE");
    write_file_atomically(path_of(w[1]), drawing_json(scene().drawing()));
}

void script_runner::cmd_export_obj(words w) {
    // The flag can stand anywhere after the command word. Once it is taken out, exactly SHAPE and
    // FILE must be left.
    const bool original = take_flag(w, "--original-size");
    need(w, 3, 3, "export-obj SHAPE FILE [--original-size]");
    vhost::node* n = shape(w[1]);
    if (n->type() != shape_polygon_mesh) fail(vhost::quoted(w[1]) + " is not a polygon mesh");
    const vhost::shape_data& d = std::as_const(*n).data();  // reading leaves the stamp alone
    write_file_atomically(path_of(w[2]), [&](byte_sink& out) {
        // Vertices are divided back to the file's size only when asked and only when an import
        // scale other than 1 was applied.
        if (original && d.attributes.import_scale != 1.0f)
            write_obj(out, n->name_utf8(), at_original_size(d), d.faces, d.attributes);
        else
            write_obj(out, n->name_utf8(), d.vertices, d.faces, d.attributes);
    });
}

void script_runner::cmd_export_gltf(words w) {
    const bool original = take_flag(w, "--original-size");
    need(w, 3, 3, "export-gltf SHAPE|all FILE.glb|FILE.gltf [--original-size]");
    // "all" passes null so that export_gltf writes the whole scene. Its warnings are passed on
    // through the scene's own warn.
    const vhost::node* n = w[1] == "all" ? nullptr : shape(w[1]);
    const gltf_written written = export_gltf(scene(), n, path_of(w[2]), original);
    for (const std::string& warning : written.warnings) scene().warn(warning);
}

namespace {

// Everything of every shape that a joint change and its passes may touch,
// to put back exactly after a bake: geometry, joint values and streams.
// Faces and what an OBJ brought are left out: the plug-in moves vertices
// and control points but has no way to change them (and copying the faces
// of big meshes would cost the bake more than its passes).
class scene_snapshot {
public:
    // Records, for each node, its handle, the fields that put_back copies, and its streams in
    // stream_ids order. A missing owner or missing bytes are recorded as 0 or empty.
    explicit scene_snapshot(const vhost::scene& s) {
        for (const vhost::node* n : s.all_nodes()) {
            entry e{n->handle(), movable(n->data()), {}};
            for (int32_t id : n->stream_ids())
                e.streams.push_back({id, n->stream_owner(id).value_or(0), n->stream_bytes(id).value_or(std::vector<uint8_t>{})});
            entries_.push_back(std::move(e));
        }
    }

    // Puts back what differs (and only that, so meshes that did not change
    // keep their geometry stamps).
    void restore(vhost::scene& s) const {
        // Only the shapes recorded in the snapshot are visited, each found again by its handle. If
        // one has gone, restoring stops with an error.
        for (const entry& e : entries_) {
            vhost::node* n = s.by_handle(e.handle);
            if (!n) throw tool_error("a shape went away while baking; the scene cannot be put back");
            if (!same(std::as_const(*n).data(), e.data)) put_back(n->data(), e.data);
            // Streams are compared in order: id, owner and bytes. Any difference replaces the
            // whole list; every present stream is removed and the recorded ones are set back in
            // their recorded order.
            bool streams_same = n->stream_ids().size() == e.streams.size();
            for (size_t i = 0; streams_same && i < e.streams.size(); ++i) {
                const auto& st = e.streams[i];
                streams_same = n->stream_ids()[i] == st.id && n->stream_owner(st.id) == st.owner &&
                               n->stream_bytes(st.id) == st.bytes;
            }
            if (!streams_same) {
                for (int32_t id : n->stream_ids()) n->remove_stream(id);
                for (const auto& st : e.streams) n->set_stream(st.id, st.owner, st.bytes);
            }
        }
    }

private:
    struct stream {
        int32_t id, owner;
        std::vector<uint8_t> bytes;
    };
    struct entry {
        int32_t handle;
        vhost::shape_data data;  // without faces and attributes
        std::vector<stream> streams;
    };

    // Starts from a default shape_data and copies only what put_back moves, so the faces and
    // attributes of a large mesh are not copied.
    static vhost::shape_data movable(const vhost::shape_data& d) {
        vhost::shape_data m;
        put_back(m, d);
        return m;
    }
    static void put_back(vhost::shape_data& to, const vhost::shape_data& from) {
        to.transformation = from.transformation;
        to.vertices = from.vertices;
        to.points = from.points;
        to.closed = from.closed;
        to.extrusion = from.extrusion;
        to.revolved = from.revolved;
        to.revolution_axis = from.revolution_axis;
        to.matrix = from.matrix;
        to.position = from.position;
        to.direction = from.direction;
        to.joint_current = from.joint_current;
        to.joint_default = from.joint_default;
        std::copy(std::begin(from.joint4_current), std::end(from.joint4_current), std::begin(to.joint4_current));
        std::copy(std::begin(from.joint4_default), std::end(from.joint4_default), std::begin(to.joint4_default));
        to.surface_state = from.surface_state;
    }

    // Compares raw bytes, so 0 and -0 count as different while NaNs with the same bits count as
    // equal, which is the bit-for-bit rule restore keeps. Zero lengths skip memcmp, so the data
    // pointers of empty vectors are never passed to it.
    static bool bits(const void* a, const void* b, size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }
    static bool same(vec3 a, vec3 b) { return bits(&a, &b, sizeof a); }
    static bool same(const mat4& a, const mat4& b) { return bits(a.m, b.m, sizeof a.m); }
    static bool same(const vhost::shape_data& a, const vhost::shape_data& b) {
        // The sizes are compared first, so the memcmp below reads the same valid length from both
        // vectors.
        if (a.vertices.size() != b.vertices.size() || a.points.size() != b.points.size()) return false;
        if (!bits(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(vec3))) return false;
        for (size_t i = 0; i < a.points.size(); ++i) {
            const auto &p = a.points[i], &q = b.points[i];
            if (!same(p.anchor, q.anchor)) return false;
            for (int k = 0; k < 4; ++k)
                if (!same(p.handles[k], q.handles[k]) || p.has_handle[k] != q.has_handle[k]) return false;
            if (p.pair_flags[0] != q.pair_flags[0] || p.pair_flags[1] != q.pair_flags[1]) return false;
        }
        return same(a.transformation, b.transformation) && same(a.matrix, b.matrix) &&
               same(a.revolution_axis, b.revolution_axis) && same(a.extrusion, b.extrusion) &&
               same(a.position, b.position) && same(a.direction, b.direction) && a.closed == b.closed &&
               a.revolved == b.revolved && a.surface_state == b.surface_state &&
               bits(&a.joint_current, &b.joint_current, sizeof(float)) &&
               bits(&a.joint_default, &b.joint_default, sizeof(float)) &&
               bits(a.joint4_current, b.joint4_current, sizeof a.joint4_current) &&
               bits(a.joint4_default, b.joint4_default, sizeof a.joint4_default);
    }

    std::vector<entry> entries_;
};

// One decimal below ten seconds ("3.4"), otherwise a rounded whole number ("12"). The buffer is
// more than enough for "%.1f" of values below 10.
std::string seconds_text(double s) {
    if (s < 10) {
        char b[16];
        std::snprintf(b, sizeof b, "%.1f", s);
        return b;
    }
    return std::to_string(static_cast<long>(s + 0.5));
}

// The progress line of a long bake on the notes stream: one about every
// interval, and a last one when any was shown.
class bake_progress {
public:
    // The first line can come no earlier than one interval after the bake starts.
    bake_progress(std::ostream& notes, std::chrono::milliseconds every, long frames)
        : notes_(notes), every_(every), frames_(frames), start_(std::chrono::steady_clock::now()),
          next_(start_ + every) {}

    // count is the number of frames finished, starting at 1.
    void done(long count) {
        const auto now = std::chrono::steady_clock::now();
        // Stays silent until the interval has passed. The exception is the final frame once a line
        // has been shown, so a short bake prints nothing and a long one ends at "frame N of N".
        if (now < next_ && !(reported_ && count == frames_)) return;
        const double spent = std::chrono::duration<double>(now - start_).count();
        // The remaining time is the average time per frame so far times the frames still to do. 20
        // s for 40 of 100 frames gives 30 s left.
        const double left = spent / static_cast<double>(count) * static_cast<double>(frames_ - count);
        notes_ << "bake: frame " << count << " of " << frames_ << ", about " << seconds_text(left) << " s left\n"
               << std::flush;
        reported_ = true;
        next_ = now + every_;
    }

private:
    std::ostream& notes_;
    std::chrono::milliseconds every_;
    long frames_;
    std::chrono::steady_clock::time_point start_, next_;
    bool reported_ = false;
};

void make_sequence_folder(const std::string& dir) {
    // An empty folder name means no OBJ sequence was asked for.
    if (dir.empty()) return;
    std::error_code ec;
    // Uses the error_code form, so a folder that already exists is not an error and other failures
    // get this tool's message.
    std::filesystem::create_directories(dir, ec);
    if (ec) fail(dir + ": cannot make the folder: " + ec.message());
}

// "frame-0001.obj": at least four digits, a sign before them for frames below 0.
std::string sequence_file(const std::string& dir, long frame, size_t digits) {
    // Pads the digits of the frame's size and then puts the sign in front. Frame 12 with 4 digits
    // gives frame-0012.obj, and frame -5 gives frame--0005.obj.
    std::string number = std::to_string(frame < 0 ? -frame : frame);
    if (number.size() < digits) number.insert(0, digits - number.size(), '0');
    if (frame < 0) number.insert(0, "-");
    return (std::filesystem::path(dir) / ("frame-" + number + ".obj")).string();
}

// A whole number of --frames A-B; A may be negative ("-5-10").
bool frame_number(std::string_view text, long& out) {
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars accepts a leading minus, and the whole text must be used up. An empty piece, as
    // in "-5-", is refused.
    const auto r = std::from_chars(first, last, out);
    return r.ec == std::errc() && r.ptr == last && !text.empty();
}

void put_le32(char* p, uint32_t v) {
    // Writes the value byte by byte with the lowest byte first, so the file is little-endian on
    // any machine.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_le32(char* p, float f) {
    // The float's bits are copied out with memcpy and written like an integer.
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put_le32(p, v);
}

}  // namespace

// Matches each track to a joint of the scene and checks its kind and its width, 4 or 1 numbers. A
// joint reached by two tracks is refused. Errors are placed as JSON pointers, with "~" written as
// "~0" and "/" as "~1", so "arm/left" appears as /joints/arm~1left. The result points into tracks,
// so tracks must outlive it.
std::vector<posed_joint> find_posed_joints(vhost::scene& s, const vhost::pose_tracks& tracks,
                                           const std::string& file) {
    std::vector<posed_joint> out;
    for (const vhost::pose_track& track : tracks.tracks) {
        std::string token;  // the JSON pointer's spelling of the name
        for (char c : track.joint) token += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
        const std::string at = file + ": /joints/" + token + ": ";
        vhost::node* n = nullptr;
        try {
            // find may throw on an ambiguous name or path. Its reason is kept, with the pointer
            // put in front.
            n = s.find(track.joint);
        } catch (const std::exception& e) {
            throw tool_error(at + e.what());
        }
        if (!n) throw tool_error(at + "no shape " + vhost::quoted(track.joint));
        if (!n->is_joint()) throw tool_error(at + vhost::quoted(track.joint) + " is not a joint part");
        const bool four = n->part_kind_value() == part_joint4;
        if (four && track.width != 4)
            throw tool_error(at + vhost::quoted(track.joint) +
                             " is a four-number joint: each key needs a list of four numbers");
        if (!four && track.width != 1)
            throw tool_error(at + vhost::quoted(track.joint) + " takes one number, not four");
        for (const posed_joint& p : out)
            if (p.joint == n)
                throw tool_error(at + vhost::quoted(track.joint) + " is the joint " + vhost::quoted(p.track->joint) +
                                 " names already");
        out.push_back({n, &track});
    }
    return out;
}

size_t apply_pose(vhost::host_app& app, const std::vector<posed_joint>& joints, double frame) {
    std::vector<vhost::node*> changed;
    for (const posed_joint& p : joints) {
        // Joints whose value matches their current bits are skipped, so a frame where nothing
        // moves sends no notification. The return value is the number of joints changed.
        const std::array<float, 4> v = vhost::track_value(*p.track, frame);
        vhost::shape_data& d = p.joint->data();
        if (p.track->width == 4) {
            if (std::memcmp(d.joint4_current, v.data(), sizeof d.joint4_current) == 0) continue;
            std::copy(v.begin(), v.end(), std::begin(d.joint4_current));
        } else {
            if (std::memcmp(&d.joint_current, v.data(), sizeof(float)) == 0) continue;
            d.joint_current = v[0];
        }
        changed.push_back(p.joint);
    }
    // One notification for the whole pose, as the host gives when its
    // timeline moves several joints at once: the plug-in runs one pass for
    // it instead of one a joint.
    if (!changed.empty()) app.joint_changed(changed);
    return changed.size();
}

// With three words, the tracks come from the file. With two, the scene's own animation is copied.
// The tracks are checked against the scene before the frame word is read. A fractional frame is
// passed on as it is, while an infinite or NaN frame is refused.
void script_runner::cmd_pose(const words& w) {
    need(w, 2, 3, "pose FILE.json FRAME, or pose FRAME with the scene's animation");
    std::string file = "the scene's animation";
    vhost::pose_tracks tracks;
    if (w.size() == 3) {
        file = path_of(w[1]);
        tracks = read_pose_file(file);
    } else if (scene().animation()) {
        tracks = *scene().animation();
    } else {
        fail("the scene has no animation: pose FILE.json FRAME, or give it one with animation FILE.json");
    }
    const std::vector<posed_joint> joints = find_posed_joints(scene(), tracks, file);
    const float frame = number(w.back());
    if (!std::isfinite(frame)) fail("the frame " + vhost::quoted(w.back()) + " is not a finite number");
    apply_pose(app_, joints, frame);
}

// The scene's own pose tracks, kept in its file: from a pose file whose
// joints the scene has, or none.
void script_runner::cmd_animation(const words& w) {
    need(w, 2, 2, "animation FILE.json|none");
    if (w[1] == "none") {
        if (!scene().animation()) scene().warn("the scene has no animation to remove");
        scene().set_animation(std::nullopt);
        return;
    }
    const std::string file = path_of(w[1]);
    vhost::pose_tracks tracks = read_pose_file(file);
    find_posed_joints(scene(), tracks, file);
    scene().set_animation(std::move(tracks));
}

// For callers that already hold tracks. It runs as one user action, and a refusal afterwards fails
// the call as a script line would.
void script_runner::pose(const vhost::pose_tracks& tracks, const std::string& file, double frame) {
    if (!std::isfinite(frame)) fail("the frame is not a finite number");
    origin_ = "call";
    app_.user_action([&] { apply_pose(app_, find_posed_joints(scene(), tracks, file), frame); });
    if (std::optional<std::string> refusal = scene().take_refusal()) fail(*refusal);
}

// Everything a bake of pose tracks checks before it touches the scene.
script_runner::pose_bake script_runner::plan_pose_bake(const vhost::pose_tracks& tracks, const std::string& file,
                                                       const std::string& poses_word, const std::string& frames_word,
                                                       const std::string& shape_word) {
    // The range defaults to every frame of the tracks. poses_word appears only in the range
    // message.
    pose_bake plan;
    plan.joints = find_posed_joints(scene(), tracks, file);
    long first = tracks.first_frame, last = tracks.last_frame;
    if (!frames_word.empty()) {
        // The dash search starts at index 1, so a minus on A is not taken as the separator.
        // "-5-10" gives -5 to 10, while "3--2" gives 3 and -2 and fails as running backwards.
        const size_t dash = frames_word.find('-', 1);
        if (dash == std::string::npos || !frame_number(std::string_view(frames_word).substr(0, dash), first) ||
            !frame_number(std::string_view(frames_word).substr(dash + 1), last))
            fail("--frames " + vhost::quoted(frames_word) + " is not A-B (two whole frame numbers)");
        if (first > last)
            fail("--frames " + vhost::quoted(frames_word) + " runs backwards: " + std::to_string(first) +
                 " is after " + std::to_string(last));
        if (first < tracks.first_frame || last > tracks.last_frame)
            fail("--frames " + vhost::quoted(frames_word) + " lies outside the frames of " + poses_word + " (" +
                 std::to_string(tracks.first_frame) + "-" + std::to_string(tracks.last_frame) + ")");
    }
    const long count = last - first + 1;
    if (count > vhost::max_pose_frames)
        fail(std::to_string(count) + " frames to bake; at most " + std::to_string(vhost::max_pose_frames));
    vhost::node* mesh = shape(shape_word);
    if (mesh->type() != shape_polygon_mesh) fail(vhost::quoted(shape_word) + " is not a polygon mesh");
    plan.first = first;
    plan.last = last;
    plan.mesh = mesh;
    // Recorded so run_pose_bake can detect a vertex count that changes partway through.
    plan.vertex_count = std::as_const(*mesh).data().vertices.size();
    return plan;
}

// Poses the rig at every frame of the plan and hands the mesh's vertices to
// record (and to the OBJ sequence); afterwards, or on any failure, the scene
// is put back as it was.
void script_runner::run_pose_bake(const pose_bake& plan, const std::string& shape_word, const std::string& sequence_dir,
                                  const std::function<void(long, const std::vector<vec3>&)>& record) {
    // The sequence digits fit the wider of the two ends' sizes, and there are at least 4. Frames
    // -12 to 12345 use 5 digits, so the files sort in frame order.
    const long count = plan.last - plan.first + 1;
    size_t digits = std::max(std::to_string(plan.first < 0 ? -plan.first : plan.first).size(),
                             std::to_string(plan.last < 0 ? -plan.last : plan.last).size());
    digits = std::max<size_t>(digits, 4);
    // Taken before the folder is made and before any pose is applied. The catch below restores it
    // and rethrows, and a normal end restores it too.
    const scene_snapshot before(scene());
    bake_progress progress(notes_, progress_every_, count);
    try {
        make_sequence_folder(sequence_dir);
        for (long f = plan.first; f <= plan.last; ++f) {
            // Only the joints whose value changes at this frame are notified, and the notification
            // comes as one batch.
            apply_pose(app_, plan.joints, static_cast<double>(f));
            const vhost::shape_data& d = std::as_const(*plan.mesh).data();
            if (d.vertices.size() != plan.vertex_count)
                fail(vhost::quoted(shape_word) + " changed its vertex count while baking");
            // The file-size copy is made once, and only if the record or the OBJ files want it.
            // Both then use the same copy.
            const bool rescale = (plan.original_frames || plan.original_record) && d.attributes.import_scale != 1.0f;
            const std::vector<vec3> at_file_size = rescale ? at_original_size(d) : std::vector<vec3>{};
            record(f, rescale && plan.original_record ? at_file_size : d.vertices);
            if (!sequence_dir.empty())
                write_file_atomically(sequence_file(sequence_dir, f, digits), [&](byte_sink& sink) {
                    write_obj(sink, plan.mesh->name_utf8(), rescale && plan.original_frames ? at_file_size : d.vertices,
                              d.faces, d.attributes);
                });
            // Frames are counted from 1, so the last frame reports count equal to the frame total.
            progress.done(f - plan.first + 1);
        }
    } catch (...) {
        before.restore(scene());
        throw;
    }
    before.restore(scene());
}

void script_runner::bake_poses(const vhost::pose_tracks& tracks, const std::string& file,
                               const std::string& frames_word, const std::string& shape_word,
                               const std::function<void(long, size_t)>& begin,
                               const std::function<void(long, const std::vector<vec3>&)>& record) {
    // Everything, including the plan, runs in one user action. begin learns the frame count and
    // vertex count before the first record, and no OBJ sequence is written.
    origin_ = "call";
    app_.user_action([&] {
        const pose_bake plan = plan_pose_bake(tracks, file, file, frames_word, shape_word);
        begin(plan.last - plan.first + 1, plan.vertex_count);
        run_pose_bake(plan, shape_word, "", record);
    });
    if (std::optional<std::string> refusal = scene().take_refusal()) fail(*refusal);
}

// Poses the rig at every whole frame of the range, records the mesh into
// OUT (a point cache streamed frame by frame, or a glTF of morph targets)
// and puts the scene back as it was.
void script_runner::bake_poses(const std::string& poses_word, const std::string& frames_word,
                               const std::string& shape_word, const std::string& out_word,
                               const std::string& sequence_dir, bool original) {
    // The output type is chosen by its ending, compared case-insensitively on the resolved path,
    // so "OUT.PC2" counts as a point cache.
    const std::string poses_file = path_of(poses_word);
    const vhost::pose_tracks tracks = read_pose_file(poses_file);
    pose_bake plan = plan_pose_bake(tracks, poses_file, poses_word, frames_word, shape_word);
    const long count = plan.last - plan.first + 1;
    const std::string out = path_of(out_word);
    const auto ends_with = [&](const char* tail) {
        const size_t n = std::strlen(tail);
        if (out.size() < n) return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(out[out.size() - n + i])) != tail[i]) return false;
        return true;
    };
    const bool cache = ends_with(".pc2");
    if (!cache && !ends_with(".glb") && !ends_with(".gltf"))
        fail(vhost::quoted(out_word) + " does not end in .pc2, .glb or .gltf");

    const size_t vertex_count = plan.vertex_count;
    // Checked for every output type, before anything is written.
    if (vertex_count > static_cast<size_t>(INT32_MAX / 3)) fail(vhost::quoted(shape_word) + " has too many vertices for a point cache");
    // The glTF writer scales its own frames; the cache is handed them scaled.
    plan.original_frames = original;
    plan.original_record = original && cache;
    if (cache) {
        write_file_atomically(out, [&](byte_sink& sink) {
            // A 32-byte header, zeroed past the signature string and its terminating zero. It
            // holds version 1 at byte 12, the vertex count at 16, the first frame as a float at
            // 20, the step 1.0 at 24 and the frame count at 28.
            char header[32] = "POINTCACHE2";
            put_le32(header + 12, uint32_t{1});
            put_le32(header + 16, static_cast<uint32_t>(vertex_count));
            put_le32(header + 20, static_cast<float>(plan.first));
            put_le32(header + 24, 1.0f);
            put_le32(header + 28, static_cast<uint32_t>(count));
            sink.append(std::string_view(header, sizeof header));
            // The bake runs inside the file write, so each frame is streamed straight into the
            // cache after the header. 1000 vertices over 50 frames make 32 + 600000 bytes.
            run_pose_bake(plan, shape_word, sequence_dir, [&](long, const std::vector<vec3>& v) {
                // A span of vertices at a time, as little-endian float32 triples.
                constexpr size_t span = 4096;
                for (size_t i = 0; i < v.size(); i += span) {
                    const size_t n = std::min(span, v.size() - i);
                    // Asks the sink for room for one span of triples, 12 bytes per vertex and at
                    // most 49152 bytes. advance then commits up to where p stopped.
                    char* p = sink.room(n * 12);
                    for (size_t k = 0; k < n; ++k, p += 12) {
                        put_le32(p, v[i + k].x);
                        put_le32(p + 4, v[i + k].y);
                        put_le32(p + 8, v[i + k].z);
                    }
                    sink.advance(p);
                }
            });
        });
    } else {
        // Each frame becomes a morph target named "frame F". The file is written only after
        // run_pose_bake has put the scene back.
        gltf_bake bake(scene(), plan.mesh, original);
        bake.set_frame_rate(tracks.fps);
        run_pose_bake(plan, shape_word, sequence_dir,
                      [&](long f, const std::vector<vec3>& v) { bake.add_frame(v, "frame " + std::to_string(f)); });
        bake.write(out);
    }
}

// Turns the joint through its frames, one joint change and pass each, and
// records the mesh; then puts the scene back as it was, bit for bit, and
// writes what it recorded.
void script_runner::cmd_bake(words w) {
    const char* usage =
        "bake JOINT FROM TO FRAMES SHAPE FILE.glb|FILE.gltf [--obj-sequence DIR] [--original-size] or "
        "bake --poses FILE.json [--frames A-B] SHAPE FILE.pc2|FILE.glb|FILE.gltf [--obj-sequence DIR] "
        "[--original-size]";
    // The options can stand anywhere after the command word. Each must appear once and be followed
    // by its value. Any other word starting with "--" fails, and the positional words are left in
    // order.
    const bool original = take_flag(w, "--original-size");
    std::string sequence_dir, poses, frames_word;
    bool have_poses = false, have_frames = false, have_sequence = false;
    for (size_t i = 1; i < w.size();) {
        std::string* into = w[i] == "--obj-sequence" ? &sequence_dir
                            : w[i] == "--poses"      ? &poses
                            : w[i] == "--frames"     ? &frames_word
                                                     : nullptr;
        if (!into) {
            if (w[i].rfind("--", 0) == 0) fail("unknown option " + vhost::quoted(w[i]) + "; usage: " + usage);
            ++i;
            continue;
        }
        bool& seen = into == &sequence_dir ? have_sequence : into == &poses ? have_poses : have_frames;
        if (seen) fail(vhost::quoted(w[i]) + " is given twice");
        if (i + 1 >= w.size()) fail(vhost::quoted(w[i]) + " needs a value; usage: " + usage);
        seen = true;
        *into = w[i + 1];
        w.erase(w.begin() + static_cast<long>(i), w.begin() + static_cast<long>(i) + 2);
    }
    // The sequence folder resolves against the script's folder like any other file name.
    if (have_sequence) sequence_dir = path_of(sequence_dir);
    if (have_poses) {
        need(w, 3, 3, usage);
        return bake_poses(poses, frames_word, w[1], w[2], sequence_dir, original);
    }
    if (have_frames) fail("--frames goes with --poses; usage: " + std::string(usage));
    need(w, 7, 7, usage);
    vhost::node* joint = shape(w[1]);
    // A four-number joint cannot be swept from one value to another, so this mode refuses it.
    if (!joint->is_joint() || joint->part_kind_value() == part_joint4)
        fail(vhost::quoted(w[1]) + " is not a joint part of one value");
    const float from = number(w[2]), to = number(w[3]);
    // FRAMES counts frames, with both ends included.
    const int frames = whole(w[4], 1, 1000);
    vhost::node* mesh = shape(w[5]);
    if (mesh->type() != shape_polygon_mesh) fail(vhost::quoted(w[5]) + " is not a polygon mesh");
    const std::string file = path_of(w[6]);

    gltf_bake bake(scene(), mesh, original);
    // Taken before the first joint change. Both the catch and the normal end restore it before the
    // glTF is written.
    const scene_snapshot before(scene());
    // Sequence files are numbered from 1, with at least 4 digits: frame-0001.obj.
    size_t digits = std::to_string(frames).size();
    if (digits < 4) digits = 4;
    const auto start = std::chrono::steady_clock::now();
    auto next_report = start + progress_every_;
    bool reported = false;
    try {
        if (!sequence_dir.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(sequence_dir, ec);
            if (ec) fail(sequence_dir + ": cannot make the folder: " + ec.message());
        }
        for (int i = 0; i < frames; ++i) {
            // Linear in double from FROM to TO, with both ends included: 0 to 90 over 4 frames
            // gives 0, 30, 60 and 90. A single frame uses FROM.
            const double t = frames == 1 ? 0.0 : static_cast<double>(i) / (frames - 1);
            const float value = static_cast<float>(double{from} + (double{to} - double{from}) * t);
            joint->data().joint_current = value;
            // One notification per frame, so the plug-in's passes run once for each frame.
            app_.joint_changed({joint});
            const vhost::shape_data& d = std::as_const(*mesh).data();
            bake.add_frame(d.vertices);
            if (!sequence_dir.empty()) {
                std::string number = std::to_string(i + 1);
                // digits is never less than the length of the frame count, so the padding count
                // never goes below zero.
                number.insert(0, digits - number.size(), '0');
                const std::string obj = (std::filesystem::path(sequence_dir) / ("frame-" + number + ".obj")).string();
                write_file_atomically(obj, [&](byte_sink& out) {
                    if (original && d.attributes.import_scale != 1.0f)
                        write_obj(out, mesh->name_utf8(), at_original_size(d), d.faces, d.attributes);
                    else
                        write_obj(out, mesh->name_utf8(), d.vertices, d.faces, d.attributes);
                });
            }
            const auto now = std::chrono::steady_clock::now();
            // The same rule as bake_progress: a line after each interval, and a final one only if
            // some line was already shown.
            if (now >= next_report || (reported && i + 1 == frames)) {
                const double spent = std::chrono::duration<double>(now - start).count();
                const double left = spent / (i + 1) * (frames - i - 1);
                notes_ << "bake: frame " << (i + 1) << " of " << frames << ", about " << seconds_text(left)
                       << " s left\n"
                       << std::flush;
                reported = true;
                next_report = now + progress_every_;
            }
        }
    } catch (...) {
        before.restore(scene());
        throw;
    }
    before.restore(scene());
    bake.write(file);
}

namespace {

// The box a shape and everything inside it takes in the world: mesh
// vertices, line points, sphere and disk extents, light positions.
bool world_box(const vhost::node* n, vec3& low, vec3& high) {
    // Walks the shape and all its descendants with an explicit stack, taking each point through
    // its node's local_frame. Non-finite points are skipped, and the first finite point sets both
    // corners. Returns false when nothing finite was found.
    bool any = false;
    const auto add = [&](vec3 p) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return;
        low = any ? vec3{std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)} : p;
        high = any ? vec3{std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)} : p;
        any = true;
    };
    std::vector<const vhost::node*> todo{n};
    while (!todo.empty()) {
        const vhost::node* at = todo.back();
        todo.pop_back();
        const vhost::shape_data& d = at->data();
        const mat4 frame = at->local_frame();
        switch (at->type()) {
            case shape_polygon_mesh:
                for (const vec3& v : d.vertices) add(transform_point(v, frame));
                break;
            case shape_line:
                for (const auto& p : d.points) add(transform_point(p.anchor, frame));
                break;
            case shape_sphere:
            case shape_disk: {
                // The centre is row 3 of the shape's matrix. The radius is the length of its first
                // row, which is r for the uniform scale that add sphere and add disk build.
                const vec3 c = transform_point({d.matrix.m[12], d.matrix.m[13], d.matrix.m[14]}, frame);
                const float r = std::sqrt(d.matrix.m[0] * d.matrix.m[0] + d.matrix.m[1] * d.matrix.m[1] +
                                          d.matrix.m[2] * d.matrix.m[2]);
                add({c.x - r, c.y - r, c.z - r});
                add({c.x + r, c.y + r, c.z + r});
                break;
            }
            case shape_light: add(transform_point(d.position, frame)); break;
            default: break;
        }
        for (const vhost::node* son : at->sons()) todo.push_back(son);
    }
    return any;
}

}  // namespace

// The plug-in draws its wireframes only when asked: redraw first, as the
// host does before it shows the scene.
void script_runner::cmd_picture(const words& w) {
    static const char* const usage =
        "picture FILE.png|FILE.svg [front|side|top] [TITLE] [--no-ranges] [--no-wireframes] "
        "[--around X Y Z R | --around SHAPE]";
    picture_options options;
    words rest;
    for (size_t i = 1; i < w.size(); ++i) {
        // The word after --around decides the form: if it parses as a number, four numbers follow
        // as centre and radius; otherwise it names a shape, whose world box is used.
        if (w[i] == "--around") {
            if (i + 1 >= w.size()) fail(std::string("usage: ") + usage);
            float probe = 0.0f;
            if (parse_script_float(w[i + 1], probe)) {
                // The centre and radius need words i+1 to i+4 to be there.
                if (i + 4 >= w.size()) fail(std::string("usage: ") + usage);
                const vec3 c = vector_at(w, i + 1);
                const float r = number(w[i + 4]);
                if (!(r > 0.0f)) fail("--around: the radius " + vhost::quoted(w[i + 4]) + " is not above 0");
                options.box_low = {c.x - r, c.y - r, c.z - r};
                options.box_high = {c.x + r, c.y + r, c.z + r};
                i += 4;
            } else {
                if (!world_box(shape(w[i + 1]), options.box_low, options.box_high))
                    fail("--around: " + vhost::quoted(w[i + 1]) + " has nothing to frame");
                ++i;
            }
            options.boxed = true;
        } else if (w[i] == "--no-ranges") options.ranges = false;
        else if (w[i] == "--no-wireframes") options.wireframes = false;
        else if (w[i].rfind("--", 0) == 0) fail("unknown option " + vhost::quoted(w[i]) + "; usage: " + usage);
        else rest.push_back(w[i]);
    }
    // The words left are FILE, an optional view and an optional title, in that order.
    if (rest.empty() || rest.size() > 3) fail(std::string("usage: ") + usage);
    if (rest.size() >= 2) options.view = parse_picture_view(rest[1]);
    if (rest.size() == 3) options.title = rest[2];
    // Refreshes the plug-in's wireframes, so the picture shows the scene as it stands after the
    // last command.
    app_.redraw();
    write_picture(scene(), scene().drawing(), path_of(rest[0]), options);
}

}  // namespace vask::tool
