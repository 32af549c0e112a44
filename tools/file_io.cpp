#include "tools/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "tools/tool_error.h"

namespace vask::tool {

std::string read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw tool_error(path + ": cannot open: " + std::strerror(errno));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) throw tool_error(path + ": cannot read");
    return bytes.str();
}

void write_file_atomically(const std::string& path, const std::string& bytes) {
    std::string folder = ".";
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos) folder = slash == 0 ? "/" : path.substr(0, slash);
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.empty()) throw tool_error(path + ": not a file name");

    std::string temp = folder + "/." + name + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) throw tool_error(path + ": cannot write: " + std::strerror(errno));

    const char* p = bytes.data();
    size_t left = bytes.size();
    int failure = 0;
    while (!failure && left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure = n < 0 ? errno : EIO;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (!failure && ::fsync(fd) != 0) failure = errno;
    // mkstemp makes the file 0600; a saved file should be as readable as any
    // other file the user writes.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    if (::close(fd) != 0 && !failure) failure = errno;
    if (!failure && std::rename(temp.c_str(), path.c_str()) != 0) failure = errno;
    if (failure) {
        std::remove(temp.c_str());
        throw tool_error(path + ": cannot write: " + std::strerror(failure));
    }
}

}  // namespace vask::tool
