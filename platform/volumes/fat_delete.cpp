// Delete (41h) of a file on an image drive: the one place where an image is
// written. The delete leaves the file system as a file-system check wants
// it: the directory entry's first byte E5h, the long-name entries that
// belong to it E5h too, its chain freed in every FAT copy, and on FAT-32 the
// free count of the FSInfo sector raised by what was freed. Nothing else in
// the image changes.
//
// Before a byte is written the whole chain is checked, and any fault
// refuses the delete with the image left as it was:
//   1. every cluster of the chain is a data cluster (2 .. count + 1);
//   2. no cluster comes twice (a loop);
//   3. no link is free, bad (xxF7h) or a reserved value;
//   4. every FAT copy holds the same links for the chain;
//   5. no cluster of the chain belongs to another file's or directory's
//      chain, and no FAT entry outside the chain points into it (a cross
//      link: freeing it would take the neighbour's clusters with it).
// Every loop is bounded by the cluster count or the directory sizes.
#include <cstring>

#include "platform/volumes/image_drive.h"
#include "shared/bytes.h"

namespace platform {
namespace {

constexpr std::uint8_t entry_deleted = 0xE5;
constexpr std::size_t lfn_checksum_at = 13;

// FSInfo sector (FAT-32): where the boot sector names it, and its fields.
constexpr std::size_t bpb_fsinfo_sector = 0x30;
constexpr std::size_t fsinfo_lead = 0;        // 0x41615252
constexpr std::size_t fsinfo_struct = 484;    // 0x61417272
constexpr std::size_t fsinfo_free = 488;      // free clusters, 0xFFFFFFFF unknown
constexpr std::uint32_t fsinfo_lead_sig = 0x41615252;
constexpr std::uint32_t fsinfo_struct_sig = 0x61417272;

// One FAT copy held in memory.
using Fat = std::vector<std::uint8_t>;

bool read_fat(ImageFs& fs, std::uint8_t copy, Fat& fat) {
    std::uint32_t first = fs.reserved_sectors + static_cast<std::uint32_t>(copy) * fs.fat_sectors;
    fat.assign(static_cast<std::size_t>(fs.fat_sectors) * fs.bytes_per_sector, 0);
    return image_read_sectors(fs, first, fs.fat_sectors, fat.data());
}

// Byte of cluster cl's entry within one FAT copy; false when the copy is too short.
bool fat_slot(const ImageFs& fs, const Fat& fat, std::uint32_t cl, std::size_t* at) {
    std::uint64_t byte = fs.fat_bits == 12 ? static_cast<std::uint64_t>(cl) * 3 / 2
                                           : static_cast<std::uint64_t>(cl) * (fs.fat_bits / 8);
    std::size_t width = fs.fat_bits == 32 ? 4 : 2;
    if (byte + width > fat.size()) return false;
    *at = static_cast<std::size_t>(byte);
    return true;
}

// Cluster cl's link, masked to the FAT's width; 0xFFFFFFFF when out of the copy.
std::uint32_t link_of(const ImageFs& fs, const Fat& fat, std::uint32_t cl) {
    std::size_t at = 0;
    if (!fat_slot(fs, fat, cl, &at)) return 0xFFFFFFFF;
    if (fs.fat_bits == 12) {
        std::uint32_t v = shared::ld16(fat.data() + at);
        return (cl & 1) ? v >> 4 : v & 0x0FFF;
    }
    if (fs.fat_bits == 16) return shared::ld16(fat.data() + at);
    return shared::ld32(fat.data() + at) & 0x0FFFFFFF;
}

// Marks cluster cl free; on FAT-32 the top four bits stay as they were.
void free_link(const ImageFs& fs, Fat& fat, std::uint32_t cl) {
    std::size_t at = 0;
    if (!fat_slot(fs, fat, cl, &at)) return;
    std::uint8_t* p = fat.data() + at;
    if (fs.fat_bits == 12) {
        std::uint16_t v = shared::ld16(p);
        v = static_cast<std::uint16_t>((cl & 1) ? v & 0x000F : v & 0xF000);
        shared::st16(p, v);
    } else if (fs.fat_bits == 16) {
        shared::st16(p, 0);
    } else {
        shared::st32(p, shared::ld32(p) & 0xF0000000);
    }
}

std::uint32_t bad_mark(const ImageFs& fs) {
    return fs.fat_bits == 12 ? 0xFF7 : fs.fat_bits == 16 ? 0xFFF7 : 0x0FFFFFF7;
}

// The clusters of the chain from `first`, checked (rules 1 to 3). An empty
// chain for first cluster 0.
bool checked_chain(const ImageFs& fs, const Fat& fat, std::uint32_t first, std::vector<std::uint32_t>& chain) {
    chain.clear();
    if (first == 0) return true;
    std::vector<bool> seen(static_cast<std::size_t>(fs.cluster_count) + 2, false);
    std::uint32_t cl = first;
    for (;;) {
        if (!image_cluster_valid(fs, cl)) return false;  // out of range
        if (seen[cl]) return false;                      // a loop
        seen[cl] = true;
        chain.push_back(cl);
        std::uint32_t next = link_of(fs, fat, cl);
        if (next == 0xFFFFFFFF || next == 0) return false;  // unreadable, or free inside a chain
        if (next > bad_mark(fs)) return true;             // end of chain
        if (next == bad_mark(fs)) return false;           // bad cluster
        cl = next;
    }
}

// Rule 4: the other copies link the chain as the first does.
bool copies_agree(ImageFs& fs, const Fat& first_copy, const std::vector<std::uint32_t>& chain) {
    Fat other;
    for (std::uint8_t copy = 1; copy < fs.fat_count; ++copy) {
        if (!read_fat(fs, copy, other)) return false;
        for (std::uint32_t cl : chain)
            if (link_of(fs, other, cl) != link_of(fs, first_copy, cl)) return false;
    }
    return true;
}

// Marks in `used` every cluster reached from `first` (a lenient walk: it
// stops at the first cluster out of range or already reached by this walk).
void mark_chain(const ImageFs& fs, const Fat& fat, std::uint32_t first, std::vector<std::uint32_t>& used,
                std::uint32_t walk) {
    std::uint32_t cl = first;
    for (std::uint32_t n = 0; n <= fs.cluster_count && image_cluster_valid(fs, cl); ++n) {
        if (used[cl] == walk) return;
        used[cl] = walk;
        cl = link_of(fs, fat, cl);
    }
}

// Every cluster that a chain other than the entry at `self` reaches: the
// chains of every file and directory of the tree, the FAT-32 root's too.
// used[cl] != 0 afterwards for those clusters.
bool mark_others(ImageFs& fs, const Fat& fat, std::uint64_t self, std::vector<std::uint32_t>& used) {
    std::uint32_t walk = 0;
    std::vector<bool> dir_seen(static_cast<std::size_t>(fs.cluster_count) + 2, false);
    std::vector<std::uint32_t> dirs{0};  // 0 = the root
    if (fs.fat_bits == 32) mark_chain(fs, fat, fs.root_cluster, used, ++walk);
    std::vector<ImageEntry> entries;
    while (!dirs.empty()) {
        std::uint32_t d = dirs.back();
        dirs.pop_back();
        if (!image_read_dir(fs, d, entries)) return false;
        for (const ImageEntry& e : entries) {
            if (e.offset == self || e.raw[0] == '.' || (e.raw[dirent_attr] & attr_volume)) continue;
            std::uint32_t cl = dirent_cluster(fs, e.raw);
            if (!image_cluster_valid(fs, cl)) continue;
            mark_chain(fs, fat, cl, used, ++walk);
            if ((e.raw[dirent_attr] & attr_directory) && !dir_seen[cl]) {
                dir_seen[cl] = true;
                dirs.push_back(cl);
            }
        }
    }
    return true;
}

// Rule 5.
bool chain_is_its_own(ImageFs& fs, const Fat& fat, std::uint64_t self, const std::vector<std::uint32_t>& chain) {
    if (chain.empty()) return true;
    std::vector<std::uint32_t> used(static_cast<std::size_t>(fs.cluster_count) + 2, 0);
    if (!mark_others(fs, fat, self, used)) return false;
    std::vector<std::uint32_t> place(used.size(), 0);  // 1 + index in the chain, 0 outside it
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (used[chain[i]] != 0) return false;
        place[chain[i]] = static_cast<std::uint32_t>(i + 1);
    }
    // A link from outside the chain into it (a lost chain or a neighbour
    // that runs into this file) is a cross link too.
    for (std::uint32_t cl = 2; cl <= fs.cluster_count + 1; ++cl) {
        std::uint32_t to = link_of(fs, fat, cl);
        if (!image_cluster_valid(fs, to) || place[to] == 0) continue;
        std::uint32_t index = place[to] - 1;
        if (index == 0 || chain[index - 1] != cl) return false;
    }
    return true;
}


// The long-name entries that belong to the entry: in the run before it,
// with its checksum.
bool owned_long_names(ImageFs& fs, const ImageEntry& e, std::vector<std::uint64_t>& out) {
    out.clear();
    std::uint8_t sum = short_name_checksum(e.raw);
    for (std::uint64_t at : e.long_name_offsets) {
        std::uint8_t raw[32];
        if (!image_read_bytes(fs, at, raw, sizeof raw)) return false;
        if ((raw[dirent_attr] & 0x3F) == attr_long_name && raw[lfn_checksum_at] == sum) out.push_back(at);
    }
    return true;
}

// One pending write: bytes at a byte offset of the file system.
struct Patch {
    std::uint64_t at;
    std::vector<std::uint8_t> bytes;
};

// The writes that free the chain in every copy: only the bytes that change.
bool fat_patches(ImageFs& fs, const std::vector<std::uint32_t>& chain, std::vector<Patch>& out) {
    Fat fat, freed;
    for (std::uint8_t copy = 0; copy < fs.fat_count; ++copy) {
        if (!read_fat(fs, copy, fat)) return false;
        freed = fat;
        for (std::uint32_t cl : chain) free_link(fs, freed, cl);
        std::uint64_t base = image_sector_offset(fs, fs.reserved_sectors + static_cast<std::uint32_t>(copy) * fs.fat_sectors);
        for (std::size_t i = 0; i < fat.size(); ++i)
            if (fat[i] != freed[i]) out.push_back(Patch{base + i, {freed[i]}});
    }
    return true;
}

// FAT-32: the FSInfo free count raised by the clusters freed, when it is kept.
bool fsinfo_patch(ImageFs& fs, std::size_t freed, std::vector<Patch>& out) {
    if (fs.fat_bits != 32 || freed == 0) return true;
    std::vector<std::uint8_t> boot(fs.bytes_per_sector);
    if (!image_read_sectors(fs, 0, 1, boot.data())) return false;
    std::uint16_t sector = shared::ld16(boot.data() + bpb_fsinfo_sector);
    if (sector == 0 || sector == 0xFFFF || sector >= fs.reserved_sectors) return true;
    std::vector<std::uint8_t> info(fs.bytes_per_sector);
    if (info.size() < 512 || !image_read_sectors(fs, sector, 1, info.data())) return true;
    if (shared::ld32(info.data() + fsinfo_lead) != fsinfo_lead_sig ||
        shared::ld32(info.data() + fsinfo_struct) != fsinfo_struct_sig)
        return true;
    std::uint32_t free_count = shared::ld32(info.data() + fsinfo_free);
    if (free_count == 0xFFFFFFFF) return true;
    std::uint32_t now = free_count + static_cast<std::uint32_t>(freed);
    if (now > fs.cluster_count) return true;  // a count already wrong is left for a check to mend
    Patch p{image_sector_offset(fs, sector) + fsinfo_free, std::vector<std::uint8_t>(4)};
    shared::st32(p.bytes.data(), now);
    out.push_back(std::move(p));
    return true;
}

// Writes every patch through the source, then hands them to the storage.
DosError apply_patches(ImageFs& fs, const std::vector<Patch>& patches) {
    bool ok = true;
    for (const Patch& p : patches)
        if (!source_write(fs.source, p.at, p.bytes.data(), p.bytes.size())) {
            ok = false;
            break;
        }
    if (!source_sync(fs.source)) ok = false;
    return ok ? err_none : err_write_protect;
}

}  // namespace

DosError image_delete(ImageFs& fs, const std::vector<std::string>& parts) {
    ImageEntry e;
    DosError found = image_lookup(fs, parts, &e);
    if (found != err_none) return found;
    if (e.is_root || (e.raw[dirent_attr] & (attr_directory | attr_volume | attr_read_only)))
        return err_access_denied;
    if (!source_writable(fs.source)) return err_write_protect;

    Fat fat;
    std::vector<std::uint32_t> chain;
    if (!read_fat(fs, 0, fat)) return err_read_fault;
    if (!checked_chain(fs, fat, dirent_cluster(fs, e.raw), chain)) return err_access_denied;
    if (!copies_agree(fs, fat, chain)) return err_access_denied;
    if (!chain_is_its_own(fs, fat, e.offset, chain)) return err_access_denied;

    std::vector<Patch> patches;
    std::vector<std::uint64_t> long_names;
    if (!fat_patches(fs, chain, patches) || !fsinfo_patch(fs, chain.size(), patches) ||
        !owned_long_names(fs, e, long_names))
        return err_read_fault;
    for (std::uint64_t at : long_names) patches.push_back(Patch{at, {entry_deleted}});
    patches.push_back(Patch{e.offset, {entry_deleted}});
    DosError written = apply_patches(fs, patches);
    image_forget_cache(fs);  // the FAT sector kept for chain walks is stale now
    return written;
}

}  // namespace platform
