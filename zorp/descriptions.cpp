// The description search over DESCRIPT.ION files. The file is read one
// line at a time: 200 bytes at the line's start, then a seek to the next
// line, so nothing but one line is ever held. Only the bytes actually read
// are examined; a line longer than the bytes examined is matched on its
// first 199 bytes and its rest is passed over up to its line end. A
// DESCRIPT.ION that is an archive member is unpacked whole first (it is
// text: at most description_member_limit bytes) and read the same way
// from memory.
#include "zorp/descriptions.h"

#include <cstring>
#include <string>

#include "platform/console/codepage.h"
#include "platform/dos.h"
#include "zorp/disk/walk.h"
#include "zorp/found_file.h"
#include "zorp/patterns.h"
#include "zorp/run.h"

namespace zorp {

namespace {

constexpr char ctrl_d = 0x04;
constexpr char ctrl_z = 0x1A;
constexpr char arrow[] = "\r\n  \xC0\xC4\xC4\xC4>";
constexpr std::size_t name_buffer_size = 14;
constexpr std::size_t work_buffer_size = 200;

constexpr std::size_t description_member_limit = 1u << 20;

bool ends_line(char c) { return c == '\r' || c == '\n' || c == ctrl_z; }

// Where the lines come from: a file open on a DOS handle, or the bytes of
// an unpacked member.
struct LineSource {
    platform::Handle handle = 0;
    const std::string* bytes = nullptr;

    // Up to count bytes from position at into to; 0 at the end or on a failure.
    std::uint16_t read_at(std::uint32_t at, char* to, std::uint16_t count) const {
        if (bytes) {
            if (at >= bytes->size()) return 0;
            std::size_t n = bytes->size() - at < count ? bytes->size() - at : count;
            std::memcpy(to, bytes->data() + at, n);
            return static_cast<std::uint16_t>(n);
        }
        std::uint16_t got = 0;
        if (platform::dos_seek(handle, platform::seek_from_start, static_cast<std::int32_t>(at), nullptr) != 0)
            return 0;
        // A file cut short (its chain loops or ends early) is read as far as it goes.
        platform::dos_read(handle, to, count, &got);
        return got;
    }
};
bool is_break(char c) { return c == '\r' || c == '\n'; }

// Descriptions and names fold by the code page's case table, as patterns do.
char upper(char c) { return static_cast<char>(platform::cp_upper(static_cast<std::uint8_t>(c))); }

// The position of the next line after an overlong line whose examined part
// began at `from` (its line end not yet seen).
std::uint32_t skip_rest_of_line(const LineSource& src, std::uint32_t from) {
    char chunk[description_read_size];
    for (;;) {
        std::uint16_t got = src.read_at(from, chunk, sizeof chunk);
        if (got == 0) return from;
        for (std::uint16_t i = 0; i < got; ++i) {
            if (!ends_line(chunk[i])) continue;
            std::uint32_t after = from + i + 1;
            char next = 0;
            if (i + 1 < got) {
                next = chunk[i + 1];
            } else if (src.read_at(from + got, &next, 1) == 0) {
                next = 0;
            }
            return is_break(next) ? after + 1 : after;
        }
        from += got;
    }
}

// Prints one matched line: the described file's full path (in the place of
// DESCRIPT.ION in this file's own path), the arrow and the description.
void print_match(const char* name, const char* description) {
    char name_buf[name_buffer_size];
    std::size_t k = 0;
    for (; name[k] != '\0' && k < name_buffer_size - 1; ++k) name_buf[k] = upper(name[k]);
    name_buf[k] = '\0';
    char text[work_buffer_size];
    std::strncpy(text, description, sizeof text - 1);
    text[sizeof text - 1] = '\0';
    refresh_path();
    std::uint16_t n = full_path();
    // full_path ends in the file's own name (a member's whole last component).
    std::size_t own = long_paths() || handling_members() ? cur_long_len : cur_name_len;
    std::size_t at = n >= own ? n - own : 0;
    std::memcpy(line_buffer + at, name_buf, k + 1);
    char out[line_buffer_size + sizeof arrow + work_buffer_size + 2];
    std::size_t len = at + k;
    std::memcpy(out, line_buffer, len);
    std::memcpy(out + len, arrow, sizeof arrow - 1);
    len += sizeof arrow - 1;
    std::size_t dlen = std::strlen(text);
    std::memcpy(out + len, text, dlen);
    len += dlen;
    std::memcpy(out + len, "\r\n", 3);
    platform::dos_write_text(platform::stdout_handle, out);
}

// Matches the description in upper case; true on a match.
bool description_matches(const char* description) {
    char work[work_buffer_size];
    std::size_t k = 0;
    for (; description[k] != '\0' && k < work_buffer_size - 1; ++k) work[k] = upper(description[k]);
    work[k] = '\0';
    return match_name(work);
}

}  // namespace

DescriptionLine split_description_line(char* buffer, std::uint16_t got) {
    DescriptionLine line;
    std::uint16_t limit = got < description_examined ? got : description_examined;
    buffer[limit] = '\0';
    std::uint16_t e = 0;
    while (e < limit && !ends_line(buffer[e])) ++e;
    line.open_ended = e == limit;
    bool pair = !line.open_ended && e + 1 < got && is_break(buffer[e + 1]);
    buffer[e] = '\0';
    line.advance = static_cast<std::uint16_t>(e + (pair ? 2 : 1));
    if (char* cut = static_cast<char*>(std::memchr(buffer, ctrl_d, e))) *cut = '\0';
    char* blank = std::strchr(buffer, ' ');
    if (!blank) {
        line.stop = true;
        return line;
    }
    *blank++ = '\0';
    while (*blank == ' ') ++blank;
    line.name = buffer;
    line.description = blank;
    return line;
}

namespace {

bool add_to_text(void* context, const std::uint8_t* bytes, std::size_t count) {
    auto* text = static_cast<std::string*>(context);
    if (text->size() + count > description_member_limit) return false;
    text->append(reinterpret_cast<const char*>(bytes), count);
    return true;
}

void search_lines(const LineSource& src) {
    std::uint32_t position = 0;
    for (;;) {
        std::uint16_t got = src.read_at(position, line_buffer, description_read_size);
        if (got == 0) break;
        if (line_buffer[0] == ctrl_z) break;
        DescriptionLine line = split_description_line(line_buffer, got);
        if (line.stop) break;
        if (description_matches(line.description)) {
            ++totals.names_matched;
            print_match(line.name, line.description);
        }
        position = line.open_ended && got == description_read_size
                       ? skip_rest_of_line(src, position + description_examined)
                       : position + line.advance;
    }
}

}  // namespace

void search_descriptions() {
    LineSource src;
    if (handling_members()) {
        // A member: unpacked whole, its check verified; one too large to be
        // a description file, or damaged, is named and left.
        std::string text;
        char why[64];
        FoundRead r = read_found_file(unpack::Sink{add_to_text, &text}, why, sizeof why);
        if (r.end != FoundEnd::whole) {
            std::uint16_t n = full_path();
            line_buffer[n] = '\0';
            std::string message = std::string("Can't read ") + line_buffer + " for its descriptions: " +
                                  (r.end == FoundEnd::stopped ? "too large" : r.why ? r.why : "read error") + "\r\n";
            platform::dos_write_text(platform::stderr_handle, message.c_str());
            return;
        }
        src.bytes = &text;
        search_lines(src);
        return;
    }
    refresh_path();
    std::uint16_t n = full_path();
    line_buffer[n] = '\0';
    platform::Handle h = 0;
    char dos[dos_path_size];
    if (platform::dos_open(match_dos_path(dos), platform::open_read, &h) != platform::err_none || h == 0)
        return;
    src.handle = h;
    search_lines(src);
    platform::dos_close(h);
}

}  // namespace zorp
