// The emulated XMS driver behind INT 2Fh 4300h/4310h. It keeps XMSMEM
// kilobytes of extended memory as blocks of host memory named by 16-bit
// handles, and checks every call as a real driver does: an unknown handle,
// a locked block, memory used up, and a move whose handles, offsets or
// length do not fit its blocks are each refused with their own code, and
// nothing is changed by a refused call.
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/dos.h"
#include "platform/internal.h"
#include "platform/services/xms_driver.h"
#include "shared/bytes.h"

namespace platform {

namespace {

constexpr XmsEntry driver_entry = 0xC8000010;  // C800h:0010h
constexpr std::size_t handle_count = 32;
constexpr std::uint16_t first_handle = 0x0100;  // handles 0100h, 0101h, ...

// The extended memory move structure (function 0Bh), 16 bytes:
//   +0 length (32) | +4 source handle (16) | +6 source offset (32)
//   +10 destination handle (16) | +12 destination offset (32)
// A handle of 0 means conventional memory, its offset a far pointer.
constexpr std::size_t move_length = 0;
constexpr std::size_t move_src_handle = 4;
constexpr std::size_t move_src_offset = 6;
constexpr std::size_t move_dst_handle = 10;
constexpr std::size_t move_dst_offset = 12;

// A block's storage: host pages mapped for it, which start on a 4096-byte
// boundary as conventional memory's 4096-byte blocks do (a move between the
// two then copies between equally aligned bytes, twice as fast on the host
// as bytes that stand differently within a cache line), and which read as
// zero until written, so that a large block costs nothing before it is used
// and growing one copies nothing.
class BlockPages {
public:
    BlockPages() = default;
    BlockPages(const BlockPages&) = delete;
    BlockPages& operator=(const BlockPages&) = delete;
    BlockPages(BlockPages&& other) noexcept { take(other); }
    BlockPages& operator=(BlockPages&& other) noexcept {
        if (this != &other) {
            unmap();
            take(other);
        }
        return *this;
    }
    ~BlockPages() { unmap(); }

    std::uint8_t* data() const { return bytes_; }

    // `size` zero bytes in place of everything held.
    void reset(std::size_t size) {
        unmap();
        resize(size);
    }

    // `size` bytes: the first of the old ones kept, those past them zero.
    void resize(std::size_t size) {
        std::size_t pages = whole_pages(size);
        if (pages != mapped_) {
            void* p;
            if (pages == 0) {
                unmap();
                p = nullptr;
            } else if (mapped_ == 0) {
                p = ::mmap(nullptr, pages, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            } else {
                p = ::mremap(bytes_, mapped_, pages, MREMAP_MAYMOVE);
            }
            if (p == MAP_FAILED) std::abort();
            bytes_ = static_cast<std::uint8_t*>(p);
            mapped_ = pages;
        }
        // Bytes given up within the last page read as zero if it grows again.
        if (size < size_ && size < mapped_) std::memset(bytes_ + size, 0, std::min(size_, mapped_) - size);
        size_ = size;
    }

private:
    static std::size_t whole_pages(std::size_t size) { return (size + 4095) / 4096 * 4096; }
    void unmap() {
        if (mapped_) ::munmap(bytes_, mapped_);
        bytes_ = nullptr;
        mapped_ = size_ = 0;
    }
    void take(BlockPages& other) {
        bytes_ = other.bytes_;
        mapped_ = other.mapped_;
        size_ = other.size_;
        other.bytes_ = nullptr;
        other.mapped_ = other.size_ = 0;
    }

    std::uint8_t* bytes_ = nullptr;
    std::size_t mapped_ = 0;  // bytes mapped: whole pages
    std::size_t size_ = 0;    // bytes of the block
};

struct XmsBlock {
    bool in_use = false;
    std::uint8_t locks = 0;
    std::uint32_t kb = 0;
    BlockPages bytes;  // kb * 1024
};

struct XmsDriver {
    bool initialised = false;
    std::uint32_t total_kb = 0;  // 0: no driver installed
    std::uint32_t used_kb = 0;
    std::array<XmsBlock, handle_count> blocks{};
};
XmsDriver driver;

XmsDriver& live_driver() {
    if (!driver.initialised) xms_driver_reset(settings.xmsmem_kb);
    return driver;
}

XmsBlock* block_of(std::uint16_t handle) {
    if (handle < first_handle || handle >= first_handle + handle_count) return nullptr;
    XmsBlock* b = &driver.blocks[handle - first_handle];
    return b->in_use ? b : nullptr;
}

std::uint32_t free_kb() { return driver.total_kb - driver.used_kb; }

void succeed(XmsRegs* r) { r->ax = 1; r->bx = static_cast<std::uint16_t>(r->bx & 0xFF00); }
void refuse(XmsRegs* r, std::uint8_t code) {
    r->ax = 0;
    r->bx = static_cast<std::uint16_t>((r->bx & 0xFF00) | code);
}

void query_free(XmsRegs* r) {
    std::uint32_t kb = free_kb() > 0xFFFF ? 0xFFFF : free_kb();
    r->ax = static_cast<std::uint16_t>(kb);  // largest free block: memory does not fragment
    r->dx = static_cast<std::uint16_t>(kb);
    r->bx = static_cast<std::uint16_t>((r->bx & 0xFF00) | (kb == 0 ? xms_err_all_allocated : 0));
}

void allocate(XmsRegs* r) {
    std::uint32_t kb = r->dx;
    r->dx = 0;
    if (kb > free_kb()) return refuse(r, xms_err_all_allocated);
    for (std::size_t i = 0; i < handle_count; ++i) {
        XmsBlock& b = driver.blocks[i];
        if (b.in_use) continue;
        b.in_use = true;
        b.locks = 0;
        b.kb = kb;
        b.bytes.reset(static_cast<std::size_t>(kb) * 1024);
        driver.used_kb += kb;
        r->dx = static_cast<std::uint16_t>(first_handle + i);
        return succeed(r);
    }
    refuse(r, xms_err_no_handles);
}

void release(XmsRegs* r) {
    XmsBlock* b = block_of(r->dx);
    if (!b) return refuse(r, xms_err_bad_handle);
    if (b->locks) return refuse(r, xms_err_block_locked);
    // The host storage is kept for the next block of this handle: a free is
    // made by the exit clean-up, which may run from the break handler, where
    // giving memory back to the host is not safe.
    driver.used_kb -= b->kb;
    b->in_use = false;
    b->kb = 0;
    succeed(r);
}

void reallocate(XmsRegs* r) {
    XmsBlock* b = block_of(r->dx);
    if (!b) return refuse(r, xms_err_bad_handle);
    if (b->locks) return refuse(r, xms_err_block_locked);
    std::uint32_t kb = r->bx;
    if (kb > b->kb && kb - b->kb > free_kb()) return refuse(r, xms_err_all_allocated);
    driver.used_kb = driver.used_kb - b->kb + kb;
    b->kb = kb;
    b->bytes.resize(static_cast<std::size_t>(kb) * 1024);
    succeed(r);
}

// One side of a move: handle 0 is conventional memory addressed by a
// real-mode far pointer (segment in the high word), any other handle a
// block addressed by a byte offset. Returns 0 when the side is sound, else
// its error code; *at receives the first byte.
std::uint8_t move_side(std::uint16_t handle, std::uint32_t offset, std::uint32_t length,
                       bool source, std::uint8_t** at) {
    const std::uint8_t bad_handle = source ? xms_err_bad_source_handle : xms_err_bad_dest_handle;
    const std::uint8_t bad_offset = source ? xms_err_bad_source_offset : xms_err_bad_dest_offset;
    if (handle == 0) {
        std::uint32_t linear = (offset >> 16) * 16 + (offset & 0xFFFF);
        if (length > emulated_memory_bytes - linear) return xms_err_bad_length;
        *at = dos_pointer(static_cast<Segment>(offset >> 16), static_cast<std::uint16_t>(offset));
        return 0;
    }
    XmsBlock* b = block_of(handle);
    if (!b) return bad_handle;
    std::uint32_t size = b->kb * 1024;
    if (offset > size) return bad_offset;
    if (length > size - offset) return xms_err_bad_length;
    *at = b->bytes.data() + offset;
    return 0;
}

void move(XmsRegs* r) {
    const std::uint8_t* m = r->ds_si;
    if (!m) return refuse(r, xms_err_bad_length);
    std::uint32_t length = shared::ld32(m + move_length);
    std::uint16_t src_handle = shared::ld16(m + move_src_handle);
    std::uint32_t src_offset = shared::ld32(m + move_src_offset);
    std::uint16_t dst_handle = shared::ld16(m + move_dst_handle);
    std::uint32_t dst_offset = shared::ld32(m + move_dst_offset);
    if (length & 1) return refuse(r, xms_err_bad_length);
    std::uint8_t* src = nullptr;
    std::uint8_t* dst = nullptr;
    if (std::uint8_t e = move_side(src_handle, src_offset, length, true, &src)) return refuse(r, e);
    if (std::uint8_t e = move_side(dst_handle, dst_offset, length, false, &dst)) return refuse(r, e);
    if (length) std::memmove(dst, src, length);
    succeed(r);
}

}  // namespace

void xms_driver_reset(std::uint32_t kilobytes) {
    driver = XmsDriver{};
    driver.initialised = true;
    driver.total_kb = kilobytes;
}

std::uint16_t xms_int2f(std::uint16_t ax, XmsEntry* es_bx) {
    XmsDriver& d = live_driver();
    if (d.total_kb == 0) return ax;
    if (ax == 0x4300) return 0x4380;
    if (ax == 0x4310) {
        *es_bx = driver_entry;
        return ax;
    }
    return ax;
}

void xms_call(XmsEntry entry, XmsRegs* r) {
    XmsDriver& d = live_driver();
    if (entry != driver_entry || d.total_kb == 0) return refuse(r, xms_err_not_implemented);
    switch (r->ax >> 8) {
    case 0x00: r->ax = 0x0300; r->bx = 0x0300; r->dx = 0; return;  // version 3.00, no HMA
    case 0x08: return query_free(r);
    case 0x09: return allocate(r);
    case 0x0A: return release(r);
    case 0x0B: return move(r);
    case 0x0F: return reallocate(r);
    default: return refuse(r, xms_err_not_implemented);
    }
}

}  // namespace platform
