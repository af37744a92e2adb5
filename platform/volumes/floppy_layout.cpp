// The raw layout of a floppy image kind's sectors (floppy_layout.h): a
// table of the layout's sectors by their first byte, looked up by halving,
// over a store of their data.
#include "platform/volumes/floppy_layout.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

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
    std::vector<Slot> slots;
};

Floppy& floppy_of(ByteSource& s) { return *static_cast<Floppy*>(s.state); }

// The slot that holds byte `offset` (inside the source).
std::size_t slot_at(const Floppy& f, std::uint64_t offset) {
    auto it = std::upper_bound(f.slots.begin(), f.slots.end(), offset,
                               [](std::uint64_t o, const Slot& s) { return o < s.start; });
    return static_cast<std::size_t>(it - f.slots.begin()) - 1;
}

bool range_readable(const Floppy& f, std::uint64_t offset, std::size_t n) {
    for (std::size_t i = slot_at(f, offset); i < f.slots.size() && f.slots[i].start < offset + n; ++i)
        if (f.slots[i].data == SectorData::unreadable) return false;
    return true;
}

bool floppy_read(ByteSource& s, std::uint64_t offset, void* out, std::size_t n) {
    const Floppy& f = floppy_of(s);
    if (!range_readable(f, offset, n)) return false;
    auto* to = static_cast<std::uint8_t*>(out);
    std::size_t done = 0;
    for (std::size_t i = slot_at(f, offset); done < n; ++i) {
        const Slot& slot = f.slots[i];
        std::uint64_t in = offset + done - slot.start;
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(slot.size - in, n - done));
        if (slot.data == SectorData::stored) std::memcpy(to + done, f.store.bytes.get() + slot.at + in, take);
        else std::memset(to + done, slot.fill, take);
        done += take;
    }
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

}  // namespace

bool floppy_store_read(ByteSource& file, std::size_t limit, FloppyStore& store) {
    std::uint64_t size = source_size(file);
    if (size > limit) return false;
    store.size = static_cast<std::size_t>(size);
    store.bytes.reset(new (std::nothrow) std::uint8_t[store.size ? store.size : 1]);
    if (!store.bytes) return false;
    // In pieces, so that a host file's reads land in its kept buffer.
    constexpr std::size_t piece = 1u << 18;
    for (std::size_t done = 0; done < store.size;) {
        std::size_t take = std::min(piece, store.size - done);
        if (!source_read(file, done, store.bytes.get() + done, take)) return false;
        done += take;
    }
    return true;
}

std::string source_floppy(ByteSource& out, FloppyStore&& store, std::vector<FloppySector> sectors) {
    source_close(out);
    if (sectors.empty()) return "it records no sectors";
    for (const FloppySector& s : sectors)
        if (s.data == SectorData::stored && (s.at > store.size || s.size > store.size - s.at))
            return "a sector's data lies past the end of the file";

    // The tracks: each sector's place in the list by track, then by its
    // order in the image (a repeated sector's first copy first).
    constexpr std::size_t track_count = 256 * 2;
    std::vector<std::vector<std::size_t>> tracks(track_count);
    int last_track = -1;
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        std::size_t t = std::size_t{sectors[i].cylinder} * 2 + (sectors[i].head & 1);
        tracks[t].push_back(i);
        if (static_cast<int>(t) > last_track) last_track = static_cast<int>(t);
    }
    bool two_sided = false;
    std::array<std::uint32_t, 256> firsts{}, lasts{};
    std::array<std::uint32_t, 32> sizes{};
    for (std::size_t t = 0; t < track_count; ++t) {
        if (tracks[t].empty()) continue;
        if (t & 1) two_sided = true;
        std::uint8_t lo = 255, hi = 0;
        for (std::size_t i : tracks[t]) {
            lo = std::min(lo, sectors[i].number);
            hi = std::max(hi, sectors[i].number);
            ++sizes[size_shift(sectors[i].size)];
        }
        ++firsts[lo];
        ++lasts[hi];
    }
    std::size_t first = most_common(firsts, 1);
    std::size_t last = most_common(lasts, first);
    if (last < first) last = first;
    std::uint32_t common_size = 128u << most_common(sizes, 2);

    auto* f = new Floppy;
    f->store = static_cast<FloppyStore&&>(store);
    std::size_t heads = two_sided ? 2 : 1;
    std::size_t cylinders = static_cast<std::size_t>(last_track) / 2 + 1;
    f->slots.reserve(cylinders * heads * (last - first + 1));
    std::uint64_t at = 0;
    for (std::size_t c = 0; c < cylinders; ++c) {
        for (std::size_t h = 0; h < heads; ++h) {
            const std::vector<std::size_t>& track = tracks[c * 2 + h];
            std::array<std::uint32_t, 32> track_sizes{};
            for (std::size_t i : track) ++track_sizes[size_shift(sectors[i].size)];
            std::uint32_t track_size = track.empty() ? common_size : 128u << most_common(track_sizes, 2);
            for (std::size_t number = first; number <= last; ++number) {
                const FloppySector* chosen = nullptr;
                for (std::size_t i : track) {
                    if (sectors[i].number != number) continue;
                    if (!chosen) chosen = &sectors[i];
                    if (sectors[i].data != SectorData::unreadable) {
                        chosen = &sectors[i];
                        break;
                    }
                }
                Slot slot;
                slot.start = at;
                slot.size = chosen ? chosen->size : track_size;
                if (chosen) {
                    slot.data = chosen->data;
                    slot.fill = chosen->fill;
                    slot.at = chosen->at;
                }
                at += slot.size;
                f->slots.push_back(slot);
            }
        }
    }
    out.methods = &floppy_methods;
    out.size = at;
    out.state = f;
    return std::string();
}

}  // namespace platform
