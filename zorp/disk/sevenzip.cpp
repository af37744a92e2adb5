// 7z: the header is read here (a listing costs no more than that), and
// the folders packed by LZMA, LZMA2 or Copy, behind the BCJ and delta
// filters, are decoded here with liblzma, on a thread of their own that
// runs ahead of the writes taking their bytes. The other methods (PPMd,
// BZip2, Deflate, BCJ2, AES, ...) are read through libarchive
// (libarchive_walk.cpp), member by member, and so is the whole of any
// archive whose header this reader does not take in (an encrypted header,
// an unusual layout, a damaged or cut one): libarchive then says what it
// says of it.
//
// Signature header, 32 bytes:
//   0                      6         8             12                  20                  28
//   +----------------------+---------+-------------+-------------------+-------------------+-----------+
//   | '7' 'z' BCh AFh 27h 1Ch | version | start CRC | next header offset| next header size  | next CRC  |
//   +----------------------+---------+-------------+-------------------+-------------------+-----------+
// The start CRC covers bytes 12 to 31; the next header lies at 32 + its
// offset. The packed streams lie between the two.
//
// Numbers in the header are 7z NUMBERs: the leading 1 bits of the first
// byte count the bytes that follow it (the value's low bytes, little-
// endian); its other bits are the value's highest. Bit vectors run from
// each byte's top bit. The next header is a Header (01h), or an encoded
// header (17h): the StreamsInfo of one folder whose bytes are the Header.
//   Header:      01 [02 archive properties] [04 StreamsInfo] [05 FilesInfo] 00
//   StreamsInfo: [06 pack position, count, [09 sizes], [0A digests] 00]
//                [07 0B folder count, 0 (not external), Folders,
//                    0C each folder's out-stream sizes, [0A digests] 00]
//                [08 [0D files per folder] [09 sizes of all but each
//                    folder's last file] [0A digests of the files whose
//                    CRC the folder's does not give] 00]
//                00
//   Folder:      coder count; each coder: a byte (low 4 bits the id's
//                length, 10h in/out counts follow, 20h properties follow),
//                the id, [in and out stream counts], [property size,
//                properties]; a bind pair (in, out) for every out stream
//                but the folder's last; the packed streams' in indexes
//                where there is more than one.
//   Digests:     all-defined byte, [bit vector], a CRC-32 for each defined.
//   FilesInfo:   file count, then properties (type, size, bytes) up to a 00:
//                0E empty stream bits; 0F empty file bits (of the empty
//                streams); 10 anti bits; 11 names (0, then UTF-16LE
//                names, each 0-ended); 12, 13, 14 the creation, access and
//                modification times (all-defined byte or bits, 0, a
//                FILETIME for each defined); 15 attributes (the same, 32
//                bits each: DOS's below, a Unix mode above where 8000h);
//                19 padding.
// A folder's files are its substreams: a file's bytes follow those of the
// files before it in its folder (a solid folder packs many). Files of no
// stream are directories, or empty files where their empty-file bit says
// so. Each file's CRC-32 is checked as its bytes are given.
#include <archive.h>
#include <lzma.h>
#include <zlib.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/console/codepage.h"
#include "platform/services/host_pages.h"
#include "platform/services/worker_pool.h"
#include "shared/crc32.h"
#include "shared/dostime.h"
#include "zorp/disk/archive_format.h"

namespace zorp {

namespace {

bool sevenzip_signature(const std::uint8_t* head, std::size_t got) {
    return got >= 6 && std::memcmp(head, "7z\xBC\xAF\x27\x1C", 6) == 0;
}

int enable_7z(struct archive* reader) { return archive_read_support_format_7zip(reader); }

constexpr LibarchiveKind sevenzip_kind{archive_7z, sevenzip_signature, enable_7z, nullptr, true};

constexpr std::uint64_t most_header = 64u << 20;  // header bytes, packed or not: beyond, libarchive reads it
constexpr std::uint64_t most_files = 100000000;   // libarchive's own bound
constexpr std::size_t name_size = 1024;
constexpr std::uint16_t piece = 61440;            // one read of the platform's file services
constexpr std::size_t block_size = 256u << 10;    // decoded bytes handed over at once
constexpr std::size_t blocks_ahead = 16;          // decoded blocks queued ahead of their taker
constexpr std::size_t packed_ahead = 1u << 20;    // packed bytes queued ahead of the decoder
constexpr std::size_t step_size = 64u << 10;      // decoded bytes between looks at a stop
constexpr std::size_t filled_least = 16u << 10;   // buffers written whole: their pages made present at once
constexpr std::size_t filled_most = 1u << 20;     // (not a large dictionary, which a stop may leave half used)

// Coder ids.
constexpr std::uint64_t id_copy = 0x00, id_lzma = 0x030101, id_lzma2 = 0x21, id_delta = 0x03;
constexpr std::uint64_t id_aes = 0x06F10701, id_zip_crypto = 0x06F10101, id_rar_crypto = 0x06F10303;

// Bytes read or decoded over whole: not cleared first.
struct Bytes {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;

    bool make(std::uint64_t n) {
        data.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(n)]);
        size = data ? static_cast<std::size_t>(n) : 0;
        if (size >= filled_least) platform::fill_in_pages(data.get(), size);
        return data != nullptr;
    }
    const std::uint8_t* begin() const { return data.get(); }
    const std::uint8_t* end() const { return data.get() + size; }
};

// The header's bytes, read forward.
struct Cursor {
    const std::uint8_t* p = nullptr;
    const std::uint8_t* end = nullptr;
    bool bad = false;

    std::size_t left() const { return static_cast<std::size_t>(end - p); }
    std::uint8_t byte() {
        if (p >= end) {
            bad = true;
            return 0;
        }
        return *p++;
    }
    std::uint64_t number() {
        std::uint8_t first = byte();
        std::uint8_t mask = 0x80;
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            if (!(first & mask)) return value | static_cast<std::uint64_t>(first & (mask - 1)) << (8 * i);
            value |= static_cast<std::uint64_t>(byte()) << (8 * i);
            mask = static_cast<std::uint8_t>(mask >> 1);
        }
        return value;
    }
    const std::uint8_t* take(std::uint64_t n) {
        if (n > left()) {
            bad = true;
            p = end;
            return nullptr;
        }
        const std::uint8_t* at = p;
        p += n;
        return at;
    }
    std::uint32_t u32() {
        const std::uint8_t* b = take(4);
        return b ? static_cast<std::uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24) : 0;
    }
    std::uint64_t u64() {
        std::uint64_t lo = u32();
        return lo | static_cast<std::uint64_t>(u32()) << 32;
    }
    // A count of things each at least `unit` bytes long that must follow.
    std::uint64_t count(std::uint64_t unit) {
        std::uint64_t n = number();
        if (n > left() / (unit ? unit : 1) + 1) bad = true;
        return bad ? 0 : n;
    }
};

std::vector<std::uint8_t> bits(Cursor& c, std::uint64_t n) {
    std::vector<std::uint8_t> out(n);
    std::uint8_t b = 0;
    for (std::uint64_t k = 0; k < n; ++k) {
        if (k % 8 == 0) b = c.byte();
        out[k] = (b >> (7 - k % 8)) & 1;
    }
    return out;
}

struct Digests {
    std::vector<std::uint8_t> defined;
    std::vector<std::uint32_t> crc;
};

Digests digests(Cursor& c, std::uint64_t n) {
    Digests d;
    std::uint8_t all = c.byte();
    if (all ? n > c.left() / 4 : n > c.left() * 8) {
        c.bad = true;
        return d;
    }
    d.defined = all ? std::vector<std::uint8_t>(n, 1) : bits(c, n);
    d.crc.assign(n, 0);
    for (std::uint64_t k = 0; k < n && !c.bad; ++k)
        if (d.defined[k]) d.crc[k] = c.u32();
    return d;
}

struct Coder {
    std::uint64_t id = 0;
    const std::uint8_t* props = nullptr;
    std::size_t props_size = 0;
    std::uint64_t ins = 1, outs = 1;
};

struct Folder {
    std::vector<Coder> coders;
    std::vector<std::uint64_t> bind_in, bind_out;  // bind pairs
    std::vector<std::uint64_t> packed;             // in-stream indexes of its packed streams
    std::vector<std::uint64_t> sizes;              // each out stream's size
    std::uint64_t ins = 0, outs = 0;
    bool crc_defined = false;
    std::uint32_t crc = 0;
    std::uint64_t files = 1;       // substreams
    std::uint64_t first_pack = 0;  // its first packed stream among the archive's
    bool encrypted = false;

    // The folder's own out stream: the last one no bind pair takes.
    std::uint64_t size() const {
        for (std::uint64_t n = outs; n-- > 0;) {
            bool bound = false;
            for (std::uint64_t o : bind_out) bound = bound || o == n;
            if (!bound) return sizes[n];
        }
        return 0;
    }
};

struct Streams {
    std::uint64_t pack_pos = 0;
    std::vector<std::uint64_t> pack_sizes;
    std::vector<Folder> folders;
    std::vector<std::uint64_t> file_sizes;  // every substream's size, folder by folder
    Digests file_crcs;
};

bool read_folder(Cursor& c, Folder& f) {
    std::uint64_t n = c.number();
    if (n == 0 || n > 64) return false;
    for (std::uint64_t k = 0; k < n && !c.bad; ++k) {
        Coder coder;
        std::uint8_t flags = c.byte();
        if (flags & 0xC0) return false;  // alternative methods: never written
        const std::uint8_t* id = c.take(flags & 0x0F);
        if (!id || (flags & 0x0F) > 8) return false;
        for (int i = 0; i < (flags & 0x0F); ++i) coder.id = coder.id << 8 | id[i];
        if (flags & 0x10) {
            coder.ins = c.number();
            coder.outs = c.number();
            if (coder.ins > 64 || coder.outs > 64) return false;
        }
        if (flags & 0x20) {
            std::uint64_t size = c.number();
            coder.props = c.take(size);
            coder.props_size = static_cast<std::size_t>(size);
        }
        if (coder.id == id_aes || coder.id == id_zip_crypto || coder.id == id_rar_crypto) f.encrypted = true;
        f.ins += coder.ins;
        f.outs += coder.outs;
        f.coders.push_back(coder);
    }
    if (c.bad || f.outs == 0 || f.ins < f.outs - 1) return false;
    for (std::uint64_t k = 0; k + 1 < f.outs; ++k) {
        f.bind_in.push_back(c.number());
        f.bind_out.push_back(c.number());
    }
    std::uint64_t packed = f.ins - (f.outs - 1);
    if (packed == 1) {
        for (std::uint64_t i = 0; i < f.ins; ++i) {
            bool bound = false;
            for (std::uint64_t b : f.bind_in) bound = bound || b == i;
            if (!bound) {
                f.packed.push_back(i);
                break;
            }
        }
        if (f.packed.empty()) return false;
    } else {
        for (std::uint64_t k = 0; k < packed && !c.bad; ++k) f.packed.push_back(c.number());
    }
    return !c.bad;
}

bool read_streams(Cursor& c, Streams& s) {
    std::uint8_t type = c.byte();
    if (type == 0x06) {
        s.pack_pos = c.number();
        std::uint64_t n = c.count(1);
        for (type = c.byte(); type != 0x00 && !c.bad; type = c.byte()) {
            if (type == 0x09) {
                for (std::uint64_t k = 0; k < n; ++k) s.pack_sizes.push_back(c.number());
            } else if (type == 0x0A) {
                digests(c, n);
            } else {
                return false;
            }
        }
        if (s.pack_sizes.size() != n) return false;
        type = c.byte();
    }
    if (type == 0x07) {
        if (c.byte() != 0x0B) return false;
        std::uint64_t n = c.count(2);
        if (c.byte() != 0) return false;  // folders kept elsewhere: never written
        s.folders.resize(n);
        std::uint64_t pack = 0;
        for (Folder& f : s.folders) {
            if (!read_folder(c, f)) return false;
            f.first_pack = pack;
            pack += f.packed.size();
            if (pack > s.pack_sizes.size()) return false;
        }
        if (c.byte() != 0x0C) return false;
        for (Folder& f : s.folders)
            for (std::uint64_t k = 0; k < f.outs; ++k) f.sizes.push_back(c.number());
        for (type = c.byte(); type != 0x00 && !c.bad; type = c.byte()) {
            if (type != 0x0A) return false;
            Digests d = digests(c, n);
            for (std::uint64_t k = 0; k < n && !c.bad; ++k) {
                s.folders[k].crc_defined = d.defined[k] != 0;
                s.folders[k].crc = d.crc[k];
            }
        }
        type = c.byte();
    }
    bool sub = type == 0x08;
    if (sub) {
        type = c.byte();
        if (type == 0x0D) {
            for (Folder& f : s.folders) f.files = c.count(0);
            type = c.byte();
        }
    }
    std::uint64_t files = 0;
    for (const Folder& f : s.folders) {
        files += f.files;
        if (f.files > most_files || files > most_files) return false;
    }
    // The files' sizes: all but the last of each folder's given, the last
    // the rest of the folder.
    bool sized = sub && type == 0x09;
    for (Folder& f : s.folders) {
        if (f.files == 0) continue;
        if (f.files > 1 && !sized) return false;
        std::uint64_t sum = 0;
        for (std::uint64_t k = 1; k < f.files && !c.bad; ++k) {
            std::uint64_t size = c.number();
            if (size > ~sum) return false;
            sum += size;
            s.file_sizes.push_back(size);
        }
        if (f.size() < sum) return false;
        s.file_sizes.push_back(f.size() - sum);
    }
    if (sized) type = c.byte();
    // Their CRCs: a folder's own where it holds one file, else the digests'.
    std::uint64_t unknown = 0;
    for (const Folder& f : s.folders)
        if (!(f.files == 1 && f.crc_defined)) unknown += f.files;
    Digests given;
    if (sub && type == 0x0A) {
        given = digests(c, unknown);
        type = c.byte();
    } else {
        given.defined.assign(unknown, 0);
        given.crc.assign(unknown, 0);
    }
    std::uint64_t at = 0;
    for (const Folder& f : s.folders) {
        for (std::uint64_t k = 0; k < f.files && !c.bad; ++k) {
            bool own = f.files == 1 && f.crc_defined;
            s.file_crcs.defined.push_back(own ? 1 : given.defined[at]);
            s.file_crcs.crc.push_back(own ? f.crc : given.crc[at]);
            if (!own) ++at;
        }
    }
    if (sub) {
        if (type != 0x00) return false;
        type = c.byte();
    }
    return !c.bad && type == 0x00;
}

// ---- Decoding a folder ----------------------------------------------------

enum class Fail : std::uint8_t { none, corrupt, cut_short, read_failed, no_memory };

// Where a decoder's packed bytes come from: next points at the next run
// of them; false at their end.
struct Input {
    bool (*next)(void* context, const std::uint8_t** bytes, std::size_t* count);
    void* context;
};

// The filter ids of liblzma for the 7z filters it decodes.
std::uint64_t filter_of(std::uint64_t id) {
    switch (id) {
    case 0x03030103: return LZMA_FILTER_X86;
    case 0x03030205: return LZMA_FILTER_POWERPC;
    case 0x03030401: return LZMA_FILTER_IA64;
    case 0x03030501: return LZMA_FILTER_ARM;
    case 0x03030701: return LZMA_FILTER_ARMTHUMB;
    case 0x03030805: return LZMA_FILTER_SPARC;
    case id_delta: return LZMA_FILTER_DELTA;
    default: return LZMA_VLI_UNKNOWN;
    }
}

// A folder decoded here: one packed stream through a chain of one-in,
// one-out coders, each taking the next one's output, the last LZMA or
// LZMA2 behind up to three filters, or Copy alone.
bool decodable(const Folder& f) {
    std::size_t n = f.coders.size();
    if (n > 4 || f.packed.size() != 1 || f.packed[0] != n - 1 || f.encrypted) return false;
    for (std::size_t k = 0; k < n; ++k) {
        const Coder& c = f.coders[k];
        if (c.ins != 1 || c.outs != 1) return false;
        if (k + 1 < n) {
            bool linked = false;
            for (std::size_t b = 0; b < f.bind_in.size(); ++b) linked = linked || (f.bind_in[b] == k && f.bind_out[b] == k + 1);
            if (!linked || filter_of(c.id) == LZMA_VLI_UNKNOWN) return false;
        }
    }
    std::uint64_t last = f.coders[n - 1].id;
    return (n == 1 && last == id_copy) || last == id_lzma || last == id_lzma2;
}

// liblzma's allocations: its dictionary, which a small folder (the
// header) fills to its end, has its pages made present at once.
void* lzma_take(void*, std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    std::size_t n = count * size;
    void* p = std::malloc(n);
    if (p && n >= filled_least && n <= filled_most) platform::fill_in_pages(p, n);
    return p;
}
void lzma_give_back(void*, void* p) { std::free(p); }
constexpr lzma_allocator lzma_memory{lzma_take, lzma_give_back, nullptr};

class FolderDecoder {
public:
    FolderDecoder() = default;
    FolderDecoder(const FolderDecoder&) = delete;
    FolderDecoder& operator=(const FolderDecoder&) = delete;
    ~FolderDecoder() { close(); }

    // Sets up the decoding of f (decodable(f)); false where liblzma takes
    // its properties not.
    bool open(const Folder& f) {
        close();
        size_ = f.size();
        produced_ = 0;
        fail = Fail::none;
        end = false;
        input_done_ = false;
        in_ = nullptr;
        in_left_ = 0;
        copy_ = f.coders.size() == 1 && f.coders[0].id == id_copy;
        if (copy_) return true;
        lzma_filter filters[LZMA_FILTERS_MAX + 1];
        std::size_t n = f.coders.size();
        bool ok = true;
        std::size_t made = 0;
        for (std::size_t k = 0; k < n && ok; ++k, ++made) {
            const Coder& c = f.coders[k];
            filters[k].options = nullptr;
            filters[k].id = k + 1 < n ? filter_of(c.id) : c.id == id_lzma ? LZMA_FILTER_LZMA1EXT : LZMA_FILTER_LZMA2;
            ok = lzma_properties_decode(&filters[k], nullptr, c.props, c.props_size) == LZMA_OK;
            if (ok && k + 1 == n) {
                // No match reaches back past the coder's first byte: a
                // dictionary the size of its output holds every one, and
                // a small folder (the header) is spared a large one.
                auto* o = static_cast<lzma_options_lzma*>(filters[k].options);
                std::uint64_t out = f.sizes[k] < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : f.sizes[k];
                if (out < o->dict_size) o->dict_size = static_cast<std::uint32_t>(out);
            }
            if (ok && c.id == id_lzma) {
                // LZMA's own size, so that the filters before it get its
                // last bytes (7z writes no end marker, though it may).
                auto* o = static_cast<lzma_options_lzma*>(filters[k].options);
                o->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
                o->ext_size_low = static_cast<std::uint32_t>(f.sizes[k]);
                o->ext_size_high = static_cast<std::uint32_t>(f.sizes[k] >> 32);
            }
        }
        filters[made].id = LZMA_VLI_UNKNOWN;
        lz_.allocator = &lzma_memory;
        if (ok) ok = lzma_raw_decoder(&lz_, filters) == LZMA_OK;
        for (std::size_t k = 0; k < made; ++k) std::free(filters[k].options);
        lz_open_ = ok;
        return ok;
    }

    void close() {
        if (lz_open_) lzma_end(&lz_);
        lz_ = LZMA_STREAM_INIT;
        lz_open_ = false;
    }

    // Decodes up to cap bytes into out, taking packed bytes from in; how
    // many came. end is set at the folder's end, fail where it broke.
    std::size_t decode(std::uint8_t* out, std::size_t cap, const Input& in) {
        std::size_t made = 0;
        while (made < cap && !end && fail == Fail::none) {
            std::uint64_t rest = size_ - produced_;
            if (rest == 0) {
                end = true;
                break;
            }
            if (in_left_ == 0 && !input_done_ && !in.next(in.context, &in_, &in_left_)) {
                input_done_ = true;
                in_left_ = 0;
            }
            std::size_t room = cap - made;
            if (room > rest) room = static_cast<std::size_t>(rest);
            std::size_t got = 0;
            if (copy_) {
                got = room < in_left_ ? room : in_left_;
                std::memcpy(out + made, in_, got);
                in_ += got;
                in_left_ -= got;
                if (got == 0) fail = Fail::cut_short;
            } else {
                lz_.next_in = in_;
                lz_.avail_in = in_left_;
                lz_.next_out = out + made;
                lz_.avail_out = room;
                lzma_ret r = lzma_code(&lz_, input_done_ ? LZMA_FINISH : LZMA_RUN);
                got = room - lz_.avail_out;
                in_ = lz_.next_in;
                in_left_ = lz_.avail_in;
                if (r == LZMA_STREAM_END) {
                    if (produced_ + got != size_) fail = Fail::corrupt;
                } else if (r == LZMA_MEM_ERROR) {
                    fail = Fail::no_memory;
                } else if (r == LZMA_BUF_ERROR && input_done_) {
                    fail = Fail::cut_short;
                } else if (r != LZMA_OK) {
                    fail = Fail::corrupt;
                }
            }
            made += got;
            produced_ += got;
        }
        return made;
    }

    Fail fail = Fail::none;
    bool end = false;

private:
    lzma_stream lz_ = LZMA_STREAM_INIT;
    bool lz_open_ = false;
    bool copy_ = false;
    bool input_done_ = false;
    std::uint64_t size_ = 0, produced_ = 0;
    const std::uint8_t* in_ = nullptr;
    std::size_t in_left_ = 0;
};

// ---- One walk ---------------------------------------------------------------

constexpr std::uint32_t ascii_name = 0x80000000u;

struct File {
    const std::uint8_t* name = nullptr;  // UTF-16LE, name_units of them
    std::size_t name_units = 0;
    bool ascii = false;                  // every unit below 80h
    bool stream = false;
    bool directory = false;
    bool mtime_set = false;
    std::int64_t mtime = 0;  // Unix seconds
    std::uint32_t mode = 0;  // the Unix mode in its attributes' high half; 0 none
    std::uint32_t folder = 0xFFFFFFFFu;
    std::uint64_t offset = 0;  // its bytes' place in its folder
    std::uint64_t size = 0;
    bool crc_set = false;
    std::uint32_t crc = 0;
};

// The files' properties where they lie in the header: each file is
// taken from them in its turn (next_file), so that no table of the files
// is built beside the header's own bytes.
struct FileProps {
    std::uint64_t count = 0;
    std::vector<std::uint8_t> empty_stream, empty_file;  // a byte for each file, each empty stream; none
    const std::uint8_t* names = nullptr;                 // UTF-16LE, each 0-ended
    std::vector<std::uint32_t> name_units;               // each one's length; ascii_name where all are ASCII
    std::vector<std::uint8_t> mtime_set;                 // a byte for each file; none
    const std::uint8_t* mtimes = nullptr;                // a FILETIME for each set
    const std::uint8_t* attributes = nullptr;            // 32 bits for each file; null none
};

// Where the taking of the files stands: the file next taken and the
// places of its properties.
struct FileCursor {
    std::uint64_t k = 0;
    const std::uint8_t* name = nullptr;
    const std::uint8_t* mtime = nullptr;
    std::uint64_t sindex = 0, eindex = 0, in_folder = 0, offset = 0;
    std::uint32_t folder = 0;
};

struct SevenZip;

// The decoding of one folder as its files are taken in order: the
// decoder runs ahead on a thread of its own where the process has two
// cores, fed packed bytes that this thread reads (the platform's file
// services are this thread's alone).
struct Pipeline {
    SevenZip* z = nullptr;
    std::uint32_t folder = 0xFFFFFFFFu;
    bool open = false;
    Offset packed_at = 0, packed_end = 0;  // packed bytes not read yet
    std::uint64_t position = 0;            // folder offset of block[at]
    std::vector<std::uint8_t> block;       // decoded bytes being taken
    std::size_t at = 0;
    FolderDecoder decoder;
    std::uint8_t direct[piece];            // packed bytes read when there is no thread
    Fail fail = Fail::none;
    bool finished = false;                 // no more blocks

    // Shared with the decoding thread.
    platform::Background* thread = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::vector<std::uint8_t>> packed, decoded;
    std::size_t packed_bytes = 0;
    bool packed_done = false;
    bool stop = false;
    bool done = false;
    Fail thread_fail = Fail::none;
    std::vector<std::uint8_t> in_use;  // the thread's packed run
};

struct SevenZip {
    Offset start = 0, end = 0;  // the archive in the open file
    Bytes raw, plain;  // the next header as stored, and unpacked
    Streams streams;
    std::vector<Offset> pack_at;  // each packed stream's first byte in the file
    FileProps props;
    FileCursor cursor;            // the file after the one being handled
    File file;                    // the file being handled
    std::size_t current = 0;      // its index
    const Walk* walk = nullptr;   // the walk handing the files on
    ArchiveMember member;         // the file being handled, for libarchive
    MemberData data;
    char name[name_size];
    Pipeline pipe;
    LibarchiveReader* library = nullptr;  // for the folders decoded there
};

// The member handed on for the file being handled (m as ArchiveMember{} leaves it).
void fill_member(SevenZip& z, const Walk& w, ArchiveMember& m);

// Reads count bytes at file position at into out; false when short.
bool read_exact(Offset at, std::uint8_t* out, std::uint64_t count) {
    while (count > 0) {
        std::uint16_t want = count < piece ? static_cast<std::uint16_t>(count) : piece;
        std::uint16_t got = read_at(at, out, want);
        if (got != want) return false;
        at += got;
        out += got;
        count -= got;
    }
    return true;
}

// Packed bytes straight from the file (no decoding thread).
bool next_direct(void* context, const std::uint8_t** bytes, std::size_t* count) {
    auto& p = *static_cast<Pipeline*>(context);
    if (p.packed_at >= p.packed_end) return false;
    Offset left = p.packed_end - p.packed_at;
    std::uint16_t want = left < piece ? static_cast<std::uint16_t>(left) : piece;
    std::uint16_t got = read_at(p.packed_at, p.direct, want);
    if (got == 0) {
        p.fail = Fail::read_failed;
        return false;
    }
    p.packed_at += got;
    *bytes = p.direct;
    *count = got;
    return true;
}

// Packed bytes as this thread's reads queue them (the decoding thread).
bool next_queued(void* context, const std::uint8_t** bytes, std::size_t* count) {
    auto& p = *static_cast<Pipeline*>(context);
    std::unique_lock<std::mutex> hold(p.lock);
    p.changed.wait(hold, [&] { return p.stop || !p.packed.empty() || p.packed_done; });
    if (p.stop || p.packed.empty()) return false;
    p.in_use = std::move(p.packed.front());
    p.packed.pop_front();
    p.packed_bytes -= p.in_use.size();
    p.changed.notify_all();
    *bytes = p.in_use.data();
    *count = p.in_use.size();
    return true;
}

void decode_ahead(void* context) {
    auto& p = *static_cast<Pipeline*>(context);
    Input in{next_queued, &p};
    for (;;) {
        std::vector<std::uint8_t> out(block_size);
        std::size_t made = 0;
        while (made < out.size() && !p.decoder.end && p.decoder.fail == Fail::none) {
            std::size_t want = out.size() - made < step_size ? out.size() - made : step_size;
            std::size_t got = p.decoder.decode(out.data() + made, want, in);
            made += got;
            std::lock_guard<std::mutex> hold(p.lock);
            if (p.stop) return;
            if (got == 0 && !p.decoder.end && p.decoder.fail == Fail::none) p.decoder.fail = Fail::cut_short;
        }
        out.resize(made);
        bool last = p.decoder.end || p.decoder.fail != Fail::none;
        std::unique_lock<std::mutex> hold(p.lock);
        p.changed.wait(hold, [&] { return p.stop || p.decoded.size() < blocks_ahead; });
        if (p.stop) return;
        if (made > 0) p.decoded.push_back(std::move(out));
        if (last) {
            p.done = true;
            p.thread_fail = p.decoder.fail;
        }
        p.changed.notify_all();
        if (last) return;
    }
}

void pipe_close(Pipeline& p) {
    if (p.thread) {
        {
            std::lock_guard<std::mutex> hold(p.lock);
            p.stop = true;
        }
        p.changed.notify_all();
        platform::join_background(p.thread);
        p.thread = nullptr;
    }
    p.decoder.close();
    p.packed.clear();
    p.decoded.clear();
    p.in_use.clear();
    p.block.clear();
    p.at = 0;
    p.open = false;
    p.folder = 0xFFFFFFFFu;
}

// Starts the decoding of folder k from its first byte.
bool pipe_open(SevenZip& z, std::uint32_t k) {
    Pipeline& p = z.pipe;
    pipe_close(p);
    const Folder& f = z.streams.folders[k];
    std::uint64_t pack = f.first_pack;
    p.z = &z;
    p.folder = k;
    p.packed_at = z.pack_at[pack];
    p.packed_end = p.packed_at + z.streams.pack_sizes[pack];
    p.position = 0;
    p.fail = Fail::none;
    p.finished = false;
    p.packed_bytes = 0;
    p.packed_done = false;
    p.stop = false;
    p.done = false;
    p.thread_fail = Fail::none;
    if (!p.decoder.open(f)) {
        p.fail = Fail::no_memory;
        return false;
    }
    p.open = true;
    p.thread = platform::start_background(decode_ahead, &p);
    return true;
}

// The next decoded block into p.block; false at the folder's end or where
// the decoding broke (p.fail).
bool pipe_refill(Pipeline& p) {
    p.position += p.block.size() - p.at;
    p.block.clear();
    p.at = 0;
    if (p.finished) return false;
    if (!p.thread) {
        p.block.resize(block_size);
        Input in{next_direct, &p};
        std::size_t got = p.decoder.decode(p.block.data(), p.block.size(), in);
        p.block.resize(got);
        if (p.fail == Fail::none) p.fail = p.decoder.fail;
        if (got == 0 && p.fail == Fail::none && !p.decoder.end) p.fail = Fail::cut_short;
        if (got == 0) p.finished = true;
        return got > 0;
    }
    std::unique_lock<std::mutex> hold(p.lock);
    for (;;) {
        // The decoder's input kept topped up, read on this thread.
        while (!p.packed_done && p.packed_bytes < packed_ahead) {
            hold.unlock();
            Offset left = p.packed_end - p.packed_at;
            std::uint16_t want = left < piece ? static_cast<std::uint16_t>(left) : piece;
            std::vector<std::uint8_t> run(want);
            std::uint16_t got = want ? read_at(p.packed_at, run.data(), want) : 0;
            run.resize(got);
            p.packed_at += got;
            hold.lock();
            if (got == 0) {
                if (want) p.fail = Fail::read_failed;
                p.packed_done = true;
            } else {
                p.packed_bytes += got;
                p.packed.push_back(std::move(run));
            }
            if (p.packed_at >= p.packed_end) p.packed_done = true;
            p.changed.notify_all();
        }
        if (!p.decoded.empty()) {
            p.block = std::move(p.decoded.front());
            p.decoded.pop_front();
            p.changed.notify_all();
            return true;
        }
        if (p.done) {
            p.finished = true;
            if (p.fail == Fail::none) p.fail = p.thread_fail;
            return false;
        }
        p.changed.wait(hold);
    }
}

unpack::Status failed(Fail f, const char** why) {
    switch (f) {
    case Fail::read_failed: return unpack::Status::read_failed;
    case Fail::no_memory: return unpack::Status::no_memory;
    case Fail::cut_short: *why = "compressed data cut short"; return unpack::Status::corrupt;
    default: *why = "bad compressed data"; return unpack::Status::corrupt;
    }
}

unpack::Status read_file(void* context, const unpack::Sink& sink, const char** why) {
    auto& z = *static_cast<SevenZip*>(context);
    const File& file = z.file;
    if (!file.stream || file.size == 0) return unpack::Status::done;
    const Folder& folder = z.streams.folders[file.folder];
    if (!decodable(folder)) {
        if (!z.library) {
            Walk w;
            w.start = z.start;
            w.end = z.end;
            z.library = libarchive_reader_open(w, sevenzip_kind);
            if (!z.library) return unpack::Status::no_memory;
        }
        z.member = ArchiveMember{};
        fill_member(z, *z.walk, z.member);
        const MemberData* d = libarchive_member_data(z.library, z.current, z.member);
        return d->read(d->context, sink, why);
    }
    Pipeline& p = z.pipe;
    // Another folder, or this one past the file's start: from the folder's start.
    if (!(p.open && p.folder == file.folder && p.fail == Fail::none && p.position <= file.offset) &&
        !pipe_open(z, file.folder))
        return failed(p.fail, why);
    // Up to the file's first byte.
    while (p.position + (p.block.size() - p.at) <= file.offset) {
        if (!pipe_refill(p)) return failed(p.fail == Fail::none ? Fail::cut_short : p.fail, why);
    }
    p.at += static_cast<std::size_t>(file.offset - p.position);
    p.position = file.offset;
    std::uint64_t left = file.size;
    std::uint32_t crc = 0;
    while (left > 0) {
        if (p.at == p.block.size() && !pipe_refill(p)) return failed(p.fail == Fail::none ? Fail::cut_short : p.fail, why);
        std::size_t n = p.block.size() - p.at;
        if (n > left) n = static_cast<std::size_t>(left);
        const std::uint8_t* bytes = p.block.data() + p.at;
        crc = shared::crc32_add(crc, bytes, n);
        p.at += n;
        p.position += n;
        left -= n;
        if (!sink.write(sink.context, bytes, n)) return unpack::Status::write_failed;
    }
    if (file.crc_set && static_cast<std::uint32_t>(crc) != file.crc) {
        *why = "CRC mismatch";
        return unpack::Status::corrupt;
    }
    return unpack::Status::done;
}

// ---- The header -------------------------------------------------------------

// Unpacks the encoded header's folder into z.plain.
bool unpack_header(SevenZip& z, const Streams& s) {
    if (s.folders.empty() || s.pack_sizes.empty()) return false;
    const Folder& f = s.folders[0];
    if (!decodable(f) || f.size() > most_header || f.size() == 0) return false;
    Offset at = z.start + 32 + s.pack_pos;
    for (std::uint64_t k = 0; k < f.first_pack; ++k) at += s.pack_sizes[k];
    std::uint64_t size = s.pack_sizes[f.first_pack];
    if (size > most_header || at + size > z.end) return false;
    Bytes packed;
    if (!packed.make(size) || !read_exact(at, packed.data.get(), size)) return false;
    FolderDecoder d;
    if (!d.open(f)) return false;
    struct Once {
        const Bytes* bytes;
        bool given;
    } once{&packed, false};
    Input in{[](void* c, const std::uint8_t** b, std::size_t* n) {
                 auto& o = *static_cast<Once*>(c);
                 if (o.given) return false;
                 o.given = true;
                 *b = o.bytes->begin();
                 *n = o.bytes->size;
                 return true;
             },
             &once};
    if (!z.plain.make(f.size())) return false;
    std::size_t got = d.decode(z.plain.data.get(), z.plain.size, in);
    if (got != z.plain.size || d.fail != Fail::none) return false;
    return !f.crc_defined || shared::crc32_add(0, z.plain.begin(), got) == f.crc;
}

// The UTF-16LE name as UTF-8 (a lone surrogate as U+FFFD) into out
// (name_size bytes), its tail kept within name_size - 1 bytes, then in
// the code page; its length. The name is turned from its end, so that
// the tail kept needs no more room than itself.
std::size_t utf8_name(const File& f, bool slash, char* out) {
    // A name of ASCII characters alone (most are) is its own bytes in
    // UTF-8 and in every code page: its low bytes, the tail kept.
    if (f.ascii) {
        std::size_t room = name_size - 1 - (slash ? 1 : 0);
        std::size_t k = f.name_units > room ? f.name_units - room : 0;
        std::size_t len = 0;
        for (; k < f.name_units; ++k) out[len++] = static_cast<char>(f.name[2 * k]);
        if (slash) out[len++] = '/';
        return len;
    }
    char* end = out + name_size - 1;
    char* at = end;
    if (slash) *--at = '/';
    auto unit = [&](std::size_t k) { return static_cast<char32_t>(f.name[2 * k] | f.name[2 * k + 1] << 8); };
    for (std::size_t k = f.name_units; k-- > 0;) {
        char32_t c = unit(k);
        if (c >= 0xDC00 && c < 0xE000 && k > 0 && unit(k - 1) >= 0xD800 && unit(k - 1) < 0xDC00) {
            c = 0x10000 + ((unit(k - 1) - 0xD800) << 10) + (c - 0xDC00);
            --k;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        char bytes[4];
        int n = 0;
        if (c < 0x80) {
            bytes[n++] = static_cast<char>(c);
        } else if (c < 0x800) {
            bytes[n++] = static_cast<char>(0xC0 | c >> 6);
            bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes[n++] = static_cast<char>(0xE0 | c >> 12);
            bytes[n++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            bytes[n++] = static_cast<char>(0xF0 | c >> 18);
            bytes[n++] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
        // Only the last component is ever matched: beyond the room the
        // name's head is dropped (whole characters; the first one that
        // does not fit fills what room is left, as a cut byte string would).
        if (at - out < n) {
            int room = static_cast<int>(at - out);
            std::memcpy(out, bytes + (n - room), static_cast<std::size_t>(room));
            at = out;
            break;
        }
        at -= n;
        std::memcpy(at, bytes, static_cast<std::size_t>(n));
    }
    std::size_t len = static_cast<std::size_t>(end - at);
    std::memmove(out, at, len);
    return platform::cp_from_utf8(out, len, out);
}

// The file at c into f, c moved on to the next; false where the streams
// and the files do not agree (left to libarchive). Streams, directories,
// folders: as libarchive assigns them.
bool next_file(const FileProps& props, const Streams& s, FileCursor& c, File& f) {
    f = File{};
    f.name = c.name;
    std::uint32_t units = props.name_units[c.k];  // read_files found every name's end
    f.ascii = (units & ascii_name) != 0;
    f.name_units = units & ~ascii_name;
    c.name += 2 * f.name_units + 2;
    if (!props.mtime_set.empty() && props.mtime_set[c.k]) {
        std::uint64_t t = 0;
        for (int b = 7; b >= 0; --b) t = t << 8 | c.mtime[b];
        c.mtime += 8;
        constexpr std::uint64_t epoch = 116444736000000000ull;  // 1970 in FILETIME's 100 ns
        f.mtime_set = true;
        f.mtime = t >= epoch ? static_cast<std::int64_t>((t - epoch) / 10000000) : 0;
    }
    if (props.attributes) {
        const std::uint8_t* a = props.attributes + 4 * c.k;
        f.mode = static_cast<std::uint32_t>(a[2] | a[3] << 8);
    }
    ++c.k;
    bool dir_mode = (f.mode & 0xF000) == 0x4000;
    f.stream = props.empty_stream.empty() || !props.empty_stream[c.k - 1];
    if (f.stream) {
        if (c.sindex >= s.file_sizes.size()) return false;
        f.directory = dir_mode;
        f.size = s.file_sizes[c.sindex];
        f.crc_set = s.file_crcs.defined[c.sindex] != 0;
        f.crc = s.file_crcs.crc[c.sindex];
        ++c.sindex;
    } else {
        bool dir = props.empty_file.empty() || !props.empty_file[c.eindex];
        if (!props.empty_file.empty()) ++c.eindex;
        f.directory = dir || dir_mode;
    }
    if (!f.stream && c.in_folder == 0) return true;
    if (c.in_folder == 0) {
        for (;;) {
            if (c.folder >= s.folders.size()) return false;
            if (s.folders[c.folder].files) break;
            ++c.folder;
        }
        c.offset = 0;
    }
    f.folder = c.folder;
    if (!f.stream) return true;
    f.offset = c.offset;
    c.offset += f.size;
    if (++c.in_folder >= s.folders[c.folder].files) {
        ++c.folder;
        c.in_folder = 0;
    }
    return true;
}

// The files' properties; false where this reader leaves the archive to
// libarchive.
bool read_files(Cursor& c, SevenZip& z) {
    std::uint64_t n = c.count(1);
    if (c.bad || n == 0 || n > most_files) return false;
    FileProps& props = z.props;
    props.count = n;
    std::uint64_t empties = 0;
    for (;;) {
        std::uint8_t type = c.byte();
        if (c.bad) return false;
        if (type == 0x00) break;
        std::uint64_t size = c.number();
        const std::uint8_t* body = c.take(size);
        if (!body) return false;
        Cursor p{body, body + size};
        switch (type) {
        case 0x0E:
            if (!props.empty_stream.empty()) return false;
            props.empty_stream = bits(p, n);
            for (std::uint8_t b : props.empty_stream) empties += b;
            break;
        case 0x0F:
            if (empties == 0 || !props.empty_file.empty()) return false;
            props.empty_file = bits(p, empties);
            break;
        case 0x10:  // anti items (deletions in an update): left to libarchive
            return false;
        case 0x11: {
            if (p.byte() != 0 || props.names || (p.left() & 1) || p.left() < n * 4) return false;
            props.names = p.p;
            props.name_units.resize(n);
            const std::uint8_t* at = p.p;
            const std::uint8_t* end = p.end;
            for (std::uint64_t k = 0; k < n; ++k) {
                const std::uint8_t* from = at;
                std::uint8_t high = 0;  // a unit's high bits (80h and above) or'ed together
                // Four units a step while none of them is the 0 that ends the name.
                constexpr std::uint64_t lows = 0x0001000100010001u, tops = 0x8000800080008000u;
                std::uint64_t wide = 0;
                while (end - at >= 8) {
                    std::uint64_t w;
                    std::memcpy(&w, at, sizeof w);
                    if ((w - lows) & ~w & tops) break;
                    wide |= w;
                    at += 8;
                }
                if (wide & 0xFF80FF80FF80FF80u) high = 1;
                while (end - at >= 2 && (at[0] || at[1])) {
                    high |= static_cast<std::uint8_t>(at[1] | (at[0] & 0x80));
                    at += 2;
                }
                if (end - at < 2) return false;
                auto units = static_cast<std::uint32_t>((at - from) / 2);  // the header is at most 64 MB
                props.name_units[k] = high ? units : units | ascii_name;
                at += 2;
            }
            p.p = p.end;
            break;
        }
        case 0x14: {
            std::uint8_t all = p.byte();
            props.mtime_set = all ? std::vector<std::uint8_t>(n, 1) : bits(p, n);
            if (p.byte() != 0) return false;  // kept elsewhere: left to libarchive
            props.mtimes = p.p;
            std::uint64_t set = 0;
            for (std::uint8_t b : props.mtime_set) set += b;
            if (p.bad || set > p.left() / 8) return false;
            p.p += 8 * set;
            break;
        }
        case 0x15: {
            // Only all defined: libarchive reads the other form otherwise.
            if (p.byte() == 0 || p.byte() != 0) return false;
            if (p.left() < n * 4) return false;
            props.attributes = p.p;
            for (std::uint64_t k = 0; k < n; ++k)  // a symbolic link: libarchive reads its target
                if ((p.u32() >> 16 & 0xF000) == 0xA000) return false;
            break;
        }
        default:  // creation and access times, padding, what is unknown
            p.p = p.end;
            break;
        }
        if (p.bad || p.left() != 0) return false;
    }
    if (!props.names) return false;
    // The files with a stream take the substreams in order, folder after
    // folder: next_file meets no disagreement where there are enough.
    return n - empties <= z.streams.file_sizes.size();
}

// Reads the archive's header into z; false where it is left to libarchive.
bool read_header(const Walk& w, SevenZip& z) {
    std::uint8_t head[32];
    if (archive_head(w, head, sizeof head) != sizeof head) return false;
    Cursor h{head + 12, head + 32};
    std::uint32_t start_crc = static_cast<std::uint32_t>(head[8] | head[9] << 8 | head[10] << 16 | static_cast<std::uint32_t>(head[11]) << 24);
    if (shared::crc32_add(0, head + 12, 20) != start_crc) return false;
    std::uint64_t offset = h.u64(), size = h.u64();
    std::uint32_t crc = h.u32();
    Offset length = w.end - w.start;
    if (size == 0 || size > most_header || offset > length || 32 + offset > length || size > length - 32 - offset)
        return false;
    z.start = w.start;
    z.end = w.end;
    if (!z.raw.make(size) || !read_exact(w.start + 32 + offset, z.raw.data.get(), size)) return false;
    if (shared::crc32_add(0, z.raw.begin(), z.raw.size) != crc) return false;
    Cursor c{z.raw.begin(), z.raw.end()};
    std::uint8_t first = c.byte();
    if (first == 0x17) {
        Streams encoded;
        if (!read_streams(c, encoded) || !unpack_header(z, encoded)) return false;
        c = Cursor{z.plain.begin(), z.plain.end()};
        first = c.byte();
    }
    if (first != 0x01) return false;
    std::uint8_t type = c.byte();
    if (type == 0x02) return false;  // archive properties: never written, left to libarchive
    if (type != 0x04) return false;  // no streams, or more of them: left to libarchive
    if (!read_streams(c, z.streams)) return false;
    Offset at = z.start + 32 + z.streams.pack_pos;
    for (std::uint64_t s : z.streams.pack_sizes) {
        z.pack_at.push_back(at);
        if (s > offset || at - z.start - 32 > offset - s) return false;  // packed bytes run into the header
        at += s;
    }
    if (c.byte() != 0x05 || !read_files(c, z)) return false;
    return c.byte() == 0x00 && !c.bad;
}

void fill_member(SevenZip& z, const Walk& w, ArchiveMember& m) {
    const File& f = z.file;
    m.kind = archive_7z;
    m.name = z.name;
    // A directory of no stream is named with a slash at the end, as
    // libarchive names it.
    bool slash = f.directory && !f.stream && f.name_units > 0 &&
                 !(f.name[2 * f.name_units - 2] == '/' && f.name[2 * f.name_units - 1] == 0);
    m.name_len = utf8_name(f, slash, z.name);
    m.directory = f.directory;
    m.uncompressed_size = f.stream ? f.size : 0;
    m.compressed_size = m.uncompressed_size;
    m.encrypted = f.folder < z.streams.folders.size() && z.streams.folders[f.folder].encrypted;
    shared::DosStamp stamp = f.mtime_set ? shared::unix_to_dos(f.mtime) : w.own;
    m.time = stamp.time;
    m.date = stamp.date;
    m.data_offset = w.start;
    m.data = &z.data;
}

}  // namespace

bool walk_7z(Walk& w) {
    std::uint8_t head[6];
    if (!sevenzip_signature(head, archive_head(w, head, sizeof head))) return true;  // not a 7z: a plain file
    auto* z = new (std::nothrow) SevenZip;
    if (!z) return true;
    if (!read_header(w, *z)) {
        delete z;
        return walk_libarchive(w, sevenzip_kind);
    }
    z->data = MemberData{read_file, z};
    z->walk = &w;
    Header h;
    h.step = Step::member;
    h.data_end = w.end;
    h.next = w.end;
    z->cursor.name = z->props.names;
    z->cursor.mtime = z->props.mtimes;
    for (std::size_t k = 0; k < z->props.count; ++k) {
        z->current = k;
        next_file(z->props, z->streams, z->cursor, z->file);  // read_files took them all once
        h.member = ArchiveMember{};
        fill_member(*z, w, h.member);
        hand_on(w, h);
    }
    pipe_close(z->pipe);
    if (z->library) libarchive_reader_close(z->library);
    delete z;
    return true;
}

}  // namespace zorp
