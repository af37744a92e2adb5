// The drive services of the emulated DOS: current and selected drive (19h,
// 0Eh), the remote test (4409h), the drive parameter block (32h), the
// critical-error vector, the absolute read (INT 25h), find-first and
// find-next (4Eh, 4Fh), change directory (3Bh) and the host path of a DOS
// path, each handed to the volume of its drive (volume.h). Also the DOS
// path rules that every service shares.
#include <algorithm>
#include <cstring>
#include <sys/stat.h>

#include "platform/console/codepage.h"
#include "platform/dos.h"
#include "platform/internal.h"
#include "platform/volumes/worker_pool.h"
#include "platform/volumes/host_drive.h"
#include "platform/volumes/image_kinds.h"
#include "platform/volumes/volume.h"
#include "shared/bytes.h"

namespace platform {

bool long_names_asked = false;

namespace {
CriticalHandler critical_handler = nullptr;
std::uint8_t current_drive = 0xFF;  // 0 = A; 0xFF until first asked
std::vector<std::string> current_dirs[26];  // each drive's current directory

// Paths and names compare without regard to case by the code page's table.
char upper(char c) { return static_cast<char>(cp_upper(static_cast<std::uint8_t>(c))); }

// Find-first state: the entries still to come of each search, named in the
// DTA's reserved bytes by a slot number and a generation, so that a stale
// DTA reads as the end of its search.
struct Search {
    std::vector<FoundEntry> entries;
    std::size_t next = 0;
    DosError end = err_no_more_files;  // what find-next gives after the last entry
    std::uint32_t generation = 0;
    bool live = false;
    bool long_form = false;  // a long-name search (714Eh), named by its slot alone
};
std::vector<Search> searches;
std::uint32_t search_generation = 0;
constexpr std::uint32_t search_magic = 0x46465A51;  // "QZFF"
constexpr std::size_t max_searches = 256;

std::uint32_t take_search() {
    std::uint32_t oldest = 0;
    for (std::uint32_t i = 0; i < searches.size(); ++i) {
        if (!searches[i].live) return i;
        if (searches[i].generation < searches[oldest].generation) oldest = i;
    }
    if (searches.size() < max_searches) {
        searches.emplace_back();
        return static_cast<std::uint32_t>(searches.size() - 1);
    }
    return oldest;  // an abandoned search gives way
}

void fill_dta(FindData* dta, const FoundEntry& e) {
    shared::st32(dta->reserved + find_dir_id_at, e.dir_id);
    dta->attribute = e.attribute;
    dta->time = e.time;
    dta->date = e.date;
    dta->size = e.size;
    std::memcpy(dta->name, e.name, sizeof dta->name);
}

// Entries of a directory given by drive and components, as find-first sees them.
DosError list_dir(std::uint8_t drive, const std::vector<std::string>& dir, std::vector<FoundEntry>& out) {
    Volume* v = volume_of(drive);
    if (!v) return err_invalid_drive;
    return v->methods->list(*v, dir, out);
}

// Case-blind wildcard match of a long-name search: "*" any run, "?" any
// one character; "*.*" matches every name, as DOS 7 took it.
bool long_pattern_matches(std::string_view pat, std::string_view name) {
    if (pat == "*.*") return true;
    std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pat.size() && pat[p] == '*') {
            star = p++;
            mark = n;
        } else if (p < pat.size() && (pat[p] == '?' || upper(pat[p]) == upper(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    return p == pat.size();
}

// The directory's entries that a search takes (attributes as find-first
// takes them), put into a fresh search slot.
DosError start_search(const char* pattern, std::uint8_t attributes, bool long_form, std::uint32_t* slot_out) {
    if (long_form) long_names_asked = true;
    std::uint8_t drive = 0;
    std::vector<std::string> parts;
    parts.reserve(32);  // as deep as a DOS path of 64 characters goes, grown once
    if (!dos_path_split(pattern, &drive, &parts)) return err_invalid_drive;
    if (parts.empty()) return err_file_not_found;
    std::string want_text = parts.back();
    char want[11];
    dos_name_field(want_text, want);
    parts.pop_back();
    std::vector<FoundEntry> all;
    DosError e = list_dir(drive, parts, all);
    // A directory read only in part ends its search with the reason.
    bool partial = e == err_chain_cut || (e == err_read_fault && !all.empty());
    if (e != err_none && !partial) return e;
    std::uint32_t slot = take_search();
    Search& s = searches[slot];
    s = Search{};
    s.live = true;
    s.long_form = long_form;
    s.generation = ++search_generation;
    if (partial) s.end = e;
    const std::uint8_t special = attr_hidden | attr_system | attr_directory;
    // "*.*" (every position "?") takes every name: the walks ask for it in
    // every directory, so no name field is made for it.
    bool every_name = std::all_of(want, want + sizeof want, [](char c) { return c == '?'; });
    // The entries taken are kept in place, in order, and the listing
    // becomes the search's: no entry is copied again.
    std::size_t kept = 0;
    for (FoundEntry& f : all) {
        if ((f.attribute & special & ~attributes) != 0) continue;
        bool take;
        if (every_name && !long_form) {
            take = true;
        } else if (long_form) {
            take = long_pattern_matches(want_text, f.name) ||
                   (!f.long_name.empty() && long_pattern_matches(want_text, f.long_name));
        } else {
            char field[11];
            dos_name_field(f.name, field);
            take = dos_field_matches(want, field);
        }
        if (take && &f != &all[kept]) all[kept] = std::move(f);
        kept += take;
    }
    all.erase(all.begin() + static_cast<std::ptrdiff_t>(kept), all.end());
    s.entries = std::move(all);
    *slot_out = slot;
    return err_none;
}

Search* long_search(FindHandle handle) {
    if (handle >= searches.size() || !searches[handle].live || !searches[handle].long_form) return nullptr;
    return &searches[handle];
}

void fill_long(LongFindData* d, const FoundEntry& e) {
    d->dir_id = e.dir_id;
    d->attribute = e.attribute;
    d->time = e.time;
    d->date = e.date;
    d->size = e.size;
    d->full_size = e.full_size ? e.full_size : e.size;
    std::memcpy(d->short_name, e.name, sizeof e.name);
    d->short_name[sizeof e.name] = '\0';
    const std::string& name = e.long_name.empty() ? std::string(e.name) : e.long_name;
    std::size_t n = name.size() < sizeof d->long_name - 1 ? name.size() : sizeof d->long_name - 1;
    std::memcpy(d->long_name, name.data(), n);
    d->long_name[n] = '\0';
}

}  // namespace

PathComponent dos_component(std::string_view text) {
    PathComponent c;
    c.text = text;
    dos_name_field(text, c.field);
    std::size_t dot = text.find('.');
    std::size_t base = dot == std::string_view::npos ? text.size() : dot;
    std::size_t ext = dot == std::string_view::npos ? 0 : text.size() - dot - 1;
    c.whole_83 = base >= 1 && base <= 8 && ext <= 3 && (dot == std::string_view::npos || ext >= 1) &&
                 text.find('.', base + 1) == std::string_view::npos && text.find(' ') == std::string_view::npos &&
                 text.find('*') == std::string_view::npos;
    return c;
}

bool dos_names_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

int dos_component_rank(const PathComponent& c, const char field[11], const std::string& long_name) {
    bool field_same = std::memcmp(c.field, field, 11) == 0;
    if (field_same && c.whole_83) return 3;
    if (!long_name.empty() && dos_names_equal(c.text, long_name)) return 2;
    return field_same ? 1 : 0;
}

bool dos_path_split(const char* path, std::uint8_t* drive, std::vector<std::string>* parts) {
    parts->clear();
    const char* p = path;
    *drive = dos_current_drive();
    if (p[0] && p[1] == ':') {
        char letter = upper(p[0]);
        if (letter < 'A' || letter > 'Z') return false;
        *drive = static_cast<std::uint8_t>(letter - 'A');
        p += 2;
    }
    if (*p != '\\' && *p != '/') *parts = current_dirs[*drive];
    // Each component is taken whole once its end is found.
    for (const char* start = p;; ++p) {
        if (*p == '\\' || *p == '/' || *p == '\0') {
            std::string_view part(start, static_cast<std::size_t>(p - start));
            if (part == "..") {
                if (!parts->empty()) parts->pop_back();
            } else if (!part.empty() && part != ".") {
                parts->emplace_back(part);
            }
            if (*p == '\0') break;
            start = p + 1;
        }
    }
    return true;
}

void dos_name_field(std::string_view name, char field[11]) {
    std::memset(field, ' ', 11);
    if (name == "." || name == "..") {
        std::memcpy(field, name.data(), name.size());
        return;
    }
    std::size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    auto put = [](std::string_view text, char* out, std::size_t width) {
        for (std::size_t i = 0; i < text.size() && i < width; ++i) {
            if (text[i] == '*') {
                for (std::size_t j = i; j < width; ++j) out[j] = '?';
                return;
            }
            out[i] = upper(text[i]);
        }
    };
    put(base, field, 8);
    put(ext, field + 8, 3);
}

bool dos_field_matches(const char pattern[11], const char name[11]) {
    for (int i = 0; i < 11; ++i)
        if (pattern[i] != '?' && upper(pattern[i]) != upper(name[i])) return false;
    return true;
}

std::uint8_t dos_current_drive() {
    if (current_drive == 0xFF) {
        char c = drive_table_has('C') ? 'C' : drive_table_lowest();
        current_drive = static_cast<std::uint8_t>(c ? c - 'A' : 2);
    }
    return current_drive;
}

void forget_current_dir(std::uint8_t drive) {
    if (drive < 26) current_dirs[drive].clear();
}

std::uint8_t dos_select_drive(std::uint8_t drive) {
    if (volume_of(drive)) current_drive = drive;
    char high = drive_table_highest();
    int count = high ? high - 'A' + 1 : 0;
    return static_cast<std::uint8_t>(count < 5 ? 5 : count);
}

DosError dos_ioctl_remote(std::uint8_t drive, std::uint16_t* dx) {
    *dx = 0;
    Volume* v = drive >= 1 ? volume_of(static_cast<std::uint8_t>(drive - 1)) : nullptr;
    if (!v) return err_invalid_drive;
    DosError e = v->methods->device(*v, dx);
    if (e != err_none) *dx = 0;
    return e;
}

bool dos_get_dpb(std::uint8_t drive, std::uint8_t* block) {
    Volume* v = drive >= 1 ? volume_of(static_cast<std::uint8_t>(drive - 1)) : nullptr;
    if (!v || !v->methods->dpb) return false;  // a network drive has none
    DosError e = v->methods->dpb(*v, static_cast<std::uint8_t>(drive - 1), block);
    // Drive not ready: a critical error, whose handler decides; with any
    // answer the request ends without a block.
    if (e == err_not_ready && critical_handler) critical_handler();
    return e == err_none;
}

CriticalHandler dos_get_critical_handler() { return critical_handler; }
void dos_set_critical_handler(CriticalHandler handler) { critical_handler = handler; }

DosError dos_absolute_read(std::uint8_t drive, Sector first, std::uint16_t count, void* buffer,
                           bool extended) {
    Volume* v = volume_of(drive);
    if (!v || !v->methods->absolute_read) return err_invalid_drive;
    return v->methods->absolute_read(*v, first, count, buffer, extended);
}

DosError dos_absolute_verify(std::uint8_t drive, Sector first, std::uint16_t count, bool extended) {
    Volume* v = volume_of(drive);
    if (!v || !v->methods->absolute_read) return err_invalid_drive;
    if (v->methods->absolute_verify) return v->methods->absolute_verify(*v, first, count, extended);
    std::vector<std::uint8_t> scratch(std::size_t{count} * 4096);  // the largest sector there is
    return v->methods->absolute_read(*v, first, count, scratch.data(), extended);
}

DosError dos_find_first(const char* pattern, std::uint8_t attributes, FindData* dta) {
    std::uint32_t slot = 0;
    DosError e = start_search(pattern, attributes, false, &slot);
    if (e != err_none) return e;
    std::memset(dta->reserved, 0, sizeof dta->reserved);
    shared::st32(dta->reserved, search_magic);
    shared::st32(dta->reserved + 4, slot);
    shared::st32(dta->reserved + 8, searches[slot].generation);
    DosError first = dos_find_next(dta);
    return first == err_none || first == err_chain_cut || first == err_read_fault ? first : err_no_more_files;
}

DosError dos_find_next(FindData* dta) {
    if (shared::ld32(dta->reserved) != search_magic) return err_no_more_files;
    std::uint32_t slot = shared::ld32(dta->reserved + 4);
    if (slot >= searches.size()) return err_no_more_files;
    Search& s = searches[slot];
    if (!s.live || s.long_form || s.generation != shared::ld32(dta->reserved + 8)) return err_no_more_files;
    if (s.next >= s.entries.size()) {
        DosError end = s.end;
        s = Search{};
        return end;
    }
    fill_dta(dta, s.entries[s.next++]);
    return err_none;
}

std::uint64_t dos_find_size(const FindData* dta) {
    if (dta->size != 0xFFFFFFFFu || shared::ld32(dta->reserved) != search_magic) return dta->size;
    std::uint32_t slot = shared::ld32(dta->reserved + 4);
    if (slot >= searches.size()) return dta->size;
    const Search& s = searches[slot];
    if (!s.live || s.long_form || s.generation != shared::ld32(dta->reserved + 8) || s.next == 0 ||
        s.next > s.entries.size())
        return dta->size;
    const FoundEntry& e = s.entries[s.next - 1];
    return e.full_size ? e.full_size : e.size;
}

DosError dos_long_find_first(const char* pattern, std::uint8_t attributes, LongFindData* data,
                             FindHandle* handle) {
    std::uint32_t slot = 0;
    DosError e = start_search(pattern, attributes, true, &slot);
    if (e != err_none) return e;
    Search& s = searches[slot];
    if (s.entries.empty() && s.end == err_no_more_files) {
        s = Search{};
        return err_no_more_files;
    }
    *handle = static_cast<FindHandle>(slot);
    return dos_long_find_next(*handle, data);
}

DosError dos_long_find_next(FindHandle handle, LongFindData* data) {
    Search* s = long_search(handle);
    if (!s) return err_invalid_handle;
    if (s->next >= s->entries.size()) return s->end;
    fill_long(data, s->entries[s->next++]);
    return err_none;
}

DosError dos_long_find_close(FindHandle handle) {
    Search* s = long_search(handle);
    if (!s) return err_invalid_handle;
    *s = Search{};
    return err_none;
}

DosError dos_chdir(const char* path) {
    std::uint8_t drive = 0;
    std::vector<std::string> parts;
    if (!dos_path_split(path, &drive, &parts)) return err_invalid_drive;
    Volume* v = volume_of(drive);
    if (!v) return err_invalid_drive;
    FoundEntry entry;
    DosError e = v->methods->lookup(*v, parts, &entry);
    if (e == err_not_ready) return e;
    if (e != err_none) return err_path_not_found;
    if (!(entry.attribute & attr_directory)) return err_path_not_found;
    current_dirs[drive] = parts;
    return err_none;
}

namespace {

// The host path that a DOS path on a host drive stands for.
bool host_of(const char* dos_path, std::string& host) {
    std::uint8_t drive = 0;
    std::vector<std::string> parts;
    if (!dos_path_split(dos_path, &drive, &parts)) return false;
    Volume* v = volume_of(drive);
    return v && v->methods->host_path && v->methods->host_path(*v, parts, &host);
}

}  // namespace

bool dos_host_path(const char* dos_path, char* out, std::size_t size) {
    std::string host;
    if (!size || !host_of(dos_path, host) || host.size() + 1 > size) return false;
    std::memcpy(out, host.c_str(), host.size() + 1);
    return true;
}

bool dos_is_local_file(const char* dos_path, const char* local_name) {
    char host[4096];
    if (!dos_host_path(dos_path, host, sizeof host)) return false;
    struct stat a {}, b {};
    return ::stat(host, &a) == 0 && ::stat(local_name, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void dos_examine_images_ahead(bool on) { host_examine_images(on ? &imd_examiner : nullptr, imd_examine_in_place); }

DosError dos_take_examined(const char* dos_path, void* state, bool* read_failed) {
    std::string host;
    if (!host_examining() || !host_of(dos_path, host)) return err_file_not_found;
    return host_take_examined(host, state, read_failed);
}

struct RangeBatch {
    int fd = -1;
    RangeJob* jobs = nullptr;
    RangeWork work = nullptr;
    QueuedWork* queued = nullptr;
};

namespace {

void range_job(void* context, std::size_t k) {
    auto& b = *static_cast<RangeBatch*>(context);
    HostRange range{b.fd, b.jobs[k].offset, b.jobs[k].length};
    b.work(b.jobs[k].state, host_read_range, &range);
}

}  // namespace

DosError dos_start_ranges(const char* dos_path, RangeJob* jobs, std::size_t count, RangeWork work,
                          RangeBatch** batch, bool first) {
    *batch = nullptr;
    std::string host;
    if (!host_of(dos_path, host)) return err_file_not_found;
    int fd = host_open_ranges(host);
    if (fd < 0) return err_file_not_found;
    auto* b = new RangeBatch{fd, jobs, work, nullptr};
    b->queued = queue_on_workers(count, range_job, b, first);
    *batch = b;
    return err_none;
}

void dos_wait_range(RangeBatch* batch, std::size_t k) { wait_for_job(batch->queued, k); }

void dos_end_ranges(RangeBatch* batch) {
    if (!batch) return;
    end_queued(batch->queued);
    host_close_ranges(batch->fd);
    delete batch;
}

}  // namespace platform
