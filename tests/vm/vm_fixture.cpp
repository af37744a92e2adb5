// Test support for the virtual memory: fresh machines and call wrappers.
#include "tests/vm/vm_fixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <random>

namespace vmtest {

CallLog calls;

namespace {

platform::DosError counted_alloc(std::uint16_t paragraphs, platform::Segment* segment) {
    int n = ++calls.dos_allocs;
    if (n >= calls.refuse_alloc_from && n <= calls.refuse_alloc_to)
        return platform::err_insufficient_memory;
    return platform::dos_alloc(paragraphs, segment);
}

void counted_xms_call(platform::XmsEntry entry, platform::XmsRegs* r) {
    int function = r->ax >> 8;
    if (function == calls.fail_xms_function) {
        r->ax = 0;
        r->bx = calls.xms_function_status;
        return;
    }
    if (function == 0x09) {
        ++calls.alloc_requests;
        calls.last_alloc_kb = r->dx;
    }
    if (function == 0x0B) {
        bool to_block = r->ds_si[4] == 0 && r->ds_si[5] == 0;  // source handle 0: a write
        int n = to_block ? ++calls.block_writes : ++calls.block_reads;
        if (n == (to_block ? calls.fail_block_write : calls.fail_block_read)) {
            r->ax = 0;
            r->bx = calls.move_status;
            return;
        }
    }
    platform::xms_call(entry, r);
    if (function == 0x08 && calls.largest_free_kb >= 0)
        r->ax = static_cast<std::uint16_t>(calls.largest_free_kb);
}

platform::DosError counted_create(const char* path, std::uint8_t attributes, platform::Handle* h) {
    if (calls.fail_create) return calls.file_error;
    return platform::dos_create(path, attributes, h);
}

platform::DosError counted_write(platform::Handle h, const void* data, std::uint16_t count,
                                 std::uint16_t* written) {
    if (++calls.file_writes == calls.fail_file_write) {
        if (!calls.short_write) return calls.file_error;
        count = static_cast<std::uint16_t>(count / 2);
    }
    return platform::dos_write(h, data, count, written);
}

platform::DosError counted_read(platform::Handle h, void* buffer, std::uint16_t count,
                                std::uint16_t* got) {
    if (++calls.file_reads == calls.fail_file_read) {
        if (!calls.short_read) return calls.file_error;
        count = static_cast<std::uint16_t>(count - 2);
    }
    return platform::dos_read(h, buffer, count, got);
}

int seeks = 0;
platform::DosError counted_seek(platform::Handle h, std::uint8_t whence, std::int32_t offset,
                                std::uint32_t* position) {
    if (++seeks == calls.fail_file_seek) return platform::err_seek;
    return platform::dos_seek(h, whence, offset, position);
}

}  // namespace

void enter_scratch_directory() {
    static bool done = false;
    if (done) return;
    done = true;
    std::random_device rd;
    auto dir = std::filesystem::temp_directory_path() /
               ("zq-vm-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    static const std::filesystem::path made = dir;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::current_path(made.parent_path(), ec);
        std::filesystem::remove_all(made, ec);
    });
}

void fresh_machine(std::uint32_t frames, std::uint32_t xms_kb, std::uint32_t length,
                   std::uint16_t use_file) {
    vm::swap_release();
    prepare_machine(frames, xms_kb, length, use_file);
}

void prepare_machine(std::uint32_t frames, std::uint32_t xms_kb, std::uint32_t length,
                     std::uint16_t use_file) {
    calls = CallLog{};
    seeks = 0;
    vm::pager_calls = {counted_alloc};
    vm::xms_calls = {platform::xms_int2f, counted_xms_call};
    vm::store_calls = {counted_create, platform::dos_close, counted_read,
                       counted_write,  counted_seek,        platform::dos_delete};
    platform::dos_memory_reset(frames * 4);
    platform::xms_driver_reset(xms_kb);
    vm::xms_forget();
    vm::swap_setup(length, use_file);
    vm::vm_init();
}

bool swap_file_exists() {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(vm::swap_file_name, ec));
}

std::string read_swap_file() {
    std::ifstream in(vm::swap_file_name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint16_t xms_free_kb() {
    platform::XmsEntry entry = 0;
    platform::xms_int2f(0x4310, &entry);
    platform::XmsRegs r{};
    r.ax = 0x0800;
    platform::xms_call(entry, &r);
    return r.dx;
}

std::uint8_t* page_bytes(vm::PageNumber page) { return vm::vm_map(vm::make_addr(page, 0)); }

}  // namespace vmtest
