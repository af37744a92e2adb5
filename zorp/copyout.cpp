// Copy-out. A match goes to DIR/<drive letter>/<directories>/<name>; an
// archive member to DIR/<drive>/<directories>/<ARCHIVE.ZIP@>/<its stored
// path>, an archive inside an archive adding <INNER.ZIP@> as zorp shows it
// (OUTER.ZIP@INNER.ZIP). The at sign keeps an archive's members apart from
// the archive itself, which -lb may copy out too.
//
// Design notes
//  1. Every component is made safe before it reaches the host (safe_component):
//     no separators, no "." or "..", no drive colon, no control bytes, no
//     DOS device name, never empty; so the tree stays inside DIR whatever an
//     archive names, and the platform refuses symbolic links and never
//     replaces a file (out_enter, out_create).
//  2. Directories of the tree are kept open from one match to the next, so
//     that the members of one archive cost one directory look-up each.
//  3. A copy is written under a temporary name in its folder and takes its
//     own name only once it is whole and its CRC has passed; it is removed
//     when anything fails (the data cannot be read, do not decode, fail
//     their CRC, the disk is full), at a break (which then ends the run)
//     and at SIGTERM or SIGHUP. Nothing partial stays behind.
#include "zorp/copyout.h"

#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/dos.h"
#include "platform/services/bios.h"
#include "platform/services/host_out.h"
#include "shared/bytes.h"
#include "zorp/disk/archive.h"
#include "zorp/disk/drive.h"
#include "zorp/disk/walk.h"
#include "zorp/entry.h"
#include "zorp/found_file.h"
#include "zorp/run.h"

namespace zorp {

namespace {

constexpr std::size_t component_limit = 200;  // bytes of one host name, well inside NAME_MAX

platform::OutDir top = 0;

void err(const char* text) { platform::dos_write_text(platform::stderr_handle, text); }

// ---- Names ------------------------------------------------------------------

bool is_device_name(const std::string& name) {
    static constexpr const char* devices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
    std::string base = name.substr(0, name.find('.'));
    for (char& c : base)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    for (const char* d : devices)
        if (base == d) return true;
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
           base[3] >= '1' && base[3] <= '9';
}

// One host name from a stored or DOS name component.
std::string safe_component(const char* text, std::size_t n) {
    std::string s;
    for (std::size_t k = 0; k < n && s.size() < component_limit; ++k) {
        unsigned char c = static_cast<unsigned char>(text[k]);
        s += c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' ? '_' : static_cast<char>(c);
    }
    if (s.empty() || s == "." || s == "..") s = std::string(s.size() == 0 ? 1 : s.size(), '_');
    if (is_device_name(s)) s.insert(0, "_");
    return s;
}

// Splits text at '/' and '\' into safe components, leaving out empty and
// "." parts (so leading separators and drive roots count for nothing).
void add_components(const char* text, std::size_t n, std::vector<std::string>& out) {
    std::size_t start = 0;
    for (std::size_t k = 0; k <= n; ++k) {
        if (k < n && text[k] != '/' && text[k] != '\\') continue;
        std::size_t len = k - start;
        if (len > 0 && !(len == 1 && text[start] == '.')) out.push_back(safe_component(text + start, len));
        start = k + 1;
    }
}

// With -w the names in the path are long ones, in their own case.
bool after_archive_name(const char* text, std::size_t at) {
    // The extension of the name that ends at `at`: one to three characters after its last dot.
    std::size_t dot = at;
    while (dot > 0 && at - dot <= 3 && text[dot - 1] != '.') --dot;
    if (dot == 0 || dot == at || at - dot > 3 || text[dot - 1] != '.') return false;
    std::uint8_t ext[3] = {0, 0, 0};
    for (std::size_t i = dot; i < at; ++i) {
        char c = text[i];
        ext[i - dot] = static_cast<std::uint8_t>(options.long_names && c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return archive_kind_of_ext(ext) != archive_none;
}

// An LZH member's directory, read from its extended header in the archive
// (FFh separates its parts; some writers use '/' or '\' too).
void add_lzh_directory(const ArchiveMember& m, std::vector<std::string>& parts) {
    char text[256];
    std::uint16_t want = m.lzh_dir_len < sizeof text ? m.lzh_dir_len : static_cast<std::uint16_t>(sizeof text);
    long got = read_file_at(current_archive_file(), m.lzh_dir_offset, text, want);
    if (got < 0) return;
    for (long k = 0; k < got; ++k)
        if (static_cast<unsigned char>(text[k]) == 0xFF) text[k] = '/';
    add_components(text, static_cast<std::size_t>(got), parts);
}

// The components of the match's place: drive letter, directories, and for
// a member the archive chain (each with an at sign) and the member's stored
// directories; then its name.
std::vector<std::string> match_components() {
    std::vector<std::string> parts;
    std::string path = cur_path;
    bool member = handling_members();
    // Without -w the walk's paths hold short names: the copy takes the long
    // ones the drive holds, the file's own name included.
    bool converted = !long_paths();
    if (converted && member) {
        path = long_form(cur_path, saved_dir_len);
    } else if (converted) {
        std::string full = path + "\\" + std::string(cur_name, cur_name_len);
        path = long_form(full.c_str(), std::strlen(cur_path));
    }
    if (member && !path.empty() && path.back() == ' ') path.pop_back();
    if (path.size() >= 2 && path[1] == ':') {
        parts.push_back(safe_component(path.c_str(), 1));
        path.erase(0, 2);
    }
    std::size_t last = path.rfind('\\');
    std::string dirs = last == std::string::npos ? std::string() : path.substr(0, last);
    std::string tail = last == std::string::npos ? path : path.substr(last + 1);
    add_components(dirs.c_str(), dirs.size(), parts);
    if (!member) {
        // Converted, the path ends in the file's long name; with -w it holds
        // long names, and so does the copy's name.
        if (!converted) add_components(tail.c_str(), tail.size(), parts);
        parts.push_back(converted ? safe_component(tail.c_str(), tail.size())
                                  : safe_component(cur_long_name, cur_long_len));
        return parts;
    }
    // The archive chain: OUTER.ZIP@INNER.ZIP, or OUTER.ZIP+ once too long.
    std::size_t from = 0;
    for (std::size_t at = 0; at <= tail.size(); ++at) {
        bool cut = at == tail.size() || ((tail[at] == '@' || tail[at] == '+') && after_archive_name(tail.c_str(), at));
        if (!cut) continue;
        std::string piece = at > from ? tail.substr(from, at - from) : std::string("+");
        parts.push_back(safe_component(piece.c_str(), piece.size()) + "@");
        from = at + 1;
        if (at < tail.size() && tail[at] == '+') break;
    }
    const ArchiveMember* m = current_member();
    if (m && m->lzh_dir_len > 0) add_lzh_directory(*m, parts);
    if (m && m->name) add_components(m->name, m->name_len, parts);
    else parts.push_back(safe_component(cur_name, cur_name_len));
    return parts;
}

// Cuts a name the host would refuse as too long (a code-page name of more
// than 85 bytes can take three times as many in UTF-8) to the host's
// limit, its extension kept; true when it was cut.
bool fit_host_limit(std::string& name) {
    if (platform::out_host_length(name.c_str()) <= platform::out_name_limit) return false;
    std::size_t dot = name.rfind('.');
    std::string ext = dot != std::string::npos && dot > 0 && name.size() - dot <= 16 ? name.substr(dot) : "";
    std::string base = name.substr(0, name.size() - ext.size());
    while (!base.empty() && platform::out_host_length((base + ext).c_str()) > platform::out_name_limit)
        base.pop_back();
    name = base.empty() ? std::string("_") + ext : base + ext;
    return true;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string s;
    for (const std::string& p : parts) s += (s.empty() ? "" : "/") + p;
    return s;
}

// ---- The open directories of the tree --------------------------------------

struct OpenDir {
    std::string name;
    platform::OutDir dir;
};
std::vector<OpenDir> open_dirs;  // open_dirs[k] is the k-th directory below the top

// Enters the directories of parts (all but the last) from root; the
// innermost in *dir. Keeps the chain open for the next match (design note 2).
platform::DosError enter_dirs(platform::OutDir root, std::vector<OpenDir>& chain,
                              const std::vector<std::string>& parts, platform::OutDir* dir) {
    std::size_t depth = parts.size() - 1;
    std::size_t same = 0;
    while (same < chain.size() && same < depth && chain[same].name == parts[same]) ++same;
    while (chain.size() > same) {
        platform::out_close(chain.back().dir);
        chain.pop_back();
    }
    platform::OutDir at = chain.empty() ? root : chain.back().dir;
    for (std::size_t k = same; k < depth; ++k) {
        platform::OutDir next = 0;
        platform::DosError e = platform::out_enter(at, parts[k].c_str(), &next);
        if (e != platform::err_none) return e;
        chain.push_back(OpenDir{parts[k], next});
        at = next;
    }
    *dir = at;
    return platform::err_none;
}

// ---- Copying ----------------------------------------------------------------

struct Writer {
    platform::OutFile file;
    platform::DosError error = platform::err_none;
    bool broken = false;  // a break came: the copy stops, and then the run
};

bool write_plain(void* context, const std::uint8_t* bytes, std::size_t count) {
    Writer* w = static_cast<Writer*>(context);
    if (w->error != platform::err_none) return false;
    if (platform::bios_peek(0x40, 0x71) != 0) {
        w->broken = true;
        return false;
    }
    w->error = platform::out_write(w->file, bytes, count);
    return w->error == platform::err_none;
}

// The host's own reason where DOS's error says less (access denied for a
// file too large, a name too long).
const char* dos_error_text(platform::DosError e) {
    if (e != platform::err_file_exists && e != platform::err_disk_full)
        if (const char* host = platform::out_error_reason()) return host;
    switch (e) {
    case platform::err_file_exists: return "already there, not replaced";
    case platform::err_disk_full: return "disk full";
    case platform::err_access_denied: return "access denied";
    case platform::err_path_not_found: return "path not found";
    case platform::err_file_not_found: return "file not found";
    case platform::err_too_many_open_files: return "too many open files";
    default: return "write error";
    }
}

// Fills file with the match's bytes; null, or what went wrong. A break
// during the copy removes it and ends the run.
const char* fill(platform::OutFile file, char* why, std::size_t size) {
    Writer w{file};
    FoundRead r = read_found_file(unpack::Sink{write_plain, &w}, why, size);
    if (w.broken) {
        platform::out_discard(file);
        temp_copy_remove();
        break_check();
    }
    if (r.end == FoundEnd::stopped) return dos_error_text(w.error);
    return r.end == FoundEnd::failed ? r.why : nullptr;
}

// Copies the match into name in dir; false (reported) when it failed.
bool copy_into(platform::OutDir dir, const std::string& name, const std::uint8_t* entry, const char* what) {
    platform::OutFile file = 0;
    platform::DosError e = platform::out_create(dir, name.c_str(), &file);
    if (e != platform::err_none) {
        report_found_failure(what, dos_error_text(e));
        return false;
    }
    char why[64];
    if (const char* failed = fill(file, why, sizeof why)) {
        platform::out_discard(file);
        report_found_failure(what, failed);
        return false;
    }
    e = platform::out_finish(file, shared::ld16(entry + de_date), shared::ld16(entry + de_time));
    if (e != platform::err_none) {
        report_found_failure(what, dos_error_text(e));
        return false;
    }
    return true;
}

platform::OutDir temp_dir = 0;

// ---- One output path per match -----------------------------------------------
//
// The output paths this run has written, folded to upper case: two
// matches that would land on one path (two members stored under one name,
// or names that differ only in case, which a case-blind file system would
// merge) are kept apart by a suffix on the later one's name: NAME.~2~, the
// first number that gives a path not taken yet.
std::unordered_set<std::string> paths_written;

std::string folded(const std::vector<std::string>& parts, const std::string& name) {
    std::string s;
    for (std::size_t k = 0; k + 1 < parts.size(); ++k) s += parts[k] + "/";
    s += name;
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

// The name the match is written under: its own, or with the suffix.
std::string free_name(const std::vector<std::string>& parts) {
    const std::string& own = parts.back();
    if (paths_written.insert(folded(parts, own)).second) return own;
    for (unsigned k = 2;; ++k) {
        std::string name = own + ".~" + std::to_string(k) + "~";
        if (paths_written.insert(folded(parts, name)).second) return name;
    }
}

}  // namespace

void copy_out_start(const char* host_dir) {
    platform::DosError e = platform::out_open_top(host_dir, &top);
    if (e == platform::err_none) return;
    std::string text = std::string("Can't copy out into `") + host_dir + "': " + dos_error_text(e) + "\r\n";
    err(text.c_str());
    platform::dos_exit(255);
}

void copy_out_match(const std::uint8_t* entry) {
    if (top == 0) return;
    const ArchiveMember* m = handling_members() ? current_member() : nullptr;
    if (m && m->directory) return;
    std::vector<std::string> parts = match_components();
    bool cut = false;
    for (std::string& part : parts) cut = fit_host_limit(part) || cut;
    platform::OutDir dir = 0;
    platform::DosError e = enter_dirs(top, open_dirs, parts, &dir);
    if (e != platform::err_none) {
        report_found_failure("copy out", (std::string(dos_error_text(e)) + " at " + joined(parts)).c_str());
        return;
    }
    std::string name = free_name(parts);
    if (copy_into(dir, name, entry, "copy out") && (name != parts.back() || cut)) {
        std::uint16_t n = full_path();
        line_buffer[n] = 0;
        std::vector<std::string> shown = parts;
        shown.back() = name;
        err((std::string("Copied out ") + line_buffer + " as " + joined(shown) +
             (name != parts.back() ? ": another match of the run has its name\r\n"
                                   : ": its name cut to the host's limit\r\n")).c_str());
    }
}

bool temp_copy_make(const std::uint8_t* entry, char* out, std::size_t size) {
    temp_copy_remove();
    platform::DosError e = platform::out_open_private(&temp_dir);
    if (e == platform::err_too_many_open_files && !open_dirs.empty()) {
        // The -o tree holds every directory slot (a deep archive): it lets
        // them go, to be entered again at the next copy out.
        while (!open_dirs.empty()) {
            platform::out_close(open_dirs.back().dir);
            open_dirs.pop_back();
        }
        e = platform::out_open_private(&temp_dir);
    }
    if (e != platform::err_none) {
        report_found_failure("copy for the command", dos_error_text(e));
        return false;
    }
    std::vector<std::string> parts = match_components();
    std::string& name = parts.back();
    fit_host_limit(name);
    if (!copy_into(temp_dir, name, entry, "copy for the command") ||
        !platform::out_host_path(temp_dir, name.c_str(), out, size)) {
        temp_copy_remove();  // nothing is left of a copy that failed
        return false;
    }
    return true;
}

void temp_copy_remove() {
    if (temp_dir == 0) return;
    platform::out_remove_private(temp_dir);
    temp_dir = 0;
}

}  // namespace zorp
