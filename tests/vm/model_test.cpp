// The pager and the store against a plain copy of the same bytes: many
// random allocations, writes and mappings, some through pinned pointers,
// with three frames, over XMS and over the swap file. The bytes always
// agree and the counters add up.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/vm/vm_fixture.h"

using namespace vm;
using vmtest::calls;

namespace {

struct Object {
    VirtAddr addr;
    std::vector<std::uint8_t> copy;  // what the object must hold
};

struct Model {
    std::mt19937 rng;
    std::vector<Object> objects;
    int pinned = -1;                 // index of the object whose page is pinned
    std::uint8_t* pinned_at = nullptr;

    std::uint32_t pick(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); }

    void allocate() {
        auto size = static_cast<std::uint16_t>(1 + pick(pick(8) == 0 ? 4096 : 300));
        Object o{vm_alloc(size), std::vector<std::uint8_t>(size)};
        std::uint8_t* p = vm_map(o.addr);
        for (auto& b : o.copy) b = static_cast<std::uint8_t>(pick(256));
        std::copy(o.copy.begin(), o.copy.end(), p);
        page_table[addr_page(o.addr)].dirty = 1;
        objects.push_back(std::move(o));
    }

    void write(Object& o, std::uint8_t* p) {
        std::uint32_t at = pick(static_cast<std::uint32_t>(o.copy.size()));
        auto value = static_cast<std::uint8_t>(pick(256));
        p[at] = value;
        o.copy[at] = value;
        page_table[addr_page(o.addr)].dirty = 1;
    }

    void check(const Object& o, const std::uint8_t* p) {
        for (std::size_t i = 0; i < o.copy.size(); ++i)
            ASSERT_EQ(p[i], o.copy[i]) << "object at " << std::hex << o.addr << " byte " << i;
    }

    void toggle_pin() {
        if (pinned >= 0) {
            --page_table[addr_page(objects[pinned].addr)].pins;
            pinned = -1;
            return;
        }
        pinned = static_cast<int>(pick(static_cast<std::uint32_t>(objects.size())));
        pinned_at = vm_map(objects[pinned].addr);
        ++page_table[addr_page(objects[pinned].addr)].pins;
    }

    void step() {
        std::uint32_t what = pick(100);
        if (objects.empty() || what < 15) return allocate();
        if (what < 20) return toggle_pin();
        if (pinned >= 0 && what < 30) {  // the pinned pointer survives other calls
            check(objects[pinned], pinned_at);
            return write(objects[pinned], pinned_at);
        }
        Object& o = objects[pick(static_cast<std::uint32_t>(objects.size()))];
        std::uint8_t* p = vm_map(o.addr);
        if (what < 65) return check(o, p);
        write(o, p);
    }
};

void run_model(std::uint16_t use_file, std::uint32_t xms_kb, unsigned seed) {
    vmtest::fresh_machine(3, xms_kb, 5000, use_file);
    Model m{std::mt19937(seed), {}, -1, nullptr};
    for (int i = 0; i < 20000 && vm_stats.pages_out < 900; ++i) {
        m.step();
        if (testing::Test::HasFatalFailure()) return;
        if (i % 256 == 0) {
            ASSERT_TRUE(vm_table_sane()) << "after step " << i;
        }
    }
    for (const Object& o : m.objects) {
        m.check(o, vm_map(o.addr));
        if (testing::Test::HasFatalFailure()) return;
    }
    // Every eviction handed its frame to a new page or to a page read back.
    const int dos_frames = 3;
    EXPECT_EQ(vm_stats.swap_outs, vm_stats.page_swaps + (vm_stats.pages_out - dos_frames));
    int writes = use_file || xms_kb == 0 ? calls.file_writes : calls.block_writes;
    int reads = use_file || xms_kb == 0 ? calls.file_reads : calls.block_reads;
    EXPECT_EQ(writes, vm_stats.swap_outs - vm_stats.clean_swap_outs);
    EXPECT_EQ(reads, vm_stats.page_swaps);
    EXPECT_GT(vm_stats.clean_swap_outs, 0);
    int resident = 0, slotted = 0;
    for (PageNumber p = 1; p <= vm_stats.pages_out; ++p) {
        resident += page_table[p].frame != frame_none;
        slotted += page_table[p].slot != slot_none;
        if (page_table[p].frame == frame_none) {
            EXPECT_NE(page_table[p].slot, slot_none);
        }
    }
    EXPECT_EQ(resident, dos_frames);
    EXPECT_TRUE(vm_table_sane());
    EXPECT_EQ(slotted, vm_stats.pfloc);
    EXPECT_GT(vm_stats.page_swaps, 1000);
}

TEST(Model, OverXmsWithThreeFrames) {
    for (unsigned seed : {1u, 2u, 3u}) run_model(0, 8192, seed);
}

TEST(Model, OverTheSwapFileWithThreeFrames) {
    for (unsigned seed : {4u, 5u, 6u}) run_model(1, 8192, seed);
}

TEST(Model, WithoutAnXmsDriverWithThreeFrames) {
    run_model(0, 0, 7);
}

}  // namespace
