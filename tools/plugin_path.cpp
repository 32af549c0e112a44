/*
 * Maps a build name to the plug-in library's file name and looks for that file in the folder named
 * by VASK_PLUGIN_DIR, or else in a default folder. The one-argument form derives that default as
 * lib beside the folder that holds the running executable. Every failure is reported as a
 * tool_error.
 */
#include "tools/plugin_path.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "tools/tool_error.h"

namespace vask::tool {

std::string plugin_file_name(const std::string& build) {
    if (build == "r4") return "libVASK_R4_ver3.so";
    if (build == "r5") return "libVASK_R5_ver3.so";
    throw tool_error("unknown build \"" + build + "\" (expected r4 or r5)");
}

std::string find_plugin(const std::string& build) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // On failure ec is set and self stays empty, which only matters when VASK_PLUGIN_DIR will not
    // replace the default folder.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    const char* env = std::getenv("VASK_PLUGIN_DIR");
    if (ec && !(env && *env)) throw tool_error("cannot find the plug-in library: the program's own path is unknown");
    // For an executable at /opt/vask/bin/vask the default folder is /opt/vask/lib.
    return find_plugin(build, (self.parent_path().parent_path() / "lib").string());
}

std::string find_plugin(const std::string& build, const std::string& default_folder) {
    namespace fs = std::filesystem;
    const std::string name = plugin_file_name(build);
    const char* env = std::getenv("VASK_PLUGIN_DIR");
    // An empty VASK_PLUGIN_DIR counts as unset.
    const fs::path folder = env && *env ? fs::path(env) : fs::path(default_folder);
    const fs::path path = folder / name;
    std::error_code ec;
    // With the error_code overload, a failing status query answers false instead of throwing, so
    // it is reported as not found.
    if (!fs::is_regular_file(path, ec))
        throw tool_error("plug-in library not found: " + path.string() +
                         (env && *env ? " (from VASK_PLUGIN_DIR)" : " (set VASK_PLUGIN_DIR to its folder)"));
    return path.string();
}

}  // namespace vask::tool
