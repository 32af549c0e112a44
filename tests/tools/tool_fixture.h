/*
 * Gives each test its own folder under the system temp directory, made unique by mkdtemp and
 * deleted with everything in it when the scratch_dir is destroyed. It also has helpers that write
 * a file into that folder and read any file back whole. Paths are handed out as strings, built by
 * joining a name onto the folder with operator/.
 */
#pragma once
// A scratch folder per test, and file helpers for the vask program's tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vask_tool_test {

class scratch_dir {
public:
    scratch_dir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vask-tool-XXXXXX").string();
        // mkdtemp fills in the trailing XXXXXX in place and creates the folder, so after the call
        // pattern holds the real path; data() gives it the writable buffer it needs.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~scratch_dir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would delete the same folder a second time when it is destroyed, so copying is not
    // allowed.
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

    std::string write(const std::string& name, const std::string& text) const {
        const std::string p = *this / name;
        // The temporary stream closes at the end of this statement, so the file is complete on
        // disk before the path is returned.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    // Names in the folder, for checking that nothing was left behind.
    size_t file_count() const {
        size_t n = 0;
        // Counts every entry, so subfolders count as well as files.
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path_)) ++n;
        return n;
    }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace vask_tool_test
