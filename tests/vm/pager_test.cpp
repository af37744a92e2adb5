// The pager driven directly on tiny memories: allocation, mapping, the
// least-recently-used choice, pins, the use clock and its wrap, and the
// requests to DOS.
#include <gtest/gtest.h>

#include <vector>

#include "tests/vm/vm_fixture.h"

using namespace vm;
using vmtest::calls;
using vmtest::fresh_machine;
using vmtest::page_bytes;

namespace {

const bool in_scratch = (vmtest::enter_scratch_directory(), true);

struct AllocCase {
    const char* name;
    std::vector<std::uint16_t> sizes;
    std::vector<VirtAddr> expected;
};

const AllocCase alloc_cases[] = {
    {"first allocation opens page 1 at offset 0", {10}, {make_addr(1, 0)}},
    {"odd sizes round up to even", {7, 2}, {make_addr(1, 0), make_addr(1, 8)}},
    {"exact fill stays in its page", {4000, 96, 2},
     {make_addr(1, 0), make_addr(1, 4000), make_addr(2, 0)}},
    {"a whole page", {4096, 4096}, {make_addr(1, 0), make_addr(2, 0)}},
    {"4095 takes the whole page", {4095, 1}, {make_addr(1, 0), make_addr(2, 0)}},
    {"the rest of a page is abandoned", {4000, 98, 10},
     {make_addr(1, 0), make_addr(2, 0), make_addr(2, 98)}},
    // Before any page is open, nothing fits nothing: 0 bytes at the null
    // address, and the first real request opens page 1.
    {"size 0 takes nothing", {0, 6, 0, 2}, {0, make_addr(1, 0), make_addr(1, 6), make_addr(1, 6)}},
};

TEST(Pager, AllocationTable) {
    for (const AllocCase& c : alloc_cases) {
        fresh_machine(8, 1024);
        std::vector<VirtAddr> got;
        for (std::uint16_t s : c.sizes) got.push_back(vm_alloc(s));
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(Pager, InitialTable) {
    fresh_machine(8, 1024);
    EXPECT_EQ(page_table[0].frame, platform::dos_data_segment());
    EXPECT_EQ(page_table[0].pins, 1);
    for (PageNumber p = 1; p < page_limit; ++p) {
        EXPECT_EQ(page_table[p].frame, frame_unused);
        EXPECT_EQ(page_table[p].slot, slot_none);
        EXPECT_EQ(page_table[p].pins, pins_unused);
        EXPECT_EQ(page_table[p].stamp, 0);
        EXPECT_EQ(page_table[p].dirty, 0);
    }
    EXPECT_EQ(vm_stats.pages_out, 0);
}

TEST(Pager, NewPageIsResidentDirtyUnpinned) {
    fresh_machine(8, 1024);
    PageNumber p = vm_new_page();
    EXPECT_EQ(p, 1);
    EXPECT_NE(page_table[p].frame, frame_none);
    EXPECT_NE(page_table[p].frame, frame_unused);
    EXPECT_EQ(page_table[p].dirty, 1);
    EXPECT_EQ(page_table[p].pins, 0);
    EXPECT_EQ(page_table[p].slot, slot_none);
    EXPECT_EQ(vm_new_page(), 2);
    EXPECT_NE(page_table[1].frame, page_table[2].frame);
}

TEST(Pager, PageZeroIsTheStaticDataAreaAndNeverMoves) {
    fresh_machine(2, 1024);
    for (int i = 0; i < 6; ++i) vm_new_page();  // memory full, pages swapped
    VmStats before = vm_stats;
    std::uint8_t* p = vm_map(make_addr(0, 0x1234));
    EXPECT_EQ(p, platform::dos_pointer(platform::dos_data_segment(), 0x1234));
    EXPECT_EQ(vm_stats.page_swaps, before.page_swaps);
    EXPECT_EQ(vm_stats.swap_outs, before.swap_outs);
    EXPECT_EQ(page_table[0].frame, platform::dos_data_segment());
}

TEST(Pager, MapReturnsFrameAndOffset) {
    fresh_machine(8, 1024);
    PageNumber p = vm_new_page();
    EXPECT_EQ(vm_map(make_addr(p, 100)), platform::dos_pointer(page_table[p].frame, 100));
    EXPECT_EQ(vm_map(make_addr(p, 4095)), platform::dos_pointer(page_table[p].frame, 4095));
}

TEST(Pager, FirstStampIs257) {
    fresh_machine(8, 1024);
    PageNumber p = vm_new_page();
    vm_map(make_addr(p, 0));
    EXPECT_EQ(page_table[p].stamp, 257);
    vm_map(make_addr(p, 0));
    EXPECT_EQ(page_table[p].stamp, 258);
}

TEST(Pager, EqualStampsEvictTheLowerPage) {
    fresh_machine(3, 1024);
    vm_new_page();
    vm_new_page();
    vm_new_page();  // all three stamps 0
    PageNumber p4 = vm_new_page();
    EXPECT_EQ(page_table[1].frame, frame_none);
    EXPECT_NE(page_table[2].frame, frame_none);
    EXPECT_NE(page_table[3].frame, frame_none);
    // Pages 2 and 3 with one stamp: page 2 goes; page 4 is newer.
    page_table[2].stamp = page_table[3].stamp = 500;
    page_table[p4].stamp = 600;
    vm_stamps_written();
    vm_new_page();
    EXPECT_EQ(page_table[2].frame, frame_none);
    EXPECT_NE(page_table[3].frame, frame_none);
}

TEST(Pager, LeastRecentlyMappedGoesFirst) {
    fresh_machine(3, 1024);
    for (int i = 0; i < 3; ++i) vm_new_page();
    vm_map(make_addr(1, 0));
    vm_map(make_addr(3, 0));
    vm_map(make_addr(2, 0));  // order of use: 1, 3, 2
    PageNumber p4 = vm_new_page();
    EXPECT_EQ(page_table[1].frame, frame_none);
    vm_map(make_addr(p4, 0));
    vm_new_page();
    EXPECT_EQ(page_table[3].frame, frame_none);
    // A new page that nobody has mapped yet keeps stamp 0 and goes first.
    vm_new_page();
    EXPECT_EQ(page_table[5].frame, frame_none);
    EXPECT_NE(page_table[2].frame, frame_none);
}

TEST(Pager, StampFFFFCanStillBeChosen) {
    fresh_machine(2, 1024);
    vm_new_page();
    vm_new_page();
    page_table[1].pins = 1;
    page_table[2].stamp = 0xFFFF;
    vm_stamps_written();
    vm_new_page();
    EXPECT_EQ(page_table[2].frame, frame_none);
    EXPECT_NE(page_table[1].frame, frame_none);
}

TEST(Pager, PinnedPageStaysResidentAndItsPointerValid) {
    fresh_machine(2, 1024);
    PageNumber keep = vm_new_page();
    std::uint8_t* p = vm_map(make_addr(keep, 10));
    p[0] = 0x5A;
    PagePin pin(keep);
    for (int i = 0; i < 5; ++i) {
        PageNumber q = vm_new_page();
        vm_map(make_addr(q, 0))[0] = static_cast<std::uint8_t>(i);
        vm_map(make_addr(keep, 0));
    }
    EXPECT_NE(page_table[keep].frame, frame_none);
    EXPECT_EQ(p, vm_map(make_addr(keep, 10)));
    EXPECT_EQ(p[0], 0x5A);
    EXPECT_EQ(page_table[keep].pins, 1);
}

TEST(Pager, SwappedPageComesBackCleanWithItsBytes) {
    fresh_machine(1, 1024);
    PageNumber a = vm_new_page();
    for (int i = 0; i < 4096; ++i) page_bytes(a)[i] = static_cast<std::uint8_t>(i * 7);
    PageNumber b = vm_new_page();  // evicts a
    EXPECT_EQ(page_table[a].frame, frame_none);
    EXPECT_EQ(page_table[a].slot, 0);
    page_bytes(b)[0] = 1;
    std::uint8_t* back = page_bytes(a);  // evicts b, reads a
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(back[i], static_cast<std::uint8_t>(i * 7));
    EXPECT_EQ(page_table[a].dirty, 0);
    EXPECT_EQ(page_table[b].frame, frame_none);
    EXPECT_EQ(page_table[b].slot, 1);
    EXPECT_EQ(vm_stats.page_swaps, 1);
    EXPECT_EQ(vm_stats.swap_outs, 2);
}

TEST(Pager, CleanSecondEvictionWritesNothing) {
    fresh_machine(1, 1024);
    PageNumber a = vm_new_page();
    vm_new_page();          // a written out
    page_bytes(a);          // page 2 written out, a read back clean
    EXPECT_EQ(calls.block_writes, 2);
    vm_new_page();          // a evicted again, unchanged: no write
    EXPECT_EQ(calls.block_writes, 2);
    EXPECT_EQ(vm_stats.clean_swap_outs, 1);
    EXPECT_EQ(vm_stats.swap_outs, 3);
    EXPECT_EQ(page_table[a].slot, 0);
    EXPECT_EQ(page_table[a].frame, frame_none);
    // Once a user marks it dirty, the next eviction writes it again.
    page_bytes(a)[5] = 9;   // page 3 written out
    page_table[a].dirty = 1;
    vm_new_page();
    EXPECT_EQ(calls.block_writes, 4);
    EXPECT_EQ(vm_stats.clean_swap_outs, 1);
    EXPECT_EQ(page_bytes(a)[5], 9);
}

TEST(Pager, DosAskedAgainAfterARefusal) {
    fresh_machine(8, 1024);
    calls.refuse_alloc_from = 3;
    calls.refuse_alloc_to = 4;
    for (int i = 0; i < 5; ++i) vm_new_page();
    EXPECT_EQ(calls.dos_allocs, 5);
    EXPECT_EQ(vm_stats.swap_outs, 2);          // pages 3 and 4 took frames of others
    EXPECT_EQ(page_table[1].frame, frame_none);
    EXPECT_EQ(page_table[2].frame, frame_none);
    // The fifth request was granted: page 5 has a frame of its own.
    for (int p : {3, 4, 5}) EXPECT_NE(page_table[p].frame, frame_none);
    EXPECT_NE(page_table[5].frame, page_table[3].frame);
    EXPECT_NE(page_table[5].frame, page_table[4].frame);
}

TEST(Pager, DosRefusesWhenConventionalMemoryIsUsedUp) {
    fresh_machine(3, 1024);
    for (int i = 0; i < 6; ++i) vm_new_page();
    EXPECT_EQ(calls.dos_allocs, 6);
    EXPECT_EQ(vm_stats.swap_outs, 3);
    int resident = 0;
    for (PageNumber p = 1; p <= 6; ++p) resident += page_table[p].frame != frame_none;
    EXPECT_EQ(resident, 3);
}

TEST(Pager, ClockWrapRenormalisesStamps) {
    fresh_machine(4, 1024);
    for (int i = 0; i < 4; ++i) vm_new_page();
    vm_map(make_addr(1, 0));  // 257
    vm_map(make_addr(2, 0));  // 258
    vm_map(make_addr(3, 0));  // 259
    // Walk the clock to 65535 on page 4: 65535 - 259 further maps.
    for (int i = 259; i < 0xFFFF; ++i) vm_map(make_addr(4, 0));
    EXPECT_EQ(page_table[4].stamp, 0xFFFF);
    page_table[2].stamp = 0x3FFF;  // an older band: 3
    vm_stamps_written();
    vm_map(make_addr(3, 8));       // the wrap
    EXPECT_EQ(page_table[1].stamp, 257 >> 12);
    EXPECT_EQ(page_table[2].stamp, 3);
    EXPECT_EQ(page_table[3].stamp, 256);
    EXPECT_EQ(page_table[4].stamp, 15);
    vm_map(make_addr(1, 0));
    EXPECT_EQ(page_table[1].stamp, 257);
    // Pages mapped after the wrap rank newer: page 4 (15) went before it,
    // page 2 (3) before that; the next eviction takes page 2.
    vm_new_page();
    EXPECT_EQ(page_table[2].frame, frame_none);
}

TEST(Pager, NoEvictionTouchesNeitherXmsNorDisk) {
    fresh_machine(16, 1024, 273000);
    for (int i = 0; i < 16; ++i) {
        VirtAddr a = vm_alloc(4096);
        vm_map(a)[0] = 1;
    }
    EXPECT_EQ(vm_stats.swap_outs, 0);
    EXPECT_EQ(swap_state.xms_handle, 0);
    EXPECT_EQ(swap_state.file, -1);
    EXPECT_EQ(vmtest::xms_free_kb(), 1024);
    EXPECT_FALSE(vmtest::swap_file_exists());
    EXPECT_EQ(vm_stats.pfloc, 0);
}

TEST(Pager, StatisticsLines) {
    fresh_machine(1, 1024);
    PageNumber a = vm_new_page();
    vm_new_page();
    page_bytes(a);
    vm_new_page();
    testing::internal::CaptureStdout();
    vm_print_stats();
    platform::dos_flush_output();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "# of page swaps: 1  swapouts: 3  clean: 1\nHigh pfloc: 2  high page: 3\n");
}

}  // namespace

namespace {

TEST(Pager, SanityCheckSeesABrokenTable) {
    fresh_machine(2, 1024);
    for (int i = 0; i < 4; ++i) vm_new_page();
    EXPECT_TRUE(vm_table_sane());
    PageEntry saved = page_table[4];
    page_table[4].frame = page_table[3].frame;  // one frame, two pages
    EXPECT_FALSE(vm_table_sane());
    page_table[4] = saved;
    page_table[1].slot = slot_none;             // swapped without a slot
    EXPECT_FALSE(vm_table_sane());
}

}  // namespace

namespace {

// The victim as the plain rule names it: from the highest page in use down
// to page 1, the resident unpinned page with the lowest stamp, the lower
// page number among equal stamps.
PageNumber victim_by_scan() {
    PageNumber chosen = 0;
    std::uint16_t best = 0xFFFF;
    for (PageNumber q = vm_stats.pages_out; q >= 1; --q) {
        const PageEntry& e = page_table[q];
        if (e.frame != frame_none && e.pins == 0 && e.stamp <= best) {
            chosen = q;
            best = e.stamp;
        }
    }
    return chosen;
}

}  // namespace

// Many random maps over several clock wraps, with pins coming and going:
// every page fault evicts exactly the page the scan names.
TEST(Pager, EveryEvictionIsTheOneTheScanNames) {
    fresh_machine(8, 4096);
    std::uint32_t r = 12345;
    auto next = [&r](std::uint32_t n) {
        r = r * 1103515245u + 12345u;
        return (r >> 8) % n;
    };
    for (int i = 0; i < 30; ++i) vm_new_page();
    PageNumber pinned = 0;
    for (int step = 0; step < 200000; ++step) {
        if (next(50) == 0) {
            if (pinned) --page_table[pinned].pins;
            pinned = 0;
            PageNumber q = static_cast<PageNumber>(1 + next(vm_stats.pages_out));
            if (page_table[q].frame != frame_none) ++page_table[pinned = q].pins;
        }
        if (next(2000) == 0 && vm_stats.pages_out < 60) {
            PageNumber expect = victim_by_scan();
            vm_new_page();
            ASSERT_EQ(page_table[expect].frame, frame_none) << "new page at step " << step;
            continue;
        }
        // Skewed towards a few pages, as the upper levels of an index are.
        PageNumber p = static_cast<PageNumber>(1 + (next(4) ? next(10) : next(vm_stats.pages_out)));
        PageNumber expect = page_table[p].frame == frame_none ? victim_by_scan() : 0;
        vm_map(make_addr(p, 0));
        if (expect) {
            ASSERT_EQ(page_table[expect].frame, frame_none) << "step " << step;
        }
        if (step % 4096 == 0) {
            ASSERT_TRUE(vm_table_sane()) << "step " << step;
        }
    }
    EXPECT_GT(vm_stats.page_swaps, 10000);
}
