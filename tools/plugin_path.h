#pragma once
// Where the vask program finds the plug-in library of a build.

#include <string>

namespace vask::tool {

// "r4" or "r5" to the library's file name (libVASK_R4_ver3.so ...);
// tool_error for any other build name.
std::string plugin_file_name(const std::string& build);

// The library of the build: in $VASK_PLUGIN_DIR when that is set, else in
// ../lib next to the running executable. tool_error when it is not there.
std::string find_plugin(const std::string& build);
// The same with another default folder (a module that keeps the libraries
// beside itself); the error names the folder searched.
std::string find_plugin(const std::string& build, const std::string& default_folder);

}  // namespace vask::tool
