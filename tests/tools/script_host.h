#pragma once
// A host with this build's plug-in and a script runner whose output is kept,
// for the tests that drive the host through script lines.

#include <sstream>
#include <string>

#include "host/host.h"
#include "tests/tools/tool_fixture.h"
#include "tools/script.h"
#include "tools/tool_error.h"

namespace vask_tool_test {

struct script_host {
    vhost::host_app app{vhost::plugin_library::load(VASK_PLUGIN_PATH)};
    std::ostringstream out;
    std::ostringstream notes;
    vask::tool::script_runner runner{app, out, notes};
    scratch_dir dir;

    vhost::scene& scene() { return app.host_scene(); }
    void run(const std::string& text) { runner.run_text(text, "test.vask", dir.path().string()); }
    // The error line of a script that must fail.
    std::string failure(const std::string& text) {
        try {
            run(text);
        } catch (const vask::tool::tool_error& e) {
            return e.what();
        }
        return "(no failure)";
    }
};

}  // namespace vask_tool_test
