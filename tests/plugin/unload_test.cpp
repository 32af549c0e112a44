// The plug-in's worker threads stop when the library is unloaded: a host that
// loads the library, deforms a mesh big enough to start the threads, and
// closes the library again is left with the threads it had before.
#ifdef VASK_HAVE_TOOLKIT

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

#include "host/host.h"
#include "tests/tools/tool_fixture.h"
#include "tools/script.h"

namespace {

size_t threads_of_this_process() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += !e.path().empty();
    return n;
}

template <class F>
F symbol(void* handle, const char* name) {
    return reinterpret_cast<F>(dlsym(handle, name));
}

TEST(unload, WorkerThreadsStopWhenTheLibraryIsClosed) {
    const char* old = std::getenv("VASK_THREADS");
    const std::string kept = old ? old : "";
    setenv("VASK_THREADS", "3", 1);
    const size_t before = threads_of_this_process();

    void* handle = dlopen(VASK_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    {
        // Exports taken by hand: the host's own loader keeps a resident
        // library loaded for good.
        auto library = std::make_unique<vhost::plugin_library>(
            symbol<vask_create_interface_fn>(handle, "create_interface"),
            symbol<vask_has_interface_fn>(handle, "has_interface"),
            symbol<vask_get_id_fn>(handle, "get_id"),
            symbol<vask_get_name_fn>(handle, "get_name"),
            symbol<vask_get_interface_version_fn>(handle, "get_interface_version"),
            symbol<vask_is_resident_fn>(handle, "is_resident"),
            symbol<vask_is_debug_fn>(handle, "is_debug"));
        vhost::host_app app(std::move(library));
        std::ostringstream out, notes;
        vask::tool::script_runner runner(app, out, notes);
        vask_tool_test::scratch_dir dir;
        runner.run_text("add grid skin 100 100 10\n"
                        "select skin\n"
                        "tool sphere 0 0 0 1\n"
                        "select \"[VASK] 4\"\n"
                        "answer ok 0=1\n"
                        "invoke\n"
                        "translate @3 0 0 1\n",
                        "big.vask", dir.path().string());
        EXPECT_EQ(threads_of_this_process(), before + 2) << "the pass did not start its threads";
    }
    EXPECT_EQ(dlclose(handle), 0);
    EXPECT_EQ(dlopen(VASK_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "still loaded";
    EXPECT_EQ(threads_of_this_process(), before);

    if (old)
        setenv("VASK_THREADS", kept.c_str(), 1);
    else
        unsetenv("VASK_THREADS");
}

}  // namespace

#endif
