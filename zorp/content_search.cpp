// The content search of one file: a sink that feeds the bytes read to a
// TextSearch and says false once nothing more is wanted, so a file is read
// only up to its first match (and the end of that match's line, when the
// line is shown). A member whose bytes break off, or whose check fails,
// after the match was seen still matches; its damage is reported as
// copy-out reports an unreadable match.
#include "zorp/content_search.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/console/codepage.h"
#include "platform/console/progress.h"
#include "platform/dos.h"
#include "shared/bytes.h"
#include "zorp/disk/archive.h"
#include "zorp/disk/walk.h"
#include "zorp/entry.h"
#include "zorp/found_file.h"
#include "zorp/patterns.h"
#include "zorp/run.h"
#include "zorp/text_search.h"

namespace zorp {

namespace {

TextNeedle needle;
TextSearch search;
bool want_line = false;  // the line is wanted only where the listing shows it

// The arrow of the description search, between a listing and its line.
constexpr char arrow[] = "  \xC0\xC4\xC4\xC4>";

bool feed(void* context, const std::uint8_t* bytes, std::size_t count) {
    return text_search_feed(*static_cast<TextSearch*>(context), bytes, count);
}

// The size of the file being handled: a member's own, 64-bit.
std::uint64_t size_of(const std::uint8_t* entry) {
    const ArchiveMember* m = handling_members() ? current_member() : nullptr;
    return m ? m->uncompressed_size : shared::ld32(entry + de_size);
}

// Host files are read ahead on helper threads (platform's read-ahead):
// each gets a TextSearch of its own, begun as the one here would be.
void begin_ahead(void* state) { text_search_start(*static_cast<TextSearch*>(state), needle, want_line); }

// A host file is worth reading ahead when it takes part by itself (not an
// archive only opened, with -l and no -b) and its name matches; whatever
// else keeps it out is found when the walk comes to it.
bool wanted_ahead(const char* short_name, const char* long_name) {
    if (options.archive_state == ArchiveState::opened && !options.both) return false;
    if (match_name(short_name)) return true;
    if (!options.long_names || long_name[0] == '\0') return false;
    std::size_t n = std::strlen(long_name);
    if (n >= text_limit) return true;
    return match_folded_name(long_name, n);
}

constexpr platform::FileExaminer examiner{sizeof(TextSearch), begin_ahead, feed, wanted_ahead};

// The file being handled as the read-ahead left it; false when it was not
// read ahead.
bool taken_ahead(FoundRead& r) {
    char dos[dos_path_size];
    bool failed = false;
    if (platform::dos_take_examined(match_dos_path(dos), &search, &failed) != platform::err_none)
        return false;
    r = failed ? FoundRead{FoundEnd::failed, "read error"} : FoundRead{};
    return true;
}

// ---- Members unpacked and searched at once ----------------------------------
//
// The members of an archive on a host drive are handed over before its walk
// (members_ahead); they are unpacked and searched a window at a time on
// every core (dos_start_ranges), and the walk takes each member's search as
// it comes to it. The archives further on in the directory (archives_listed)
// are started as well, up to a bound, each as the walk comes to the one
// before, so that the cores are never left waiting for the walk to open
// the next archive. A member not among them (one nested inside another, or
// inside an image) is searched when it comes, as every other file is.

struct MemberJob {
    ArchiveMember member;
    unpack::Params params;
    TextSearch search;
    FoundRead result;
    std::size_t range = 0;  // its job in the batch
    bool ready = false;     // params known: it is worked on
};

struct ArchiveAhead {
    std::string path;                         // the archive's DOS path
    std::vector<ArchiveMember> members;       // every member its headers named
    std::vector<MemberJob> jobs;              // the window worked on
    std::vector<platform::RangeJob> ranges;   // the window's ready members
    platform::RangeBatch* batch = nullptr;
    std::size_t first = 0;                    // the window's first member
    std::size_t cursor = 0;                   // where the walk looks first
};

constexpr std::size_t members_window = 1024;     // members of one archive unpacked at one time at most
constexpr std::size_t archives_ahead_most = 64;  // archives started before the walk comes to them
constexpr std::size_t members_ahead_most = 2048; // and their members at most

// The archives are held by pointer, in lists never destroyed, so that a
// run that ends while helpers still work on some leaves their jobs alive.
ArchiveAhead* current = nullptr;                              // the archive being walked
std::deque<ArchiveAhead*>& started = *new std::deque<ArchiveAhead*>;  // those further on, in the walk's order
std::size_t started_members = 0;                              // members of those in their windows
std::vector<std::string>& listed = *new std::vector<std::string>;     // the directory's archives (DOS paths)
std::size_t listed_seen = 0;          // the first the walk has not come to
std::size_t listed_next = 0;          // the first not started

// Unpacks and searches one member (on any thread: it touches its job only).
void work_member(void* state, platform::RangeRead read, void* context) {
    auto& j = *static_cast<MemberJob*>(state);
    text_search_start(j.search, needle, want_line);
    j.result = run_member_stream(j.params, unpack::Source{read, context}, unpack::Sink{feed, &j.search});
}

bool same_member(const ArchiveMember& a, const ArchiveMember& b) {
    return a.kind == b.kind && a.volume == b.volume && a.data_offset == b.data_offset && a.compressed_size == b.compressed_size &&
           a.uncompressed_size == b.uncompressed_size && a.crc == b.crc && a.method == b.method;
}

// Starts the window of a's members from first; false when the archive
// file cannot be read so (its members are then searched as they come). A
// later window of the archive being walked goes before the archives
// started further on.
bool start_window(ArchiveAhead& a, std::size_t first) {
    platform::dos_end_ranges(a.batch);
    a.batch = nullptr;
    a.jobs.clear();
    a.ranges.clear();
    a.first = first;
    std::size_t end = first + members_window < a.members.size() ? first + members_window : a.members.size();
    a.jobs.resize(end - first);
    char why[64];
    for (std::size_t k = first; k < end; ++k) {
        MemberJob& j = a.jobs[k - first];
        j.member = a.members[k];
        if (j.member.directory || j.member.spans || j.member.uncompressed_size < needle.length ||
            member_stream_params(j.member, j.params, why, sizeof why) != nullptr)
            continue;  // searched, or not, when the walk comes to it
        j.ready = true;
        j.range = a.ranges.size();
        a.ranges.push_back(platform::RangeJob{j.member.data_offset, j.member.compressed_size, &j});
    }
    if (a.ranges.empty()) return true;
    return platform::dos_start_ranges(a.path.c_str(), a.ranges.data(), a.ranges.size(), work_member, &a.batch,
                                      first > 0) == platform::err_none;
}

// Gives an archive up: what was not begun of it is not run.
void give_up(ArchiveAhead* a) {
    platform::dos_end_ranges(a->batch);
    delete a;
}

// A new directory's archives: those started of the last one are given up.
void archives_listed_hook(const char* dir, const std::vector<std::string>& names) {
    for (ArchiveAhead* a : started) give_up(a);
    started.clear();
    started_members = 0;
    listed.clear();
    for (const std::string& n : names) listed.push_back(std::string(dir) + "\\" + n);
    listed_seen = listed_next = 0;
}

// Starts the archives of the directory after the one at path, up to the bounds.
void start_further(const std::string& path) {
    std::size_t at = listed_seen;
    while (at < listed.size() && listed[at] != path) ++at;
    if (at == listed.size()) return;  // not one of the directory's: nothing follows it
    listed_seen = at + 1;
    if (listed_next < listed_seen) listed_next = listed_seen;
    while (listed_next < listed.size() && started.size() < archives_ahead_most &&
           started_members < members_ahead_most) {
        auto* a = new ArchiveAhead;
        a->path = listed[listed_next++];
        if (!gather_members(a->path.c_str(), a->members) || (!a->members.empty() && !start_window(*a, 0))) {
            give_up(a);
            continue;
        }
        started_members += a->jobs.size();
        started.push_back(a);
    }
}

void members_ahead_hook(const char* path) {
    if (current) give_up(current);
    current = nullptr;
    if (!path) return;  // the walk left the archive
    // Started before: those before it the walk passed by.
    auto at = std::find_if(started.begin(), started.end(), [&](const ArchiveAhead* a) { return a->path == path; });
    if (at != started.end()) {
        for (auto k = started.begin(); k != at; ++k) {
            started_members -= (*k)->jobs.size();
            give_up(*k);
        }
        current = *at;
        started_members -= current->jobs.size();
        started.erase(started.begin(), at + 1);
    }
    if (!current) {
        current = new ArchiveAhead;
        current->path = path;
        if (!gather_members(path, current->members) || (!current->members.empty() && !start_window(*current, 0)))
            current->members.clear();
    }
    start_further(current->path);
}

// The search of the member being handled, if it was worked on ahead.
bool member_ahead(const ArchiveMember& m, FoundRead& r) {
    if (!current) return false;
    ArchiveAhead& a = *current;
    std::size_t k = a.cursor;
    while (k < a.members.size() && !same_member(a.members[k], m)) ++k;
    if (k == a.members.size()) return false;
    a.cursor = k + 1;
    if (k < a.first || k >= a.first + a.jobs.size()) {
        if (!start_window(a, k)) {
            a.members.clear();
            return false;
        }
    }
    MemberJob& j = a.jobs[k - a.first];
    if (!j.ready) return false;
    platform::dos_wait_range(a.batch, j.range);
    search = j.search;
    r = j.result;
    return true;
}

}  // namespace

void content_search_prepare(const char* text, std::size_t length) {
    text_needle_prepare(needle, reinterpret_cast<const std::uint8_t*>(text), length, platform::cp_upper);
    want_line = options.path_only == 0 && options.dupinfo_mode == 0;
    platform::dos_examine_ahead(&examiner);
    members_ahead = members_ahead_hook;
    archives_listed = archives_listed_hook;
}

bool content_holds(const std::uint8_t* entry) {
    if (options.search_text_lacking) return false;
    const ArchiveMember* m = handling_members() ? current_member() : nullptr;
    if (m && m->directory) return false;
    // A gzip member's bytes may be longer than its size shown (gzip.cpp).
    if (size_of(entry) < needle.length && !(m && m->size_by_stream)) return false;
    char why[64];
    FoundRead r;
    if (m ? !member_ahead(*m, r) : !taken_ahead(r)) {
        text_search_start(search, needle, want_line);
        r = read_found_file(unpack::Sink{feed, &search}, why, sizeof why);
    }
    totals.bytes_searched += search.searched;
    platform::progress_searched(search.searched);
    if (r.end == FoundEnd::failed) report_found_failure("search", r.why);
    return search.found;
}

void content_write_line() {
    char line[sizeof arrow + text_line_width + 3];
    std::memcpy(line, arrow, sizeof arrow - 1);
    std::size_t n = sizeof arrow - 1;
    n += text_search_line(search, line + n);
    std::memcpy(line + n, "\r\n", 3);
    platform::dos_write_text(platform::stdout_handle, line);
}

}  // namespace zorp
