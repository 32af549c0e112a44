// The scene-file loader on any text. A refused file is one tool_error and the
// scene already loaded saves byte for byte as before; an accepted file saves,
// reads back and saves again to the same bytes, and the plug-in's wireframes
// of whatever it holds leave everything clean. Read a few bytes at a time,
// the file gives the same scene or the same error.
#include <sstream>

#include "fuzz/fuzz_files.h"
#include "tools/file_io.h"
#include "tools/scene_bridge.h"
#include "tools/scene_doc.h"
#include "tools/script.h"
#include "tools/tool_error.h"

namespace {

using namespace vask::tool;

std::string saved_bytes(vhost::scene& s) { return scene_file_text(s); }

const scene_doc& example_doc() {
    static const scene_doc doc = [] {
        const std::string file = std::string(VASK_ROOT) + "/examples/arm.json";
        return parse_scene_json(read_whole_file(file), file);
    }();
    return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vask_fuzz::reset_globals();
    auto start = std::make_unique<vhost::scene>();
    doc_to_scene(example_doc(), *start, "example");
    vhost::host_app app(vask_fuzz::linked_plugin(), std::move(start));
    std::ostringstream out, notes;
    script_runner runner(app, out, notes);
    const std::string before = saved_bytes(app.host_scene());

    const std::string path = vask_fuzz::scratch_file("in.json", data, size);
    // The reader refills its buffer as it goes: read a few bytes at a time,
    // every token is cut somewhere, and the outcome must be the same.
    std::string in_small_chunks;
    try {
        vhost::scene small;
        doc_to_scene(read_scene_file(path, true, 1 + size % 13), small, path);
        in_small_chunks = saved_bytes(small);
    } catch (const tool_error& e) {
        in_small_chunks = e.what();
    }
    try {
        runner.load_scene(path);
    } catch (const tool_error& e) {
        vask_fuzz::check(saved_bytes(app.host_scene()) == before,
                         "a refused file changed the scene in memory");
        vask_fuzz::check(in_small_chunks == e.what(), "small chunks gave another error");
        return 0;
    }
    std::string saved;
    try {
        saved = saved_bytes(app.host_scene());
    } catch (const tool_error&) {
        vask_fuzz::finding("an accepted scene cannot be saved");
    }
    vask_fuzz::check(in_small_chunks == saved, "small chunks read another scene");
    vhost::scene again;
    doc_to_scene(parse_scene_json(saved, "saved"), again, "saved");
    vask_fuzz::check(saved_bytes(again) == saved, "a saved scene reads back changed");

    app.redraw();
    vask_fuzz::check_entry_point_left_clean(app.host_scene());
    vask_fuzz::reset_globals();
    return 0;
}
