// The files read early: a table of the keys (12-byte name and size) taken
// so far, each with the directory of its first file until a repeat comes;
// the files to read gathered into batches, one a piece of the records,
// each begun on the machine's threads at once and ended (its CRCs kept by
// path) once its reads have returned, or at the end. Everything here lives
// on the heap past the end of the run, since a run that stops while a
// batch is being read leaves its threads reading into it.
#include "quorl/early_crcs.h"

#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dos.h"
#include "quorl/arrivals.h"
#include "quorl/name_index.h"
#include "quorl/report.h"

namespace quorl {

namespace {

// A key taken: its first file's directory and arrival while that file is
// the only one.
enum : std::uint8_t { slot_empty, slot_once, slot_once_handed, slot_repeated };
struct Slot {
    std::uint64_t high;
    std::uint64_t low;
    std::uint32_t dir;
    std::uint32_t place;
    std::uint8_t state;
};

struct Batch {
    std::vector<char> text;  // the paths, each ended by a NUL
    std::vector<std::size_t> starts;
    std::vector<std::uint32_t> places;  // each path's file, by its arrival
    std::vector<const char*> paths;
    std::vector<std::uint32_t> crcs;
    std::vector<platform::DosError> results;
    platform::FileReads* reads = nullptr;
};

struct Early {
    std::vector<Slot> slots = std::vector<Slot>(4096);  // open addressing, a power of two
    std::size_t used = 0;
    bool noting = true;
    Batch* gathering = nullptr;
    std::vector<Batch*> batches;  // begun, in turn; ended ones keep the paths the table views
    // The CRCs read, by the files' arrivals (read[place] set where one was).
    std::vector<std::uint32_t> crcs;
    std::vector<bool> read;
    // The same by path, views into the ended batches: made when first asked.
    std::unordered_map<std::string_view, std::uint32_t> by_path;
};
Early& early = *new Early;

std::size_t slot_of(const std::vector<Slot>& slots, std::uint64_t high, std::uint64_t low) {
    std::uint64_t h = (high ^ (low * 0x9E3779B97F4A7C15u)) * 0xFF51AFD7ED558CCDu;
    std::size_t mask = slots.size() - 1;
    for (std::size_t at = static_cast<std::size_t>(h ^ (h >> 29)) & mask;; at = (at + 1) & mask) {
        const Slot& s = slots[at];
        if (s.state == slot_empty || (s.high == high && s.low == low)) return at;
    }
}

void grow() {
    std::vector<Slot> old = std::move(early.slots);
    early.slots.assign(old.size() * 2, Slot{});
    for (const Slot& s : old)
        if (s.state != slot_empty) early.slots[slot_of(early.slots, s.high, s.low)] = s;
}

// The file that arrived `place`-th, of directory `dir`, with f's key, to be
// read.
void want(const Arrivals& a, std::uint32_t dir, std::uint32_t place, const ArrivedFile& f) {
    std::uint8_t name[name_size];
    arrival_name(f, name);
    char path[path_size];
    entry_path_of(path, a.texts.data() + a.dirs[dir].text, name);
    if (!early.gathering) early.gathering = new Batch;
    Batch& b = *early.gathering;
    b.starts.push_back(b.text.size());
    b.places.push_back(place);
    b.text.insert(b.text.end(), path, path + std::strlen(path) + 1);
}

void crc_piece(void* context, std::size_t k, const std::uint8_t* bytes, std::size_t n) {
    auto& crcs = *static_cast<std::vector<std::uint32_t>*>(context);
    crcs[k] = crc32_update(crcs[k], bytes, static_cast<std::uint32_t>(n));
}

void end_batch(Batch& b) {
    platform::dos_read_files_end(b.reads);
    b.reads = nullptr;
    for (std::size_t k = 0; k < b.paths.size(); ++k) {
        if (b.results[k] != platform::err_none) continue;
        std::uint32_t place = b.places[k];
        if (place >= early.crcs.size()) {
            early.crcs.resize(place + 1 + place / 2);
            early.read.resize(early.crcs.size());
        }
        early.crcs[place] = ~b.crcs[k];
        early.read[place] = true;
    }
}

}  // namespace

void early_crc_note(const Arrivals& a, const ArrivedFile& f, bool handed) {
    if (!early.noting) return;
    auto high = static_cast<std::uint64_t>(f.key >> 64), low = static_cast<std::uint64_t>(f.key);
    std::size_t at = slot_of(early.slots, high, low);
    Slot& s = early.slots[at];
    if (s.state == slot_empty) {
        s = Slot{high, low, f.dir, f.place, handed ? slot_once_handed : slot_once};
        if (++early.used * 4 > early.slots.size() * 3) grow();
        return;
    }
    if (s.state == slot_once) want(a, s.dir, s.place, f);
    s.state = slot_repeated;
    if (!handed) want(a, f.dir, f.place, f);
}

void early_crcs_start() {
    // Batches whose reads have returned are ended first: the first of them
    // tells the platform how paths of the drive are best opened.
    for (Batch* b : early.batches)
        if (b->reads && platform::dos_read_files_ready(b->reads)) end_batch(*b);
    Batch* b = early.gathering;
    if (!b) return;
    early.gathering = nullptr;
    std::size_t n = b->starts.size();
    b->paths.resize(n);
    for (std::size_t k = 0; k < n; ++k) b->paths[k] = b->text.data() + b->starts[k];
    b->crcs.assign(n, 0xFFFFFFFF);
    b->results.assign(n, platform::err_none);
    b->reads = platform::dos_read_files_begin(b->paths.data(), n, crc_piece, &b->crcs, b->results.data());
    early.batches.push_back(b);
}

void early_crcs_stop_noting() {
    early.noting = false;
    early.slots = {};
}

void early_crcs_end() {
    early_crcs_start();
    for (Batch* b : early.batches)
        if (b->reads) end_batch(*b);
}

bool early_crc_of(std::uint32_t place, std::uint32_t* crc) {
    if (place >= early.read.size() || !early.read[place]) return false;
    *crc = early.crcs[place];
    return true;
}

bool early_crc_of(const char* path, std::uint32_t* crc) {
    if (early.crcs.empty()) return false;
    if (early.by_path.empty()) {
        for (const Batch* b : early.batches)
            for (std::size_t k = 0; k < b->paths.size(); ++k)
                if (b->results[k] == platform::err_none) early.by_path.emplace(b->paths[k], ~b->crcs[k]);
    }
    auto it = early.by_path.find(path);
    if (it == early.by_path.end()) return false;
    *crc = it->second;
    return true;
}

}  // namespace quorl
