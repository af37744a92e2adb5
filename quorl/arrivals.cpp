// The records taken as they arrive: each piece of zorplist.tmp is cut into
// records (one begun at the end of a piece is finished from the next), the
// directory texts stored, the files keyed, and every full run of files
// sorted at once, while zorp is still walking.
#include "quorl/arrivals.h"

#include <algorithm>
#include <cstring>

#include "quorl/early_crcs.h"
#include "quorl/name_index.h"
#include "quorl/run.h"
#include "shared/bytes.h"
#include "shared/dupinfo.h"

namespace quorl {

namespace {

void add_text(Arrivals& a, const std::uint8_t* text, std::uint16_t length) {
    a.dirs.push_back(ArrivedDir{static_cast<std::uint32_t>(a.texts.size()), length, a.dir_records, a.file_records});
    a.texts.insert(a.texts.end(), text, text + length);
    a.texts.push_back(0);
}

// A run sorted: its files first spread by their names' first bytes
// (counted, then placed), then the files of each first byte sorted, far
// fewer at a time.
void sort_run(std::vector<ArrivedFile>& run) {
    std::uint32_t at[257] = {};
    for (const ArrivedFile& f : run) ++at[static_cast<std::uint8_t>(f.key >> 120) + 1];
    for (int b = 0; b < 256; ++b) at[b + 1] += at[b];
    std::uint32_t ends[256];
    std::memcpy(ends, at + 1, sizeof ends);
    static std::vector<ArrivedFile> spread;  // the buffer of the run sorted before, handed on
    spread.resize(run.size());
    for (const ArrivedFile& f : run) spread[at[static_cast<std::uint8_t>(f.key >> 120)]++] = f;
    auto below = [](const ArrivedFile& x, const ArrivedFile& y) { return arrival_below(x, y); };
    for (std::uint32_t b = 0, begin = 0; b < 256; begin = ends[b++])
        if (ends[b] - begin > 1) std::sort(spread.begin() + begin, spread.begin() + ends[b], below);
    run.swap(spread);
}

// One whole record, as read_records takes it without -v.
void take_record(Arrivals& a, const std::uint8_t* r) {
    std::uint8_t kind = r[0];
    auto length = static_cast<std::uint16_t>(kind & shared::dupinfo_length_mask);
    if (a.contents && kind == shared::dupinfo_contents_kind) {
        a.crc_pending = true;
        a.pending_readable = r[shared::dupinfo_contents_read] == 1;
        a.pending_crc = shared::ld32(r + shared::dupinfo_contents_crc);
        return;
    }
    if (!(kind & shared::dupinfo_file_flag)) {
        ++a.dir_records;
        add_text(a, r + 1, length);
        return;
    }
    const std::uint8_t* record = r + 1;
    const std::uint8_t* name = record + rec_name;
    if (is_ignored(name, length)) {
        ++a.ignored;
    } else {
        // The directory of files before any directory record: an empty text.
        if (a.dirs.empty()) add_text(a, nullptr, 0);
        if (a.runs.empty() || a.runs.back().size() == arrival_run) {
            if (!a.runs.empty()) sort_run(a.runs.back());
            a.runs.emplace_back().reserve(arrival_run);
        }
        std::uint8_t bytes[name_size] = {};
        std::memcpy(bytes, name, length < name_size ? length : name_size);
        std::uint32_t size = shared::ld32(record + rec_size);
        unsigned __int128 key = shared::ld_be64(bytes);
        key = key << 64 | static_cast<std::uint64_t>(shared::ld_be32(bytes + 8)) << 32 | (run_options.i ? size : 0);
        const ArrivedFile& f = a.runs.back().emplace_back(
            ArrivedFile{key, a.files++, static_cast<std::uint32_t>(a.dirs.size() - 1), size,
                        shared::ld16(record + rec_time), shared::ld16(record + rec_date)});
        const bool handed = a.crc_pending;
        if (handed) {
            ArrivedCrc& c = a.crcs.emplace_back(
                ArrivedCrc{f.dir, {}, f.time, f.date, f.size, a.pending_crc, a.pending_readable});
            std::memcpy(c.name, bytes, name_size);
            a.crc_pending = false;
        }
        if (a.contents) early_crc_note(a, f, handed);
    }
    ++a.file_records;
}

}  // namespace

void arrival_name(const ArrivedFile& f, std::uint8_t* name) {
    shared::st_be64(name, static_cast<std::uint64_t>(f.key >> 64));
    shared::st_be32(name + 8, static_cast<std::uint32_t>(f.key >> 32));
}

void arrivals_take(Arrivals& a, const std::uint8_t* bytes, std::uint32_t count) {
    a.bytes += count;
    std::uint32_t at = 0;
    if (a.partial_length > 0) {
        std::uint32_t whole = shared::dupinfo_record_length(a.partial[0], a.contents);
        std::uint32_t n = std::min(count, whole - a.partial_length);
        std::memcpy(a.partial + a.partial_length, bytes, n);
        a.partial_length = static_cast<std::uint16_t>(a.partial_length + n);
        at = n;
        if (a.partial_length < whole) return;
        take_record(a, a.partial);
        a.partial_length = 0;
    }
    while (at < count) {
        std::uint32_t whole = shared::dupinfo_record_length(bytes[at], a.contents);
        if (count - at < whole) {
            std::memcpy(a.partial, bytes + at, count - at);
            a.partial_length = static_cast<std::uint16_t>(count - at);
            break;
        }
        take_record(a, bytes + at);
        at += whole;
    }
}

void arrivals_end(Arrivals& a) {
    if (a.partial_length > 0) {
        std::uint32_t whole = shared::dupinfo_record_length(a.partial[0], a.contents);
        std::memset(a.partial + a.partial_length, 0, whole - a.partial_length);
        a.cut = true;
        a.cut_at_dir = static_cast<std::uint32_t>(a.dirs.size());
        take_record(a, a.partial);
        a.partial_length = 0;
    }
    if (!a.runs.empty()) sort_run(a.runs.back());
}

}  // namespace quorl
