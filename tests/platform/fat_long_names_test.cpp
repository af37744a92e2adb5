// Long names from VFAT entries, by a table of cases built here byte by
// byte: a name counts only when its parts run whole (the last-part mark
// first, every ordinal down to 1) and each carries the short entry's
// checksum; an unpaired surrogate or a slash leaves the short name; a
// character the code page lacks is "_"; small-letter 8.3 names come from
// the case bits. And path components: short name, long name, then the
// short name DOS 6 cut the component to.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/volumes/image_drive.h"
#include "platform/internal.h"

using namespace platform;

namespace {

std::vector<std::uint8_t> short_entry(const char* name11, std::uint8_t case_bits = 0) {
    std::vector<std::uint8_t> raw(32, 0);
    std::memcpy(raw.data(), name11, 11);
    raw[11] = 0x20;
    raw[12] = case_bits;
    return raw;
}

// The parts of a long name in disk order (the last part first), each with
// the checksum of `raw`.
std::vector<LongNamePart> parts_of(const std::u16string& name, const std::vector<std::uint8_t>& raw) {
    static const std::size_t offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::u16string units = name;
    if (units.size() % 13) units.push_back(0);
    while (units.size() % 13) units.push_back(0xFFFF);
    std::size_t count = units.size() / 13;
    std::vector<LongNamePart> out;
    for (std::size_t k = count; k-- > 0;) {
        LongNamePart p{};
        p[0] = static_cast<std::uint8_t>((k + 1) | (k + 1 == count ? 0x40 : 0));
        p[11] = 0x0F;
        p[13] = short_name_checksum(raw.data());
        for (int i = 0; i < 13; ++i) {
            p[offsets[i]] = static_cast<std::uint8_t>(units[k * 13 + i] & 0xFF);
            p[offsets[i] + 1] = static_cast<std::uint8_t>(units[k * 13 + i] >> 8);
        }
        out.push_back(p);
    }
    return out;
}

}  // namespace

TEST(FatLongNames, WholeNamesAreTaken) {
    cp_load("437");
    auto raw = short_entry("COMMAN~1EXE");
    EXPECT_EQ(fat_long_name(parts_of(u"Commander Keen.exe", raw), raw.data()), "Commander Keen.exe");
    EXPECT_EQ(fat_long_name(parts_of(u"exactly13char", raw), raw.data()), "exactly13char");  // no terminator
    EXPECT_EQ(fat_long_name(parts_of(u"M\u00fcller", raw), raw.data()), "M\x81ller");
    EXPECT_EQ(fat_long_name(parts_of(u"\u4e2d.txt", raw), raw.data()), "_.txt");          // lacking: "_"
    EXPECT_EQ(fat_long_name(parts_of(u"\U0001F600.txt", raw), raw.data()), "_.txt");      // a whole pair
    std::u16string longest(255, u'a');
    EXPECT_EQ(fat_long_name(parts_of(longest, raw), raw.data()), std::string(255, 'a'));
}

TEST(FatLongNames, DamagedNamesLeaveTheShortName) {
    cp_load("437");
    auto raw = short_entry("COMMAN~1EXE");
    auto good = parts_of(u"Commander Keen.exe", raw);
    struct Case {
        const char* what;
        std::vector<LongNamePart> parts;
    };
    std::vector<Case> cases;
    {
        auto p = good;
        p[0][13] ^= 1;
        cases.push_back({"a wrong checksum", p});
    }
    {
        auto p = good;
        std::swap(p[0], p[1]);
        cases.push_back({"out of order", p});
    }
    {
        auto p = good;
        p[0][0] &= 0xBF;
        cases.push_back({"no last-part mark", p});
    }
    cases.push_back({"the last part missing", {good[1]}});
    cases.push_back({"the first part missing", {good[0]}});
    {
        auto p = good;
        p[0][26] = 5;
        cases.push_back({"a first cluster", p});
    }
    cases.push_back({"an unpaired high surrogate", parts_of(u"\xD800" u"abc", raw)});
    cases.push_back({"an unpaired low surrogate", parts_of(u"ab\xDC00", raw)});
    cases.push_back({"a backslash", parts_of(u"a\\b", raw)});
    cases.push_back({"a slash", parts_of(u"a/b", raw)});
    cases.push_back({"a control character", parts_of(u"a\tb", raw)});
    cases.push_back({"nothing at all", {}});
    for (const Case& c : cases) EXPECT_EQ(fat_long_name(c.parts, raw.data()), "") << c.what;
    // Parts of another name before a whole one belong to no name.
    auto other = parts_of(u"Another Name.txt", short_entry("ANOTHE~1TXT"));
    std::vector<LongNamePart> mixed = other;
    mixed.insert(mixed.end(), good.begin(), good.end());
    EXPECT_EQ(fat_long_name(mixed, raw.data()), "Commander Keen.exe");
}

TEST(FatLongNames, CaseBitsGiveSmallLetters) {
    EXPECT_EQ(fat_long_name({}, short_entry("README  TXT", 0x18).data()), "readme.txt");
    EXPECT_EQ(fat_long_name({}, short_entry("README  TXT", 0x08).data()), "readme.TXT");
    EXPECT_EQ(fat_long_name({}, short_entry("README  TXT", 0x10).data()), "README.txt");
    EXPECT_EQ(fat_long_name({}, short_entry("README  TXT", 0x00).data()), "");
}

TEST(PathComponents, ShortThenLongThenCut) {
    cp_load("437");
    char keen[11], cut[11];
    dos_name_field("COMMAN~1.EXE", keen);
    dos_name_field("COMMANDE.EXE", cut);
    PathComponent whole = dos_component("commande.exe");
    EXPECT_TRUE(whole.whole_83);
    EXPECT_EQ(dos_component_rank(whole, cut, ""), 3);
    PathComponent long_one = dos_component("COMMANDER KEEN.EXE");
    EXPECT_FALSE(long_one.whole_83);
    EXPECT_EQ(dos_component_rank(long_one, keen, "Commander Keen.exe"), 2);
    EXPECT_EQ(dos_component_rank(long_one, cut, ""), 1);  // as DOS 6 cut it: only when nothing else
    EXPECT_EQ(dos_component_rank(long_one, keen, ""), 0);
    EXPECT_FALSE(dos_component("a.b.c").whole_83);
    EXPECT_FALSE(dos_component("ab .txt").whole_83);
    EXPECT_FALSE(dos_component("abc.").whole_83);
}
