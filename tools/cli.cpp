/*
 * The vask command line: a CLI11 parser is built with global options and six subcommands, the
 * first plain word is checked against the subcommand names before parsing, and then help, version
 * and parse errors are answered. Number-valued arguments are captured as strings and validated by
 * hand so each message names the argument. The chosen subcommand then runs with a freshly loaded
 * plug-in. Every path returns 0 on success, 1 when a command throws, and 2 for bad usage.
 */
#include "tools/cli.h"

#include <algorithm>
#include <iterator>
#include <ostream>

#include <CLI/CLI.hpp>

#include "host/host.h"
#include "tools/check_bend.h"
#include "tools/demo.h"
#include "tools/plugin_path.h"
#include "tools/scene_bridge.h"
#include "tools/script.h"
#include "tools/script_words.h"
#include "tools/studio.h"
#include "tools/tool_error.h"

namespace vask::tool {

namespace {

// Any std::exception from loading is rethrown as a tool_error carrying the path found, so the
// message names the library that failed. run_vask catches it and returns status 1.
std::unique_ptr<vhost::plugin_library> open_plugin(const std::string& build) {
    const std::string path = find_plugin(build);
    try {
        return vhost::plugin_library::load(path);
    } catch (const std::exception& e) {
        throw tool_error("cannot load the plug-in library " + path + ": " + e.what());
    }
}

// This array must match the names given to add_subcommand below. It backs both the unknown-word
// check and the list printed in messages, in this order.
constexpr const char* subcommand_names[] = {"run", "info", "demo", "studio", "check-bend", "help"};

const char* const global_text =
    "Global options, before or after the subcommand:\n"
    "  --build r4|r5     the plug-in build to load (default r4)\n"
    "  --verbose         a trace: line for every notification the host raises\n"
    "  --help            this help; `vask help` lists every subcommand\n"
    "  --version         the program's version\n"
    "\n"
    "Environment:\n"
    "  VASK_PLUGIN_DIR   the folder holding libVASK_R4_ver3.so and libVASK_R5_ver3.so\n"
    "                    (default: ../lib next to the program)\n";

// Joins the names with ", ", the first without a separator: "run, info, demo, studio, check-bend,
// help".
std::string subcommand_list() {
    std::string s;
    for (const char* name : subcommand_names) s += std::string(s.empty() ? "" : ", ") + name;
    return s;
}

// The first word of the command line that is not an option (or the value of
// --build): the subcommand the user meant.
std::string first_plain_word(int argc, const char* const* argv) {
    // Starts at 1 to skip the program name.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The separate value of --build is skipped, so "vask --build r5 run x" yields "run", not
        // "r5". The form "--build=r5" is one token starting with '-' and is skipped at the next
        // check.
        if (a == "--build") {
            ++i;
            continue;
        }
        if (a.rfind("-", 0) == 0) continue;
        return a;
    }
    // Empty when every token is an option, as in a bare "vask" or "vask --verbose".
    return {};
}

// A parse error quotes what was given; a huge argument is cut, as every
// message of the program quotes at most about 80 characters of a token.
std::string shorten_words(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        // find returns npos after the last space, and min clamps it to the text's end. Consecutive
        // spaces give empty words, each keeping its space.
        const size_t end = std::min(text.find(' ', i), text.size());
        const std::string word = text.substr(i, end - i);
        // Only a word longer than quote_limit is replaced by its quoted, cut form. Dropping the
        // first and last characters removes the quote marks, leaving the shortened word inside the
        // message.
        if (word.size() > vhost::quote_limit) {
            const std::string q = vhost::quoted(word);  // "word…"
            out += q.substr(1, q.size() - 2);
        } else {
            out += word;
        }
        if (end < text.size()) out += ' ';
        i = end + 1;
    }
    return out;
}

}  // namespace

int run_vask(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"vask: headless host for the V.A.S.K. deformation plug-in", "vask"};
    // The version text is "vask " followed by the VASK_VERSION macro.
    app.set_version_flag("--version", std::string("vask ") + VASK_VERSION);
    std::string build = "r4";
    // IsMember rejects any build other than r4 or r5 at parse time, and capture_default_str shows
    // "r4" in the help.
    app.add_option("--build", build, "plug-in build to load")
        ->check(CLI::IsMember({"r4", "r5"}))
        ->capture_default_str();
    bool verbose = false;
    app.add_flag("--verbose", verbose,
                 "print a trace: line for every notification the host raises, prepare_shape "
                 "and the scene-update bracket");
    // Parsing without a subcommand raises a ParseError, which is answered at the ParseError
    // handler below.
    app.require_subcommand(1);
    app.footer(std::string("\n") + global_text);

    CLI::App* run = app.add_subcommand("run", "run a host script");
    std::string script_path;
    std::string scene_path;
    run->add_option("SCRIPT", script_path, "script file")->required();
    run->add_option("--scene", scene_path, "scene file to start from (default: an empty scene)");

    CLI::App* info = app.add_subcommand("info", "print the scene tree of a scene file");
    std::string info_path;
    info->add_option("FILE", info_path, "scene file")->required();
    bool info_records = false;
    info->add_flag("--records", info_records,
                   "also decode every plug-in stream and show transformations and joint values");
    bool info_bounds = false;
    info->add_flag("--bounds", info_bounds,
                   "also read the vertices and print each mesh's box, size and centroid in the scene's frame");

    CLI::App* demo = app.add_subcommand("demo", "run the built-in sample through the plug-in and write its results");
    demo_options demo_opts;
    demo->add_option("--out", demo_opts.out_dir, "folder for the results")->capture_default_str();
    // A smaller tube for quick runs and tests; not shown in the help.
    // Checked below: this CLI11 leaves the option's name out of its own messages.
    std::string demo_vertices;
    demo->add_option("--vertices", demo_vertices, "about this many vertices in the tube")->group("");

    CLI::App* studio = app.add_subcommand("studio", "serve the studio: the scene in a web browser, live");
    studio_options studio_opts;
    studio->add_option("--scene", studio_opts.scene_file, "scene file to start from (default: an empty scene)");
    studio->add_option("--port", studio_opts.port, "port on 127.0.0.1 (default 0: a free one)")
        ->check(CLI::Range(0, 65535));
    // The limit is held in bytes, and the option works in whole MB: a value of 8 becomes 8 << 20 =
    // 8388608 bytes at dispatch. Any remainder below 1 MB in the default is lost by the shift.
    size_t upload_mb = studio_opts.upload_limit >> 20;
    studio->add_option("--upload-limit", upload_mb, "largest request body (an OBJ upload) in MB")
        ->check(CLI::Range(1, 65536))
        ->capture_default_str();

    CLI::App* check = app.add_subcommand("check-bend", "turn a joint step by step and measure how a mesh keeps its shape");
    check_bend_options check_opts;
    // These are kept as strings and parsed after CLI11 so that a bad value gets a message naming
    // FROM, TO, STEPS or --far with the text quoted.
    std::string check_scene, check_from, check_to, check_steps, check_far;
    check->add_option("SCENE", check_scene, "scene file holding the rig")->required();
    check->add_option("JOINT", check_opts.joint, "the joint part to turn (a shape as scripts name it)")->required();
    check->add_option("FROM", check_from, "the first joint value")->required();
    check->add_option("TO", check_to, "the last joint value")->required();
    check->add_option("STEPS", check_steps, "how many equal steps from FROM to TO (1 to 1000)")->required();
    check->add_option("SHAPE", check_opts.shape, "the polygon mesh to measure (the copy that bends)")->required();
    check->add_option("--plot", check_opts.plot, "also draw the figures into FILE.png");
    check->add_option("--far", check_far,
                      "how far from a deformer without Max range a vertex counts as far (default: a quarter of "
                      "the mesh's longest side)");

    CLI::App* help = app.add_subcommand("help", "list the subcommands, the global options and the environment");
    std::string help_topic;
    help->add_option("SUBCOMMAND", help_topic, "a subcommand to explain");

    // Global options are taken after the subcommand too, and every help
    // text lists them.
    for (CLI::App* sub : {run, info, demo, studio, check, help}) {
        // fallthrough passes options a subcommand does not know to the parent, which is what lets
        // --build and --verbose come after the subcommand.
        sub->fallthrough();
        sub->footer(std::string("\n") + global_text);
    }

    // A first word that names no subcommand is the mistake to report, whatever
    // else the parser would make of the rest.
    const std::string word = first_plain_word(argc, argv);
    // "vask rnu x" is reported as the unknown subcommand "rnu" with status 2, before CLI11 could
    // complain about something else.
    if (!word.empty() &&
        std::find(std::begin(subcommand_names), std::end(subcommand_names), word) == std::end(subcommand_names)) {
        err << "vask: unknown subcommand " << vhost::quoted(word) << "; the subcommands are " << subcommand_list()
            << "\nRun `vask help` for more information.\n";
        return 2;
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        out << app.help("", CLI::AppFormatMode::All);
        return 0;
    } catch (const CLI::CallForVersion& e) {
        out << e.what() << '\n';
        return 0;
    } catch (const CLI::ParseError& e) {
        // Neither a selected subcommand nor any plain word means the user gave none at all, so the
        // clearer message listing the subcommands is printed instead of CLI11's.
        if (app.get_subcommands().empty() && word.empty()) {
            err << "vask: a subcommand is required; the subcommands are " << subcommand_list()
                << "\nRun `vask help` for more information.\n";
            return 2;
        }
        // Other parse errors keep CLI11's text, with any overlong token cut.
        err << "vask: " << shorten_words(e.what()) << "\nRun with --help for more information.\n";
        return 2;
    }

    if (*help) {
        if (help_topic.empty()) {
            // app.help() would show the help subcommand's own page, the one
            // selected; the program's page lists every subcommand.
            out << app.get_formatter()->make_help(&app, "vask", CLI::AppFormatMode::Normal);
            return 0;
        }
        // The topic is matched against the subcommand names, and the matching subcommand's own
        // help page is printed.
        for (CLI::App* sub : {run, info, demo, studio, check})
            if (sub->get_name() == help_topic) {
                out << sub->help();
                return 0;
            }
        err << "vask help: unknown subcommand " << vhost::quoted(help_topic) << "; the subcommands are "
            << subcommand_list() << '\n';
        return 2;
    }

    // A failed parse and an out-of-range count both give the same message, with the bounds 64 to
    // 2000000 inclusive.
    if (!demo_vertices.empty() &&
        (!parse_script_int(demo_vertices, demo_opts.vertices) || demo_opts.vertices < 64 ||
         demo_opts.vertices > 2000000)) {
        err << "vask: --vertices: " << vhost::quoted(demo_vertices) << " is not a whole number from 64 to 2000000\n"
            << "Run with --help for more information.\n";
        return 2;
    }

    if (*check) {
        // The lambda returns 2, so each check can end run_vask with "return bad(...)".
        const auto bad = [&](const char* what, const std::string& given, const char* want) {
            err << "vask check-bend: " << what << ": " << vhost::quoted(given) << " is not " << want
                << "\nRun with --help for more information.\n";
            return 2;
        };
        if (!parse_script_float(check_from, check_opts.from)) return bad("FROM", check_from, "a number");
        if (!parse_script_float(check_to, check_opts.to)) return bad("TO", check_to, "a number");
        if (!parse_script_int(check_steps, check_opts.steps) || check_opts.steps < 1 || check_opts.steps > 1000)
            return bad("STEPS", check_steps, "a whole number from 1 to 1000");
        float far = 0.0f;
        // Writing !(far > 0) also rejects NaN, because every comparison with NaN is false. Leaving
        // --far out keeps far at 0, which check_bend_options takes as a quarter of the mesh's
        // longest side.
        if (!check_far.empty() && (!parse_script_float(check_far, far) || !(far > 0.0f)))
            return bad("--far", check_far, "a number above 0");
        check_opts.far = far;
    }

    // Exactly one subcommand was parsed, and help has already returned, so the first matching
    // branch below is the one the user chose.
    try {
        if (*check) {
            vhost::host_app host(open_plugin(build), load_scene_file(check_scene));
            run_check_bend(host, check_opts, out);
            out.flush();
            return 0;
        }
        if (*info) {
            out << scene_file_outline(info_path, info_records, info_bounds);
            return 0;
        }
        if (*demo) {
            vhost::host_app host(open_plugin(build));
            out << "vask demo (" << build << " build)\n";
            run_demo(host, demo_opts, out);
            out.flush();
            return 0;
        }
        if (*studio) {
            // Converts the MB count back to bytes.
            studio_opts.upload_limit = upload_mb << 20;
            studio_opts.page_dir = studio_page_dir();
            // run_studio's own return value becomes the exit status.
            return run_studio(open_plugin(build), studio_opts, out, err);
        }
        // By elimination this is run. With no --scene the host starts from a null scene pointer.
        std::unique_ptr<vhost::scene> start = scene_path.empty() ? nullptr : load_scene_file(scene_path);
        vhost::host_app host(open_plugin(build), std::move(start));
        // Only run passes --verbose on; the other subcommands parse the flag but never use it.
        host.host_scene().set_trace(verbose);
        script_runner runner(host, out, err);
        runner.run_file(script_path);
        out.flush();
        return 0;
    } catch (const std::exception& e) {
        // out is flushed before the message goes to err, so any partial output appears ahead of
        // the error when both streams share a terminal.
        out.flush();
        err << e.what() << '\n';
        return 1;
    }
}

}  // namespace vask::tool
