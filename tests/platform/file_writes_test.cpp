// Reads and writes of host files through DOS handles: small writes are
// gathered and small reads served from a larger read, yet every read, seek,
// close and the exit sees the bytes in the order they were written, a large
// write never overtakes the small ones before it, and every read returns
// the bytes at the program's own position.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dos.h"

namespace {

using namespace platform;

std::string host_file(const char* name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(Handle h, const std::string& bytes) {
    std::uint16_t written = 0;
    ASSERT_EQ(err_none, dos_write(h, bytes.data(), static_cast<std::uint16_t>(bytes.size()), &written));
    EXPECT_EQ(bytes.size(), written);
}

class FileWrites : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zq-writes-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(tmpl));
        dir = tmpl;
        ASSERT_EQ(0, ::chdir(dir.c_str()));
    }
    void TearDown() override {
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    std::string dir;
};

TEST_F(FileWrites, OrderKeptAcrossSmallAndLargeWrites) {
    Handle h = 0;
    ASSERT_EQ(err_none, dos_create("order.tmp", 0, &h));
    std::string big(4096, 'x');
    put(h, "ab");
    put(h, big);
    put(h, "cd");
    std::uint32_t at = 0;
    ASSERT_EQ(err_none, dos_seek(h, seek_from_start, 0, &at));
    EXPECT_EQ("ab" + big + "cd", host_file("order.tmp"));  // the seek wrote them out
    char back[8] = {};
    std::uint16_t got = 0;
    ASSERT_EQ(err_none, dos_read(h, back, 2, &got));
    EXPECT_EQ(std::string("ab"), std::string(back, got));
    ASSERT_EQ(err_none, dos_close(h));
}

TEST_F(FileWrites, ManySmallRecordsAllThereAfterClose) {
    Handle h = 0;
    ASSERT_EQ(err_none, dos_create("records.tmp", 0, &h));
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        std::string record = std::to_string(i) + ";";
        put(h, record);
        expected += record;
    }
    ASSERT_EQ(err_none, dos_close(h));
    EXPECT_EQ(expected, host_file("records.tmp"));
}

TEST_F(FileWrites, ExitWritesOutWhatWasGathered) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dos_startup();
        Handle h = 0;
        if (dos_create("exit.tmp", 0, &h) != err_none) ::_exit(9);
        std::uint16_t written = 0;
        dos_write(h, "left open", 9, &written);
        dos_exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ("left open", host_file("exit.tmp"));
}

TEST_F(FileWrites, ReadsAndSeeksFollowTheProgramsPosition) {
    std::string model;
    for (int i = 0; i < 60000; ++i) model += static_cast<char>('A' + (i * 7 + i / 251) % 26);
    std::ofstream("data.bin", std::ios::binary) << model;
    Handle h = 0;
    ASSERT_EQ(err_none, dos_open("data.bin", open_read_write, &h));
    std::int64_t pos = 0;
    std::srand(1985);
    for (int step = 0; step < 3000; ++step) {
        int what = std::rand() % 6;
        std::uint32_t at = 0;
        if (what == 0) {  // seek from the start, anywhere in the file
            auto to = static_cast<std::int32_t>(std::rand() % 60000);
            ASSERT_EQ(err_none, dos_seek(h, seek_from_start, to, &at));
            pos = to;
        } else if (what == 1) {  // a short hop from the current position
            std::int32_t by = std::rand() % 3000 - 1000;
            if (pos + by < 0) by = static_cast<std::int32_t>(-pos);
            ASSERT_EQ(err_none, dos_seek(h, seek_from_current, by, &at));
            pos += by;
        } else if (what == 5) {  // a small write at the position
            std::string w(static_cast<std::size_t>(1 + std::rand() % 40), static_cast<char>('a' + step % 26));
            if (pos > static_cast<std::int64_t>(model.size())) model.resize(static_cast<std::size_t>(pos), '\0');
            model.replace(static_cast<std::size_t>(pos), std::min(w.size(), model.size() - static_cast<std::size_t>(pos)), w);
            put(h, w);
            pos += static_cast<std::int64_t>(w.size());
            continue;
        } else {  // reads small and large
            std::uint16_t want = static_cast<std::uint16_t>(what == 4 ? 512 + std::rand() % 5000 : 1 + std::rand() % 300);
            std::string back(want, '\0');
            std::uint16_t got = 0;
            ASSERT_EQ(err_none, dos_read(h, back.data(), want, &got));
            std::size_t p = static_cast<std::size_t>(pos);
            std::string expected = p < model.size() ? model.substr(p, want) : std::string();
            ASSERT_EQ(expected, back.substr(0, got)) << "step " << step;
            pos += got;
            continue;
        }
        ASSERT_EQ(static_cast<std::uint32_t>(pos), at) << "step " << step;
    }
    ASSERT_EQ(err_none, dos_close(h));
    EXPECT_EQ(model, host_file("data.bin"));
}

}  // namespace
