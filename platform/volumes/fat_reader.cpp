// The layer's own FAT-12/16/32 reader: directories in disk order (long-name
// entries folded into their short entry, deleted entries left out), lookups
// by path, the entries find-first presents, and reads of file contents.
// Every loop over on-disk data is bounded by the cluster count, the file
// size or the largest directory FAT allows, and a directory's chain ends at
// the first cluster it comes back to, so damaged images end in an error,
// never in a hang, and no directory lists its entries twice.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "platform/volumes/image_drive.h"
#include "platform/volumes/volume.h"
#include "shared/bytes.h"

namespace platform {
namespace {

constexpr std::size_t max_dir_entries = 65536;  // the most a FAT directory can hold
constexpr std::uint8_t entry_free = 0xE5;
constexpr std::uint8_t entry_end = 0x00;
constexpr std::uint8_t entry_kanji_e5 = 0x05;

// The long-name entries met since the last short entry, which may reach
// back over a cluster's or a sector's end.
struct PendingLong {
    std::vector<std::uint64_t> offsets;
    std::vector<LongNamePart> parts;
    void clear() {
        offsets.clear();
        parts.clear();
    }
};
// No name has more parts than this; a longer run is damage, kept bounded.
constexpr std::size_t most_pending_parts = 64;

// Takes the entries of one run of directory bytes; false at the end mark
// or when the entry limit is reached.
bool take_entries(const std::vector<std::uint8_t>& run, std::uint64_t at, std::vector<ImageEntry>& out,
                  PendingLong& pending) {
    for (std::size_t i = 0; i + 32 <= run.size(); i += 32) {
        const std::uint8_t* raw = run.data() + i;
        if (raw[0] == entry_end) return false;
        if (raw[0] == entry_free) {
            pending.clear();
            continue;
        }
        if ((raw[dirent_attr] & 0x3F) == attr_long_name) {
            if (pending.parts.size() >= most_pending_parts) pending.parts.erase(pending.parts.begin());
            pending.offsets.push_back(at + i);
            pending.parts.emplace_back();
            std::memcpy(pending.parts.back().data(), raw, 32);
            continue;
        }
        ImageEntry e;
        std::memcpy(e.raw, raw, 32);
        e.offset = at + i;
        if (!(raw[dirent_attr] & attr_volume)) e.long_name = fat_long_name(pending.parts, raw);
        e.long_name_offsets.swap(pending.offsets);
        out.push_back(std::move(e));
        pending.clear();
        if (out.size() >= max_dir_entries) return false;
    }
    return true;
}

bool read_fixed_root(ImageFs& fs, std::vector<ImageEntry>& out, bool* read_fault) {
    std::vector<std::uint8_t> run(static_cast<std::size_t>(fs.bytes_per_sector));
    PendingLong pending;
    std::uint32_t limit = fs.root_entries;
    for (std::uint32_t s = 0; s < fs.root_sectors; ++s) {
        std::uint32_t sector = fs.root_first_sector + s;
        if (!image_read_sectors(fs, sector, 1, run.data())) {
            *read_fault = true;
            return s > 0;
        }
        std::size_t left = static_cast<std::size_t>(limit) * 32 - static_cast<std::size_t>(s) * run.size();
        if (left < run.size()) run.resize(left);
        if (!take_entries(run, image_sector_offset(fs, sector), out, pending)) break;
    }
    return true;
}

// The link that follows cl in a directory's chain: 0 at its end (an end
// mark, or a free entry, which ends a chain as DOS reads it); `broken` is
// set when the link leads nowhere a chain can go (cluster 1, past the data
// area, the bad-cluster mark, a reserved value, a FAT that cannot be read).
std::uint32_t dir_link(ImageFs& fs, std::uint32_t cl, bool* broken) {
    std::uint32_t v = fat_value(fs, cl);
    std::uint32_t end_mark = fs.fat_bits == 12 ? 0xFF8 : fs.fat_bits == 16 ? 0xFFF8 : 0x0FFFFFF8;
    if (v == 0 || (v >= end_mark && v != 0xFFFFFFFF)) return 0;
    if (!image_cluster_valid(fs, v)) {
        *broken = true;
        return 0;
    }
    return v;
}

// A chain that comes back to a cluster it has passed, or whose link leads
// nowhere, is read up to that point and marked cut short.
// A cluster that cannot be read whole (an image cut short inside it) gives
// the sectors before the first that cannot, and sets *read_fault.
bool read_chain_dir(ImageFs& fs, std::uint32_t cl, std::vector<ImageEntry>& out, bool* cut_short,
                    bool* read_fault) {
    std::vector<std::uint8_t> run(image_cluster_bytes(fs));
    PendingLong pending;
    std::unordered_set<std::uint32_t> passed;
    std::uint32_t sectors = 1u << fs.cluster_shift;
    const std::uint32_t first = cl;
    for (std::uint32_t n = 0; n < fs.cluster_count && cl != 0; ++n) {
        if (!passed.insert(cl).second) {
            *cut_short = true;
            break;
        }
        // A cluster another directory was read from: this chain is cross-linked into it.
        if (fs.dir_cluster_owner.emplace(cl, first).first->second != first) {
            *cut_short = true;
            break;
        }
        std::uint32_t sector = image_cluster_sector(fs, cl);
        if (!image_read_sectors(fs, sector, sectors, run.data())) {
            *read_fault = true;
            std::uint32_t good = 0;
            while (good < sectors && image_read_sectors(fs, sector + good, 1, run.data() + good * fs.bytes_per_sector))
                ++good;
            run.resize(static_cast<std::size_t>(good) * fs.bytes_per_sector);
            take_entries(run, image_sector_offset(fs, sector), out, pending);
            return n > 0 || good > 0;
        }
        std::size_t before = out.size();
        bool more = take_entries(run, image_sector_offset(fs, sector), out, pending);
        // The first cluster of each subdirectory is that subdirectory's own,
        // whichever chain is read first: a chain cross-linked into it ends there.
        for (std::size_t i = before; i < out.size(); ++i) {
            const std::uint8_t* raw = out[i].raw;
            if ((raw[dirent_attr] & attr_directory) && raw[0] != '.' && raw[0] != entry_free)
                if (std::uint32_t sub = dirent_cluster(fs, raw); sub != 0) fs.dir_cluster_owner.emplace(sub, sub);
        }
        if (!more) break;
        cl = dir_link(fs, cl, cut_short);
    }
    return true;
}

bool is_dot_entry(const std::uint8_t* raw) { return raw[0] == '.'; }

}  // namespace

std::string dirent_name(const std::uint8_t* raw) {
    char name[12];  // 8 + "." + 3
    std::size_t n = 0;
    for (int i = 0; i < 8 && raw[i] != ' '; ++i)
        name[n++] = static_cast<char>(i == 0 && raw[0] == entry_kanji_e5 ? entry_free : raw[i]);
    // A damaged entry whose name starts with a blank has no name of its
    // own: a path through it would name its parent again (a walk by paths
    // would go round for ever), so it stands as "_".
    if (n == 0) name[n++] = '_';
    if (raw[8] != ' ') {
        name[n++] = '.';
        for (int i = 8; i < 11 && raw[i] != ' '; ++i) name[n++] = static_cast<char>(raw[i]);
    }
    // A NUL would cut the text short, a slash or backslash would split the
    // name into path components; each stands as "_".
    for (std::size_t i = 0; i < n; ++i)
        if (name[i] == '\0' || name[i] == '\\' || name[i] == '/') name[i] = '_';
    return std::string(name, n);
}

bool image_read_dir(ImageFs& fs, std::uint32_t first, std::vector<ImageEntry>& out, bool* cut_short,
                    bool* read_fault) {
    out.clear();
    bool cut = false;
    bool fault = false;
    bool read = true;
    if (first == 0 && fs.fat_bits != 32) {
        read = read_fixed_root(fs, out, &fault);
    } else {
        std::uint32_t cl = first == 0 ? fs.root_cluster : first;
        cut = !image_cluster_valid(fs, cl);
        read = !cut && read_chain_dir(fs, cl, out, &cut, &fault);
    }
    if (cut_short) *cut_short = cut;
    if (read_fault) *read_fault = fault;
    return read;
}

// True when a directory's first cluster is already on the path to it.
static bool on_path(const std::vector<std::uint32_t>& path, std::uint32_t cl) {
    return std::find(path.begin(), path.end(), cl) != path.end();
}

// A damaged directory entry can point at a directory above it; a path that
// comes back to a directory it passed is not there (*loops_back says why),
// so that a walk by paths cannot go round such a loop for ever.
DosError image_lookup(ImageFs& fs, const std::vector<std::string>& parts, ImageEntry* entry,
                      bool* loops_back) {
    if (loops_back) *loops_back = false;
    ImageEntry current;
    current.is_root = true;
    std::memset(current.raw, 0, sizeof current.raw);
    current.raw[dirent_attr] = attr_directory;
    std::vector<ImageEntry> entries;
    std::vector<std::uint32_t> path{fs.fat_bits == 32 ? fs.root_cluster : 0};
    // A path through the directory that the last lookup read resumes there:
    // everything up to its entries was found so before, and would be again.
    ImageLookupStep& kept = fs.last_lookup;
    std::size_t i = 0;
    bool resumed = kept.held && kept.parts.size() < parts.size() &&
                   std::equal(kept.parts.begin(), kept.parts.end(), parts.begin());
    if (resumed) {
        i = kept.parts.size();
        current = kept.dir;
        path = kept.path;
    }
    for (; i < parts.size(); ++i) {
        bool last = i + 1 == parts.size();
        DosError missing = last ? err_file_not_found : err_path_not_found;
        const std::vector<ImageEntry>* listed = &kept.entries;
        if (!resumed) {
            if (!(current.raw[dirent_attr] & attr_directory)) return err_path_not_found;
            std::uint32_t cl = current.is_root ? 0 : dirent_cluster(fs, current.raw);
            if (!current.is_root && cl == 0) return missing;  // a subdirectory without clusters is empty
            if (!current.is_root) {
                if (on_path(path, cl)) {
                    if (loops_back) *loops_back = true;
                    return err_path_not_found;
                }
                path.push_back(cl);
            }
            if (!image_read_dir(fs, cl, entries)) return missing;
            listed = &entries;
            if (last) {  // the directory of the last component is kept
                kept.held = true;
                kept.parts.assign(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(i));
                kept.dir = current;
                kept.path = path;
                kept.entries.swap(entries);
                listed = &kept.entries;
            }
        }
        resumed = false;
        PathComponent want = dos_component(parts[i]);
        const ImageEntry* best = nullptr;
        int best_rank = 0;
        for (const ImageEntry& e : *listed) {
            if ((e.raw[dirent_attr] & attr_volume) || is_dot_entry(e.raw)) continue;
            char field[11];
            dos_name_field(dirent_name(e.raw), field);
            int rank = dos_component_rank(want, field, e.long_name);
            if (rank > best_rank) {
                best = &e;
                best_rank = rank;
                if (rank == 3) break;
            }
        }
        if (!best) return missing;
        current = *best;
    }
    if (!current.is_root && (current.raw[dirent_attr] & attr_directory)) {
        std::uint32_t cl = dirent_cluster(fs, current.raw);
        if (cl != 0 && on_path(path, cl)) {
            if (loops_back) *loops_back = true;
            return err_path_not_found;
        }
    }
    *entry = std::move(current);
    return err_none;
}

DosError image_find(ImageFs& fs, const std::vector<std::string>& dir, std::vector<FoundEntry>& out) {
    out.clear();
    ImageEntry d;
    bool loops_back = false;
    DosError e = image_lookup(fs, dir, &d, &loops_back);
    if (e != err_none) return loops_back ? err_loops_back : err_path_not_found;
    if (!(d.raw[dirent_attr] & attr_directory)) return err_path_not_found;
    std::uint32_t cl = d.is_root ? 0 : dirent_cluster(fs, d.raw);
    if (!d.is_root && cl == 0) return err_none;
    std::vector<ImageEntry> entries;
    bool cut_short = false;
    bool read_fault = false;
    if (!image_read_dir(fs, cl, entries, &cut_short, &read_fault))
        return read_fault ? err_read_fault : cut_short ? err_chain_cut : err_path_not_found;
    for (const ImageEntry& ie : entries) {
        const std::uint8_t* raw = ie.raw;
        if (raw[dirent_attr] & attr_volume) continue;
        if (d.is_root && is_dot_entry(raw)) continue;
        FoundEntry f;
        std::string name = dirent_name(raw);
        std::memcpy(f.name, name.c_str(), name.size() < 12 ? name.size() + 1 : 12);
        f.attribute = raw[dirent_attr];
        f.time = shared::ld16(raw + dirent_time);
        f.date = shared::ld16(raw + dirent_date);
        f.size = (raw[dirent_attr] & attr_directory) ? 0 : shared::ld32(raw + dirent_size);
        f.dir_id = d.is_root ? fs.root_cluster : cl;
        f.long_name = ie.long_name;
        out.push_back(std::move(f));
    }
    return read_fault ? err_read_fault : cut_short ? err_chain_cut : err_none;
}

DosError image_file_open(ImageFs& fs, const std::vector<std::string>& parts, ImageFile* file) {
    ImageEntry e;
    DosError err = image_lookup(fs, parts, &e);
    if (err != err_none) return err;
    if (e.is_root || (e.raw[dirent_attr] & (attr_directory | attr_volume))) return err_access_denied;
    *file = ImageFile{};
    file->fs = &fs;
    file->first_cluster = dirent_cluster(fs, e.raw);
    file->size = shared::ld32(e.raw + dirent_size);
    return err_none;
}

// The cluster that holds chain index `index` of the file, 0 when the chain
// ends before it. Moves forward from the last cluster reached. No chain is
// longer than the drive has clusters: an index past that is behind a loop,
// so that a looping chain under a huge size reads as cut short.
// True when the cluster at chain index `index` (reached in order) has not
// come before in the chain.
static bool first_pass(ImageFile& f, std::uint32_t index, std::uint32_t cl) {
    if (index < f.checked) return true;
    if (f.passed.empty()) f.passed.assign((std::size_t{f.fs->cluster_count} + 2) / 64 + 1, 0);
    std::size_t word = cl / 64;
    std::uint64_t bit = std::uint64_t{1} << (cl % 64);
    if (word >= f.passed.size() || (f.passed[word] & bit)) return false;
    f.passed[word] |= bit;
    f.checked = index + 1;
    return true;
}

static std::uint32_t cluster_at(ImageFile& f, std::uint32_t index) {
    if (index >= f.fs->cluster_count) return 0;
    if (f.at_cluster == 0 || index < f.at_index) {
        f.at_cluster = image_cluster_valid(*f.fs, f.first_cluster) ? f.first_cluster : 0;
        f.at_index = 0;
        if (f.at_cluster != 0 && !first_pass(f, 0, f.at_cluster)) f.at_cluster = 0;
    }
    while (f.at_cluster != 0 && f.at_index < index) {
        f.at_cluster = fat_next(*f.fs, f.at_cluster);
        ++f.at_index;
        if (f.at_cluster != 0 && !first_pass(f, f.at_index, f.at_cluster)) f.at_cluster = 0;
    }
    return f.at_cluster;
}

DosError image_file_read(ImageFile& f, void* buffer, std::uint16_t count, std::uint16_t* got) {
    *got = 0;
    std::uint32_t csize = image_cluster_bytes(*f.fs);
    std::uint32_t left = f.position < f.size ? f.size - f.position : 0;
    std::uint32_t want = count < left ? count : left;
    if (f.cluster.size() != csize) {
        f.cluster.assign(csize, 0);
        f.held = 0;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    while (done < want) {
        std::uint32_t cl = cluster_at(f, f.position / csize);
        if (cl == 0) return err_read_fault;  // the chain is shorter than the file
        std::uint32_t in = f.position % csize;
        if (in == 0 && want - done >= csize) {
            // Whole clusters that follow one another on the disk go straight
            // into the caller's buffer with one read: a file read through
            // (copy-out, a CRC) costs a read per run, not per cluster.
            std::uint32_t index = f.position / csize;
            std::uint32_t n = 1;
            while ((n + 1) * csize <= want - done && cluster_at(f, index + n) == cl + n) ++n;
            if (!image_read_sectors(*f.fs, image_cluster_sector(*f.fs, cl), n << f.fs->cluster_shift, out + done))
                return err_read_fault;
            done += n * csize;
            f.position += n * csize;
            *got = static_cast<std::uint16_t>(done);
            continue;
        }
        std::uint32_t take = csize - in < want - done ? csize - in : want - done;
        if (cl != f.held) {
            f.held = 0;
            if (!image_read_sectors(*f.fs, image_cluster_sector(*f.fs, cl), 1u << f.fs->cluster_shift,
                                    f.cluster.data()))
                return err_read_fault;
            f.held = cl;
        }
        std::memcpy(out + done, f.cluster.data() + in, take);
        done += take;
        f.position += take;
        *got = static_cast<std::uint16_t>(done);
    }
    return err_none;
}

DosError image_file_seek(ImageFile& f, std::uint8_t whence, std::int32_t offset, std::uint32_t* position) {
    return file_seek_position(f.size, &f.position, whence, offset, position);
}

}  // namespace platform
