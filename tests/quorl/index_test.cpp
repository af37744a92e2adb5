// The name index and the report driven directly: the ignore list, the order
// of the skip list, FileInfo pages, the range marks, the levels, the
// report's groups and counts, the entry line's layout and the CRC-32.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/services/near_heap.h"
#include "platform/services/rand.h"
#include "quorl/bulk_index.h"
#include "quorl/name_index.h"
#include "quorl/report.h"
#include "quorl/run.h"
#include "quorl/vm/pager.h"
#include "quorl/vm/swap_store.h"
#include "shared/bytes.h"
#include "shared/dostime.h"

namespace {

using namespace quorl;

char first_chunk[69];

struct Entry {
    std::string name;
    std::string dir;
    std::uint32_t size;
};

void fresh_index(std::uint32_t dosmem_kb = 480) {
    platform::near_heap_reset();
    platform::dos_memory_reset(dosmem_kb);
    platform::dos_srand(1);
    vm::swap_release();
    run_options = RunOptions{};
    run_counters = RunCounters{};
    report_counts = ReportCounts{};
    near_pool_init(first_chunk, sizeof first_chunk);
    vm::swap_setup(0, 0);
    vm::vm_init();
    index_init();
}

void dir(const std::string& text) {
    ++run_counters.dirs_read;
    add_directory(reinterpret_cast<const std::uint8_t*>(text.data()),
                  static_cast<std::uint16_t>(text.size()));
}

void file(const std::string& name, std::uint32_t size, std::uint16_t date = 0x1E25,
          std::uint16_t time = 0x53C0) {
    std::uint8_t record[8 + 128];
    shared::st16(record + rec_time, time);
    shared::st16(record + rec_date, date);
    shared::st32(record + rec_size, size);
    std::memcpy(record + rec_name, name.data(), name.size());
    add_file(record + rec_name, static_cast<std::uint16_t>(name.size()), record,
             run_counters.files_read);
    ++run_counters.files_read;
}

std::vector<Entry> walk() {
    std::vector<Entry> all;
    vm::VirtAddr at = node_link(vm::vm_map(index_state.head), 0);
    while (at != index_state.sentinel) {
        const std::uint8_t* node = vm::vm_map(at);
        std::string name(reinterpret_cast<const char*>(node), strnlen(reinterpret_cast<const char*>(node), 12));
        vm::VirtAddr next = node_link(node, 0);
        FileFacts f = file_facts(node, at);
        all.push_back({name, dir_text(f.dir), f.size});
        at = next;
    }
    return all;
}

std::string report_text() {
    testing::internal::CaptureStdout();
    report_duplicates();
    platform::dos_flush_output();
    return testing::internal::GetCapturedStdout();
}

TEST(IgnoreList, NamesOnTheListAndBesideIt) {
    struct Case {
        const char* name;
        bool ignored;
    } cases[] = {
        {"FILE_ID.DIZ", true},  {"MAKEFILE.BAK", true}, {"WHATS.NEW", true},
        {"DESC.SDI", true},     {"DESCRIPT.ION", true}, {"README.", true},
        {"README.TXT", true},   {"READ.ME", true},      {"README", true},
        {"readme.txt", false},  {"file_id.diz", false}, {"README.TX", false},
        {"MAKEFILE", true},     {"A", false},           {"ZZZ", false},
        {"READMEX", false},     {"MAKEFIL", false},     {"README.1", false},
        {"README.TXTX", false}, {"DESCRIPT.IONXXXXXXXXXXXXX", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_ignored(reinterpret_cast<const std::uint8_t*>(c.name),
                             static_cast<std::uint16_t>(std::strlen(c.name))),
                  c.ignored)
            << c.name;
}

TEST(NameIndex, IgnoredFilesAreCountedAndLeftOut) {
    fresh_index();
    dir("C:");
    file("FILE_ID.DIZ", 1);
    file("FOO.TXT", 2);
    file("WHATS.NEW", 3);
    file("README", 4);
    file("READMEX", 5);
    EXPECT_EQ(index_state.files_ignored, 3u);
    std::vector<Entry> all = walk();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].name, "FOO.TXT");
    EXPECT_EQ(all[1].name, "READMEX");
}

TEST(NameIndex, EmptyIndexHasEveryHeadLinkOnTheSentinel) {
    fresh_index();
    const std::uint8_t* head = vm::vm_map(index_state.head);
    for (int level = 0; level <= max_level; ++level)
        EXPECT_EQ(node_link(head, level), index_state.sentinel);
    EXPECT_EQ(report_text(), "");
    EXPECT_EQ(report_counts.duplicated_names + report_counts.extra_files + report_counts.unique_names, 0u);
}

TEST(NameIndex, OrderByNameThenDirectoryTextThenArrival) {
    fresh_index();
    dir("C:\\B");
    file("AB.C", 1);
    file("AB", 2);
    dir("C:\\A");
    file("AB.C", 3);
    dir("C:\\B");
    file("AB.C", 4);  // same name and directory text as the first: stands behind it
    std::vector<Entry> all = walk();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].name, "AB");
    EXPECT_EQ(all[1].dir, "C:\\A");
    EXPECT_EQ(all[2].size, 1u);
    EXPECT_EQ(all[3].size, 4u);
}

TEST(NameIndex, SizesOrderOnlyUnderOptionI) {
    for (int i : {0, 1}) {
        fresh_index();
        run_options.i = static_cast<std::uint16_t>(i);
        dir("C:\\A");
        file("X.DAT", 20);
        dir("C:\\B");
        file("X.DAT", 10);
        dir("C:\\C");
        file("X.DAT", 20);
        std::vector<Entry> all = walk();
        ASSERT_EQ(all.size(), 3u);
        if (i == 0) {
            EXPECT_EQ(all[0].dir, "C:\\A");
            EXPECT_EQ(all[1].dir, "C:\\B");
        } else {
            EXPECT_EQ(all[0].dir, "C:\\B");
            EXPECT_EQ(all[1].dir, "C:\\A");
            EXPECT_EQ(all[2].dir, "C:\\C");
        }
    }
}

TEST(NameIndex, FileInfoPagesHold409RecordsEach) {
    fresh_index();
    dir("C:");
    file("F0", 0);
    EXPECT_EQ(index_state.info_last, 0);
    for (std::uint32_t n = 1; n < 409; ++n) file("F" + std::to_string(n), n);
    EXPECT_EQ(index_state.info_last, 0);
    file("F409", 409);  // the 410th file
    EXPECT_EQ(index_state.info_last, 1);
    for (const Entry& e : walk()) EXPECT_EQ(e.name, "F" + std::to_string(e.size));
}

TEST(NameIndex, SecondRangeMarkReachesRecordsAbove65535) {
    fresh_index();
    dir("C:");
    for (std::uint32_t n = 0; n < 65600; ++n) file(std::to_string(n), n);
    EXPECT_NE(index_state.second_range, 0xFFFFFFFFu);
    std::vector<Entry> all = walk();
    ASSERT_EQ(all.size(), 65600u);
    for (const Entry& e : all) ASSERT_EQ(e.name, std::to_string(e.size));
}

// Past 131,072 files and 65,535 directories every file still reaches its own
// FileInfo record and its own directory: file k is named k, has size k and
// stands in directory k / 3 (70,000 directories), arriving in that order.
TEST(NameIndex, RangeMarksReachEveryFileAndDirectory) {
    fresh_index();
    vm::vm_set_page_limit(vm::page_table_size);
    constexpr std::uint32_t files = 210000;
    for (std::uint32_t n = 0; n < files; ++n) {
        if (n % 3 == 0) dir("C:\\D" + std::to_string(n / 3));
        file(std::to_string(n), n);
    }
    EXPECT_EQ(index_state.later_ranges.size(), 2u);  // files 131072 and 196608
    EXPECT_EQ(index_state.dir_marks.size(), 1u);     // directory 65536
    EXPECT_EQ(index_state.dir_marks[0], 65535u * 3);
    std::vector<Entry> all = walk();
    ASSERT_EQ(all.size(), files);
    for (const Entry& e : all) {
        ASSERT_EQ(e.name, std::to_string(e.size));
        ASSERT_EQ(e.dir, "C:\\D" + std::to_string(e.size / 3));
    }
    vm::vm_set_page_limit(vm::page_limit);
}

TEST(NameIndex, LongNamesKeepTheirFirst12Bytes) {
    fresh_index();
    dir("C:");
    file("ABCDEFGHIJKLMNOP", 1);
    file("ABCDEFGHIJKLXYZ", 2);
    std::vector<Entry> all = walk();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].name, "ABCDEFGHIJKL");
    EXPECT_EQ(all[1].name, "ABCDEFGHIJKL");
}

TEST(NameIndex, FileBeforeAnyDirectoryHasAnEmptyDirectory) {
    fresh_index();
    file("A.TXT", 1);
    dir("C:");
    file("A.TXT", 2);
    std::vector<Entry> all = walk();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].dir, "");
    EXPECT_EQ(all[1].dir, "C:");
}

TEST(NameIndex, LevelsRiseByAtMostOneAndStopAt7) {
    fresh_index();
    dir("C:");
    int before = index_state.levels;
    for (int n = 0; n < 5000; ++n) {
        file("N" + std::to_string(n), 0);
        ASSERT_LE(index_state.levels, before + 1);
        ASSERT_LE(index_state.levels, max_level);
        before = index_state.levels;
    }
    EXPECT_GE(index_state.levels, 3);
}

TEST(NameIndex, RandomLevelsRepeatFromRunToRun) {
    std::vector<int> first;
    std::vector<int> second;
    fresh_index();
    for (int k = 0; k < 200; ++k) first.push_back(random_level());
    fresh_index();
    for (int k = 0; k < 200; ++k) second.push_back(random_level());
    EXPECT_EQ(first, second);
    int zeros = 0;
    for (int l : first) zeros += l == 0;
    EXPECT_GT(zeros, 120);  // three in four draws stay on level 0
}

// Texts well beyond the 64 KB of a segment, and more than 65,535 of them,
// each keep their own handle.
TEST(NameIndex, NearMemoryKeepsEveryDirectoryText) {
    fresh_index();
    std::string text(120, 'D');
    std::vector<DirRef> refs;
    for (int k = 0; k < 70000; ++k) {
        dir(text + std::to_string(k));
        refs.push_back(index_state.current_dir);
    }
    for (int k : {0, 999, 65534, 65535, 69999}) EXPECT_EQ(dir_text(refs[k]), text + std::to_string(k));
}

TEST(NameIndex, FewFramesGiveTheSameIndexAndRestorePins) {
    std::vector<Entry> plenty;
    std::string report_plenty;
    for (std::uint32_t kb : {480u, 12u}) {
        fresh_index(kb);
        run_options.i = 1;
        for (int d = 0; d < 30; ++d) {
            dir("C:\\D" + std::to_string(d % 7) + "\\S" + std::to_string(d));
            for (int n = 0; n < 100; ++n) file("N" + std::to_string((n * 7 + d) % 90) + ".X", n % 3);
        }
        std::vector<Entry> all = walk();
        std::string text = report_text();
        for (vm::PageNumber p = 1; p <= vm::vm_stats.pages_out; ++p) EXPECT_EQ(vm::page_table[p].pins, 0);
        if (kb == 480) {
            plenty = all;
            report_plenty = text;
            EXPECT_EQ(vm::vm_stats.swap_outs, 0);
        } else {
            EXPECT_GT(vm::vm_stats.swap_outs, 0);
            EXPECT_EQ(all.size(), plenty.size());
            for (std::size_t k = 0; k < all.size() && k < plenty.size(); ++k) {
                EXPECT_EQ(all[k].name, plenty[k].name);
                EXPECT_EQ(all[k].dir, plenty[k].dir);
                EXPECT_EQ(all[k].size, plenty[k].size);
            }
            EXPECT_EQ(text, report_plenty);
        }
    }
    vm::swap_release();
}

// The index built in one piece holds the files in the order the
// incremental one gives them, with the same facts, and reports the same
// lines: with and without -i, with directory texts out of arrival order,
// one text twice, ignored names, files before any directory, names of FFh
// bytes (which sort with the end mark), names cut to 12 bytes, an empty
// name, and few frames.
TEST(NameIndex, OnePieceBuildGivesTheIncrementalIndex) {
    auto feed = [] {
        file("FIRST.TXT", 3);
        for (int d = 0; d < 40; ++d) {
            dir(d == 39 ? "C:\\D5\\S5" : "C:\\D" + std::to_string((d * 11) % 7) + "\\S" + std::to_string(d));
            for (int n = 0; n < 120; ++n) file("N" + std::to_string((n * 7 + d) % 90) + ".X", (n + d) % 3);
            file("FILE_ID.DIZ", 1);
            file("FIRST.TXT", 3);
            if (d % 9 == 0) {
                file(std::string(12 + d % 2, '\xFF'), 4);
                file("ABCDEFGHIJKL" + std::to_string(d), 5);
                file("", 6);
            }
        }
    };
    for (int i : {0, 1}) {
        std::vector<Entry> entries[2];
        std::string text[2];
        for (int bulk : {0, 1}) {
            fresh_index(bulk ? 12 : 480);
            run_options.i = static_cast<std::uint16_t>(i);
            if (bulk) bulk_begin(5000);
            feed();
            bulk_finish();
            EXPECT_EQ(index_state.bulk, bulk == 1);
            entries[bulk] = walk();
            text[bulk] = report_text();
            for (vm::PageNumber p = 1; p <= vm::vm_stats.pages_out; ++p) EXPECT_EQ(vm::page_table[p].pins, 0);
        }
        ASSERT_EQ(entries[1].size(), entries[0].size());
        for (std::size_t k = 0; k < entries[0].size(); ++k) {
            EXPECT_EQ(entries[1][k].name, entries[0][k].name) << k;
            EXPECT_EQ(entries[1][k].dir, entries[0][k].dir) << k;
            EXPECT_EQ(entries[1][k].size, entries[0][k].size) << k;
        }
        EXPECT_EQ(text[1], text[0]);
        EXPECT_NE(text[0], "");
    }
    vm::swap_release();
}

// ---- The report ------------------------------------------------------------

TEST(Report, ThreeCopiesUnderEachOption) {
    struct Case {
        std::uint16_t n, q;
        int lines;
    } cases[] = {{0, 0, 3}, {1, 0, 1}, {0, 1, 0}};
    for (const Case& c : cases) {
        fresh_index();
        run_options.n = c.n;
        run_options.q = c.q;
        for (const char* d : {"C:\\C", "C:\\A", "C:\\B"}) {
            dir(d);
            file("FOO.TXT", 5);
        }
        dir("C:\\A");
        file("ONE.TXT", 1);
        std::string text = report_text();
        int lines = 0;
        for (char ch : text) lines += ch == '\n';
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(report_counts.duplicated_names, 1u);
        EXPECT_EQ(report_counts.extra_files, 2u);
        EXPECT_EQ(report_counts.unique_names, 1u);
        if (c.n) {
            EXPECT_EQ(text, "FOO.TXT     \n");
        }
        if (!c.n && !c.q) {
            EXPECT_NE(text.find(" C:\\A\n"), std::string::npos);
            EXPECT_LT(text.find("C:\\A"), text.find("C:\\B"));
            EXPECT_LT(text.find("C:\\B"), text.find("C:\\C"));
        }
    }
}

TEST(Report, SizesTenTenTwentyUnderOptionI) {
    fresh_index();
    run_options.i = 1;
    dir("C:\\A");
    file("X.DAT", 10);
    dir("C:\\B");
    file("X.DAT", 20);
    dir("C:\\C");
    file("X.DAT", 10);
    std::string text = report_text();
    EXPECT_EQ(report_counts.duplicated_names, 1u);
    EXPECT_EQ(report_counts.extra_files, 1u);
    EXPECT_EQ(report_counts.unique_names, 1u);
    EXPECT_NE(text.find("C:\\A\n"), std::string::npos);
    EXPECT_NE(text.find("C:\\C\n"), std::string::npos);
    EXPECT_EQ(text.find("C:\\B"), std::string::npos);
}

TEST(Report, SameNameAndDirectoryTwiceIsAGroup) {
    fresh_index();
    dir("C:\\A");
    file("X.DAT", 10);
    dir("C:\\A");
    file("X.DAT", 10);
    report_text();
    EXPECT_EQ(report_counts.duplicated_names, 1u);
    EXPECT_EQ(report_counts.extra_files, 1u);
}

TEST(Report, EntryLineLayout) {
    struct Case {
        const char* name;
        std::uint32_t size;
        std::uint16_t date;
        std::uint16_t time;
        const char* line;
    } cases[] = {
        {"FOO.TXT", 1234, shared::pack_date(1995, 3, 7), shared::pack_time(9, 5, 0),
         "FOO.TXT         1234  3-07-95  9:05 "},
        {"ABCDEFGH.TXT", 123456789, shared::pack_date(2000, 12, 31), shared::pack_time(0, 0, 58),
         "ABCDEFGH.TX123456789 12-31-00  0:00 "},
        {"A", 0, shared::pack_date(1980, 1, 1), shared::pack_time(23, 59, 0),
         "A                  0  1-01-80 23:59 "},
        {"B", 4294967295u, shared::pack_date(2107, 10, 9), shared::pack_time(12, 30, 0),
         "B         4294967295 10-09-07 12:30 "},
    };
    for (const Case& c : cases) {
        char line[entry_line_size];
        format_entry(line, reinterpret_cast<const std::uint8_t*>(c.name), c.size, c.date, c.time);
        EXPECT_EQ(std::string(line), c.line);
        EXPECT_EQ(std::strlen(line), 36u);
    }
}

TEST(Crc32, KnownValues) {
    const char* check = "123456789";
    EXPECT_EQ(~crc32_update(0xFFFFFFFF, reinterpret_cast<const std::uint8_t*>(check), 9), 0xCBF43926u);
    EXPECT_EQ(~crc32_update(0xFFFFFFFF, nullptr, 0), 0u);
    EXPECT_EQ(crc32_update(0x12345678, nullptr, 0), 0x12345678u);
}

// The update gives the register of the byte-at-a-time table (reflected,
// polynomial EDB88320h; entry 1 is 77073096h, entry 255 2D02EF8Dh) for
// pieces of every length and alignment, carried from piece to piece.
TEST(Crc32, SameRegisterAsTheTable) {
    std::uint32_t table[256];
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    ASSERT_EQ(table[1], 0x77073096u);
    ASSERT_EQ(table[255], 0x2D02EF8Du);
    std::vector<std::uint8_t> bytes(70000);
    std::uint32_t seed = 1985;
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    std::uint32_t ours = 0xFFFFFFFF, theirs = 0xFFFFFFFF;
    std::size_t at = 0;
    for (std::size_t piece = 0; at + piece <= bytes.size(); at += piece, piece = piece * 3 + 1) {
        ours = crc32_update(ours, bytes.data() + at, static_cast<std::uint32_t>(piece));
        for (std::size_t k = at; k < at + piece; ++k) theirs = table[(theirs ^ bytes[k]) & 0xFF] ^ (theirs >> 8);
        ASSERT_EQ(ours, theirs) << piece;
    }
}

}  // namespace
