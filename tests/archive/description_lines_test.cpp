// Unit tests of how one DESCRIPT.ION line is split: its line end, the
// bytes to the next line, the Ctrl-D cut, the name and the description.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zorp/descriptions.h"

namespace {

struct LineCase {
    std::string bytes;        // what the read gave
    int advance;              // bytes to the next line
    bool stop;
    const char* name;
    const char* description;
};

TEST(DescriptionLine, Splits) {
    const LineCase cases[] = {
        {"README.TXT  Notes on the build\r\nNEXT x", 32, false, "README.TXT", "Notes on the build"},
        {"A.TXT Text\nB.TXT y", 11, false, "A.TXT", "Text"},
        {"A.TXT Text\rB.TXT y", 11, false, "A.TXT", "Text"},
        {"A.TXT Text\n\rB.TXT y", 12, false, "A.TXT", "Text"},
        {"A.TXT Text\x04more\r\n", 17, false, "A.TXT", "Text"},
        {"A.TXT     many blanks\r\n", 23, false, "A.TXT", "many blanks"},
        {"A.TXT lower case\x1a", 17, false, "A.TXT", "lower case"},
        {"A.TXT last line", 16, false, "A.TXT", "last line"},  // no line end before the file's end
        {"\r\nB.TXT y", 2, true, nullptr, nullptr},             // an empty line stops the search
        {"NOBLANK\r\nB.TXT y", 9, true, nullptr, nullptr},
        {"A.TXT\x04 cut before the blank\r\n", 29, true, nullptr, nullptr},
        {"A.TXT \r\n", 8, false, "A.TXT", ""},
    };
    for (const LineCase& c : cases) {
        char buffer[300];
        std::memset(buffer, 'Q', sizeof buffer);  // what an earlier read left
        std::memcpy(buffer, c.bytes.data(), c.bytes.size());
        zorp::DescriptionLine line = zorp::split_description_line(buffer, static_cast<std::uint16_t>(c.bytes.size()));
        EXPECT_EQ(line.advance, c.advance) << c.bytes;
        EXPECT_EQ(line.stop, c.stop) << c.bytes;
        if (c.stop) continue;
        EXPECT_STREQ(line.name, c.name) << c.bytes;
        EXPECT_STREQ(line.description, c.description) << c.bytes;
    }
}

TEST(DescriptionLine, LongLineIsExaminedOver199Bytes) {
    std::string bytes = "LONG.TXT " + std::string(250, 'w');
    char buffer[300];
    std::memcpy(buffer, bytes.data(), 200);
    zorp::DescriptionLine line = zorp::split_description_line(buffer, 200);
    EXPECT_TRUE(line.open_ended);
    EXPECT_FALSE(line.stop);
    EXPECT_EQ(std::strlen(line.description), 199u - 9u);
}

}  // namespace
