// The pattern language: literals, "?", "*", sets and the dot rule, over the
// names that the entry handler presents (NAME.EXT, NAME. for a file without
// extension on FAT drives).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zorp/patterns.h"

namespace {

struct Case {
    const char* pattern;  // prepared: upper case, READ* style already applied
    const char* name;
    bool matches;
};

// The dot flag follows the pattern, as the search sets it.
bool matches(const char* pattern, const char* name) {
    zorp::pattern_has_no_dot = std::strchr(pattern, '.') == nullptr;
    zorp::compile_pattern(pattern);
    return zorp::match_name(name);
}

const Case cases[] = {
    // With a "." in the pattern, "*" and "?" never step over the name's ".".
    {"*.TXT", "README.TXT", true},
    {"*.TXT", "README.TX", false},
    {"*.", "README.", true},
    {"*.", "README.TXT", false},
    {"*.*", "README.TXT", true},
    {"*.*", "README.", true},
    {"*.*", "README", false},
    {"?EAD.TXT", "READ.TXT", true},
    {"READ?TXT", "READ.TXT", true},  // no "." in the pattern: "?" takes it
    {"*A*.TXT", "BANANA.TXT", true},
    {"*A*.TXT", "BOX.TXA", false},
    {"*A*.TXT", "B.ATXT", false},
    // Without one, "*" runs to the end and "?" matches "." too.
    {"*", "README.TXT", true},
    {"*", "", true},
    {"READ*", "README.TXT", true},
    {"READ*", "READ.", true},
    {"READ*", "REA", false},
    {"???", "AB.", true},
    {"???", "ABC.", false},
    {"?", "", false},
    // A literal after "*" is tried at each place the name holds it.
    {"*ANA", "BANANA", true},
    {"*NAB", "BANANA", false},
    {"*A?A", "BANANA", true},
    // Sets, ranges, negation.
    {"[!]X*", "AXE.", true},
    {"[!]X*", "XA.", false},
    {"A[]B*", "AB.TXT", true},
    {"A[]B*", "ACB.", false},
    {"?B[!C]", "AB", false},
    {"?B[!C]", "ABD", true},
    {"[A-Z]*", "ZOO.TXT", true},
    {"[A-Z]*", "1ZOO.", false},
    {"[!A-Z]*", "\x80" "BC.", true},
    {"[!A-Z]*", "ABC.", false},
    {"AB[!C].TXT", "AB.TXT", false},
    {"AB[!C].TXT", "ABD.TXT", true},
    {"[0-9_]*", "_X.", true},
    {"[0-9_]*", "7X.", true},
    {"[A-A]*", "A.", true},
    {"[A-A]*", "B.", false},
    {"[[]*", "[X.", true},
    {"[!*?.]*", ".X", false},
};

TEST(Patterns, TableOfNames) {
    for (const Case& c : cases)
        EXPECT_EQ(matches(c.pattern, c.name), c.matches) << c.pattern << " against " << c.name;
}

// A description is text: "*" and "?" take its full stops, version numbers
// and abbreviations like any other character, while the same patterns keep
// the dot rule against file names.
TEST(Patterns, DescriptionTextHasNoDotRule) {
    const Case text_cases[] = {
        {"*BLOCKS*", "FALLING BLOCKS GAME.", true},
        {"*GAME*", "V1.0 OF A GAME", true},
        {"*1.0*", "V1.0 OF A GAME", true},
        {"*V1?0*", "V1.0 OF A GAME", true},
        {"*TOOLS*", "DISK TOOLS V2.1.3", true},
        {"*2.1.3", "DISK TOOLS V2.1.3", true},
        {"*..*", "WAIT.. THEN GO", true},
        {"*N G*", "WAIT.. THEN GO", true},
        {"*E.G*", "E.G. THIS", true},
        {"*.*", "NO FULL STOP", false},
        {"*GAME", "A GAME.", false},
        {"?", ".", true},
    };
    zorp::pattern_over_text = true;
    for (const Case& c : text_cases) {
        zorp::pattern_has_no_dot = false;  // never set in description search
        zorp::compile_pattern(c.pattern);
        EXPECT_EQ(zorp::match_name(c.name), c.matches) << c.pattern << " against " << c.name;
    }
    zorp::pattern_over_text = false;
    // The same kind of pattern against a file name keeps the dot rule.
    EXPECT_FALSE(matches("*1*.TXT", "V1.0.TXT"));
    EXPECT_FALSE(matches("?EAD.TXT", ".EAD.TXT"));
    zorp::pattern_over_text = true;
    zorp::pattern_has_no_dot = false;
    zorp::compile_pattern("*1*.TXT");
    EXPECT_TRUE(zorp::match_name("V1.0.TXT"));
    zorp::pattern_over_text = false;
}

TEST(Patterns, SetMembersAreNeverTheClosingBracket) {
    std::uint8_t bitmap[32] = {};
    const char* end = zorp::build_set(bitmap, "AB]C");
    EXPECT_EQ(*end, ']');
    EXPECT_TRUE(bitmap['A' >> 3] & (1 << ('A' & 7)));
    EXPECT_FALSE(bitmap[']' >> 3] & (1 << (']' & 7)));
    std::uint8_t high[32] = {};
    zorp::build_set(high, "\xF0-\xFF");
    EXPECT_TRUE(high[0xFF >> 3] & 0x80);
    EXPECT_TRUE(high[0xF0 >> 3] & 0x01);
    EXPECT_FALSE(high[0xEF >> 3] & 0x80);
}

using PatternDeath = ::testing::Test;

TEST(PatternDeath, MalformedSetsEndTheRun) {
    const struct {
        const char* pattern;
        const char* message;
    } refused[] = {
        {"[-A]*", "Bad `\\[\\.\\.\\.\\]' range\\."},
        {"[A-]*", "Bad `\\[\\.\\.\\.\\]' range\\."},
        {"[Z-A]*", "Bad `\\[\\.\\.\\.\\]' range\\."},
        {"[A-C-E]*", "Bad `\\[\\.\\.\\.\\]' range\\."},
        {"[A-", "Bad `\\[\\.\\.\\.\\]' range\\."},
        {"[ABC", "No closing '\\]'"},
        {"X[", "No closing '\\]'"},
    };
    for (const auto& r : refused)
        EXPECT_EXIT(zorp::compile_pattern(r.pattern), ::testing::ExitedWithCode(255), r.message)
            << r.pattern;
}

}  // namespace
