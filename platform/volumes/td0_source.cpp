// Teledisk (.TD0) floppy images, laid out as a raw image (floppy_layout.h).
//
//   header, 12 bytes:
//     00h "TD" (the rest as it is) or "td" (the rest compressed, below)
//     02h volume sequence   03h check signature   04h version (21 = 2.1)
//     05h data rate   06h drive type   07h stepping, bit 7: a comment follows
//     08h DOS allocation flag   09h sides   0Ah CRC-16 of bytes 00h-09h
//   the rest, expanded when compressed:
//     [comment: CRC (2), length L (2), date and time (6), L bytes of text]
//     tracks, to a track whose sector count is FFh:
//       sector count S, cylinder, head (bit 0; bit 7 marks FM), CRC (1)
//       S sectors, each:
//         cylinder, head, number, size code (128 << code; past 7: no
//         data), flags, CRC (1)
//         flags: 02h read with a data error, 04h deleted-data mark,
//         10h not stored (unused by DOS), 20h an ID field without data;
//         with neither 10h nor 20h, and a size code up to 7, a data block:
//           length N (2, little-endian), then N bytes: a method and its data
//             0: the sector's bytes
//             1: a 16-bit count and two bytes repeated count times
//             2: fragments to the block's end: 0, length n, n bytes; or
//                k (1 up), count c, 2k bytes repeated c times
//
// CRCs are CRC-16 with polynomial A097h from 0. "td" compression (version
// 2.0 on) is LZSS with a 4096-byte window preset to blanks, look-ahead 60,
// threshold 2, its lengths and literals in an adaptive Huffman code and the
// upper six bits of its positions in a fixed one. Versions before 2.0
// compressed with a scheme of their own, which is not read.
//
// A sector read with a data error, or recorded without data, reads as a
// read fault; a sector not stored as unused by DOS reads as zeros.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/volumes/floppy_layout.h"
#include "platform/volumes/image_kinds.h"
#include "shared/bytes.h"

namespace platform {
namespace {

constexpr std::size_t header_size = 12;
constexpr std::size_t comment_header_size = 10;
constexpr std::size_t largest_file = 32u << 20;     // bytes read at most
constexpr std::size_t largest_expanded = 64u << 20; // bytes expanded at most
constexpr std::size_t most_sectors = 256 * 2 * 255; // recorded sectors at most
constexpr std::uint8_t stepping_comment = 0x80;
constexpr std::uint8_t flag_data_error = 0x02;
constexpr std::uint8_t flag_not_stored = 0x10;
constexpr std::uint8_t flag_no_data = 0x20;
constexpr std::uint8_t end_of_tracks = 0xFF;

std::uint16_t td0_crc(const std::uint8_t* b, std::size_t n) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= static_cast<std::uint16_t>(b[i] << 8);
        for (int k = 0; k < 8; ++k) crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0xA097 : crc << 1);
    }
    return crc;
}

bool td0_signature(const std::uint8_t* head, std::size_t n, std::uint64_t) {
    return n >= header_size && (std::memcmp(head, "TD", 2) == 0 || std::memcmp(head, "td", 2) == 0);
}

// ---- The "td" expansion ------------------------------------------------------

class Expander {
public:
    Expander(const std::uint8_t* in, std::size_t n) : in_(in), end_(in + n) { start(); }

    // Expands to `out` until the input ends; false when the output would
    // pass `limit`.
    bool run(std::vector<std::uint8_t>& out, std::size_t limit) {
        std::array<std::uint8_t, window> text;
        text.fill(' ');
        std::size_t r = window - lookahead;
        for (;;) {
            int c = decode_char();
            if (c < 0) return true;
            if (c < 256) {
                if (out.size() >= limit) return false;
                out.push_back(static_cast<std::uint8_t>(c));
                text[r++] = static_cast<std::uint8_t>(c);
                r &= window - 1;
                continue;
            }
            int back = decode_position();
            if (back < 0) return true;
            std::size_t from = (r - static_cast<std::size_t>(back) - 1) & (window - 1);
            std::size_t length = static_cast<std::size_t>(c - 255 + threshold);
            if (limit - out.size() < length) return false;
            for (std::size_t k = 0; k < length; ++k) {
                std::uint8_t byte = text[(from + k) & (window - 1)];
                out.push_back(byte);
                text[r++] = byte;
                r &= window - 1;
            }
        }
    }

private:
    static constexpr std::size_t window = 4096;
    static constexpr std::size_t lookahead = 60;
    static constexpr int threshold = 2;
    static constexpr int symbols = 256 - threshold + lookahead;  // literals and lengths
    static constexpr int table = symbols * 2 - 1;                // nodes of the tree
    static constexpr int root = table - 1;
    static constexpr std::uint16_t most_frequent = 0x8000;

    const std::uint8_t* in_;
    const std::uint8_t* end_;
    unsigned bits_ = 0;   // bits not yet taken, at the top of a 16-bit word
    int bit_count_ = 0;
    bool ended_ = false;
    std::array<std::uint16_t, table + 1> freq_{};
    std::array<int, table + symbols> parent_{};
    std::array<int, table> son_{};

    int bit() {
        if (bit_count_ <= 8) {
            if (in_ == end_) {
                if (bit_count_ == 0) {
                    ended_ = true;
                    return 0;
                }
            } else {
                bits_ |= static_cast<unsigned>(*in_++) << (8 - bit_count_);
                bit_count_ += 8;
            }
        }
        int b = (bits_ >> 15) & 1;
        bits_ = (bits_ << 1) & 0xFFFF;
        --bit_count_;
        return b;
    }

    int byte() {
        int v = 0;
        for (int k = 0; k < 8; ++k) v = (v << 1) | bit();
        return v;
    }

    void start() {
        for (int i = 0; i < symbols; ++i) {
            freq_[i] = 1;
            son_[i] = i + table;
            parent_[i + table] = i;
        }
        for (int i = 0, j = symbols; j <= root; i += 2, ++j) {
            freq_[j] = static_cast<std::uint16_t>(freq_[i] + freq_[i + 1]);
            son_[j] = i;
            parent_[i] = parent_[i + 1] = j;
        }
        freq_[table] = 0xFFFF;
        parent_[root] = 0;
    }

    // Halves the counts and builds the tree anew.
    void rebuild() {
        int j = 0;
        for (int i = 0; i < table; ++i) {
            if (son_[i] >= table) {
                freq_[j] = static_cast<std::uint16_t>((freq_[i] + 1) / 2);
                son_[j] = son_[i];
                ++j;
            }
        }
        for (int i = 0, k = symbols; k < table; i += 2, ++k) {
            std::uint16_t f = static_cast<std::uint16_t>(freq_[i] + freq_[i + 1]);
            freq_[k] = f;
            int l = k - 1;
            while (f < freq_[l]) --l;
            ++l;
            for (int m = k; m > l; --m) {
                freq_[m] = freq_[m - 1];
                son_[m] = son_[m - 1];
            }
            freq_[l] = f;
            son_[l] = i;
        }
        for (int i = 0; i < table; ++i) {
            int k = son_[i];
            if (k >= table) parent_[k] = i;
            else parent_[k] = parent_[k + 1] = i;
        }
    }

    void update(int c) {
        if (freq_[root] == most_frequent) rebuild();
        c = parent_[c + table];
        do {
            std::uint16_t k = ++freq_[c];
            int l = c + 1;
            if (k > freq_[l]) {
                while (k > freq_[++l]) {
                }
                --l;
                freq_[c] = freq_[l];
                freq_[l] = k;
                int i = son_[c];
                parent_[i] = l;
                if (i < table) parent_[i + 1] = l;
                int j = son_[l];
                son_[l] = i;
                parent_[j] = c;
                if (j < table) parent_[j + 1] = c;
                son_[c] = j;
                c = l;
            }
        } while ((c = parent_[c]) != 0);
    }

    // A literal (0-255) or a length (256 up); -1 at the input's end.
    int decode_char() {
        int c = son_[root];
        while (c < table) {
            c = son_[c + bit()];
            if (ended_) return -1;
        }
        c -= table;
        update(c);
        return c;
    }

    // How far back a copy starts; -1 at the input's end. The upper six
    // bits come in a fixed code of 3 to 8 bits (read a byte at a time),
    // the lower six as they are.
    int decode_position() {
        int i = byte();
        if (ended_) return -1;
        int upper = 0, length = 0;
        position_code(i, &upper, &length);
        for (int k = 0; k < length - 2; ++k) i = (i << 1) | bit();
        if (ended_) return -1;
        return (upper << 6) | (i & 0x3F);
    }

    // The fixed code: 1 value in 3 bits, 3 in 4, 8 in 5, 12 in 6, 24 in 7,
    // 16 in 8, in order of value; a byte whose top bits hold a code of L
    // bits gives that value, and L.
    static void position_code(int byte, int* upper, int* length) {
        static constexpr int counts[] = {1, 3, 8, 12, 24, 16};  // codes of 3 .. 8 bits
        int value = 0, first_byte = 0;
        for (int bits = 3; bits <= 8; ++bits) {
            int span = 1 << (8 - bits);  // bytes each code of this length covers
            int n = counts[bits - 3];
            if (byte < first_byte + n * span) {
                *upper = value + (byte - first_byte) / span;
                *length = bits;
                return;
            }
            first_byte += n * span;
            value += n;
        }
        *upper = 63;
        *length = 8;
    }
};

// ---- The tracks ----------------------------------------------------------------

// Expands a sector's data block into `to` (`size` bytes); false when its
// method is unknown or its fragments run past the block. Bytes the block
// does not reach stay zero; bytes past the sector are dropped.
bool expand_sector(const std::uint8_t* block, std::size_t n, std::uint8_t* to, std::size_t size) {
    std::memset(to, 0, size);
    if (n == 0) return false;
    std::uint8_t method = block[0];
    const std::uint8_t* p = block + 1;
    const std::uint8_t* end = block + n;
    std::size_t made = 0;
    auto put = [&](const std::uint8_t* bytes, std::size_t count) {
        std::size_t take = count < size - made ? count : size - made;
        std::memcpy(to + made, bytes, take);
        made += take;
    };
    switch (method) {
    case 0: put(p, static_cast<std::size_t>(end - p)); return true;
    case 1: {
        if (end - p < 4) return false;
        std::size_t count = shared::ld16(p);
        for (std::size_t i = 0; i < count && made < size; ++i) put(p + 2, 2);
        return true;
    }
    case 2:
        while (p < end && made < size) {
            std::uint8_t kind = *p++;
            if (end - p < 1) return false;
            std::size_t count = *p++;
            if (kind == 0) {
                if (static_cast<std::size_t>(end - p) < count) return false;
                put(p, count);
                p += count;
            } else {
                std::size_t piece = std::size_t{kind} * 2;
                if (static_cast<std::size_t>(end - p) < piece) return false;
                for (std::size_t i = 0; i < count && made < size; ++i) put(p, piece);
                p += piece;
            }
        }
        return true;
    default: return false;
    }
}

std::string track_trouble(unsigned track, const char* what) {
    return "track " + std::to_string(track) + " " + what;
}

std::string read_tracks(const std::uint8_t* b, std::size_t size, bool has_comment, std::vector<std::uint8_t>& data,
                        std::vector<FloppySector>& sectors) {
    std::size_t p = 0;
    if (has_comment) {
        if (size < comment_header_size) return "the comment is cut short";
        std::size_t length = shared::ld16(b + 2);
        if (size - comment_header_size < length) return "the comment is cut short";
        p = comment_header_size + length;
    }
    for (unsigned track = 0; p < size && b[p] != end_of_tracks; ++track) {
        if (size - p < 4) return track_trouble(track, "is cut short");
        std::uint8_t count = b[p], cylinder = b[p + 1], head = b[p + 2];
        p += 4;
        if ((head & 0x7F) > 1) return track_trouble(track, "has a head past 1");
        for (unsigned i = 0; i < count; ++i) {
            if (size - p < 6) return track_trouble(track, "is cut short");
            const std::uint8_t* h = b + p;
            p += 6;
            FloppySector s;
            s.cylinder = cylinder;
            s.head = head & 1;
            s.number = h[2];
            std::uint8_t code = h[3], flags = h[4];
            s.size = 128u << (code <= 7 ? code : 0);
            if (code > 7 || (flags & flag_no_data)) {
                s.data = SectorData::unreadable;
            } else if (flags & flag_not_stored) {
                s.data = SectorData::filled;
            } else {
                if (size - p < 2) return track_trouble(track, "is cut short");
                std::size_t n = shared::ld16(b + p);
                p += 2;
                if (size - p < n) return track_trouble(track, "is cut short");
                if (largest_expanded - data.size() < s.size) return "the sectors are larger than any floppy disk";
                s.at = data.size();
                data.resize(data.size() + s.size);
                if (!expand_sector(b + p, n, data.data() + s.at, s.size))
                    return track_trouble(track, "has a sector whose data cannot be expanded");
                p += n;
                s.data = (flags & flag_data_error) ? SectorData::unreadable : SectorData::stored;
            }
            if (sectors.size() >= most_sectors) return "it records more sectors than any floppy disk has";
            sectors.push_back(s);
        }
    }
    return std::string();
}

std::string td0_open(ByteSource& out, ByteSource&& file, const ImageBeside&) {
    std::uint8_t h[header_size];
    if (!source_read(file, 0, h, sizeof h)) return "the header is cut short";
    if (td0_crc(h, 10) != shared::ld16(h + 10)) return "the header's CRC does not match";
    bool compressed = h[0] == 't';
    if (compressed && h[4] < 20) return "its compression (of Teledisk before 2.0) is not read";
    if (source_size(file) > largest_file) return "the file is larger than any floppy image";
    FloppyStore whole;
    if (!floppy_store_read(static_cast<ByteSource&&>(file), largest_file, whole)) return "the file cannot be read";
    std::vector<std::uint8_t> expanded;
    const std::uint8_t* rest = whole.bytes + header_size;
    std::size_t rest_size = whole.size - header_size;
    if (compressed) {
        Expander x(rest, rest_size);
        if (!x.run(expanded, largest_expanded)) return "it expands to more than any floppy image holds";
        rest = expanded.data();
        rest_size = expanded.size();
    }
    std::vector<std::uint8_t> data;
    std::vector<FloppySector> sectors;
    std::string trouble = read_tracks(rest, rest_size, (h[7] & stepping_comment) != 0, data, sectors);
    if (!trouble.empty()) return trouble;
    if (!floppy_store_intact(whole)) return "the file was cut short while it was read";
    FloppyStore store;
    floppy_store_own(store, static_cast<std::vector<std::uint8_t>&&>(data));
    return source_floppy(out, static_cast<FloppyStore&&>(store), static_cast<std::vector<FloppySector>&&>(sectors));
}

}  // namespace

const ImageKind td0_kind{"Teledisk image", td0_signature, td0_open};

}  // namespace platform
