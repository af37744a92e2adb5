// The content search of one file: a sink that feeds the bytes read to a
// TextSearch and says false once nothing more is wanted, so a file is read
// only up to its first match (and the end of that match's line, when the
// line is shown). A member whose bytes break off, or whose check fails,
// after the match was seen still matches; its damage is reported as
// copy-out reports an unreadable match.
#include "zorp/content_search.h"

#include <cstring>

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
    char folded[text_limit + 1];
    platform::cp_upper_text(long_name, n, folded);
    folded[n] = '\0';
    return match_name(folded);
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

}  // namespace

void content_search_prepare(const char* text, std::size_t length) {
    text_needle_prepare(needle, reinterpret_cast<const std::uint8_t*>(text), length, platform::cp_upper);
    want_line = options.path_only == 0 && options.dupinfo_mode == 0;
    platform::dos_examine_ahead(&examiner);
}

bool content_holds(const std::uint8_t* entry) {
    if (options.search_text_lacking) return false;
    const ArchiveMember* m = handling_members() ? current_member() : nullptr;
    if (m && m->directory) return false;
    if (size_of(entry) < needle.length) return false;
    char why[64];
    FoundRead r;
    if (m || !taken_ahead(r)) {
        text_search_start(search, needle, want_line);
        r = read_found_file(unpack::Sink{feed, &search}, why, sizeof why);
    }
    totals.bytes_searched += static_cast<std::uint32_t>(search.searched);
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
