// Long names of a CD: the Joliet tree, a second directory tree of the same
// files with UCS-2 names, gives the long name of each entry of the primary
// tree that the drive presents. A file is the same file in both trees when
// its data starts at the same block with the same size; a directory, when
// its Joliet name spelled as the primary tree spells names gives its
// primary name (COMMANDER_KEEN, or COMMANDE cut to 8), else when the
// first file data of both lies at the same block. An entry with no
// counterpart, or whose Joliet name cannot stand in a path, has none.
// The one thing not to break: the Joliet tree only names entries; it never
// adds, hides or moves one, and every read is bounded as the primary's.
#include <algorithm>
#include <cstring>

#include "platform/volumes/cdrom/iso_records.h"
#include "platform/volumes/cdrom/iso_volume.h"
#include "platform/console/codepage.h"
#include "shared/bytes.h"

namespace platform {
namespace {

constexpr std::size_t max_joliet_dirs = 1u << 20;  // bounds the directories remembered
constexpr std::uint64_t max_dir_bytes = 16u << 20; // bounds one directory's read
constexpr std::size_t longest_name = 255;
constexpr std::size_t max_dirs_by_content = 4096;  // bounds the reads of one directory's naming

struct JolietEntry {
    std::string name;   // in the code page; empty: none that can stand in a path
    CdExtent extent;
    bool dir = false;
    bool used = false;  // already the name of a primary entry
};

// A Joliet name (UTF-16 big-endian) into the code page, its version (";1")
// dropped; false for an unpaired surrogate, a control character, a slash,
// a backslash, or an empty or overlong name. A character the code page
// lacks becomes "_".
bool joliet_name(const std::uint8_t* p, std::size_t bytes, std::string& out) {
    out.clear();
    std::size_t units = bytes / 2;
    for (std::size_t i = 0; i < units; ++i) {
        std::uint16_t u = static_cast<std::uint16_t>(p[2 * i] << 8 | p[2 * i + 1]);
        char32_t c = u;
        if (u >= 0xDC00 && u <= 0xDFFF) return false;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= units) return false;
            std::uint16_t low = static_cast<std::uint16_t>(p[2 * i + 2] << 8 | p[2 * i + 3]);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            c = 0x10000 + ((char32_t{u} - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        }
        if (c == ';') break;  // the version number follows
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
        std::uint8_t b = c < 0x80 ? static_cast<std::uint8_t>(c) : cp_from_unicode(c);
        out += static_cast<char>(b ? b : '_');
    }
    while (!out.empty() && out.back() == '.') out.pop_back();
    return !out.empty() && out.size() <= longest_name;
}

// The records of a directory extent, "." and ".." and associated files
// left out, the later extents of a multi-extent file too.
template <typename Each>
void for_each_record(CdVolume& v, const CdExtent& dir, Each each) {
    std::uint64_t pos = std::uint64_t{dir.first} * v.block_bytes;
    std::uint64_t size = source_size(v.source);
    if (pos >= size) return;
    std::uint64_t end = pos + std::min<std::uint64_t>({dir.length, size - pos, max_dir_bytes});
    std::uint8_t sector[cd_sector_bytes];
    bool continuing = false;
    while (pos < end) {
        std::size_t piece = static_cast<std::size_t>(
            std::min<std::uint64_t>(cd_sector_bytes - pos % cd_sector_bytes, end - pos));
        if (!source_read(v.source, pos, sector, piece)) return;
        for (std::size_t p = 0; p < piece;) {
            IsoRecord r;
            if (!iso_parse_record(sector + p, piece - p, false, &r)) break;
            p += r.length;
            if (r.name_length == 1 && (r.name[0] == 0 || r.name[0] == 1)) continue;
            if (r.flags & iso_flag_associated) continue;
            bool is_dir = r.flags & iso_flag_directory;
            bool was_continuing = continuing;
            continuing = (r.flags & iso_flag_not_final) && !is_dir;
            if (was_continuing && !is_dir) continue;
            each(r);
        }
        pos += piece;
    }
}

std::vector<JolietEntry> read_joliet(CdVolume& v, const CdExtent& dir) {
    std::vector<JolietEntry> out;
    for_each_record(v, dir, [&](const IsoRecord& r) {
        JolietEntry& e = out.emplace_back();
        if (!joliet_name(r.name, r.name_length, e.name)) e.name.clear();
        e.extent = r.extent;
        e.dir = r.flags & iso_flag_directory;
    });
    return out;
}

// Where the first file of a directory keeps its data (0: it holds none),
// which is the same block in both trees.
CdBlock first_file_block(CdVolume& v, const CdExtent& dir) {
    CdBlock first = 0;
    for_each_record(v, dir, [&](const IsoRecord& r) {
        if (!(r.flags & iso_flag_directory) && r.extent.length > 0 && (first == 0 || r.extent.first < first))
            first = r.extent.first;
    });
    return first;
}

// A long name as the primary tree spells names: capitals, digits and "_"
// for every other character, dots kept.
std::string primary_spelling(const std::string& name) {
    std::string s = name;
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.')) c = '_';
    }
    return s;
}

// A primary directory name that the long name gives, whole or cut to a
// length the primary tree's levels cut to (8, 31).
bool spells(const std::string& primary, const std::string& long_name) {
    std::string s = primary_spelling(long_name);
    if (s == primary) return true;
    return (primary.size() == 8 || primary.size() == 31) && s.compare(0, primary.size(), primary) == 0;
}

// The same file in both trees: its data at the same block with the same
// size. Empty files may all start at one block: the name tells them apart
// (the primary name's base begins the long name as the primary spells it).
bool same_file(const std::string& primary, const CdItem& item, const JolietEntry& j) {
    if (j.extent.first != item.extent.first || j.extent.length != item.extent.length) return false;
    if (j.extent.length != 0) return true;
    std::string base = primary.substr(0, primary.find('.'));
    return primary_spelling(j.name).compare(0, base.size(), base) == 0;
}

}  // namespace

void cd_name_from_joliet(CdVolume& v, const CdExtent& dir, std::vector<CdItem>& items,
                         const std::string& names, const std::vector<std::uint32_t>& ends) {
    auto counterpart = v.joliet_of.find(dir.first);
    if (counterpart == v.joliet_of.end()) return;
    std::vector<JolietEntry> joliet = read_joliet(v, counterpart->second);
    if (joliet.empty()) return;
    auto primary_name = [&](std::size_t i) {
        std::uint32_t from = i ? ends[i - 1] : 0;
        return names.substr(from, ends[i] - from);
    };
    auto name_dir = [&](CdItem& item, JolietEntry& j) {
        j.used = true;
        item.found.long_name = j.name;
        if (v.joliet_of.size() < max_joliet_dirs) v.joliet_of[item.extent.first] = j.extent;
    };
    std::vector<std::size_t> unnamed_dirs;
    for (std::size_t i = 0; i < items.size(); ++i) {
        CdItem& item = items[i];
        bool is_dir = item.found.attribute & attr_directory;
        std::string primary = primary_name(i);
        JolietEntry* pick = nullptr;
        for (JolietEntry& j : joliet) {
            if (j.used || j.dir != is_dir || j.name.empty()) continue;
            if (is_dir ? spells(primary, j.name) : same_file(primary, item, j)) {
                pick = &j;
                break;
            }
        }
        if (pick && is_dir) name_dir(item, *pick);
        else if (pick) {
            pick->used = true;
            item.found.long_name = pick->name;
        } else if (is_dir) {
            unnamed_dirs.push_back(i);
        }
    }
    // Directories whose names tell nothing: by where their first file lies,
    // each directory of either tree read once at most.
    std::vector<CdBlock> joliet_first(joliet.size(), 0);
    std::vector<bool> looked(joliet.size(), false);
    for (std::size_t k = 0; k < unnamed_dirs.size() && k < max_dirs_by_content; ++k) {
        CdItem& item = items[unnamed_dirs[k]];
        CdBlock mine = first_file_block(v, item.extent);
        if (mine == 0) continue;
        for (std::size_t n = 0; n < joliet.size(); ++n) {
            JolietEntry& j = joliet[n];
            if (j.used || !j.dir || j.name.empty()) continue;
            if (!looked[n]) {
                joliet_first[n] = first_file_block(v, j.extent);
                looked[n] = true;
            }
            if (joliet_first[n] == mine) {
                name_dir(item, j);
                break;
            }
        }
    }
}

bool cd_joliet_descriptor(const std::uint8_t* d) {
    constexpr std::size_t escapes = 88;
    return d[escapes] == '%' && d[escapes + 1] == '/' &&
           (d[escapes + 2] == '@' || d[escapes + 2] == 'C' || d[escapes + 2] == 'E');
}

}  // namespace platform
