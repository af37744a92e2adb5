// The code page unit: its tables agree with themselves in both directions,
// the case tables fold the letters users type, UTF-8 names and command-line
// words become code page bytes, and an unknown DOSCODEPAGE ends the run.
// (That the tables are Python's codecs is checked by codepage_tables.sh.)
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/console/codepage.h"
#include "platform/internal.h"

using namespace platform;

namespace {

const char* const known[] = {"437", "850", "852", "866"};

std::string from_utf8(const std::string& s) {
    std::string out(s.size(), '#');
    out.resize(cp_from_utf8(s.data(), s.size(), out.data()));
    return out;
}

}  // namespace

TEST(CodePage, EveryByteComesBackFromItsCharacter) {
    for (const char* number : known) {
        cp_load(number);
        EXPECT_EQ(std::to_string(cp_number()), number);
        for (int b = 1; b < 256; ++b)
            EXPECT_EQ(cp_from_unicode(cp_to_unicode(static_cast<std::uint8_t>(b))), b) << number << " " << b;
        for (int b = 0; b < 256; ++b) {
            std::uint8_t u = cp_upper(static_cast<std::uint8_t>(b));
            EXPECT_EQ(cp_upper(u), u) << number << " " << b;  // a capital is its own capital
            if (b < 0x80) {
                EXPECT_EQ(u, b >= 'a' && b <= 'z' ? b - 32 : b);
            }
        }
    }
    cp_load(nullptr);
    EXPECT_EQ(cp_number(), 437);
}

TEST(CodePage, CaseTablesFoldTheLettersOfEachCodePage) {
    struct Case { const char* number; const char* small; const char* capital; } cases[] = {
        {"437", "ü", "Ü"}, {"437", "é", "É"}, {"437", "ç", "Ç"}, {"437", "ñ", "Ñ"},
        {"437", "à", "à"}, {"437", "σ", "σ"},  // no capital in 437; Greek signs are not folded
        {"850", "à", "À"}, {"850", "ø", "Ø"}, {"850", "ÿ", "ÿ"},
        {"852", "ł", "Ł"}, {"852", "ź", "Ź"}, {"852", "ů", "Ů"},
        {"866", "ж", "Ж"}, {"866", "ё", "Ё"}, {"866", "я", "Я"},
    };
    for (const Case& c : cases) {
        cp_load(c.number);
        std::string small = from_utf8(c.small), capital = from_utf8(c.capital);
        ASSERT_EQ(small.size(), 1u) << c.number << " " << c.small;
        ASSERT_EQ(capital.size(), 1u) << c.number << " " << c.capital;
        EXPECT_EQ(cp_upper(static_cast<std::uint8_t>(small[0])), static_cast<std::uint8_t>(capital[0]))
            << c.number << " " << c.small;
    }
    cp_load(nullptr);
}

TEST(CodePage, Utf8NamesBecomeCodePageBytes) {
    EXPECT_EQ(from_utf8("Müller.txt"), "M\x81ller.txt");
    EXPECT_EQ(from_utf8("日本.doc"), "__.doc");  // lacking characters become "_"
    EXPECT_EQ(from_utf8("a\xFF" "b"), "a_b");     // so does a byte that is not UTF-8
    EXPECT_EQ(from_utf8("ab\xC3"), "ab_");        // and a character cut short
    cp_load("866");
    EXPECT_EQ(from_utf8("Привет"), "\x8F\xE0\xA8\xA2\xA5\xE2");
    cp_load(nullptr);
    char in_place[] = "Gr\xC3\xBC\xC3\x9F" "e.txt!";  // Grüße.txt, turned where it stands
    std::size_t n = cp_from_utf8(in_place, 11, in_place);
    EXPECT_EQ(std::string(in_place, n), "Gr\x81\xE1" "e.txt");
    EXPECT_EQ(in_place[11], '!');  // nothing written beyond the text
}

TEST(CodePage, WordsFollowTheLocale) {
    const bool was = settings.utf8_console;
    settings.utf8_console = true;
    char word[] = "C:MÜ*";
    EXPECT_TRUE(cp_from_locale(word));
    EXPECT_STREQ(word, "C:M\x9A*");
    char lacking[] = "C:日*";
    EXPECT_FALSE(cp_from_locale(lacking));
    EXPECT_STREQ(lacking, "C:?*");
    settings.utf8_console = false;  // the C locale: bytes are taken as they are
    char raw[] = "C:M\x9A*";
    EXPECT_TRUE(cp_from_locale(raw));
    EXPECT_STREQ(raw, "C:M\x9A*");
    settings.utf8_console = was;
}

TEST(CodePageDeath, UnknownCodePageEndsTheRun) {
    for (const char* bad : {"1252", "cp850", "85", "437 ", "x"})
        EXPECT_EXIT(cp_load(bad), ::testing::ExitedWithCode(255),
                    std::string("Invalid DOSCODEPAGE `") + bad) << bad;
}
