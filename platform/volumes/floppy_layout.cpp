// The raw layout of a floppy image kind's sectors (floppy_layout.h): a
// table of the layout's sectors by their first byte (found by division
// when every sector has one size, by halving otherwise), over a store of
// their data. Laying out costs a pass over the sectors and one over the
// layout's places, so that a folder of a thousand images is entered
// nearly as fast as raw ones.
#include "platform/volumes/floppy_layout.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace platform {
namespace {

struct Slot {
    std::uint64_t start = 0;  // first byte in the layout
    std::uint32_t size = 0;
    SectorData data = SectorData::unreadable;
    std::uint8_t fill = 0;
    std::size_t at = 0;
};

struct Floppy {
    FloppyStore store;
    std::vector<Slot> slots;    // every slot; where tracks are made as reads reach them, none
    std::size_t slot_count = 0;
    std::uint32_t uniform = 0;  // the size of every slot; 0: sizes differ
    std::vector<std::uint8_t> scratch;  // a read from a view, before it is known whole
    // Tracks laid out as reads reach them (source_floppy_by_track): the
    // kind's sectors of a track, and which tracks' slots are made.
    TrackSectors sectors_of;
    std::size_t heads = 1;
    std::size_t first = 1, last = 1;
    std::uint32_t sector_size = 0;
    std::size_t per_track = 0;
    std::vector<std::vector<Slot>> made;  // each track's slots, once made
    std::vector<FloppySector> track;  // the sectors of the track being made
    std::vector<const FloppySector*> listed;
};

// Fills the slots of one track, numbers first .. last, from its sectors
// in the image's order: for each number its first sector with data, else
// its first one, else none (a read fault) of `missing_size` bytes. The
// slots start at byte `at`; the byte after them comes back.
std::uint64_t lay_track(const std::vector<const FloppySector*>& sectors, std::size_t first, std::size_t last,
                        std::uint32_t missing_size, std::uint64_t at, Slot* slots) {
    std::array<const FloppySector*, 256> chosen{};
    for (const FloppySector* s : sectors) {
        const FloppySector*& held = chosen[s->number];
        if (!held || (held->data == SectorData::unreadable && s->data != SectorData::unreadable)) held = s;
    }
    for (std::size_t number = first; number <= last; ++number) {
        Slot& slot = *slots++;
        slot = Slot{};
        slot.start = at;
        if (const FloppySector* s = chosen[number]) {
            slot.size = s->size;
            slot.data = s->data;
            slot.fill = s->fill;
            slot.at = s->at;
        } else {
            slot.size = missing_size;
        }
        at += slot.size;
    }
    return at;
}

// Slot i, its track made first where tracks are made as reads reach them.
const Slot& slot_ref(Floppy& f, std::size_t i) {
    if (!f.sectors_of) return f.slots[i];
    std::size_t t = i / f.per_track;
    std::vector<Slot>& slots = f.made[t];
    if (slots.empty()) {
        f.track.clear();
        f.sectors_of(t / f.heads, t % f.heads, f.track);
        f.listed.clear();
        for (const FloppySector& s : f.track) {
            bool outside = s.data == SectorData::stored && (s.at > f.store.size || s.size > f.store.size - s.at);
            if (s.size == f.sector_size && !outside) f.listed.push_back(&s);
        }
        slots.resize(f.per_track);
        lay_track(f.listed, f.first, f.last, f.sector_size, std::uint64_t{t} * f.per_track * f.sector_size,
                  slots.data());
    }
    return slots[i % f.per_track];
}

Floppy& floppy_of(ByteSource& s) { return *static_cast<Floppy*>(s.state); }

// The slot that holds byte `offset` (inside the source).
std::size_t slot_at(const Floppy& f, std::uint64_t offset) {
    if (f.uniform) return static_cast<std::size_t>(offset / f.uniform);
    auto it = std::upper_bound(f.slots.begin(), f.slots.end(), offset,
                               [](std::uint64_t o, const Slot& s) { return o < s.start; });
    return static_cast<std::size_t>(it - f.slots.begin()) - 1;
}

bool range_readable(Floppy& f, std::uint64_t offset, std::size_t n) {
    for (std::size_t i = slot_at(f, offset); i < f.slot_count; ++i) {
        const Slot& slot = slot_ref(f, i);
        if (slot.start >= offset + n) break;
        if (slot.data == SectorData::unreadable) return false;
    }
    return true;
}

void copy_out(Floppy& f, std::uint64_t offset, std::uint8_t* to, std::size_t n) {
    std::size_t done = 0;
    for (std::size_t i = slot_at(f, offset); done < n; ++i) {
        const Slot& slot = slot_ref(f, i);
        std::uint64_t in = offset + done - slot.start;
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(slot.size - in, n - done));
        if (slot.data == SectorData::stored) std::memcpy(to + done, f.store.bytes + slot.at + in, take);
        else std::memset(to + done, slot.fill, take);
        done += take;
    }
}

bool floppy_read(ByteSource& s, std::uint64_t offset, void* out, std::size_t n) {
    Floppy& f = floppy_of(s);
    if (!range_readable(f, offset, n)) return false;
    if (!source_is_open(f.store.file)) {
        copy_out(f, offset, static_cast<std::uint8_t*>(out), n);
        return true;
    }
    // From a view: only bytes known to be the file's reach the caller.
    if (f.scratch.size() < n) f.scratch.resize(n);
    copy_out(f, offset, f.scratch.data(), n);
    if (!floppy_store_intact(f.store)) return false;
    std::memcpy(out, f.scratch.data(), n);
    return true;
}

bool floppy_check(ByteSource& s, std::uint64_t offset, std::size_t n) {
    return range_readable(floppy_of(s), offset, n);
}

void floppy_close(ByteSource& s) { delete static_cast<Floppy*>(s.state); }

constexpr SourceMethods floppy_methods{floppy_read, nullptr, nullptr, nullptr, floppy_close, floppy_check};

// The value most often counted (the higher one of a tie); `fallback` when
// nothing was counted.
template <std::size_t N>
std::size_t most_common(const std::array<std::uint32_t, N>& counts, std::size_t fallback) {
    std::size_t best = fallback;
    std::uint32_t seen = 0;
    for (std::size_t v = 0; v < N; ++v)
        if (counts[v] != 0 && counts[v] >= seen) {
            best = v;
            seen = counts[v];
        }
    return best;
}

// Sizes are powers of two from 128 up; counted by their shift.
std::size_t size_shift(std::uint32_t size) {
    std::size_t shift = 0;
    while (shift < 31 && (128u << shift) < size) ++shift;
    return shift;
}

// The run of sector numbers every track gets: from the lowest number most
// tracks begin with to the highest most end with.
void common_run(const std::array<std::uint32_t, 256>& firsts, const std::array<std::uint32_t, 256>& lasts,
                std::size_t* first, std::size_t* last) {
    *first = most_common(firsts, 1);
    *last = std::max(most_common(lasts, *first), *first);
}

constexpr std::size_t track_count = 256 * 2;  // cylinders 0-255, heads 0-1
constexpr std::size_t most_sectors = 1u << 20;

std::size_t track_of(const FloppySector& s) { return std::size_t{s.cylinder} * 2 + (s.head & 1); }

}  // namespace

bool floppy_store_read(ByteSource&& file, std::size_t limit, FloppyStore& store) {
    std::uint64_t size = source_size(file);
    if (size > limit) return false;
    store.size = static_cast<std::size_t>(size);
    if (const std::uint8_t* view = source_view(file)) {
        store.bytes = view;
        store.file = static_cast<ByteSource&&>(file);
        return true;
    }
    store.owned.resize(store.size);
    store.bytes = store.owned.data();
    // In pieces, so that a host file's reads land in its kept buffer.
    constexpr std::size_t piece = 1u << 18;
    for (std::size_t done = 0; done < store.size;) {
        std::size_t take = std::min(piece, store.size - done);
        if (!source_read(file, done, store.owned.data() + done, take)) return false;
        done += take;
    }
    source_close(file);
    return true;
}

void floppy_store_own(FloppyStore& store, std::vector<std::uint8_t>&& bytes) {
    source_close(store.file);
    store.owned = static_cast<std::vector<std::uint8_t>&&>(bytes);
    store.bytes = store.owned.data();
    store.size = store.owned.size();
}

bool floppy_store_intact(FloppyStore& store) {
    return !source_is_open(store.file) || source_view_intact(store.file);
}

std::string source_floppy(ByteSource& out, FloppyStore&& store, std::vector<FloppySector> sectors) {
    source_close(out);
    if (sectors.empty()) return "it records no sectors";
    if (sectors.size() > most_sectors) return "it records more sectors than any floppy disk has";
    for (const FloppySector& s : sectors)
        if (s.data == SectorData::stored && (s.at > store.size || s.size > store.size - s.at))
            return "a sector's data lies past the end of the file";

    // The sectors by track, keeping the image's order within a track (so
    // that a repeated sector's first copy comes first): as they are when
    // the image records its tracks in order, as nearly every one does,
    // else by a counting sort.
    std::vector<std::uint32_t> track_begin(track_count + 1, 0);
    for (const FloppySector& s : sectors) ++track_begin[track_of(s) + 1];
    for (std::size_t t = 0; t < track_count; ++t) track_begin[t + 1] += track_begin[t];
    bool in_order = true;
    for (std::size_t i = 1; i < sectors.size() && in_order; ++i)
        in_order = track_of(sectors[i - 1]) <= track_of(sectors[i]);
    std::vector<std::uint32_t> by_track;
    if (!in_order) {
        by_track.resize(sectors.size());
        std::vector<std::uint32_t> next(track_begin.begin(), track_begin.end() - 1);
        for (std::size_t i = 0; i < sectors.size(); ++i) by_track[next[track_of(sectors[i])]++] = static_cast<std::uint32_t>(i);
    }
    auto sector_of = [&](std::uint32_t k) -> std::uint32_t { return in_order ? k : by_track[k]; };
    std::size_t last_track = 0;
    bool two_sided = false;
    std::array<std::uint32_t, 256> firsts{}, lasts{};
    std::array<std::uint32_t, 32> sizes{};
    std::vector<std::uint8_t> track_size_shift(track_count, 0);
    for (std::size_t t = 0; t < track_count; ++t) {
        if (track_begin[t] == track_begin[t + 1]) continue;
        last_track = t;
        if (t & 1) two_sided = true;
        std::uint8_t lo = 255, hi = 0;
        std::array<std::uint32_t, 32> track_sizes{};
        for (std::uint32_t k = track_begin[t]; k < track_begin[t + 1]; ++k) {
            const FloppySector& s = sectors[sector_of(k)];
            lo = std::min(lo, s.number);
            hi = std::max(hi, s.number);
            ++track_sizes[size_shift(s.size)];
            ++sizes[size_shift(s.size)];
        }
        track_size_shift[t] = static_cast<std::uint8_t>(most_common(track_sizes, 2));
        ++firsts[lo];
        ++lasts[hi];
    }
    std::size_t first = 1, last = 1;
    common_run(firsts, lasts, &first, &last);
    std::size_t common_shift = most_common(sizes, 2);

    auto* f = new Floppy;
    f->store = static_cast<FloppyStore&&>(store);
    std::size_t heads = two_sided ? 2 : 1;
    std::size_t cylinders = last_track / 2 + 1;
    f->slots.resize(cylinders * heads * (last - first + 1));
    std::uint64_t at = 0;
    std::vector<const FloppySector*> listed;
    for (std::size_t c = 0; c < cylinders; ++c) {
        for (std::size_t h = 0; h < heads; ++h) {
            std::size_t t = c * 2 + h;
            listed.clear();
            for (std::uint32_t k = track_begin[t]; k < track_begin[t + 1]; ++k) listed.push_back(&sectors[sector_of(k)]);
            bool empty = track_begin[t] == track_begin[t + 1];
            std::uint32_t track_size = 128u << (empty ? common_shift : track_size_shift[t]);
            at = lay_track(listed, first, last, track_size, at, f->slots.data() + (c * heads + h) * (last - first + 1));
        }
    }
    std::uint32_t uniform = 128u << common_shift;
    for (const Slot& slot : f->slots)
        if (slot.size != uniform) uniform = 0;
    f->slot_count = f->slots.size();
    f->uniform = uniform;
    out.methods = &floppy_methods;
    out.size = at;
    out.state = f;
    return std::string();
}

std::string source_floppy_by_track(ByteSource& out, FloppyStore&& store, const std::vector<FloppyTrackSummary>& tracks,
                                   std::uint32_t sector_size, TrackSectors sectors_of) {
    source_close(out);
    if (tracks.empty()) return "it records no sectors";
    if (sector_size < 128 || sector_size > 16384) return "its sectors are of a size no floppy disk has";
    std::array<std::uint32_t, 256> firsts{}, lasts{};
    std::size_t last_track = 0;
    bool two_sided = false;
    for (const FloppyTrackSummary& t : tracks) {
        ++firsts[t.lowest];
        ++lasts[t.highest];
        last_track = std::max(last_track, std::size_t{t.cylinder} * 2 + (t.head & 1));
        if (t.head & 1) two_sided = true;
    }
    auto* f = new Floppy;
    f->store = static_cast<FloppyStore&&>(store);
    common_run(firsts, lasts, &f->first, &f->last);
    f->heads = two_sided ? 2 : 1;
    f->sector_size = sector_size;
    f->per_track = f->last - f->first + 1;
    std::size_t track_total = (last_track / 2 + 1) * f->heads;
    f->slot_count = track_total * f->per_track;
    f->made.resize(track_total);
    f->sectors_of = std::move(sectors_of);
    f->uniform = sector_size;
    out.methods = &floppy_methods;
    out.size = std::uint64_t{f->slot_count} * sector_size;
    out.state = f;
    return std::string();
}

}  // namespace platform
