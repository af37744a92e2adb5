// Member names and paths: the entry name a stored member name gives
// (its last component, fitted to cur_name; a directory's without its
// trailing separator), the member's extension field and attribute,
// and cur_path while an archive's members are handled (the archive's path
// and a blank, with an at sign and the inner archive's name for a walk
// nested in a member). Nothing here reads the archive.
#include <array>
#include <cstring>

#include "platform/console/codepage.h"
#include "platform/dos.h"
#include "zorp/disk/archive.h"
#include "zorp/disk/archive_format.h"
#include "zorp/disk/walk.h"
#include "zorp/entry.h"

namespace zorp {

namespace {

// Each byte as a name shows it: control bytes never reach the screen.
constexpr std::array<char, 256> showable = [] {
    std::array<char, 256> t{};
    for (unsigned c = 0; c < 256; ++c) t[c] = c < 0x20 || c == 0x7F ? '_' : static_cast<char>(c);
    return t;
}();
char name_char(char c) { return showable[static_cast<unsigned char>(c)]; }

bool is_separator(char c) { return c == '/' || c == '\\'; }

// What the scan for a name's last component stops at, by byte.
enum NameByte : std::uint8_t { name_plain, name_separator, name_dot };
constexpr std::array<NameByte, 256> name_bytes = [] {
    std::array<NameByte, 256> t{};
    t['/'] = t['\\'] = name_separator;
    t['.'] = name_dot;
    return t;
}();


// Writes the component into cur_name, shortened to 13 characters where it
// does not fit: its base is cut and an extension of up to three characters
// kept; a longer one is cut with the rest. Returns the length. shown, when
// not null, is the whole component with name_char applied already.
std::size_t fit_name(const char* comp, std::size_t n, const char* dot, const char* shown) {
    std::size_t ext_len = dot ? n - static_cast<std::size_t>(dot - comp) - 1 : 0;
    std::size_t k = 0;
    auto put = [&k](char c) { cur_name[k++] = name_char(c); };
    constexpr std::size_t most = cur_name_size - 1;
    if (n <= most - (dot ? 0 : 1)) {  // (n + 1 could wrap: n is any length)
        if (shown) {
            std::memcpy(cur_name, shown, n);
            k = n;
        } else {
            for (std::size_t i = 0; i < n; ++i) put(comp[i]);
        }
        if (!dot) put('.');
    } else if (dot && ext_len >= 1 && ext_len <= 3) {
        std::size_t base = static_cast<std::size_t>(dot - comp);
        if (base > most - 1 - ext_len) base = most - 1 - ext_len;
        for (std::size_t i = 0; i < base; ++i) put(comp[i]);
        put('.');
        for (std::size_t i = 0; i < ext_len; ++i) put(dot[1 + i]);
    } else {
        bool has_dot = false;
        for (std::size_t i = 0; i < most - 1; ++i) { put(comp[i]); has_dot |= comp[i] == '.'; }
        put(has_dot ? comp[most - 1] : '.');
    }
    cur_name[k] = '\0';
    return k;
}

// The member's stored folder into cur_member_folder: an LZH extended
// header's directory (read from the archive, FFh bytes separating its
// parts) and the part of the stored name before its last component.
void set_member_folder(const ArchiveMember* member, const char* stored, std::size_t before) {
    std::size_t k = 0;
    constexpr std::size_t most = member_folder_size - 2;
    if (member && member->lzh_dir_len > 0) {
        char dir[member_folder_size];
        std::uint16_t want = member->lzh_dir_len < most ? member->lzh_dir_len : static_cast<std::uint16_t>(most);
        std::uint16_t got = read_at(member->lzh_dir_offset, dir, want);
        for (std::uint16_t i = 0; i < got && k < most; ++i) {
            char c = static_cast<unsigned char>(dir[i]) == 0xFF ? '/' : dir[i];
            if (c == '\0') break;
            cur_member_folder[k++] = name_char(c);
        }
        if (k > 0 && !is_separator(cur_member_folder[k - 1])) cur_member_folder[k++] = '/';
    }
    for (std::size_t i = 0; i < before && k < most; ++i) cur_member_folder[k++] = name_char(stored[i]);
    // A leading separator or "./" names the archive's top: left out.
    std::size_t skip = 0;
    while (skip < k && (is_separator(cur_member_folder[skip]) ||
                        (cur_member_folder[skip] == '.' && skip + 1 < k && is_separator(cur_member_folder[skip + 1]))))
        skip += is_separator(cur_member_folder[skip]) ? 1 : 2;
    if (skip > 0) {
        std::memmove(cur_member_folder, cur_member_folder + skip, k - skip);
        k -= skip;
    }
    cur_member_folder[k] = '\0';
    cur_member_folder_len = static_cast<std::uint16_t>(k);
}

}  // namespace

char cur_member_folder[member_folder_size];
std::uint16_t cur_member_folder_len = 0;

std::size_t member_whole_name(char* out, std::size_t room) {
    if (room == 0) return 0;
    std::size_t n = cur_member_folder_len < room - 1 ? cur_member_folder_len : room - 1;
    std::memcpy(out, cur_member_folder, n);
    std::size_t name = cur_long_len < room - 1 - n ? cur_long_len : room - 1 - n;
    std::memcpy(out + n, cur_long_name, name);
    n += name;
    out[n] = '\0';
    return n;
}

// Appends the blank that ends an archive's path in cur_path; at the end of
// the buffer it takes the place of the last character.
void append_path_blank() {
    if (static_cast<std::size_t>(cur_path_end - cur_path) + 1 < path_room()) {
        *cur_path_end++ = ' ';
    } else if (cur_path_end > cur_path) {
        cur_path_end[-1] = ' ';
    }
    *cur_path_end = '\0';
}

void set_archive_path(const char* path) {
    std::size_t len = std::strlen(path), room = path_room() - 2;
    bool cut = len > room;
    if (cut) len = room;
    std::memcpy(cur_path, path, len);
    if (cut) cur_path[len - 1] = '+';
    cur_path_end = cur_path + len;
    *cur_path_end = '\0';
}

std::size_t archive_own_name(char* out, std::size_t size) {
    const char* from = cur_long_len > 0 ? cur_long_name : cur_name;
    std::size_t len = cur_long_len > 0 ? cur_long_len : cur_name_len;
    if (len >= size) len = size - 1;
    std::memcpy(out, from, len);
    return len;
}

void member_entry(const char* stored_name, std::size_t length, std::uint8_t* record) {
    if (const void* nul = std::memchr(stored_name, 0, length))  // a name ends at a 0 byte
        length = static_cast<std::size_t>(static_cast<const char*>(nul) - stored_name);
    // A directory (DOCS/, or one its header says is one) is named by its
    // last component and handed on with the directory attribute.
    const ArchiveMember* member = current_member();
    bool directory = member && member->directory;
    while (length > 0 && is_separator(stored_name[length - 1])) {
        --length;
        directory = true;
    }
    // The last component and its last dot, in one pass from the end.
    std::size_t from = length;
    const char* dot = nullptr;
    while (from > 0) {
        NameByte kind = name_bytes[static_cast<unsigned char>(stored_name[from - 1])];
        if (kind == name_separator) break;
        --from;
        if (kind == name_dot && !dot) dot = stored_name + from;
    }
    const char* comp = stored_name + from;
    std::size_t n = length - from;
    // The archive's own top (./, /) is no directory of its own, as the .
    // and .. entries of a drive's directories are none: passed over.
    if (directory && (n == 0 || (n == 1 && comp[0] == '.') || (n == 2 && comp[0] == '.' && comp[1] == '.')))
        return;
    // With -w the member is matched and shown by its whole last component.
    std::size_t whole = n < long_name_size - 1 ? n : long_name_size - 1;
    for (std::size_t i = 0; i < whole; ++i) cur_long_name[i] = name_char(comp[i]);
    cur_long_name[whole] = '\0';
    cur_long_len = static_cast<std::uint16_t>(whole);
    set_member_folder(member, stored_name, from);
    cur_name_len = static_cast<std::uint16_t>(fit_name(comp, n, dot, whole == n ? cur_long_name : nullptr));
    std::uint8_t* ext = record + de_ext;
    std::memset(ext, 0, 3);
    std::size_t ext_len = dot ? n - static_cast<std::size_t>(dot - comp) - 1 : 0;
    if (ext_len <= 3) {
        // The extension key is upper-cased by the code page's case table,
        // as names are matched.
        char shown[3];
        for (std::size_t i = 0; i < ext_len; ++i) shown[i] = name_char(dot[1 + i]);
        platform::cp_upper_text(shown, ext_len, reinterpret_cast<char*>(ext));
    }
    record[de_name] = 0;
    record[de_attr] = directory ? platform::attr_directory : 0;
    member_sink(record);
}

std::size_t nested_path_enter(bool with_name) {
    std::size_t len = static_cast<std::size_t>(cur_path_end - cur_path);
    if (len == 0) return 0;
    char* at = cur_path + len - 1;  // the trailing blank
    if (len < (long_paths() ? long_path_limit : 80)) {
        *at++ = '@';
        // The inner archive by its whole stored name, as full paths show it.
        char name[member_folder_size + long_name_size];
        std::size_t name_len = with_name ? member_whole_name(name, sizeof name) : 0;
        for (std::size_t i = 0; i < name_len && at < cur_path + path_room() - 2; ++i) *at++ = name[i];
    } else {
        *at++ = '+';
    }
    *at = '\0';
    cur_path_end = at;
    return len;
}

void nested_path_restore(std::size_t length) {
    if (length == 0) return;
    cur_path[length - 1] = ' ';
    cur_path[length] = '\0';
    cur_path_end = cur_path + length;
}

}  // namespace zorp
