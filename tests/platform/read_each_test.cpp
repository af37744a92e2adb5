// Reading several open files at once: every handle is read from its own
// position to its end, its pieces in order and on one thread, whatever the
// number of handles against the pool's threads; a file in memory is read
// on the caller's thread; the handles stay open. Reading files by their
// paths: each read whole, in order, on one thread, more of them than DOS
// has handles; each path's open error where it cannot be read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/dos.h"
#include "platform/internal.h"

namespace {

using namespace platform;

struct Seen {
    std::vector<std::string> bytes;
    std::vector<std::thread::id> thread;
    std::vector<bool> many_threads;
};

void take(void* context, std::size_t k, const std::uint8_t* bytes, std::size_t n) {
    auto& s = *static_cast<Seen*>(context);
    if (s.bytes[k].empty()) s.thread[k] = std::this_thread::get_id();
    else if (s.thread[k] != std::this_thread::get_id()) s.many_threads[k] = true;
    s.bytes[k].append(reinterpret_cast<const char*>(bytes), n);
}

std::string content(std::size_t k) {
    std::string s;
    std::size_t size = k * 17'000 + (k % 3 == 0 ? 0 : 5);  // empty, short, several 32 KB pieces
    for (std::size_t i = 0; i < size; ++i) s += static_cast<char>('A' + (i * 7 + k) % 26);
    return s;
}

TEST(ReadEach, EveryFileWholeInOrderOnOneThread) {
    char tmpl[] = "/tmp/zq-readeach-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(tmpl));
    ASSERT_EQ(0, ::chdir(tmpl));
    for (std::size_t count : {1u, 2u, 15u}) {
        std::vector<Handle> handles(count);
        for (std::size_t k = 0; k < count; ++k) {
            std::string name = "F" + std::to_string(k) + ".BIN";
            std::ofstream(name, std::ios::binary) << content(k);
            ASSERT_EQ(err_none, dos_open(name.c_str(), open_read, &handles[k]));
        }
        // The first file is read from where its handle stands.
        std::uint32_t at = 0;
        if (count > 1) {
            ASSERT_EQ(err_none, dos_seek(handles[1], seek_from_start, 3, &at));
        }
        Seen s{std::vector<std::string>(count), std::vector<std::thread::id>(count), std::vector<bool>(count)};
        dos_read_each(handles.data(), count, take, &s);
        for (std::size_t k = 0; k < count; ++k) {
            std::string want = content(k);
            if (k == 1) want = want.substr(3);
            EXPECT_EQ(want, s.bytes[k]) << "file " << k << " of " << count;
            EXPECT_FALSE(s.many_threads[k]) << "file " << k;
            std::uint16_t got = 1;
            char b;
            EXPECT_EQ(err_none, dos_read(handles[k], &b, 1, &got));  // still open, at its end
            EXPECT_EQ(0, got);
            EXPECT_EQ(err_none, dos_close(handles[k]));
        }
    }
    ASSERT_EQ(0, ::chdir("/"));
    std::system(("rm -rf '" + std::string(tmpl) + "'").c_str());
}

TEST(ReadEach, MemoryFilesOnTheCallersThread) {
    static const std::uint8_t bytes[] = "in memory";
    Handle h[2] = {};
    ASSERT_EQ(err_none, dos_open_memory(bytes, sizeof bytes - 1, &h[0]));
    ASSERT_EQ(err_none, dos_open_memory(bytes, 2, &h[1]));
    Seen s{std::vector<std::string>(2), std::vector<std::thread::id>(2), std::vector<bool>(2)};
    dos_read_each(h, 2, take, &s);
    EXPECT_EQ("in memory", s.bytes[0]);
    EXPECT_EQ("in", s.bytes[1]);
    EXPECT_EQ(std::this_thread::get_id(), s.thread[0]);
    EXPECT_EQ(std::this_thread::get_id(), s.thread[1]);
    dos_close(h[0]);
    dos_close(h[1]);
}

TEST(ReadEachFile, ByPathWholeWithEachOpensError) {
    char tmpl[] = "/tmp/zq-readfile-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(tmpl));
    std::string root = tmpl;
    ASSERT_EQ(0, ::mkdir((root + "/SUB").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((root + "/lower").c_str(), 0755));
    ASSERT_EQ(0, ::chdir(tmpl));
    drive_table_load(("C=" + root).c_str());
    // 40 files, more than the handle table holds: in SUB under their DOS
    // names, and every third in a lower-case folder under a lower-case name.
    constexpr std::size_t files = 40;
    std::vector<std::string> paths;
    for (std::size_t k = 0; k < files; ++k) {
        bool lower = k % 3 == 1;
        std::string name = (lower ? "f" : "F") + std::to_string(k) + (lower ? ".bin" : ".BIN");
        std::ofstream(root + (lower ? "/lower/" : "/SUB/") + name, std::ios::binary) << content(k);
        paths.push_back(std::string(lower ? "C:\\LOWER\\" : "C:\\SUB\\") + "F" + std::to_string(k) + ".BIN");
    }
    std::ofstream("LOCAL.TMP") << "local";
    // Then: a file missing, a folder missing, a folder, a local file.
    paths.push_back("C:\\SUB\\NONE.BIN");
    paths.push_back("C:\\NONE\\F0.BIN");
    paths.push_back("C:\\SUB");
    paths.push_back("LOCAL.TMP");
    std::vector<const char*> names;
    for (const std::string& p : paths) names.push_back(p.c_str());
    std::size_t n = names.size();
    Seen s{std::vector<std::string>(n), std::vector<std::thread::id>(n), std::vector<bool>(n)};
    std::vector<DosError> results(n, err_none);
    dos_read_each_file(names.data(), n, take, &s, results.data());
    for (std::size_t k = 0; k < files; ++k) {
        EXPECT_EQ(err_none, results[k]) << paths[k];
        EXPECT_EQ(content(k), s.bytes[k]) << paths[k];
        EXPECT_FALSE(s.many_threads[k]) << paths[k];
    }
    EXPECT_EQ(err_file_not_found, results[files]);
    EXPECT_EQ(err_path_not_found, results[files + 1]);
    EXPECT_EQ(err_access_denied, results[files + 2]);
    EXPECT_EQ(err_none, results[files + 3]);
    EXPECT_EQ("local", s.bytes[files + 3]);
    for (std::size_t k = files; k < files + 3; ++k) EXPECT_EQ("", s.bytes[k]) << paths[k];
    ASSERT_EQ(0, ::chdir("/"));
    std::system(("rm -rf '" + root + "'").c_str());
}

// More paths than the spelled ones tried before a drive's tally tells: on
// a drive of DOS names and on one of lower-case names (where each spelled
// open misses and the path is looked up), every file is read, whichever
// way the rest of the call is taken once the first few have told.
TEST(ReadEachFile, ManyPathsBeforeTheTallyTells) {
    char tmpl[] = "/tmp/zq-readfile-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(tmpl));
    std::string root = tmpl;
    ASSERT_EQ(0, ::mkdir((root + "/dos").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((root + "/dos/DOS").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((root + "/lower").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((root + "/lower/sub").c_str(), 0755));
    drive_table_load(("D=" + root + "/dos;E=" + root + "/lower").c_str());
    constexpr std::size_t files = 300;
    std::vector<std::string> paths;
    for (std::size_t k = 0; k < files; ++k) {
        bool lower = k % 2 == 1;
        std::string name = "f" + std::to_string(k) + ".bin";
        std::string upper = "F" + std::to_string(k) + ".BIN";
        std::ofstream(root + (lower ? "/lower/sub/" + name : "/dos/DOS/" + upper), std::ios::binary) << content(k % 7);
        paths.push_back((lower ? "E:\\SUB\\" : "D:\\DOS\\") + upper);
    }
    std::vector<const char*> names;
    for (const std::string& p : paths) names.push_back(p.c_str());
    Seen s{std::vector<std::string>(files), std::vector<std::thread::id>(files), std::vector<bool>(files)};
    std::vector<DosError> results(files, err_file_not_found);
    dos_read_each_file(names.data(), files, take, &s, results.data());
    for (std::size_t k = 0; k < files; ++k) {
        EXPECT_EQ(err_none, results[k]) << paths[k];
        EXPECT_EQ(content(k % 7), s.bytes[k]) << paths[k];
    }
    std::system(("rm -rf '" + root + "'").c_str());
}

// A path is read as the entry its names are shown for, where another entry
// is spelled as it is: a link to a folder named SUB beside the folder sub
// (shown as SUB; links to folders are not shown), a FIFO named Y.TXT
// beside y.txt; a link to a file is read as the file it leads to.
TEST(ReadEachFile, NamesSpelledByAnotherEntry) {
    char tmpl[] = "/tmp/zq-readfile-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(tmpl));
    std::string root = tmpl;
    ASSERT_EQ(0, ::mkdir((root + "/sub").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((root + "/OTHER").c_str(), 0755));
    std::ofstream(root + "/sub/X.TXT") << "shown";
    std::ofstream(root + "/OTHER/X.TXT") << "behind the link";
    std::ofstream(root + "/OTHER/y.txt") << "lower-case";
    ASSERT_EQ(0, ::symlink("OTHER", (root + "/SUB").c_str()));
    ASSERT_EQ(0, ::mkfifo((root + "/OTHER/Y.TXT").c_str(), 0644));
    ASSERT_EQ(0, ::symlink("../sub/X.TXT", (root + "/OTHER/Z.TXT").c_str()));
    drive_table_load(("C=" + root).c_str());
    const char* names[] = {"C:\\SUB\\X.TXT", "C:\\OTHER\\Y.TXT", "C:\\OTHER\\Z.TXT"};
    Seen s{std::vector<std::string>(3), std::vector<std::thread::id>(3), std::vector<bool>(3)};
    DosError results[3] = {};
    dos_read_each_file(names, 3, take, &s, results);
    for (DosError e : results) EXPECT_EQ(err_none, e);
    EXPECT_EQ("shown", s.bytes[0]);
    EXPECT_EQ("lower-case", s.bytes[1]);
    EXPECT_EQ("shown", s.bytes[2]);
    std::system(("rm -rf '" + root + "'").c_str());
}

}  // namespace
