// The swap store driven through the pager: sizing of the XMS block, its
// growth, the swap file's layout, the choice between the two, and release.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/vm/vm_fixture.h"

using namespace vm;
using vmtest::calls;
using vmtest::fresh_machine;

namespace {

// Fills page p with bytes that say which page and which offset they are.
void fill_page(PageNumber p, std::uint8_t salt) {
    std::uint8_t* b = vmtest::page_bytes(p);
    for (int i = 0; i < page_size; ++i) b[i] = static_cast<std::uint8_t>(p * 31 + i * 7 + salt);
    page_table[p].dirty = 1;
}

bool page_holds(PageNumber p, std::uint8_t salt) {
    std::uint8_t* b = vmtest::page_bytes(p);
    for (int i = 0; i < page_size; ++i)
        if (b[i] != static_cast<std::uint8_t>(p * 31 + i * 7 + salt)) return false;
    return true;
}

struct SizingCase {
    std::uint32_t length;     // duplicate-info file bytes
    std::uint32_t xms_kb;
    int largest_free_kb;      // -1: as the driver says
    int request_kb;           // what the store asks the driver for
    std::int32_t capacity;    // pages after the first swap-out
    std::uint16_t block_kb;   // KB the block takes from the driver then
};

const SizingCase sizing_cases[] = {
    {273000, 16384, -1, 400, 100, 400},
    {2730, 16384, -1, 4, 1, 4},
    {2729, 16384, -1, 0, 4, 16},     // 0 KB, then grown at the first write
    {0, 16384, -1, 0, 4, 16},
    {2730 * 300, 2048, 1000, 1000, 250, 1000},  // capped at the largest free block
    {2730 * 300, 1002, -1, 1000, 250, 1000},    // cap rounds down to whole pages
    {0xFFFFFFFF, 65535, -1, 65532, 16383, 65532},
};

TEST(SwapStore, XmsSizingFromTheInputLength) {
    for (const SizingCase& c : sizing_cases) {
        fresh_machine(1, c.xms_kb, c.length);
        calls.largest_free_kb = c.largest_free_kb;
        vm_new_page();
        vm_new_page();  // the first swap-out prepares the store
        EXPECT_EQ(calls.alloc_requests, 1) << c.length;
        EXPECT_EQ(calls.last_alloc_kb, c.request_kb) << c.length;
        EXPECT_EQ(swap_state.capacity, c.capacity) << c.length;
        EXPECT_NE(swap_state.xms_handle, 0) << c.length;
        EXPECT_EQ(vmtest::xms_free_kb(), c.xms_kb - c.block_kb) << c.length;
        EXPECT_FALSE(vmtest::swap_file_exists());
    }
}

TEST(SwapStore, BlockGrowsBy16KbAtTheCapacity) {
    fresh_machine(1, 2048, 2730 * 300);
    calls.largest_free_kb = 1000;
    vm_new_page();
    for (int i = 0; i < 250; ++i) vm_new_page();  // slots 0..249 written
    EXPECT_EQ(vm_stats.pfloc, 250);
    EXPECT_EQ(swap_state.capacity, 250);
    EXPECT_EQ(vmtest::xms_free_kb(), 2048 - 1000);
    vm_new_page();  // slot 250
    EXPECT_EQ(swap_state.capacity, 254);
    EXPECT_EQ(vmtest::xms_free_kb(), 2048 - 1016);
    for (int i = 0; i < 3; ++i) vm_new_page();  // slots 251..253: no growth
    EXPECT_EQ(swap_state.capacity, 254);
    vm_new_page();  // slot 254
    EXPECT_EQ(swap_state.capacity, 258);
}

TEST(SwapStore, GrowthKeepsTheBytes) {
    fresh_machine(1, 1024, 0);
    for (PageNumber p = 1; p <= 12; ++p) {
        vm_new_page();
        fill_page(p, 3);
    }
    EXPECT_EQ(swap_state.capacity, 12);
    for (PageNumber p = 1; p <= 12; ++p) EXPECT_TRUE(page_holds(p, 3)) << p;
}

TEST(SwapStore, SwapFileLayout) {
    fresh_machine(2, 1024, 273000, 1);
    {
        std::ofstream junk(swap_file_name, std::ios::binary);
        junk << std::string(100000, 'x');
    }
    for (PageNumber p = 1; p <= 6; ++p) {
        vm_new_page();
        fill_page(p, 11);
    }
    // Pages 1..4 were evicted in order: slot n holds page n + 1.
    EXPECT_EQ(swap_state.xms_handle, 0);
    EXPECT_EQ(vmtest::xms_free_kb(), 1024);  // -d: no XMS at all
    std::string file = vmtest::read_swap_file();
    ASSERT_EQ(file.size(), 4u * page_size);  // the old contents are gone
    for (PageNumber p = 1; p <= 4; ++p) {
        EXPECT_EQ(page_table[p].slot, p - 1);
        for (int i = 0; i < page_size; ++i)
            ASSERT_EQ(static_cast<std::uint8_t>(file[(p - 1) * page_size + i]),
                      static_cast<std::uint8_t>(p * 31 + i * 7 + 11)) << p << " " << i;
    }
    for (PageNumber p = 1; p <= 6; ++p) EXPECT_TRUE(page_holds(p, 11)) << p;
}

TEST(SwapStore, NoXmsDriverUsesTheSwapFile) {
    fresh_machine(1, 0, 273000, 0);
    vm_new_page();
    fill_page(1, 5);
    vm_new_page();
    fill_page(2, 6);
    EXPECT_EQ(swap_state.xms_handle, 0);
    EXPECT_NE(swap_state.file, -1);
    EXPECT_TRUE(vmtest::swap_file_exists());
    EXPECT_TRUE(page_holds(1, 5));
    EXPECT_TRUE(page_holds(2, 6));
    EXPECT_EQ(calls.file_writes, 2);
    EXPECT_EQ(calls.file_reads, 2);
}

TEST(SwapStore, ReleaseFreesTheBlockAndDeletesTheFile) {
    fresh_machine(1, 1024, 273000, 0);
    vm_new_page();
    vm_new_page();
    EXPECT_EQ(vmtest::xms_free_kb(), 1024 - 400);
    swap_release();
    EXPECT_EQ(vmtest::xms_free_kb(), 1024);
    EXPECT_EQ(swap_state.xms_handle, 0);
    swap_release();  // again: nothing left to do
    EXPECT_EQ(vmtest::xms_free_kb(), 1024);

    fresh_machine(1, 1024, 0, 1);
    vm_new_page();
    vm_new_page();
    EXPECT_TRUE(vmtest::swap_file_exists());
    swap_release();
    EXPECT_FALSE(vmtest::swap_file_exists());
    EXPECT_EQ(swap_state.file, -1);

    // A file of that name left by someone else goes too, never created here.
    fresh_machine(1, 1024, 0, 1);
    { std::ofstream left(swap_file_name); left << "old"; }
    swap_release();
    EXPECT_FALSE(vmtest::swap_file_exists());
    swap_release();
}

TEST(SwapStore, SlotsGoOutInOrderAndAreKept) {
    fresh_machine(1, 1024, 0);
    for (int i = 0; i < 5; ++i) vm_new_page();
    for (PageNumber p = 1; p <= 4; ++p) EXPECT_EQ(page_table[p].slot, p - 1);
    EXPECT_EQ(page_table[5].slot, slot_none);
    vmtest::page_bytes(2);  // page 5 takes slot 4
    vmtest::page_bytes(1);  // page 2 keeps slot 1
    EXPECT_EQ(page_table[5].slot, 4);
    EXPECT_EQ(page_table[2].slot, 1);
    EXPECT_EQ(vm_stats.pfloc, 5);
}

TEST(XmsAccess, WithoutADriverEveryCallSucceedsAndWritesNothing) {
    fresh_machine(1, 0);
    EXPECT_EQ(xms_detect(), 0);
    std::uint16_t largest = 7, total = 8, handle = 9;
    std::uint8_t move[16] = {};
    EXPECT_EQ(xms_query_free(&largest, &total), 1);
    EXPECT_EQ(xms_alloc(16, &handle), 1);
    EXPECT_EQ(xms_realloc(handle, 32), 1);
    EXPECT_EQ(xms_move(move), 1);
    EXPECT_EQ(xms_free(handle), 1);
    EXPECT_EQ(largest, 7);
    EXPECT_EQ(total, 8);
    EXPECT_EQ(handle, 9);
}

TEST(XmsAccess, StatusIsOneOrTheDriversCode) {
    fresh_machine(1, 100);
    EXPECT_EQ(xms_detect(), 1);
    std::uint16_t largest = 0, total = 0, handle = 0, other = 0;
    xms_query_free(&largest, &total);
    EXPECT_EQ(largest, 100);
    EXPECT_EQ(total, 100);
    EXPECT_EQ(xms_alloc(60, &handle), 1);
    EXPECT_NE(handle, 0);
    EXPECT_EQ(xms_alloc(60, &other), platform::xms_err_all_allocated);
    EXPECT_EQ(xms_realloc(handle, 101), platform::xms_err_all_allocated);
    EXPECT_EQ(xms_realloc(handle, 100), 1);
    std::uint8_t move[16] = {};
    move[0] = 3;  // odd length
    EXPECT_EQ(xms_move(move), platform::xms_err_bad_length);
    EXPECT_EQ(xms_free(handle), 1);
    EXPECT_EQ(xms_free(handle), platform::xms_err_bad_handle);
}

TEST(SwapStore, ErrorTexts) {
    EXPECT_STREQ(dos_error_text(platform::err_access_denied), "Permission denied");
    EXPECT_STREQ(dos_error_text(platform::err_read_fault), "Read fault");
    EXPECT_STREQ(dos_error_text(0x7777), "Unknown error");
}

}  // namespace
