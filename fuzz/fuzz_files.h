#pragma once
// A private temporary folder per fuzzing process, for the targets whose code
// under test reads files by name. Nothing is written anywhere else.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_support.h"

namespace vask_fuzz {

inline const std::string& scratch_folder() {
    // Never destroyed: the exit handler below still needs it.
    static const std::string* const folder = new std::string([] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vask-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) finding("cannot make a temporary folder");
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch_folder(), ec);
        });
        return pattern;
    }());
    return *folder;
}

inline std::string scratch_file(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = scratch_folder() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

}  // namespace vask_fuzz
