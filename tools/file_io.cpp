#include "tools/file_io.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/tool_error.h"

namespace vask::tool {

class sink_access {
public:
    static byte_sink make(std::function<void(const char*, size_t)> drain_to) {
        return byte_sink(std::move(drain_to));
    }
    static void finish(byte_sink& s) { s.drain(); }
};

byte_sink::byte_sink(std::function<void(const char*, size_t)> drain_to)
    : drain_to_(std::move(drain_to)), buffer_(new char[capacity]), end_(buffer_.get()),
      limit_(buffer_.get() + capacity) {}

byte_sink::~byte_sink() = default;

void byte_sink::drain() {
    const size_t n = static_cast<size_t>(end_ - buffer_.get());
    end_ = buffer_.get();
    if (n > 0) drain_to_(buffer_.get(), n);
}

void byte_sink::append(std::string_view bytes) {
    if (bytes.size() > static_cast<size_t>(limit_ - end_)) {
        drain();
        if (bytes.size() >= capacity) {
            drain_to_(bytes.data(), bytes.size());
            return;
        }
    }
    std::memcpy(end_, bytes.data(), bytes.size());
    end_ += bytes.size();
}

namespace {

[[noreturn]] void cannot_write(const std::string& path, int err) {
    throw tool_error(path + ": cannot write: " + std::strerror(err));
}

// 0, or the errno of the failed write.
int write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return w < 0 ? errno : EIO;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

void produce_into(int fd, const std::string& path, const producer& produce) {
    byte_sink sink = sink_access::make([&](const char* p, size_t n) {
        if (const int err = write_all(fd, p, n)) cannot_write(path, err);
    });
    produce(sink);
    sink_access::finish(sink);
}

// The descriptor a path names by number (/dev/stdout, /dev/fd/1, ...), or -1.
// These are written through the descriptor the program already holds, so
// that a redirected standard output keeps its position and its other lines.
int named_descriptor(const std::string& path) {
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const size_t n = std::strlen(prefix);
        if (path.compare(0, n, prefix) != 0 || path.size() == n || path.size() > n + 9) continue;
        int fd = 0;
        for (size_t i = n; i < path.size(); ++i) {
            if (path[i] < '0' || path[i] > '9') return -1;
            fd = fd * 10 + (path[i] - '0');
        }
        return fd;
    }
    return -1;
}

std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Where a chain of symbolic links ends (a file that may not exist yet).
std::string follow_links(const std::string& path) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
        if (n < 0) cannot_write(path, errno);
        target.resize(static_cast<size_t>(n));
        at = target[0] == '/' ? target : folder_of(at) + "/" + target;
    }
    cannot_write(path, ELOOP);
}

// Temporary files are ".NAME.vask-tmp.XXXXXX": the writer holds an exclusive
// lock on its file until it is renamed or removed, and the kernel drops the
// lock when a writer dies, however it dies.
constexpr char temp_marker[] = ".vask-tmp.";
constexpr size_t temp_marker_size = sizeof temp_marker - 1;
constexpr size_t temp_random = 6;

bool is_temp_name(const char* name) {
    const size_t n = std::strlen(name);
    if (n < 2 + temp_marker_size + temp_random || name[0] != '.') return false;
    const char* tail = name + n - temp_random - temp_marker_size;
    if (std::memcmp(tail, temp_marker, temp_marker_size) != 0) return false;
    for (size_t i = n - temp_random; i < n; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
}

// Removes the temporary files of writers that are gone (their lock is free).
void remove_stale_temps(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const int dfd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        if (!is_temp_name(e->d_name)) continue;
        const int fd = ::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dfd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino)
            ::unlinkat(dfd, e->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// --- injected faults ---------------------------------------------------------

std::atomic<write_step> failing_step{write_step::none};
std::atomic<int> failing_errno{0};

// What call answers, or -1 with errno set when the injected fault strikes at step.
template <class Call>
int system_step(write_step step, Call call) {
    write_step armed = step;
    if (step != write_step::none && failing_step.compare_exchange_strong(armed, write_step::none)) {
        errno = failing_errno.load();
        return -1;
    }
    return call();
}

// --- the temporary file's name for the signal handler ----------------------

constexpr int guarded_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int guarded_count = sizeof guarded_signals / sizeof guarded_signals[0];
struct sigaction previous_actions[guarded_count];
std::atomic<const char*> pending_temp{nullptr};

// A signal that would end the program removes the temporary file first and
// then ends it as it would have; a handler of the program's own runs as
// before (it decides, and the write goes on).
void on_guarded_signal(int sig, siginfo_t* info, void* context) {
    int k = 0;
    while (k < guarded_count && guarded_signals[k] != sig) ++k;
    if (k == guarded_count) return;
    const struct sigaction& old = previous_actions[k];
    if (old.sa_flags & SA_SIGINFO) {
        old.sa_sigaction(sig, info, context);
        return;
    }
    if (old.sa_handler == SIG_IGN) return;
    if (old.sa_handler != SIG_DFL) {
        old.sa_handler(sig);
        return;
    }
    if (const char* temp = pending_temp.load()) ::unlink(temp);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(sig, &fallback, nullptr);
    ::raise(sig);  // delivered when this handler returns
}

class signal_guard {
public:
    explicit signal_guard(const std::string& temp) : temp_(temp) {
        pending_temp.store(temp_.c_str());
        struct sigaction action {};
        action.sa_sigaction = on_guarded_signal;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (int k = 0; k < guarded_count; ++k) ::sigaction(guarded_signals[k], &action, &previous_actions[k]);
    }
    ~signal_guard() {
        pending_temp.store(nullptr);
        for (int k = 0; k < guarded_count; ++k) ::sigaction(guarded_signals[k], &previous_actions[k], nullptr);
    }
    signal_guard(const signal_guard&) = delete;
    signal_guard& operator=(const signal_guard&) = delete;

private:
    std::string temp_;
};

// Owns the temporary file until it is renamed: removed on every other way out.
class temp_file {
public:
    temp_file(const std::string& folder, const std::string& name, const std::string& path) {
        // Long names are cut so that the temporary name stays a valid name.
        const std::string stem = name.substr(0, 200);
        for (int attempt = 0; attempt < 8; ++attempt) {
            path_ = folder + "/." + stem + temp_marker + std::string(temp_random, 'X');
            fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
            if (fd_ < 0) cannot_write(path, errno);
            // A cleaner of another run may have taken the fresh file for a
            // stale one between its making and the lock: then make another.
            struct stat held, named;
            if (::flock(fd_, LOCK_EX) == 0 && ::fstat(fd_, &held) == 0 &&
                ::stat(path_.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
                held.st_dev == named.st_dev)
                return;
            ::close(fd_);
            fd_ = -1;
        }
        cannot_write(path, EEXIST);
    }
    ~temp_file() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // 0 or the errno of close.
    int close() {
        const int r = ::close(fd_);
        fd_ = -1;
        return r == 0 ? 0 : errno;
    }
    void renamed() { path_.clear(); }

private:
    std::string path_;
    int fd_ = -1;
};

void write_straight(const std::string& path, int fd, bool owned, const producer& produce) {
    struct closer {
        int fd;
        bool owned;
        ~closer() {
            if (owned) ::close(fd);
        }
    } guard{fd, owned};
    if (::fcntl(fd, F_GETFD) < 0) cannot_write(path, errno);
    produce_into(fd, path, produce);
    if (owned) {
        guard.owned = false;
        if (::close(fd) != 0) cannot_write(path, errno);
    }
}

void replace_regular(const std::string& path, const std::string& target, const producer& produce) {
    const std::string folder = folder_of(target);
    const auto slash = target.find_last_of('/');
    const std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.empty() || name == "." || name == "..") throw tool_error(path + ": not a file name");

    mode_t mode;
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 0777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }

    remove_stale_temps(folder);
    temp_file temp(folder, name, path);
    signal_guard signals(temp.path());
    produce_into(temp.fd(), path, produce);
    // On disk before the rename: a crash after it must not leave an empty file.
    if (system_step(write_step::flush, [&] { return ::fsync(temp.fd()); }) != 0 ||
        ::fchmod(temp.fd(), mode) != 0)
        cannot_write(path, errno);
    if (const int err = temp.close()) cannot_write(path, err);
    if (system_step(write_step::rename, [&] { return std::rename(temp.path().c_str(), target.c_str()); }) != 0)
        cannot_write(path, errno);
    temp.renamed();
}

}  // namespace

void fail_next_write_at(write_step step, int err) {
    failing_errno.store(err);
    failing_step.store(step);
}

std::string read_whole_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw tool_error(path + ": cannot open: " + std::strerror(errno));
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } guard{fd};
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) throw tool_error(path + ": cannot read: it is a folder");
    std::string bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) bytes.reserve(static_cast<size_t>(st.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw tool_error(path + ": cannot read: " + std::strerror(errno));
        if (n == 0) break;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    return bytes;
}

void write_file_atomically(const std::string& path, const producer& produce) {
    if (path.empty()) throw tool_error("empty file name");
    if (const int fd = named_descriptor(path); fd >= 0) return write_straight(path, fd, false, produce);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw tool_error(path + ": cannot write: it is a folder");
        if (!S_ISREG(st.st_mode)) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (fd < 0) cannot_write(path, errno);
            return write_straight(path, fd, true, produce);
        }
    }
    replace_regular(path, follow_links(path), produce);
}

void write_file_atomically(const std::string& path, std::string_view bytes) {
    write_file_atomically(path, [bytes](byte_sink& sink) { sink.append(bytes); });
}

std::string produce_text(const producer& produce) {
    std::string text;
    byte_sink sink = sink_access::make([&](const char* p, size_t n) { text.append(p, n); });
    produce(sink);
    sink_access::finish(sink);
    return text;
}

}  // namespace vask::tool
