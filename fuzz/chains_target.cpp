// Fuzz target: cluster chains and directory entries that loop, walked entry
// by entry. The input is the front of a FAT image (boot sector, FATs, first
// clusters) and, at its end, a list of edits: FAT links set in every copy
// (to small cluster numbers, end, bad or reserved marks) and directory
// entries pointed at other clusters, so that loops and cross links come
// easily. The image is made as long as its boot sector says (a sparse tail
// of free clusters, at most 64 MB), so that small inputs hold FAT-32 drives.
// The last byte picks the walk (mostly find-first) and the run: a listing,
// the duplicate-info mode, or a delete of every match answered Y. A run that
// did not delete must leave the image as it was.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "platform/dos.h"
#include "shared/bytes.h"
#include "zorp/run.h"

namespace {

constexpr std::size_t edit_size = 4;
constexpr std::size_t max_edits = 32;
constexpr std::uint64_t max_image = 64u << 20;

struct Input {
    std::uint8_t mode;
};

// What the edits need of the boot sector; false when it is no use.
struct Geometry {
    std::uint32_t bps, spc, reserved, fats, fat_sectors, root_bytes, data_at, clusters, bits;
    std::uint64_t total_bytes;
};

bool geometry(const std::vector<std::uint8_t>& img, Geometry* g) {
    if (img.size() < 512) return false;
    const std::uint8_t* b = img.data();
    g->bps = shared::ld16(b + 11);
    g->spc = b[13];
    g->reserved = shared::ld16(b + 14);
    g->fats = b[16];
    std::uint32_t roots = shared::ld16(b + 17);
    std::uint32_t total = shared::ld16(b + 19);
    if (total == 0) total = shared::ld32(b + 32);
    g->fat_sectors = shared::ld16(b + 22);
    if (g->fat_sectors == 0) g->fat_sectors = shared::ld32(b + 36);
    if (g->bps < 512 || g->bps > 4096 || g->spc == 0 || g->fats == 0) return false;
    g->root_bytes = roots * 32;
    std::uint64_t data = (g->reserved + static_cast<std::uint64_t>(g->fats) * g->fat_sectors) * g->bps +
                         g->root_bytes;
    g->total_bytes = static_cast<std::uint64_t>(total) * g->bps;
    if (data >= g->total_bytes || data > max_image) return false;
    g->data_at = static_cast<std::uint32_t>(data);
    g->clusters = static_cast<std::uint32_t>((g->total_bytes - data) / (g->bps * g->spc));
    g->bits = g->clusters < 4085 ? 12 : g->clusters < 65525 ? 16 : 32;
    return true;
}

void set_link(std::vector<std::uint8_t>& img, const Geometry& g, std::uint32_t cl, std::uint32_t v) {
    for (std::uint32_t copy = 0; copy < g.fats && copy < 4; ++copy) {
        std::uint64_t base = (g.reserved + static_cast<std::uint64_t>(copy) * g.fat_sectors) * g.bps;
        std::uint64_t at = base + (g.bits == 12 ? cl * 3 / 2 : cl * (g.bits / 8));
        if (at + 4 > img.size()) continue;
        std::uint8_t* p = img.data() + at;
        if (g.bits == 12) {
            std::uint16_t w = shared::ld16(p);
            w = static_cast<std::uint16_t>((cl & 1) ? (w & 0x000F) | ((v & 0xFFF) << 4) : (w & 0xF000) | (v & 0xFFF));
            shared::st16(p, w);
        } else if (g.bits == 16) {
            shared::st16(p, static_cast<std::uint16_t>(v));
        } else {
            shared::st32(p, (shared::ld32(p) & 0xF0000000) | (v & 0x0FFFFFFF));
        }
    }
}

// A link value from an edit: a small cluster number mostly, else a mark.
std::uint32_t link_value(const Geometry& g, std::uint16_t raw) {
    std::uint32_t top = g.bits == 12 ? 0xFFF : g.bits == 16 ? 0xFFFF : 0x0FFFFFFF;
    switch (raw >> 13) {
        case 0: case 1: case 2: case 3: return raw & 0xFF;   // near the start: where directories are
        case 4: return top;                                  // end of chain
        case 5: return top - 8;                              // bad cluster
        case 6: return top - 12;                             // reserved
        default: return raw & 0x1FFF;
    }
}

// Applies the edits at the input's end; the image is what comes before them.
std::vector<std::uint8_t> make_image(const std::uint8_t* data, std::size_t size, std::uint8_t* mode) {
    if (size < 2) return {};
    *mode = data[size - 1];
    std::size_t edits = data[size - 2] % (max_edits + 1);
    std::size_t trailer = 2 + edits * edit_size;
    if (trailer > size) trailer = size;
    std::vector<std::uint8_t> img(data, data + size - trailer);
    Geometry g{};
    if (!geometry(img, &g)) return img;
    const std::uint8_t* e = data + size - trailer;
    for (std::size_t i = 0; i + edit_size <= trailer - 2; i += edit_size) {
        std::uint8_t kind = e[i] & 3;
        std::uint32_t index = e[i + 1];
        std::uint16_t value = shared::ld16(e + i + 2);
        if (kind <= 1) {
            set_link(img, g, index + 2, link_value(g, value));
        } else {
            // The index-th entry slot from the root (FAT-12/16) or the data
            // area, made to point at a cluster; kind 3 makes it a directory.
            std::uint64_t at = (g.root_bytes ? g.data_at - g.root_bytes : g.data_at) + index * 32;
            if (at + 32 > img.size()) continue;
            std::uint8_t* raw = img.data() + at;
            std::uint32_t cl = link_value(g, value);
            shared::st16(raw + 26, static_cast<std::uint16_t>(cl));
            if (g.bits == 32) shared::st16(raw + 20, static_cast<std::uint16_t>(cl >> 16));
            if (kind == 3) raw[11] = static_cast<std::uint8_t>((raw[11] & 0xC7) | 0x10);
        }
    }
    return img;
}

void body(void* context) {
    auto* in = static_cast<Input*>(context);
    std::uint8_t mode = in->mode;
    const char* walks[] = {"-32", "-32", "-31", "-30"};
    std::vector<std::string> words{"zorp", walks[mode & 3]};
    int run = (mode >> 2) & 3;
    if (run == 1) words.push_back("-upp");
    if (run == 2) {
        words.push_back("-cDEL*");
        int keys = open("keys", O_RDONLY);
        if (keys >= 0) dup2(keys, 0);
    }
    if (mode & 16) words.push_back("-l");
    words.push_back(mode & 32 ? "c:*.TXT" : "c:");
    setenv("DOSDRIVES", "C=img", 1);
    setenv("DOSMEM", "64", 1);
    platform::dos_startup();
    platform::dos_exit(fuzz::run_main(zorp::zorp_main, words));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::scratch_dir();
    Input in{0};
    std::vector<std::uint8_t> img = make_image(data, size, &in.mode);
    fuzz::write_file("img", img.data(), img.size());
    Geometry g{};
    std::uint64_t length = img.size();
    if (geometry(img, &g) && g.total_bytes > length) {
        length = g.total_bytes < max_image ? g.total_bytes : max_image;
        if (truncate(fuzz::in_scratch("img").c_str(), static_cast<off_t>(length)) != 0) length = img.size();
    }
    std::string yes(4096, 'Y');
    fuzz::write_file("keys", reinterpret_cast<const std::uint8_t*>(yes.data()), yes.size());
    fuzz::remove_file("zorplist.tmp");
    fuzz::run_isolated(body, &in);
    if (((in.mode >> 2) & 3) == 2) return 0;  // a delete may write
    // The front as written and the length as made: the sparse tail is not
    // read back, which would cost more than the run.
    std::vector<std::uint8_t> after(img.size());
    std::FILE* f = std::fopen(fuzz::in_scratch("img").c_str(), "rb");
    bool same = f && std::fread(after.data(), 1, after.size(), f) == after.size() &&
                std::fseek(f, 0, SEEK_END) == 0 && static_cast<std::uint64_t>(std::ftell(f)) == length &&
                (img.empty() || std::memcmp(after.data(), img.data(), img.size()) == 0);
    if (f) std::fclose(f);
    if (!same) fuzz::finding("the image was changed by a run that only read it");
    return 0;
}
