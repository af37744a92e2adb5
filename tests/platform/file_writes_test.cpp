// Writes to host files through DOS handles: small writes are gathered, yet
// every read, seek, close and the exit sees the bytes in the order they
// were written, and a large write never overtakes the small ones before it.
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

}  // namespace
