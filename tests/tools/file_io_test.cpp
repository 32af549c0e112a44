/*
 * These tests exercise write_file_atomically, which replaces a file by writing a temporary beside
 * it and renaming it over the target. The tests check that it keeps permission bits and symbolic
 * links, and that it writes straight into fifos and /dev/fd paths without any temporary. A thrown
 * error, an injected flush or rename failure, SIGINT or SIGTERM must each leave the old file
 * intact and no temporary behind. A temporary left by a SIGKILLed run is removed by the next write
 * unless a live writer holds its lock. Producers write through a byte_sink, and produce_text must
 * yield the same bytes the file gets.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "tests/tools/tool_fixture.h"
#include "tools/file_io.h"
#include "tools/tool_error.h"

using namespace vask::tool;
using vask_tool_test::read_file;
using vask_tool_test::scratch_dir;

namespace {

// lstat reports a symbolic link as a link rather than following it to its target.
mode_t mode_of(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

// Writes a little, then runs stop (a signal, a throw) in the middle of the file.
producer stopping_midway(const std::function<void()>& stop) {
    // Appending three sink capacities makes the sink write to the temporary file before stop runs,
    // so cleanup has a real file to remove.
    return [stop](byte_sink& sink) {
        sink.append(std::string(3 * byte_sink::capacity, 'x'));  // already on disk
        stop();
        sink.append("never written");
    };
}

}  // namespace

TEST(SafeWrite, ReplacesARegularFileKeepingItsPermissionBits) {
    scratch_dir dir;
    const std::string path = dir.write("private.json", "old");
    ::chmod(path.c_str(), 0600);
    write_file_atomically(path, std::string_view("new"));
    EXPECT_EQ(read_file(path), "new");
    EXPECT_EQ(mode_of(path) & 07777, 0600u);
    EXPECT_EQ(dir.file_count(), 1u);

    // A new file gets the usual permissions of the user's umask.
    const mode_t mask = ::umask(022);
    write_file_atomically(dir / "fresh.json", std::string_view("made"));
    ::umask(mask);
    EXPECT_EQ(mode_of(dir / "fresh.json") & 07777, 0644u);
}

TEST(SafeWrite, FollowsSymbolicLinksAndKeepsThem) {
    scratch_dir dir;
    std::filesystem::create_directory(dir.path() / "real");
    const std::string target = dir.write("real/scene.json", "old");
    ::symlink("real/scene.json", (dir / "link.json").c_str());
    ::symlink("link.json", (dir / "link-of-link.json").c_str());
    write_file_atomically(dir / "link-of-link.json", std::string_view("new"));
    EXPECT_TRUE(S_ISLNK(mode_of(dir / "link.json")));
    EXPECT_TRUE(S_ISLNK(mode_of(dir / "link-of-link.json")));
    EXPECT_EQ(read_file(target), "new");

    // A link to a file that does not exist yet makes that file.
    ::symlink("real/later.json", (dir / "dangling.json").c_str());
    write_file_atomically(dir / "dangling.json", std::string_view("later"));
    EXPECT_TRUE(S_ISLNK(mode_of(dir / "dangling.json")));
    EXPECT_EQ(read_file(dir / "real/later.json"), "later");
}

TEST(SafeWrite, WritesStraightIntoAFifoAndADescriptorPath) {
    scratch_dir dir;
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // Opening a fifo for writing blocks until a reader opens it, so the reader must run on its own
    // thread.
    std::thread reader([&] { received = read_file(fifo); });
    write_file_atomically(fifo, std::string_view("through the fifo"));
    reader.join();
    EXPECT_EQ(received, "through the fifo");
    EXPECT_TRUE(S_ISFIFO(mode_of(fifo)));

    // /dev/fd/N (as /dev/stdout is) writes into the descriptor the program holds.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // Writing to /dev/fd/N creates nothing in the folder, so the fifo stays the only entry.
    write_file_atomically("/dev/fd/" + std::to_string(ends[1]), std::string_view("piped"));
    ::close(ends[1]);
    char buffer[16] = {};
    EXPECT_EQ(::read(ends[0], buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "piped");
    ::close(ends[0]);
    EXPECT_EQ(dir.file_count(), 1u);
}

TEST(SafeWrite, AFailedWriteKeepsTheOldFileAndLeavesNothingBehind) {
    scratch_dir dir;
    const std::string path = dir.write("scene.json", "previous");
    EXPECT_THROW(write_file_atomically(path, stopping_midway([] { throw tool_error("stop"); })), tool_error);
    EXPECT_EQ(read_file(path), "previous");
    EXPECT_EQ(dir.file_count(), 1u);

    try {
        // A missing folder must be reported with the path and "cannot write".
        write_file_atomically(dir / "no/such/folder/scene.json", std::string_view("x"));
        ADD_FAILURE() << "wrote into a missing folder";
    } catch (const tool_error& e) {
        EXPECT_NE(std::string(e.what()).find("no/such/folder/scene.json: cannot write"), std::string::npos)
            << e.what();
    }
    // A directory path cannot be replaced by a file, so the write must throw.
    EXPECT_THROW(write_file_atomically(dir.path().string(), std::string_view("x")), tool_error);
}

// The system refuses the flush before the rename, or the rename itself: one
// error naming the file and the cause, the old file whole, nothing left over.
TEST(SafeWrite, ARefusedFlushOrRenameKeepsTheOldFileAndSaysSo) {
    const struct {
        write_step step;
        int err;
    } cases[] = {{write_step::flush, EIO}, {write_step::rename, EXDEV}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::strerror(c.err));
        scratch_dir dir;
        const std::string path = dir.write("scene.json", "previous");
        // This arms one injected failure at the given step. Disarming it afterwards keeps the next
        // case's writes normal.
        fail_next_write_at(c.step, c.err);
        try {
            write_file_atomically(path, std::string_view("new"));
            ADD_FAILURE() << "the write reported success";
        } catch (const tool_error& e) {
            EXPECT_EQ(std::string(e.what()), path + ": cannot write: " + std::strerror(c.err));
        }
        fail_next_write_at(write_step::none, 0);
        EXPECT_EQ(read_file(path), "previous");
        EXPECT_EQ(dir.file_count(), 1u);
    }
}

TEST(SafeWriteDeathTest, SigintOrSigtermMidwayRemovesTheTemporaryFile) {
    for (const int sig : {SIGINT, SIGTERM}) {
        scratch_dir dir;
        const std::string path = dir.write("scene.json", "previous");
        EXPECT_EXIT(write_file_atomically(path, stopping_midway([sig] { ::raise(sig); })),
                    ::testing::KilledBySignal(sig), "");
        EXPECT_EQ(read_file(path), "previous");
        EXPECT_EQ(dir.file_count(), 1u) << "signal " << sig;
    }
}

TEST(SafeWriteDeathTest, TheNextWriteRemovesWhatAKilledRunLeftButNotALiveWritersFile) {
    scratch_dir dir;
    const std::string path = dir.write("scene.json", "previous");
    // SIGKILL cannot be caught, so the killed run's temporary stays and makes two files.
    EXPECT_EXIT(write_file_atomically(path, stopping_midway([] { ::raise(SIGKILL); })),
                ::testing::KilledBySignal(SIGKILL), "");
    ASSERT_EQ(dir.file_count(), 2u);  // kill -9 cannot be caught: its file stays

    // Another writer, still running, holds the lock on its file.
    const std::string live = dir.write(".other.obj.vask-tmp.Ab12Cd", "busy");
    const int held = ::open(live.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Writing an unrelated file in the same folder must remove the killed run's temporary but
    // spare the locked one.
    write_file_atomically(dir / "other.json", std::string_view("new"));
    ::close(held);

    EXPECT_EQ(read_file(path), "previous");
    EXPECT_TRUE(std::filesystem::exists(live));
    EXPECT_EQ(dir.file_count(), 3u);  // scene.json, other.json and the live writer's file
}

TEST(SafeWrite, ProducedTextIsTheSameAsTheFile) {
    const producer big = [](byte_sink& sink) {
        for (int i = 0; i < 300000; ++i) {
            // room(16) gives at least 16 writable bytes, snprintf is bounded to those, and advance
            // commits up to p. The 300000 numbers exceed the capacity, so the file is written in
            // several flushes.
            char* p = sink.room(16);
            p += std::snprintf(p, 16, "%d,", i);
            sink.advance(p);
        }
        sink.put('\n');
    };
    scratch_dir dir;
    write_file_atomically(dir / "big.txt", big);
    const std::string text = produce_text(big);
    EXPECT_GT(text.size(), byte_sink::capacity);
    EXPECT_EQ(read_file(dir / "big.txt"), text);
    EXPECT_EQ(text.substr(0, 8), "0,1,2,3,");
}
