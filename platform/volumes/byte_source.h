// Byte sources: where a volume's bytes come from, so that a file-system
// reader never knows whether they lie in a host file, a partition of one, a
// file on another drive or memory (as a disk driver hides its medium). A
// source is a plain record whose kind is its table of methods; the kinds
// are below. Every read and write of an image goes through these calls.
//
// The contract every kind keeps:
//   1. source_read(s, offset, out, n) is all or nothing: true with the n
//      bytes in out, or false with out untouched -- when any byte of the
//      range lies outside the source (no wrap-around) or the bytes cannot
//      be had. An empty range at or before the end reads as true.
//   2. source_size is fixed when the source is opened.
//   3. source_writable says whether writes can be made at all (asked before
//      a delete touches anything); a source that is not writable refuses
//      every write. source_write is bounded as reads are; source_sync hands
//      what was written to the storage and reports a failure of any write
//      since the last sync. Only the delete of an image file writes.
//   4. source_check(s, offset, n) answers as source_read of the same range
//      would, without handing the bytes over (bytes that are not wanted,
//      only whether they could be had: a directory cluster behind its end
//      mark). A kind that cannot tell more cheaply reads them.
//   5. A source owns what it opened (a descriptor, the source a window
//      looks into, a handle, the memory); closing it, or its record going
//      out of scope, gives all of it back. The two views below open
//      nothing and own nothing: what they look at is their caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos.h"

namespace platform {

struct ByteSource;

// What a kind of source does; the wrappers below bound every range first,
// so a method sees only ranges inside the source, never an empty one.
struct SourceMethods {
    bool (*read)(ByteSource& s, std::uint64_t offset, void* out, std::size_t n);
    bool (*write)(ByteSource& s, std::uint64_t offset, const void* data, std::size_t n);  // null: never writable
    bool (*writable)(ByteSource& s);  // null: never writable
    bool (*sync)(ByteSource& s);      // null: nothing to hand over
    void (*close)(ByteSource& s);     // frees state
    // Whether read would succeed; null: the wrapper reads the range to see.
    bool (*check)(ByteSource& s, std::uint64_t offset, std::size_t n) = nullptr;
    // All of the source's bytes in place, valid until it is closed; null
    // (or a null answer): the kind cannot give them so, only read them.
    const std::uint8_t* (*view)(ByteSource& s) = nullptr;
};

struct ByteSource {
    const SourceMethods* methods = nullptr;  // null: no source (closed or never opened)
    std::uint64_t size = 0;                  // bytes the source holds
    void* state = nullptr;                   // the kind's own record, owned

    ByteSource() = default;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;
    ByteSource(ByteSource&& other) noexcept { *this = static_cast<ByteSource&&>(other); }
    ByteSource& operator=(ByteSource&& other) noexcept;
    ~ByteSource();
};

bool source_read(ByteSource& s, std::uint64_t offset, void* out, std::size_t n);
bool source_check(ByteSource& s, std::uint64_t offset, std::size_t n);
bool source_write(ByteSource& s, std::uint64_t offset, const void* data, std::size_t n);
bool source_writable(ByteSource& s);
bool source_sync(ByteSource& s);
inline std::uint64_t source_size(const ByteSource& s) { return s.size; }
// All of the source's bytes in place, valid while it stays open, where its
// kind can give them so without reading them (a host file mapped, memory);
// null otherwise. A reader of a whole image (a floppy kind's tracks) looks
// at them there instead of copying them. Bytes of a host file that another
// program cuts short while it is viewed read as zeros, and from then on
// source_view_intact says false: a reader asks it after taking bytes from
// a view, and fails the read that took them.
const std::uint8_t* source_view(ByteSource& s);
bool source_view_intact(ByteSource& s);
inline bool source_is_open(const ByteSource& s) { return s.methods != nullptr; }
// The host path a host file source was opened by; empty for any other.
std::string source_host_path(const ByteSource& s);
void source_close(ByteSource& s);

// ---- The kinds -------------------------------------------------------------

// A host file or block device, opened for reading (without blocking on a
// FIFO put in its place; anything but a regular file or a block device is
// refused with EINVAL, a directory with EISDIR). False with *error set to
// the errno of the failure. Writable when the same file can be opened for
// writing; it is opened so only for the writes, and closed by the sync.
// A check of a regular file's bytes reads nothing (they are there as far as
// the file goes); a block device's are read. A regular file can be viewed
// (mapped, read-only, on the first view).
bool source_open_host_file(ByteSource& out, const std::string& path, int* error);

// A window on another source, which it takes over: bytes start .. start +
// length of `inner` (cut at inner's end). Writes pass through.
void source_window(ByteSource& out, ByteSource&& inner, std::uint64_t start, std::uint64_t length);

// A window whose bytes are spread over fixed-size records of `inner`: record
// r of the window's payload is the `payload` bytes at start + r * record +
// skip (a CD image in raw sectors: record 2352, skip 16 or 24, payload
// 2048). `records` records at most, cut at inner's end. Never writable.
void source_record_window(ByteSource& out, ByteSource&& inner, std::uint64_t start, std::uint32_t record,
                          std::uint32_t skip, std::uint32_t payload, std::uint64_t records);

// Bytes held in memory (an inflated archive member); never writable.
void source_memory(ByteSource& out, std::vector<std::uint8_t> bytes);

// A file of a drive read through the DOS file services (C:\DIR\DISK.IMG):
// an image found on another drive or inside an image. The file stays open
// on a handle of its own until the source is closed. Never writable.
DosError source_open_drive_file(ByteSource& out, const char* dos_path);

// Bytes offset .. offset + length of a file already open on `handle` (an
// image stored in an archive, read through the archive's own handle). The
// handle stays the opener's: it must outlive the source, which never closes
// it and seeks it before every read. Never writable.
void source_drive_file_piece(ByteSource& out, Handle handle, std::uint32_t offset, std::uint32_t length);

// Bytes that the caller keeps in memory until the source is closed (an
// image inflated from an archive); nothing is copied. With a fill, the
// bytes are made as they are needed: before a read of bytes up to `end`,
// fill(context, end) makes them, or says false when they cannot be had
// (the read fails). Never writable.
using MemoryFill = bool (*)(void* context, std::uint64_t end);
void source_memory_view(ByteSource& out, const std::uint8_t* bytes, std::size_t size,
                        MemoryFill fill = nullptr, void* context = nullptr);

}  // namespace platform
