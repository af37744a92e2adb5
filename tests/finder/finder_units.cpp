// Unit tests of the rules of the drive set-up and the walk that stand on
// their own: the FAT-type decision, FAT entry lookups, the pending list's
// order, paths and full paths, entry names and the listing line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "shared/bytes.h"
#include "shared/dostime.h"
#include "zorp/disk/drive.h"
#include "zorp/disk/walk.h"
#include "zorp/entry.h"
#include "zorp/run.h"

namespace {

using zorp::FatDecision;

// The expected answers come from comparing the FAT's length in sectors with what its entries need.
// Highest cluster 2848 means 2849 entries, at 12 bits 4274 bytes or nine sectors; 20001 means
// 20002 entries, at 16 bits 40004 bytes or 79 sectors. When neither fits, the cluster number
// settles it: 4086 still gives by_count, 4087 already fat16_assumed.
TEST(FatType, Decisions) {
    struct Case { std::uint16_t highest, bps, fat; FatDecision want; };
    const Case cases[] = {
        {2848, 512, 9, FatDecision::fat12},          // 1.44 MB diskette
        {355, 512, 2, FatDecision::fat12},           // 360 KB diskette
        {20001, 512, 79, FatDecision::fat16},        // hard-disk partition
        {5000, 512, 30, FatDecision::fat16_assumed}, // neither formula, many clusters
        {4000, 512, 7, FatDecision::by_count},       // neither formula, few clusters
        {4086, 512, 1, FatDecision::by_count},
        {4087, 512, 1, FatDecision::fat16_assumed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zorp::decide_fat_type(c.highest, c.bps, c.fat), c.want) << c.highest;
}

// A 12-bit entry starts at one and a half times its number, rounded down: 3 gives 4.5, so byte 4.
// A 16-bit entry starts at twice its number.
TEST(FatEntry, Offsets) {
    EXPECT_EQ(zorp::fat_entry_offset(3, true), 4u);
    EXPECT_EQ(zorp::fat_entry_offset(2, true), 3u);
    EXPECT_EQ(zorp::fat_entry_offset(300, false), 600u);  // sector 1, byte 88 of 512
    EXPECT_EQ(zorp::fat_entry_offset(300, false) / 512, 1u);
    EXPECT_EQ(zorp::fat_entry_offset(300, false) % 512, 88u);
}

TEST(FatEntry, Values) {
    // FAT-12 entries 2 and 3 share byte 4: 2 -> 0x345, 3 -> 0xFF8 (end).
    std::uint8_t fat12[8] = {0xF0, 0xFF, 0xFF, 0x45, 0x83, 0xFF, 0, 0};
    // Entry 2 is the low 12 bits of the word at byte 3: 45 83 reads as 0x8345, which leaves 0x345.
    EXPECT_EQ(zorp::fat_entry_value(fat12, 3, 2, true, 4088), 0x345);
    // An odd entry is the high 12 bits of its word: 83 FF reads as 0xFF83, which gives 0xFF8. That
    // is 4088, the limit passed last, and a value at the limit comes back as 0.
    EXPECT_EQ(zorp::fat_entry_value(fat12, 4, 3, true, 4088), 0);
    fat12[5] = 0xFE;  // entry 3 = 0xFE8: a cluster number
    EXPECT_EQ(zorp::fat_entry_value(fat12, 4, 3, true, 4088), 0xFE8);
    std::uint8_t fat16[4] = {0x34, 0x12, 0xF8, 0xFF};
    EXPECT_EQ(zorp::fat_entry_value(fat16, 0, 0, false, 65528), 0x1234);
    EXPECT_EQ(zorp::fat_entry_value(fat16, 2, 1, false, 65528), 0);
    std::uint8_t free_entry[2] = {0, 0};
    // A free entry gives 0 just as an end mark does, so a caller following a chain stops at either
    // but cannot tell them apart.
    EXPECT_EQ(zorp::fat_entry_value(free_entry, 0, 5, false, 65528), 0);
}

// The name is stored inside the node, so the block is sized from its length and the copy takes len
// + 1 bytes to bring the terminator along. The caller's string may go away afterwards.
zorp::DirNode* node(const char* name, zorp::Cluster cluster, zorp::DirNode* parent = nullptr) {
    std::size_t len = std::strlen(name);
    auto* n = static_cast<zorp::DirNode*>(zorp::pool_alloc(static_cast<std::uint16_t>(zorp::dir_node_size(len))));
    n->next = nullptr;
    n->parent = parent;
    n->cluster = cluster;
    n->first = cluster;
    n->in_subtree = 0;
    n->flags = 0;
    n->path_len = 0;
    std::memcpy(n->name, name, len + 1);
    return n;
}

// Each name is followed by a space, the last one too, so expected strings end in a space and an
// empty list gives an empty string.
std::string order(zorp::DirNode* list) {
    std::string s;
    for (; list; list = list->next) s += std::string(list->name) + " ";
    return s;
}

TEST(Queue, AscendingClustersEqualOnesInOrderFound) {
    zorp::DirList list;
    zorp::queue_by_cluster(&list, node("A", 900));
    zorp::queue_by_cluster(&list, node("B", 12));
    zorp::queue_by_cluster(&list, node("C", 300));
    // D has C's cluster and must land behind it; an insert that stopped at the first equal cluster
    // would give D before C.
    zorp::queue_by_cluster(&list, node("D", 300));
    zorp::queue_by_cluster(&list, node("E", 0));
    EXPECT_EQ(order(list.head), "E B C D A ");
}

// Three lists filled in turn, taken from the head now and then and emptied
// at times, as a walk uses its pending and continuation lists: each always
// holds what a plain sorted insert gives (behind every cluster not above
// the new one's).
TEST(Queue, ListsFilledInTurnStaySorted) {
    using Item = std::pair<std::uint16_t, std::string>;
    zorp::DirList lists[3];
    std::vector<Item> expect[3];
    std::uint32_t r = 7;
    // The seed is fixed, so each run makes the same sequence and a failing step can be repeated.
    // The low eight bits are dropped because they repeat quickly in a generator of this kind.
    auto next = [&r](std::uint32_t n) {
        r = r * 1103515245u + 12345u;
        return (r >> 8) % n;
    };
    std::vector<std::string> names;
    names.reserve(4000);
    for (int step = 0; step < 4000; ++step) {
        int k = static_cast<int>(next(3));
        std::uint32_t what = next(10);
        // A draw of 0 on an empty list falls through to the insert below, so take_first is called
        // only on a list that has a head.
        if (what == 0 && lists[k].head) {  // taken from the head
            zorp::take_first(&lists[k]);
            expect[k].erase(expect[k].begin());
        } else if (what == 1 && next(20) == 0) {  // emptied
            // Assigning a fresh DirList resets whatever the list keeps besides its head; clearing
            // the head alone could leave a stale position for the next insert.
            lists[k] = zorp::DirList{};
            expect[k].clear();
        } else {
            // Mostly rising clusters, as in a directory's order and on
            // find-first drives (all equal), with some falling back.
            auto cluster = static_cast<std::uint16_t>(next(4) ? 100 + step / 8 : next(200));
            names.push_back(std::to_string(step));
            zorp::queue_by_cluster(&lists[k], node(names.back().c_str(), cluster));
            auto at = expect[k].begin();
            while (at != expect[k].end() && at->first <= cluster) ++at;
            expect[k].insert(at, Item{cluster, names.back()});
        }
        std::string want;
        for (const Item& e : expect[k]) want += e.second + " ";
        // Only the list touched in this step is compared, but after every step, so the first wrong
        // insert stops the test with its step number.
        ASSERT_EQ(order(lists[k].head), want) << "step " << step;
    }
}

TEST(Pool, EvenSizesAlignedBlocks) {
    auto* a = static_cast<char*>(zorp::pool_alloc(25));
    auto* b = static_cast<char*>(zorp::pool_alloc(25));
    // An odd size of 25 must take at least 26 bytes. The difference means something only while
    // both blocks come from one chunk, the second above the first.
    EXPECT_GE(b - a, 26);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % alignof(zorp::DirNode), 0u);
    for (int i = 0; i < 200; ++i) ASSERT_NE(zorp::pool_alloc(30), nullptr);  // new chunks
}

TEST(Paths, BuildAndFullPath) {
    zorp::DirNode* root = node("D:", 0);
    zorp::DirNode* tools = node("TOOLS", 5, root);
    zorp::DirNode* bin = node("BIN", 9, tools);
    zorp::cur_dir = bin;
    // The path state is global and may hold what another test left, so the node and the flag are
    // set before the first refresh.
    zorp::path_node = nullptr;
    zorp::dir_changed = false;
    zorp::refresh_path();
    EXPECT_STREQ(zorp::cur_path, "D:\\TOOLS\\BIN");
    EXPECT_TRUE(zorp::dir_changed);
    std::strcpy(zorp::cur_name, "X.EXE");
    zorp::cur_name_len = 5;
    std::uint16_t n = zorp::full_path();
    // Twelve characters of directory path, one backslash and the five of X.EXE make 18. The text
    // is then taken by that length, not by a terminator.
    EXPECT_EQ(n, 18);
    EXPECT_EQ(std::string(zorp::line_buffer, n), "D:\\TOOLS\\BIN\\X.EXE");
    // The flag is cleared by hand so that a second refresh which rebuilt the path would show by
    // setting it again.
    zorp::dir_changed = false;
    zorp::refresh_path();
    EXPECT_FALSE(zorp::dir_changed);  // not rebuilt: the directory is the same
    zorp::cur_dir = root;
    zorp::refresh_path();
    EXPECT_STREQ(zorp::cur_path, "D:");
}

TEST(EntryName, FromNameAndExtension) {
    struct Case { const char* fields; const char* want; };
    // The eleven bytes are eight of name and three of extension, padded with spaces. The dot stays
    // even when the extension is blank.
    const Case cases[] = {{"README  TXT", "README.TXT"}, {"README     ", "README."},
                          {"A       B  ", "A.B"}, {"LONGNAMEEXT", "LONGNAME.EXT"}};
    for (const Case& c : cases) {
        std::uint8_t e[32] = {};
        std::memcpy(e, c.fields, 11);
        zorp::build_entry_name(e);
        EXPECT_STREQ(zorp::cur_name, c.want);
        EXPECT_EQ(zorp::cur_name_len, std::strlen(c.want));
    }
}

TEST(EntryName, NameFieldsFromDottedName) {
    struct Case { const char* name; const char* want; };
    // "." and ".." go into the name field whole; splitting them at the dot would leave that field
    // blank.
    const Case cases[] = {{"FILE.TXT", "FILE    TXT"}, {"README", "README     "},
                          {".", ".          "}, {"..", "..         "}, {"A.B", "A       B  "}};
    for (const Case& c : cases) {
        std::uint8_t e[32] = {};
        zorp::fill_name_fields(e, c.name);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(e), 11), c.want) << c.name;
    }
}

std::string listing(const char* name, std::uint32_t size, std::uint16_t date, std::uint16_t time,
                    std::uint8_t attr, const char* path) {
    std::uint8_t e[32] = {};
    shared::st16(e + zorp::de_date, date);
    shared::st16(e + zorp::de_time, time);
    shared::st32(e + zorp::de_size, size);
    std::strcpy(zorp::cur_name, name);
    zorp::cur_name_len = static_cast<std::uint16_t>(std::strlen(name));
    std::strcpy(zorp::cur_path, path);
    // The constructor gets only the buffer's address and copies after build_listing_line has
    // returned the length, so the order in which the two arguments are evaluated does not matter.
    return std::string(zorp::line_buffer, zorp::build_listing_line(e, attr));
}

TEST(Listing, LinesLaidOutByColumn) {
    zorp::options.path_only = 0;
    zorp::options.seconds_shown = 0;
    // Attribute 0x22 includes hidden and puts \x11 behind the twelve name columns; system alone
    // (0x04) does so below, while 0x20 leaves a blank. The size ends in column 20, so eight digits
    // take the mark's place and ten cut the name to "LONGNAME.T".
    EXPECT_EQ(listing("README.TXT", 1234, shared::pack_date(1995, 1, 5), shared::pack_time(13, 7, 10),
                      0x22, "C:\\DOS"),
              "README.TXT  \x11   1234  1-05-95 13:07 C:\\DOS\\\r\n");
    EXPECT_EQ(listing("UTIL", 0, shared::pack_date(1993, 5, 31), shared::pack_time(6, 0, 0), 0x10, "C:"),
              "UTIL         <DIR>    5-31-93  6:00 C:\\\r\n");
    EXPECT_EQ(listing("BIG.DAT", 12345678, shared::pack_date(2024, 12, 1), 0, 0x20, "C:"),
              "BIG.DAT     12345678 12-01-24  0:00 C:\\\r\n");
    // Ten digits reach into the name's columns.
    EXPECT_EQ(listing("LONGNAME.TXT", 4000000000u, shared::pack_date(2024, 12, 1), 0, 0x20, "C:"),
              "LONGNAME.T4000000000 12-01-24  0:00 C:\\\r\n");
    // With 3 here the time gains its three characters ":58" and the path moves right by as many.
    zorp::options.seconds_shown = 3;
    EXPECT_EQ(listing("A", 0, shared::pack_date(1980, 1, 1), shared::pack_time(23, 59, 58), 0x04, "E:\\X"),
              "A           \x11      0  1-01-80 23:59:58 E:\\X\\\r\n");
    zorp::options.seconds_shown = 0;
    zorp::options.path_only = 1;
    std::strcpy(zorp::cur_name, "X.EXE");
    EXPECT_EQ(listing("X.EXE", 1, 0, 0, 0, "D:\\TOOLS\\BIN"), "D:\\TOOLS\\BIN\\X.EXE\r\n");
    // The options are global, so they are put back for the tests that run later.
    zorp::options.path_only = 0;
}

}  // namespace
