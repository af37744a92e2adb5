// The emulated conventional memory (48h blocks named by segments) and the
// emulated XMS driver: its installation check, its functions and the error
// code of every refusal, as a real driver answers them.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "platform/dos.h"
#include "platform/services/xms_driver.h"
#include "shared/bytes.h"

using namespace platform;

namespace {

TEST(ConventionalMemory, BlocksUntilUsedUpThenRefusal) {
    dos_memory_reset(20);  // five 4096-byte blocks
    std::set<Segment> seen;
    for (int i = 0; i < 5; ++i) {
        Segment s = 0;
        ASSERT_EQ(dos_alloc(256, &s), err_none) << i;
        EXPECT_NE(s, 0);
        EXPECT_NE(s, 0xFFFF);
        EXPECT_TRUE(seen.insert(s).second);
        std::memset(dos_pointer(s, 0), i + 1, 4096);
    }
    Segment s = 0x1234;
    EXPECT_EQ(dos_alloc(256, &s), err_insufficient_memory);
    EXPECT_EQ(s, 0x1234);
    EXPECT_EQ(dos_alloc(256, &s), err_insufficient_memory);  // and again
    // Blocks do not overlap: each still holds its own fill.
    int i = 1;
    for (Segment b : seen) {
        for (int k = 0; k < 4096; ++k) ASSERT_EQ(dos_pointer(b, static_cast<std::uint16_t>(k))[0], i);
        ++i;
    }
}

TEST(ConventionalMemory, SegmentAndOffsetOverlapAsInRealMode) {
    dos_memory_reset(8);
    Segment s = 0;
    ASSERT_EQ(dos_alloc(256, &s), err_none);
    EXPECT_EQ(dos_pointer(s, 0x20), dos_pointer(static_cast<Segment>(s + 2), 0));
    EXPECT_EQ(dos_pointer(s, 4095) + 1, dos_pointer(static_cast<Segment>(s + 256), 0));
}

TEST(ConventionalMemory, HugeSettingStopsBelowSegmentFFFF) {
    dos_memory_reset(4000000);
    Segment s = 0, last = 0;
    int blocks = 0;
    while (dos_alloc(256, &s) == err_none) {
        last = s;
        ++blocks;
    }
    EXPECT_GT(blocks, 100);
    EXPECT_LE(static_cast<std::uint32_t>(last) + 256, 0xFFFFu);
    dos_pointer(last, 4095)[0] = 1;  // the last byte is there
}

TEST(ConventionalMemory, ZeroKilobytesGivesNothing) {
    dos_memory_reset(0);
    Segment s = 0;
    EXPECT_EQ(dos_alloc(256, &s), err_insufficient_memory);
}

TEST(ConventionalMemory, DataSegmentLiesOutsideTheBlocks) {
    dos_memory_reset(600);
    Segment data = dos_data_segment();
    EXPECT_NE(data, 0);
    Segment s = 0;
    while (dos_alloc(256, &s) == err_none) {
        EXPECT_GE(static_cast<std::uint32_t>(s) * 16, static_cast<std::uint32_t>(data) * 16 + 0x10000);
    }
}

// ---- XMS --------------------------------------------------------------------

XmsEntry entry() {
    XmsEntry e = 0;
    xms_int2f(0x4310, &e);
    return e;
}

XmsRegs call(std::uint8_t fn, std::uint16_t dx = 0, std::uint16_t bx = 0,
             const std::uint8_t* move = nullptr) {
    XmsRegs r{static_cast<std::uint16_t>(fn << 8), bx, dx, move};
    xms_call(entry(), &r);
    return r;
}

std::uint16_t alloc_kb(std::uint16_t kb) {
    XmsRegs r = call(0x09, kb);
    EXPECT_EQ(r.ax, 1);
    return r.dx;
}

TEST(XmsDriver, InstallationCheck) {
    xms_driver_reset(0);
    XmsEntry e = 0;
    EXPECT_NE(xms_int2f(0x4300, &e) & 0xFF, 0x80);
    xms_driver_reset(64);
    EXPECT_EQ(xms_int2f(0x4300, &e) & 0xFF, 0x80);
    xms_int2f(0x4310, &e);
    EXPECT_NE(e, 0u);
    XmsRegs r{0x0800, 0, 0, nullptr};
    xms_call(e + 1, &r);  // not the entry point
    EXPECT_EQ(r.ax, 0);
    EXPECT_EQ(r.bx & 0xFF, xms_err_not_implemented);
}

TEST(XmsDriver, QueryAllocateReallocateFree) {
    xms_driver_reset(1000);
    XmsRegs q = call(0x08);
    EXPECT_EQ(q.ax, 1000);
    EXPECT_EQ(q.dx, 1000);
    std::uint16_t a = alloc_kb(400);
    std::uint16_t b = alloc_kb(0);  // a block of no size is a block
    EXPECT_NE(a, 0);
    EXPECT_NE(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(call(0x08).dx, 600);
    EXPECT_EQ(call(0x0F, b, 16).ax, 1);
    EXPECT_EQ(call(0x08).dx, 584);
    XmsRegs big = call(0x09, 585);
    EXPECT_EQ(big.ax, 0);
    EXPECT_EQ(big.bx & 0xFF, xms_err_all_allocated);
    XmsRegs grow = call(0x0F, b, 16 + 585);
    EXPECT_EQ(grow.ax, 0);
    EXPECT_EQ(grow.bx & 0xFF, xms_err_all_allocated);
    EXPECT_EQ(call(0x08).dx, 584);  // a refused call changes nothing
    EXPECT_EQ(call(0x0A, a).ax, 1);
    XmsRegs again = call(0x0A, a);
    EXPECT_EQ(again.ax, 0);
    EXPECT_EQ(again.bx & 0xFF, xms_err_bad_handle);
    EXPECT_EQ(call(0x0F, 0x7777, 4).bx & 0xFF, xms_err_bad_handle);
    EXPECT_EQ(call(0x0A, 0).bx & 0xFF, xms_err_bad_handle);
    EXPECT_EQ(call(0x08).dx, 984);
    EXPECT_EQ(call(0x42).bx & 0xFF, xms_err_not_implemented);
}

TEST(XmsDriver, AllMemoryAllocatedReportsA0InQuery) {
    xms_driver_reset(8);
    alloc_kb(8);
    XmsRegs q = call(0x08);
    EXPECT_EQ(q.ax, 0);
    EXPECT_EQ(q.bx & 0xFF, xms_err_all_allocated);
}

TEST(XmsDriver, HandlesRunOut) {
    xms_driver_reset(1000);
    int got = 0;
    for (;;) {
        XmsRegs r = call(0x09, 1);
        if (r.ax != 1) {
            EXPECT_EQ(r.bx & 0xFF, xms_err_no_handles);
            break;
        }
        ++got;
    }
    EXPECT_GE(got, 8);
}

TEST(XmsDriver, FreedHandleIsRefusedThenReusable) {
    xms_driver_reset(64);
    std::uint16_t h = alloc_kb(16);
    ASSERT_EQ(call(0x0A, h).ax, 1);
    std::uint8_t m[16];
    shared::st32(m, 2); shared::st16(m + 4, 0); shared::st32(m + 6, 0x20000000);
    shared::st16(m + 10, h); shared::st32(m + 12, 0);
    XmsRegs r = call(0x0B, 0, 0, m);
    EXPECT_EQ(r.ax, 0);
    EXPECT_EQ(r.bx & 0xFF, xms_err_bad_dest_handle);
    EXPECT_EQ(call(0x08).dx, 64);
    std::uint16_t again = alloc_kb(64);
    EXPECT_EQ(call(0x0B, 0, 0, m).ax, again == h ? 1 : 0);
    EXPECT_EQ(call(0x08).ax, 0);
}

TEST(XmsDriver, ReallocateKeepsTheContents) {
    xms_driver_reset(64);
    std::uint16_t h = alloc_kb(4);
    dos_memory_reset(8);
    Segment s = 0;
    ASSERT_EQ(dos_alloc(256, &s), err_none);
    std::uint8_t* frame = dos_pointer(s, 0);
    for (int i = 0; i < 4096; ++i) frame[i] = static_cast<std::uint8_t>(i);
    std::uint8_t m[16];
    shared::st32(m, 4096); shared::st16(m + 4, 0); shared::st32(m + 6, std::uint32_t{s} << 16);
    shared::st16(m + 10, h); shared::st32(m + 12, 0);
    ASSERT_EQ(call(0x0B, 0, 0, m).ax, 1);
    ASSERT_EQ(call(0x0F, h, 32).ax, 1);
    std::memset(frame, 0, 4096);
    shared::st16(m + 4, h); shared::st32(m + 6, 0);
    shared::st16(m + 10, 0); shared::st32(m + 12, std::uint32_t{s} << 16);
    ASSERT_EQ(call(0x0B, 0, 0, m).ax, 1);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(frame[i], static_cast<std::uint8_t>(i));
}

// A block that shrinks and grows again, or a handle given out again, reads
// zero past the bytes it kept, within its last page too.
TEST(XmsDriver, BytesGivenUpReadZeroWhenTheBlockGrowsAgain) {
    xms_driver_reset(64);
    dos_memory_reset(64);
    Segment s = 0;
    ASSERT_EQ(dos_alloc(512, &s), err_none);  // 8 KB of conventional memory
    std::uint8_t* frame = dos_pointer(s, 0);
    auto move = [&](std::uint16_t handle, bool to_block) {
        std::uint8_t m[16];
        shared::st32(m, 8192);
        shared::st16(m + 4, to_block ? 0 : handle);
        shared::st32(m + 6, to_block ? std::uint32_t{s} << 16 : 0);
        shared::st16(m + 10, to_block ? handle : 0);
        shared::st32(m + 12, to_block ? 0 : std::uint32_t{s} << 16);
        return call(0x0B, 0, 0, m).ax;
    };
    std::uint16_t h = alloc_kb(8);
    std::memset(frame, 0xA5, 8192);
    ASSERT_EQ(move(h, true), 1);
    ASSERT_EQ(call(0x0F, h, 3).ax, 1);
    ASSERT_EQ(call(0x0F, h, 8).ax, 1);
    std::memset(frame, 0x11, 8192);
    ASSERT_EQ(move(h, false), 1);
    for (int i = 0; i < 8192; ++i) ASSERT_EQ(frame[i], i < 3072 ? 0xA5 : 0) << "byte " << i;

    std::memset(frame, 0xA5, 8192);
    ASSERT_EQ(move(h, true), 1);
    ASSERT_EQ(call(0x0A, h).ax, 1);
    std::uint16_t again = alloc_kb(8);
    ASSERT_EQ(move(again, false), 1);
    for (int i = 0; i < 8192; ++i) ASSERT_EQ(frame[i], 0) << "byte " << i;
}

struct MoveCase {
    const char* name;
    std::uint32_t length;
    int src_handle;          // -1: the block, -2: a wrong handle, 0: conventional
    std::uint32_t src_offset;
    int dst_handle;
    std::uint32_t dst_offset;
    std::uint8_t code;       // 0: success
};

constexpr std::uint32_t conv = 0x20000000;  // 2000h:0000h

const MoveCase move_cases[] = {
    {"frame to block", 4096, 0, conv, -1, 0, 0},
    {"block to frame", 4096, -1, 4096, 0, conv, 0},
    {"last page of the block", 4096, 0, conv, -1, 8 * 1024 - 4096, 0},
    {"block to block", 2048, -1, 0, -1, 4096, 0},
    {"no bytes", 0, 0, conv, -1, 8192, 0},
    {"odd length", 4095, 0, conv, -1, 0, xms_err_bad_length},
    {"wrong source handle", 4096, -2, 0, 0, conv, xms_err_bad_source_handle},
    {"wrong destination handle", 4096, 0, conv, -2, 0, xms_err_bad_dest_handle},
    {"source offset beyond the block", 16, -1, 8194, 0, conv, xms_err_bad_source_offset},
    {"destination offset beyond the block", 16, 0, conv, -1, 8194, xms_err_bad_dest_offset},
    {"write running past the end", 4096, 0, conv, -1, 8 * 1024 - 2048, xms_err_bad_length},
    {"read running past the end", 4096, -1, 6144, 0, conv, xms_err_bad_length},
    {"length larger than the block", 16384, 0, conv, -1, 0, xms_err_bad_length},
    {"conventional end passed", 0x20000, 0, 0xFFFF0000, -1, 0, xms_err_bad_length},
};

TEST(XmsDriver, MoveIsCheckedAgainstItsBlocks) {
    for (const MoveCase& c : move_cases) {
        xms_driver_reset(64);
        std::uint16_t h = alloc_kb(8);
        auto handle = [h](int which) {
            return static_cast<std::uint16_t>(which == -1 ? h : which == -2 ? h + 1 : 0);
        };
        std::uint8_t m[16];
        shared::st32(m, c.length);
        shared::st16(m + 4, handle(c.src_handle));
        shared::st32(m + 6, c.src_offset);
        shared::st16(m + 10, handle(c.dst_handle));
        shared::st32(m + 12, c.dst_offset);
        XmsRegs r = call(0x0B, 0, 0, m);
        if (c.code == 0) {
            EXPECT_EQ(r.ax, 1) << c.name << " status " << (r.bx & 0xFF);
        } else {
            EXPECT_EQ(r.ax, 0) << c.name;
            EXPECT_EQ(r.bx & 0xFF, c.code) << c.name;
        }
    }
}

}  // namespace
