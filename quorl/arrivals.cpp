// The records taken as they arrive: each piece of zorplist.tmp is cut into
// records (one begun at the end of a piece is finished from the next), the
// directory texts stored, the files keyed, and every full run of files
// sorted at once, while zorp is still walking.
#include "quorl/arrivals.h"

#include <algorithm>
#include <cstring>

#include "quorl/name_index.h"
#include "quorl/run.h"
#include "shared/bytes.h"
#include "shared/dupinfo.h"

namespace quorl {

namespace {

// The record's whole length from its first byte (file records: 8 bytes of
// time, date and size before the name).
std::uint32_t record_length(std::uint8_t kind) {
    std::uint32_t n = 1u + (kind & shared::dupinfo_length_mask);
    return kind & shared::dupinfo_file_flag ? n + rec_name : n;
}

void add_text(Arrivals& a, const std::uint8_t* text, std::uint16_t length) {
    a.dirs.push_back(ArrivedDir{static_cast<std::uint32_t>(a.texts.size()), length, a.dir_records, a.file_records});
    a.texts.insert(a.texts.end(), text, text + length);
    a.texts.push_back(0);
}

void sort_full_runs(Arrivals& a) {
    while (a.files.size() - a.sorted >= arrival_run) {
        std::sort(a.files.begin() + a.sorted, a.files.begin() + a.sorted + arrival_run, arrival_below);
        a.sorted += arrival_run;
    }
}

// One whole record, as read_records takes it without -v and -ii.
void take_record(Arrivals& a, const std::uint8_t* r) {
    std::uint8_t kind = r[0];
    auto length = static_cast<std::uint16_t>(kind & shared::dupinfo_length_mask);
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
        std::uint8_t key[name_size] = {};
        std::memcpy(key, name, length < name_size ? length : name_size);
        a.files.push_back(ArrivedFile{shared::ld_be64(key), shared::ld_be32(key + 8), shared::ld32(record + rec_size),
                                      static_cast<std::uint32_t>(a.dirs.size() - 1),
                                      static_cast<std::uint32_t>(a.files.size()), shared::ld16(record + rec_time),
                                      shared::ld16(record + rec_date)});
    }
    ++a.file_records;
}

}  // namespace

bool arrival_below(const ArrivedFile& x, const ArrivedFile& y) {
    if (x.name_high != y.name_high) return x.name_high < y.name_high;
    if (x.name_low != y.name_low) return x.name_low < y.name_low;
    if (run_options.i && x.size != y.size) return x.size < y.size;
    return x.place < y.place;
}

void arrivals_take(Arrivals& a, const std::uint8_t* bytes, std::uint32_t count) {
    a.bytes += count;
    std::uint32_t at = 0;
    if (a.partial_length > 0) {
        std::uint32_t whole = record_length(a.partial[0]);
        std::uint32_t n = std::min(count, whole - a.partial_length);
        std::memcpy(a.partial + a.partial_length, bytes, n);
        a.partial_length = static_cast<std::uint16_t>(a.partial_length + n);
        at = n;
        if (a.partial_length < whole) return;
        take_record(a, a.partial);
        a.partial_length = 0;
    }
    while (at < count) {
        std::uint32_t whole = record_length(bytes[at]);
        if (count - at < whole) {
            std::memcpy(a.partial, bytes + at, count - at);
            a.partial_length = static_cast<std::uint16_t>(count - at);
            break;
        }
        take_record(a, bytes + at);
        at += whole;
    }
    sort_full_runs(a);
}

void arrivals_end(Arrivals& a) {
    if (a.partial_length > 0) {
        std::uint32_t whole = record_length(a.partial[0]);
        std::memset(a.partial + a.partial_length, 0, whole - a.partial_length);
        a.cut = true;
        a.cut_at_dir = static_cast<std::uint32_t>(a.dirs.size());
        take_record(a, a.partial);
        a.partial_length = 0;
    }
    std::sort(a.files.begin() + a.sorted, a.files.end(), arrival_below);
}

}  // namespace quorl
