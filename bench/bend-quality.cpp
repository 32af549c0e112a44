// vask_bend_quality: the bend-quality benchmark's own program (run through
// bench/bend-quality.sh).
//
//   vask_bend_quality sweep DIR [--vertices N] [--build r4|r5] [--runs K]
//       bends the demo arm (the rig of `vask demo`, through the plug-in) from
//       0 to 181 degrees, one pose a degree, and writes DIR/rest.obj and
//       DIR/bend-000.obj ... bend-181.obj. It runs K times (default 2) from an
//       empty scene and fails unless every run gives the same vertex buffers,
//       bit for bit (their hash is printed). With --print N it writes nothing
//       and prints the figures every N degrees instead (for tuning the rig).
//   vask_bend_quality report --system NAME=DIR ... [--joint X] [--band B]
//                            [--doc FILE.md] [--plot FILE.png]
//       measures every system's poses with the same code (tools/demo_quality)
//       and prints a table; the first system is checked against the goals of
//       the demo rig. --doc replaces the part of FILE.md between the
//       bend-quality markers with the table, --plot draws volume and thinnest
//       ring against the angle, one line per system.

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "tools/demo.h"
#include "tools/demo_quality.h"
#include "tools/file_io.h"
#include "tools/obj_io.h"
#include "tools/plugin_path.h"
#include "tools/tool_error.h"

using namespace vask;
using namespace vask::tool;

namespace {

constexpr int last_degrees = 181;  // one past 180, so that a pop at 180 shows

// Zero-padded to three digits, so the files sort by angle: 7 gives "bend-007.obj", 181 gives
// "bend-181.obj".
std::string pose_name(int degrees) {
    char name[32];
    std::snprintf(name, sizeof name, "bend-%03d.obj", degrees);
    return name;
}

// Fixed-point with the given digits after the point: fixed(0.98765, 3) gives "0.988".
std::string fixed(double v, int digits) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(digits) << v;
    return s.str();
}

// --- report -----------------------------------------------------------------------

struct system_run {
    // The name labels this system's columns in the tables and its line in the plot; dir is the
    // folder holding rest.obj and the bend-NNN.obj poses.
    std::string name;
    std::string dir;
    std::vector<vec3> rest;
    std::vector<bend_figures> poses;  // by degrees, 0 .. last_degrees
    // The largest step the step watch found over every pose, 0 to last_degrees, in degree order.
    step_watch::pop pop;
};

// Reads the rest tube once and finds its rings from it, then measures each pose against that same
// rest, its rings and its faces. The pose files the sweep writes carry no faces of their own, so
// rest's faces are used for all of them. Each pose also goes to the step watch in rising degree
// order, which it needs to compare consecutive angles.
void measure_system(system_run& s, double joint_x, double band) {
    const obj_mesh rest = read_obj((std::filesystem::path(s.dir) / "rest.obj").string());
    const tube_rings rings = tube_rings_of(rest.vertices, rest.faces);
    s.rest = rest.vertices;
    step_watch steps;
    // Reads 0 through last_degrees, so poses ends up with last_degrees + 1 entries; goals_of,
    // table_text and plot index it by degree without a size check.
    for (int a = 0; a <= last_degrees; ++a) {
        const obj_mesh pose = read_obj((std::filesystem::path(s.dir) / pose_name(a)).string());
        s.poses.push_back(measure_bend(rings, rest.vertices, rest.faces, pose.vertices, joint_x, band));
        steps.add_pose(a, pose.vertices);
    }
    s.pop = steps.largest_pop();
}

// Compares within 1e-6 on each coordinate rather than bit for bit; a different vertex count fails
// at once.
bool same_points(const std::vector<vec3>& a, const std::vector<vec3>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs(a[i].x - b[i].x) > 1e-6f || std::abs(a[i].y - b[i].y) > 1e-6f || std::abs(a[i].z - b[i].z) > 1e-6f)
            return false;
    return true;
}

struct goal_check {
    std::string text;
    bool met;
    std::string figure;
};

// The demo rig's goals: volume within 2 % of rest to 150 degrees, thinnest
// ring at least 0.9 and no folded face to 120 degrees, no pop.
std::vector<goal_check> goals_of(const system_run& s) {
    // Starts at exactly rest, so the first angle farther from 1 replaces it. The strict comparison
    // keeps the earlier angle on a tie: 0.99 at 40° and 1.01 at 90° are both 0.01 away, and 40° is
    // reported.
    double worst_volume = 1;
    int worst_volume_at = 0;
    // Starts at infinity, so the first angle up to 120 sets it.
    double thinnest = INFINITY;
    int thinnest_at = 0;
    size_t folded = 0;
    // Stays -1 when no pose up to 180 has a folded face.
    int first_fold = -1;
    // Stops at 180; pose 181 counts only through the step watch, in the last goal.
    for (int a = 0; a <= 180; ++a) {
        const bend_figures& f = s.poses[static_cast<size_t>(a)];
        if (a <= 150 && std::abs(f.volume_ratio - 1) > std::abs(worst_volume - 1)) worst_volume = f.volume_ratio, worst_volume_at = a;
        if (a <= 120 && f.thinnest_ring < thinnest) thinnest = f.thinnest_ring, thinnest_at = a;
        if (a <= 120) folded = std::max(folded, f.folded_faces);
        // Looks up to 180, past the goal's 120, so the figure can name a first fold even when the
        // goal is met.
        if (f.folded_faces > 0 && first_fold < 0) first_fold = a;
    }
    return {
        {"volume within ±2 % of rest from 0° to 150°", std::abs(worst_volume - 1) <= 0.02,
         "farthest " + fixed(worst_volume, 3) + " at " + std::to_string(worst_volume_at) + "°"},
        {"thinnest ring ≥ 0.9 up to 120°", thinnest >= 0.9,
         "lowest " + fixed(thinnest, 3) + " at " + std::to_string(thinnest_at) + "°"},
        {"no folded face up to 120°", folded == 0,
         first_fold < 0 ? std::string("none to 180°") : "first at " + std::to_string(first_fold) + "°"},
        {"no vertex step between consecutive degrees above 3× the median of its steps around it (0° to 181°)",
         s.pop.ratio <= 3.0,
         "largest " + fixed(s.pop.ratio, 2) + "× (" + fixed(s.pop.step, 4) + " from " + std::to_string(s.pop.from_degrees) +
             "°)"},
    };
}

// Builds markdown: one row every 10 degrees from 0 to 180 (19 rows), three columns per system,
// then a row per system for its largest step, then the goals of the first system only. It needs at
// least one system, which report makes sure of.
std::string table_text(const std::vector<system_run>& systems) {
    std::ostringstream t;
    t << "| angle |";
    for (const system_run& s : systems) t << ' ' << s.name << ": volume | thinnest ring | folded |";
    t << "\n|---:|";
    // One group of three right-aligned cells per system, matching the three header columns each
    // system gets.
    for (size_t i = 0; i < systems.size(); ++i) t << "---:|---:|---:|";
    t << '\n';
    for (int a = 0; a <= 180; a += 10) {
        t << "| " << a << "° |";
        for (const system_run& s : systems) {
            const bend_figures& f = s.poses[static_cast<size_t>(a)];
            t << ' ' << fixed(f.volume_ratio, 3) << " | " << fixed(f.thinnest_ring, 3) << " | " << f.folded_faces << " |";
        }
        t << '\n';
    }
    t << "\n| system | largest step against the median of its vertex's steps around it | the step | from |\n"
         "|---|---:|---:|---:|\n";
    for (const system_run& s : systems)
        t << "| " << s.name << " | " << fixed(s.pop.ratio, 2) << "× | " << fixed(s.pop.step, 4) << " | "
          << s.pop.from_degrees << "° |\n";
    t << "\nGoals of the demo rig (" << systems.front().name << "):\n\n| goal | met | figure |\n|---|---|---|\n";
    for (const goal_check& g : goals_of(systems.front()))
        t << "| " << g.text << " | " << (g.met ? "yes" : "**no**") << " | " << g.figure << " |\n";
    return t.str();
}

// Replaces what lies between the markers (or appends them with the table).
void update_doc(const std::string& path, const std::string& table) {
    // Only the text between the markers is replaced; the markers themselves are kept, so the next
    // run finds them again.
    const std::string begin = "<!-- bend-quality table: made by bench/bend-quality.sh -->\n";
    const std::string end = "<!-- end of the bend-quality table -->\n";
    // A file that does not exist yet is treated as empty, so it ends up holding a newline, the
    // markers and the table.
    std::string text = std::filesystem::exists(path) ? read_whole_file(path) : std::string();
    const size_t b = text.find(begin), e = text.find(end);
    // Both markers must be present with the end after the begin; otherwise a new pair with the
    // table is appended to the end of the text.
    if (b != std::string::npos && e != std::string::npos && e > b)
        text = text.substr(0, b) + begin + table + end + text.substr(e + end.size());
    else
        text += "\n" + begin + table + end;
    write_file_atomically(path, text);
}

// Two panels, volume ratio and thinnest ring against the angle.
void plot(const std::string& path, const std::vector<system_run>& systems) {
    // Two 480-wide panels start at x 70 and 660 and end at 1140; the legend sits at the bottom of
    // the 520 height.
    const int width = 1200, height = 520;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

    // Colours cycle by system index mod 4, so a fifth system gets the first system's colour.
    static const double colours[][3] = {{0.85, 0.15, 0.10}, {0.10, 0.35, 0.75}, {0.15, 0.60, 0.25}, {0.55, 0.35, 0.70}};
    struct panel {
        const char* title;
        double lo, hi, step;
        // Picks the figure a panel plots from one pose's measures.
        double (*value)(const bend_figures&);
        double goal_lo, goal_hi;  // shaded: where the demo rig's goal lies
        int goal_to;              // up to this angle
    };
    const panel panels[2] = {
        {"closed volume / rest volume", 0.80, 1.10, 0.05, [](const bend_figures& f) { return f.volume_ratio; }, 0.98, 1.02, 150},
        {"thinnest ring near the joint / rest", 0.0, 1.10, 0.1, [](const bend_figures& f) { return f.thinnest_ring; }, 0.9, 1.10, 120},
    };
    // The panel's frame runs from y 50 to 430; the angle labels sit below it at 448 and the axis
    // name at 468.
    const double left0 = 70, top = 50, pw = 480, ph = 380, gap = 110;
    for (int p = 0; p < 2; ++p) {
        const panel& P = panels[p];
        const double left = left0 + p * (pw + gap);
        // Maps 0 to 180 degrees onto the panel's width: 90 gives left + 240.
        auto X = [&](double a) { return left + pw * a / 180.0; };
        // Clamps values to the panel's range, so a value off the scale is drawn on its edge. In
        // the volume panel (0.80 to 1.10), 0.95 gives 50 + 380 × 0.5 = 240.
        auto Y = [&](double v) { return top + ph * (1 - (std::clamp(v, P.lo, P.hi) - P.lo) / (P.hi - P.lo)); };
        cairo_set_source_rgba(cr, 0.2, 0.7, 0.3, 0.12);
        // Y grows downward, so Y(goal_hi) is the top edge of the shaded band; the band runs from 0
        // degrees to goal_to.
        cairo_rectangle(cr, X(0), Y(P.goal_hi), X(P.goal_to) - X(0), Y(P.goal_lo) - Y(P.goal_hi));
        cairo_fill(cr);
        cairo_set_line_width(cr, 1);
        cairo_set_font_size(cr, 12);
        // The small margin lets the gridline at hi be drawn even when repeatedly adding step lands
        // a hair above hi.
        for (double v = P.lo; v <= P.hi + 1e-9; v += P.step) {
            cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
            cairo_move_to(cr, X(0), Y(v));
            cairo_line_to(cr, X(180), Y(v));
            cairo_stroke(cr);
            cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
            cairo_move_to(cr, left - 40, Y(v) + 4);
            cairo_show_text(cr, fixed(v, 2).c_str());
        }
        for (int a = 0; a <= 180; a += 30) {
            cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
            cairo_move_to(cr, X(a), top);
            cairo_line_to(cr, X(a), top + ph);
            cairo_stroke(cr);
            cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
            cairo_move_to(cr, X(a) - 10, top + ph + 18);
            cairo_show_text(cr, (std::to_string(a) + "°").c_str());
        }
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
        cairo_rectangle(cr, left, top, pw, ph);
        cairo_stroke(cr);
        cairo_set_font_size(cr, 15);
        cairo_move_to(cr, left, top - 14);
        cairo_show_text(cr, P.title);
        cairo_set_font_size(cr, 12);
        cairo_move_to(cr, left + pw / 2 - 40, top + ph + 38);
        cairo_show_text(cr, "elbow angle");
        // One polyline per system from 0 to 180 degrees; pose 181 is never drawn.
        for (size_t s = 0; s < systems.size(); ++s) {
            const double* c = colours[s % 4];
            cairo_set_source_rgb(cr, c[0], c[1], c[2]);
            cairo_set_line_width(cr, 2);
            for (int a = 0; a <= 180; ++a) {
                const double x = X(a), y = Y(P.value(systems[s].poses[static_cast<size_t>(a)]));
                if (a == 0) cairo_move_to(cr, x, y);
                else cairo_line_to(cr, x, y);
            }
            cairo_stroke(cr);
        }
    }
    cairo_set_font_size(cr, 13);
    // The legend's x position moves right by each entry's measured text width.
    double lx = left0;
    for (size_t s = 0; s < systems.size(); ++s) {
        const double* c = colours[s % 4];
        cairo_set_source_rgb(cr, c[0], c[1], c[2]);
        cairo_set_line_width(cr, 3);
        cairo_move_to(cr, lx, height - 22);
        cairo_line_to(cr, lx + 30, height - 22);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        cairo_move_to(cr, lx + 38, height - 18);
        cairo_show_text(cr, systems[s].name.c_str());
        cairo_text_extents_t ext;
        cairo_text_extents(cr, systems[s].name.c_str(), &ext);
        // Each entry takes 38 for its swatch and gap, the name's advance, and 40 before the next
        // entry.
        lx += 38 + ext.x_advance + 40;
    }
    // The goal swatch follows the last system's entry, drawn more opaque than the 0.12 band inside
    // the panels so it stays visible.
    cairo_set_source_rgba(cr, 0.2, 0.7, 0.3, 0.35);
    cairo_rectangle(cr, lx, height - 30, 30, 14);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_move_to(cr, lx + 38, height - 18);
    cairo_show_text(cr, "goal of the demo rig");

    cairo_destroy(cr);
    // The PNG is written to a temporary name and renamed over path only on success; on failure the
    // temporary file is removed and a tool_error is thrown, leaving any earlier file at path as it
    // was.
    const std::string temp = path + ".tmp";
    const cairo_status_t status = cairo_surface_write_to_png(surface, temp.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::filesystem::remove(temp);
        throw tool_error("cannot write " + path + ": " + cairo_status_to_string(status));
    }
    std::filesystem::rename(temp, path);
}


// --- sweep ------------------------------------------------------------------------

std::unique_ptr<vhost::plugin_library> open_plugin(const std::string& build) {
    // find_plugin runs outside the try, so its own errors pass on unchanged; only a load failure
    // is rewrapped with the library's path.
    const std::string path = find_plugin(build);
    try {
        return vhost::plugin_library::load(path);
    } catch (const std::exception& e) {
        throw tool_error("cannot load the plug-in library " + path + ": " + e.what());
    }
}

int sweep(const std::vector<std::string>& args) {
    // Defaults: the r4 build, the demo's vertex count, two runs, and every degree.
    std::string dir, build = "r4";
    int vertices = demo_options{}.vertices, runs = 2, every = 1;
    bool quick = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Consumes the word after the flag by advancing i, and throws when the flag is the last
        // word.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw tool_error(a + " needs a value");
            return args[++i];
        };
        // std::stoi throws on words that are not numbers; main's handler reports the error and
        // exits with 1.
        if (a == "--vertices") vertices = std::stoi(value());
        else if (a == "--build") build = value();
        else if (a == "--runs") runs = std::stoi(value());
        else if (a == "--print") quick = true, every = std::max(1, std::stoi(value())), runs = 1;
        else if (dir.empty() && a.rfind("--", 0) != 0) dir = a;
        else throw tool_error("sweep: unknown argument " + a);
    }
    // With --print nothing is written, so no folder is needed.
    if (dir.empty() && !quick) throw tool_error("sweep: no folder given");
    if (!quick) std::filesystem::create_directories(dir);
    std::vector<int> degrees;
    // With every 10 this gives 0, 10, ..., 180, which is 19 angles; 181 is included only when
    // every is 1 or 181.
    for (int a = 0; a <= last_degrees; a += every) degrees.push_back(a);

    uint64_t first_hash = 0;
    for (int run = 0; run < runs; ++run) {
        // A fresh host and plug-in on each run, so every run starts from an empty scene and the
        // hashes compare whole runs.
        vhost::host_app app(open_plugin(build));
        std::vector<vec3> rest;
        std::vector<std::vector<int>> faces;
        // Each pose's vertex_hash is folded in by xor, then multiply, so the result depends on the
        // order of the poses as well as on their contents.
        uint64_t hash = 14695981039346656037ull;
        tube_rings rings;
        // Used only with --print; it collects the figures printed after the run.
        system_run s{"ours", dir, {}, {}, {}};
        step_watch steps;
        // The callback at angle 0 builds the rings from rest and faces, so it relies on
        // sweep_demo_arm filling them before the first pose arrives; degrees always starts at 0.
        sweep_demo_arm(app, vertices, degrees, [&](int a, const std::vector<vec3>& pose) {
            if (a == 0) rings = tube_rings_of(rest, faces);
            hash = (hash ^ vertex_hash(pose)) * 1099511628211ull;
            // The angles are multiples of every, so this holds on every pose in --print mode.
            // Otherwise only run 0 writes files, and later runs only hash.
            if (quick && a % every == 0) {
                s.poses.push_back(measure_bend(rings, rest, faces, pose, demo_layout::elbow_x, demo_layout::joint_band));
                steps.add_pose(a, pose);
            } else if (run == 0) {
                write_file_atomically((std::filesystem::path(dir) / pose_name(a)).string(), obj_text("", pose, {}));
            }
        }, rest, faces);
        if (!quick && run == 0)
            write_file_atomically((std::filesystem::path(dir) / "rest.obj").string(), obj_text("arm_tube", rest, faces));
        if (run == 0) std::cout << "elbow at x " << demo_layout::elbow_x << ", tube radius " << demo_layout::tube_radius << '\n';
        std::cout << "run " << run + 1 << ": " << degrees.size() << " poses of " << rest.size()
                  << " vertices, hash of the vertex buffers " << hash_text(hash) << '\n';
        // Any later run whose hash differs from run 0's fails the whole sweep with a tool_error.
        if (run == 0) first_hash = hash;
        else if (hash != first_hash) throw tool_error("the vertex buffers differ from the first run's");
        if (quick) {
            for (size_t i = 0; i < s.poses.size(); ++i) {
                const bend_figures& f = s.poses[i];
                // Poses were pushed in degree order, one every `every` degrees, so i × every is
                // the angle.
                std::cout << i * every << " degrees: volume " << fixed(f.volume_ratio, 4) << ", thinnest ring "
                          << fixed(f.thinnest_ring, 3) << " at x " << fixed(f.thinnest_at_x, 2) << ", " << f.folded_faces
                          << " folded faces\n";
            }
            std::cout << "largest step against the median around it: " << fixed(steps.largest_pop().ratio, 2) << "x (steps of "
                      << every << " degrees)\n";
        }
    }
    return 0;
}

// Measures every system in full, then checks that each one shares the first system's rest tube. It
// prints the table, then writes the doc and the plot when asked. --note is accepted although the
// usage text does not list it; the note goes before the table with a blank line, both on the
// output and in the doc.
int report(const std::vector<std::string>& args) {
    std::vector<system_run> systems;
    double joint_x = demo_layout::elbow_x, band = demo_layout::joint_band;
    std::string doc, plot_path, note;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw tool_error(a + " needs a value");
            return args[++i];
        };
        if (a == "--system") {
            const std::string v = value();
            const size_t eq = v.find('=');
            // Rejects a missing '=' or an empty name; an empty DIR is allowed and makes the paths
            // relative to the current folder.
            if (eq == std::string::npos || eq == 0) throw tool_error("--system wants NAME=DIR, not " + v);
            systems.push_back({v.substr(0, eq), v.substr(eq + 1), {}, {}, {}});
        } else if (a == "--joint") {
            joint_x = std::stod(value());
        } else if (a == "--band") {
            band = std::stod(value());
        } else if (a == "--doc") {
            doc = value();
        } else if (a == "--plot") {
            plot_path = value();
        } else if (a == "--note") {
            note = value();
        } else {
            throw tool_error("report: unknown argument " + a);
        }
    }
    if (systems.empty()) throw tool_error("report: no --system given");
    for (system_run& s : systems) measure_system(s, joint_x, band);
    for (const system_run& s : systems)
        if (!same_points(s.rest, systems.front().rest))
            throw tool_error(s.name + " does not start from the same rest tube as " + systems.front().name);
    const std::string table = (note.empty() ? "" : note + "\n\n") + table_text(systems);
    std::cout << table;
    if (!doc.empty()) update_doc(doc, table);
    if (!plot_path.empty()) plot(plot_path, systems);
    return 0;
}

}  // namespace

// Exits with 2 when the subcommand is missing or unknown, with 1 for any std::exception from
// either subcommand, and otherwise with what the subcommand returns.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (!args.empty() && args[0] == "sweep") return sweep({args.begin() + 1, args.end()});
        if (!args.empty() && args[0] == "report") return report({args.begin() + 1, args.end()});
        std::cerr << "usage: vask_bend_quality sweep DIR|--print N [--vertices N] [--build r4|r5] [--runs K]\n"
                     "       vask_bend_quality report --system NAME=DIR ... [--joint X] [--band B] [--doc FILE.md] "
                     "[--plot FILE.png]\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "vask_bend_quality: " << e.what() << '\n';
        return 1;
    }
}
