#include "tools/cli.h"

#include <ostream>

#include <CLI/CLI.hpp>

#include "host/host.h"
#include "tools/demo.h"
#include "tools/plugin_path.h"
#include "tools/scene_bridge.h"
#include "tools/script.h"
#include "tools/script_words.h"
#include "tools/studio.h"
#include "tools/tool_error.h"

namespace vask::tool {

namespace {

std::unique_ptr<vhost::plugin_library> open_plugin(const std::string& build) {
    const std::string path = find_plugin(build);
    try {
        return vhost::plugin_library::load(path);
    } catch (const std::exception& e) {
        throw tool_error("cannot load the plug-in library " + path + ": " + e.what());
    }
}

}  // namespace

int run_vask(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"vask: headless host for the V.A.S.K. deformation plug-in", "vask"};
    app.set_version_flag("--version", std::string("vask ") + VASK_VERSION);
    std::string build = "r4";
    app.add_option("--build", build, "plug-in build to load")
        ->check(CLI::IsMember({"r4", "r5"}))
        ->capture_default_str();
    bool verbose = false;
    app.add_flag("--verbose", verbose,
                 "print a trace: line for every notification the host raises, prepare_shape "
                 "and the scene-update bracket");
    app.require_subcommand(1);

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
    size_t upload_mb = studio_opts.upload_limit >> 20;
    studio->add_option("--upload-limit", upload_mb, "largest request body (an OBJ upload) in MB")
        ->check(CLI::Range(1, 65536))
        ->capture_default_str();
    studio->add_option("--build", build, "plug-in build to load")->check(CLI::IsMember({"r4", "r5"}));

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
        err << "vask: " << e.what() << "\nRun with --help for more information.\n";
        return 2;
    }

    if (!demo_vertices.empty() &&
        (!parse_script_int(demo_vertices, demo_opts.vertices) || demo_opts.vertices < 64 ||
         demo_opts.vertices > 2000000)) {
        err << "vask: --vertices: \"" << demo_vertices << "\" is not a whole number from 64 to 2000000\n"
            << "Run with --help for more information.\n";
        return 2;
    }

    try {
        if (*info) {
            out << scene_file_outline(info_path, info_records);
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
            studio_opts.upload_limit = upload_mb << 20;
            studio_opts.page_dir = studio_page_dir();
            return run_studio(open_plugin(build), studio_opts, out, err);
        }
        std::unique_ptr<vhost::scene> start = scene_path.empty() ? nullptr : load_scene_file(scene_path);
        vhost::host_app host(open_plugin(build), std::move(start));
        host.host_scene().set_trace(verbose);
        script_runner runner(host, out, err);
        runner.run_file(script_path);
        out.flush();
        return 0;
    } catch (const std::exception& e) {
        out.flush();
        err << e.what() << '\n';
        return 1;
    }
}

}  // namespace vask::tool
