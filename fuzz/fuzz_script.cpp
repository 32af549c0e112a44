// The host-script parser and the commands it runs, on a small scene with the
// plug-in loaded. Commands that read or write files by name (load, save,
// export-obj, dump-drawing, picture, add mesh) are dropped from the input, and
// relative names point into a private temporary folder. A failing script is
// one tool_error; whatever ran, the plug-in's entry points leave everything
// clean and no point NaN or infinite.
#include <sstream>

#include "fuzz/fuzz_files.h"
#include "tools/file_io.h"
#include "tools/scene_bridge.h"
#include "tools/scene_doc.h"
#include "tools/script.h"
#include "tools/tool_error.h"

namespace {

using namespace vask::tool;

const scene_doc& example_doc() {
    static const scene_doc doc = [] {
        const std::string file = std::string(VASK_ROOT) + "/examples/arm.json";
        return parse_scene_json(read_whole_file(file), file);
    }();
    return doc;
}

// The script without any line that could name a file.
std::string harmless(const std::string& text) {
    static const char* const file_words[] = {"load", "save", "export", "dump", "picture", "mesh"};
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        bool keep = true;
        for (const char* w : file_words) keep = keep && line.find(w) == std::string::npos;
        if (keep) out += line + "\n";
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = harmless(std::string(reinterpret_cast<const char*>(data), size));
    vask_fuzz::reset_globals();
    auto start = std::make_unique<vhost::scene>();
    doc_to_scene(example_doc(), *start, "example");
    vhost::host_app app(vask_fuzz::linked_plugin(), std::move(start));
    std::ostringstream out, notes;
    script_runner runner(app, out, notes);
    try {
        runner.run_text(text, "fuzz.vask", vask_fuzz::scratch_folder());
    } catch (const tool_error&) {
    }
    vask_fuzz::check_entry_point_left_clean(app.host_scene());
    vask_fuzz::check(vask_fuzz::geometry_finite(app.host_scene()),
                     "a vertex or matrix became NaN or infinite");
    vask_fuzz::reset_globals();
    return 0;
}
