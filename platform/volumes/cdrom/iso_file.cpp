// Reading a CD file: its extents in order, each a run of blocks or, for an
// interleaved file, units of blocks with gaps between them. Every byte is
// read through the source, so data said to lie past the image's end is a
// read fault, never a read outside it.
#include "platform/volumes/cdrom/iso_volume.h"

namespace platform {
namespace {

// The image byte of offset `in` of an extent, and how many bytes follow it
// without a gap.
std::uint64_t extent_byte(const CdVolume& v, const CdExtent& e, std::uint32_t in, std::uint32_t* run) {
    std::uint64_t start = std::uint64_t{e.first} * v.block_bytes;
    if (e.unit == 0) {
        *run = e.length - in;
        return start + in;
    }
    std::uint32_t unit_bytes = e.unit * v.block_bytes;
    std::uint64_t k = in / unit_bytes;
    std::uint32_t r = in % unit_bytes;
    std::uint32_t left = e.length - in;
    *run = unit_bytes - r < left ? unit_bytes - r : left;
    return start + k * (std::uint64_t{e.unit} + e.gap) * v.block_bytes + r;
}

}  // namespace

DosError cd_file_open(CdVolume& volume, const std::vector<std::string>& parts, CdFile* file) {
    CdLookup found;
    DosError e = cd_lookup(volume, parts, &found);
    if (e != err_none) return e;
    if (found.is_root || (found.item.found.attribute & attr_directory)) return err_access_denied;
    *file = CdFile{};
    file->volume = &volume;
    file->extents = std::move(found.extents);
    file->size = found.item.found.size;
    return err_none;
}

DosError cd_file_read(CdFile& f, void* buffer, std::uint16_t count, std::uint16_t* got) {
    *got = 0;
    std::uint32_t left = f.position < f.size ? f.size - f.position : 0;
    std::uint32_t want = count < left ? count : left;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    while (done < want) {
        // The extent that holds the position.
        std::uint64_t skip = f.position;
        const CdExtent* e = nullptr;
        for (const CdExtent& x : f.extents) {
            if (skip < x.length) {
                e = &x;
                break;
            }
            skip -= x.length;
        }
        if (!e) return err_read_fault;  // the extents hold less than the size
        std::uint32_t run = 0;
        std::uint64_t at = extent_byte(*f.volume, *e, static_cast<std::uint32_t>(skip), &run);
        std::uint32_t take = run < want - done ? run : want - done;
        if (!source_read(f.volume->source, at, out + done, take)) return err_read_fault;
        done += take;
        f.position += take;
        *got = static_cast<std::uint16_t>(done);
    }
    return err_none;
}

}  // namespace platform
