// VMware virtual disks (VMDK): a monolithic sparse file (its grains found
// through its grain directory and tables), or a descriptor (a small text
// file) whose extents -- flat files, sparse files, zeros -- lie beside it,
// one after another, as a monolithic flat disk's "-flat.vmdk" does. Laid
// out as a raw disk. Snapshot disks (a parent named by the descriptor) and
// stream-optimized (deflated) files are named as such and not read.
//
// Byte layout of a sparse extent (little-endian; sizes and offsets in
// 512-byte sectors):
//   0  "KDMV"   4 version (1 to 3)   8 flags: bit 0 new-line test valid,
//      bit 1 redundant grain table used, bit 16 grains deflated, bit 17
//      markers
//   12 capacity (8)   20 grain size (8)   28 descriptor offset (8)
//   36 descriptor size (8)   44 grain table entries per table (4, 512)
//   48 redundant grain directory offset (8)   56 grain directory offset (8;
//      all ones: at the end of the file, stream-optimized)
//   64 overhead (8)   72 unclean shutdown (1)   73 "\n \r\n"   77 compression
//   grain directory: 4-byte entries, each the sector of a grain table (0:
//   none, the grains it covers read as zeros); a grain table: 4-byte
//   entries, each the sector of a grain (0 or 1: not stored, zeros).
// A descriptor ("# Disk DescriptorFile" first): lines key=value
// (parentCID=ffffffff when the disk has no parent, createType="...") and
// extent lines: ACCESS SECTORS TYPE "FILE" [OFFSET], TYPE one of FLAT,
// VMFS (a flat file), SPARSE, VMFSSPARSE, ZERO; OFFSET the flat extent's
// first sector in its file.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/volumes/block_disk.h"
#include "platform/volumes/image_kinds.h"
#include "shared/bytes.h"

namespace platform {
namespace {

constexpr std::uint64_t most_disk_sectors = 1ull << 35;  // 16 TB
constexpr std::size_t most_descriptor_bytes = 1u << 16;
constexpr std::size_t most_extents = 1024;
constexpr std::uint32_t flag_compressed = 1u << 16;

const char descriptor_mark[] = "# Disk DescriptorFile";

// ---- A sparse extent --------------------------------------------------------

struct SparseDisk : BlockDisk {
    std::uint64_t directory = 0;   // byte offset of the grain directory
    std::uint64_t directory_entries = 0;
    std::uint64_t table_entries = 512;
};

bool read_grain(BlockDisk& base, std::uint64_t grain, std::uint64_t within, std::uint8_t* out, std::size_t n) {
    SparseDisk& d = static_cast<SparseDisk&>(base);
    std::uint64_t table = 0, sector = 0;
    std::uint64_t index = grain / d.table_entries;
    if (index >= d.directory_entries) return false;
    if (!table_entry(d.pages, d.file, d.directory + index * 4, 4, false, &table)) return false;
    if (table != 0 && !table_entry(d.pages, d.file, table * 512 + (grain % d.table_entries) * 4, 4, false, &sector))
        return false;
    if (table == 0 || sector <= 1) {
        std::memset(out, 0, n);
        return true;
    }
    return source_read(d.file, sector * 512 + within, out, n);
}

void destroy_sparse(BlockDisk* d) { delete static_cast<SparseDisk*>(d); }

// The descriptor text a sparse file carries inside itself; empty when none.
std::string embedded_descriptor(ByteSource& file, const std::uint8_t* h) {
    std::uint64_t at = shared::ld64(h + 28), length = shared::ld64(h + 36);
    if (at == 0 || length == 0 || length * 512 > most_descriptor_bytes) return std::string();
    std::string text(static_cast<std::size_t>(length * 512), '\0');
    if (!source_read(file, at * 512, text.data(), text.size())) return std::string();
    return text.substr(0, text.find('\0'));
}

std::string has_parent(const std::string& descriptor);

std::string open_sparse(ByteSource& out, ByteSource&& file, std::uint64_t* capacity_sectors) {
    std::unique_ptr<SparseDisk> d(new SparseDisk);
    d->destroy = destroy_sparse;
    d->file = static_cast<ByteSource&&>(file);
    std::uint64_t file_size = source_size(d->file);
    std::uint8_t h[512];
    if (!source_read(d->file, 0, h, sizeof h) || std::memcmp(h, "KDMV", 4) != 0) return "its sparse header is missing";
    std::uint32_t version = shared::ld32(h + 4), flags = shared::ld32(h + 8);
    if (version < 1 || version > 3) return "its version " + std::to_string(version) + " is not 1 to 3";
    if (flags & flag_compressed) return "it is stream-optimized (deflated grains), which this reader does not read";
    std::uint64_t capacity = shared::ld64(h + 12), grain = shared::ld64(h + 20);
    d->table_entries = shared::ld32(h + 44);
    if (capacity > most_disk_sectors) return "it claims a disk of " + std::to_string(capacity) + " sectors";
    if (grain < 1 || grain > 2048 || (grain & (grain - 1)) != 0)
        return "its grain size " + std::to_string(grain) + " is not a power of two up to 2048 sectors";
    if (d->table_entries < 1 || d->table_entries > 4096)
        return "its grain tables of " + std::to_string(d->table_entries) + " entries are absurd";
    std::uint64_t gd = shared::ld64(h + 56);
    if (gd == ~0ull) return "it is stream-optimized (its grain directory at its end), which this reader does not read";
    d->block_bytes = grain * 512;
    std::uint64_t per_table = grain * d->table_entries;
    d->directory_entries = (capacity + per_table - 1) / per_table;
    d->directory = gd * 512;
    if (gd > file_size / 512 || d->directory_entries * 4 > file_size - d->directory)
        return "its grain directory lies past the end of the file";
    std::string parent = has_parent(embedded_descriptor(d->file, h));
    if (!parent.empty()) return parent;
    d->read_block = read_grain;
    *capacity_sectors = capacity;
    source_block_disk(out, d.release(), capacity * 512);
    return std::string();
}

// ---- A descriptor and its extents ------------------------------------------

struct Extent {
    std::uint64_t start = 0;  // its first byte in the disk
    ByteSource bytes;         // not open: zeros
};

// The disk of a descriptor: its extents one after another. The list has no
// write of its own, so nothing reaches the flat files beneath.
struct ExtentList {
    std::vector<Extent> extents;
    std::vector<std::uint8_t> scratch;
};

bool extents_read(ByteSource& s, std::uint64_t offset, void* out, std::size_t n) {
    ExtentList& list = *static_cast<ExtentList*>(s.state);
    auto* o = static_cast<std::uint8_t*>(out);
    std::vector<std::uint8_t>& scratch = list.scratch;
    if (scratch.size() < n) scratch.resize(n);
    std::size_t done = 0;
    for (std::size_t i = 0; i < list.extents.size() && done < n; ++i) {
        Extent& e = list.extents[i];
        std::uint64_t end = i + 1 < list.extents.size() ? list.extents[i + 1].start : s.size;
        std::uint64_t at = offset + done;
        if (at >= end) continue;
        std::size_t take = end - at < n - done ? static_cast<std::size_t>(end - at) : n - done;
        if (source_is_open(e.bytes)) {
            if (!source_read(e.bytes, at - e.start, scratch.data() + done, take)) return false;
        } else {
            std::memset(scratch.data() + done, 0, take);
        }
        done += take;
    }
    if (done != n) return false;
    std::memcpy(o, scratch.data(), n);
    return true;
}

void extents_close(ByteSource& s) { delete static_cast<ExtentList*>(s.state); }

constexpr SourceMethods extent_methods{extents_read, nullptr, nullptr, nullptr, extents_close};

// The line of `text` that starts at `at`, without its LF; `at` moves past it.
std::string next_line(const std::string& text, std::size_t& at) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    return line;
}

// The value of `key` in a descriptor ("key=value", the value unquoted).
std::string descriptor_value(const std::string& text, const std::string& key) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::string line = next_line(text, at);
        std::size_t p = line.find_first_not_of(" \t");
        if (p == std::string::npos || line.compare(p, key.size(), key) != 0) continue;
        std::size_t eq = line.find_first_not_of(" \t", p + key.size());
        if (eq == std::string::npos || line[eq] != '=') continue;
        std::string v = line.substr(eq + 1);
        std::size_t a = v.find_first_not_of(" \t\"");
        std::size_t b = v.find_last_not_of(" \t\r\"");
        return a == std::string::npos ? std::string() : v.substr(a, b - a + 1);
    }
    return std::string();
}

// Why a disk with this descriptor cannot be read alone: it names a parent.
std::string has_parent(const std::string& descriptor) {
    std::string cid = descriptor_value(descriptor, "parentCID");
    if (cid.empty() || cid == "ffffffff" || cid == "FFFFFFFF") return std::string();
    return "it is a snapshot of a parent disk, which this reader does not read";
}

std::string open_descriptor(ByteSource& out, ByteSource&& file, const ImageBeside& beside) {
    ByteSource own = static_cast<ByteSource&&>(file);
    if (source_size(own) > most_descriptor_bytes) return "its descriptor is longer than 64 KB";
    std::string text(static_cast<std::size_t>(source_size(own)), '\0');
    if (!source_read(own, 0, text.data(), text.size())) return "its descriptor cannot be read";
    std::string parent = has_parent(text);
    if (!parent.empty()) return parent;
    auto list = std::make_unique<ExtentList>();
    std::uint64_t disk = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::string line = next_line(text, at);
        std::size_t p = line.find_first_not_of(" \t");
        if (p == std::string::npos) continue;
        bool access = line.compare(p, 3, "RW ") == 0 || line.compare(p, 7, "RDONLY ") == 0 ||
                      line.compare(p, 9, "NOACCESS ") == 0;
        if (!access) continue;
        // ACCESS SECTORS TYPE ["FILE" [OFFSET]]
        const char* c = line.c_str() + line.find(' ', p);
        char* after = nullptr;
        std::uint64_t sectors = std::strtoull(c, &after, 10);
        std::string rest(after);
        std::size_t t = rest.find_first_not_of(" \t");
        std::size_t te = rest.find_first_of(" \t", t);
        if (t == std::string::npos) return "an extent line has no type";
        std::string type = rest.substr(t, te == std::string::npos ? std::string::npos : te - t);
        std::string name;
        std::uint64_t first = 0;
        std::size_t q1 = rest.find('"'), q2 = q1 == std::string::npos ? q1 : rest.find('"', q1 + 1);
        if (q2 != std::string::npos) {
            name = rest.substr(q1 + 1, q2 - q1 - 1);
            first = std::strtoull(rest.c_str() + q2 + 1, nullptr, 10);
        }
        if (sectors == 0 || sectors > most_disk_sectors || disk / 512 + sectors > most_disk_sectors)
            return "an extent of " + std::to_string(sectors) + " sectors is absurd";
        if (list->extents.size() == most_extents) return "it has more than 1024 extents";
        Extent e;
        e.start = disk;
        if (type == "FLAT" || type == "VMFS") {
            ByteSource flat;
            if (!image_open_beside(beside, name, flat)) return "its extent " + name + " is not beside it";
            if (first > source_size(flat) / 512 || sectors > source_size(flat) / 512 - first)
                return "its extent " + name + " is shorter than the descriptor says";
            source_window(e.bytes, static_cast<ByteSource&&>(flat), first * 512, sectors * 512);
        } else if (type == "SPARSE" || type == "VMFSSPARSE") {
            ByteSource sparse;
            if (!image_open_beside(beside, name, sparse)) return "its extent " + name + " is not beside it";
            std::uint64_t capacity = 0;
            std::string why = open_sparse(e.bytes, static_cast<ByteSource&&>(sparse), &capacity);
            if (!why.empty()) return "its extent " + name + ": " + why;
        } else if (type != "ZERO") {
            return "its extent type " + type + " is not read";
        }
        list->extents.push_back(static_cast<Extent&&>(e));
        disk += sectors * 512;
    }
    if (list->extents.empty()) return "its descriptor names no extents";
    source_close(out);
    out.methods = &extent_methods;
    out.size = disk;
    out.state = list.release();
    return std::string();
}

bool signature(const std::uint8_t* head, std::size_t n, std::uint64_t) {
    if (n >= 4 && std::memcmp(head, "KDMV", 4) == 0) return true;
    std::size_t mark = sizeof descriptor_mark - 1;
    return n >= mark && std::memcmp(head, descriptor_mark, mark) == 0;
}

std::string open(ByteSource& out, ByteSource&& image, const ImageBeside& beside) {
    std::uint8_t head[4] = {};
    source_read(image, 0, head, 4);
    if (std::memcmp(head, "KDMV", 4) != 0) return open_descriptor(out, static_cast<ByteSource&&>(image), beside);
    std::uint64_t capacity = 0;
    return open_sparse(out, static_cast<ByteSource&&>(image), &capacity);
}

}  // namespace

const ImageKind vmdk_kind{"VMDK image", signature, open};

}  // namespace platform
