// Fuzz target: images that hold themselves. The input is a CD volume from
// sector 16 on (its empty system area put in front); before the run, the
// file records of its root directory are pointed back at the image -- at
// block 0 with the image's own length, or a few blocks less, as the byte
// before the last says for each -- so that every file is the image again,
// or nearly. zorp walks it with -i (and archive members, -l), as drive C:
// itself or as the file SELF.ISO on a host drive (the last byte says): the
// walk must end in bounded time, and the image must be the same after.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "fuzz/zorp_child.h"

namespace {

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return at + 4 <= b.size() ? b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24 : 0;
}
void both32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        b[at + 7 - i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Points the root's file records back at the image (bounded: one extent of
// at most 64 KB, 64 records).
void point_back(std::vector<std::uint8_t>& image, std::uint8_t choice) {
    std::size_t pvd = 16 * 2048;
    if (image.size() < pvd + 190) return;
    std::size_t root = std::size_t{le32(image, pvd + 158)} * 2048;
    std::size_t length = std::min<std::size_t>(le32(image, pvd + 166), 65536);
    std::uint32_t whole = static_cast<std::uint32_t>(image.size());
    int done = 0;
    for (std::size_t at = root; at + 34 <= image.size() && at < root + length && done < 64;) {
        std::uint8_t len = image[at];
        if (len == 0) {
            at = (at / 2048 + 1) * 2048;
            continue;
        }
        if (len < 34 || at + len > image.size()) break;
        bool dir = image[at + 25] & 2;
        if (!dir) {
            std::uint32_t less = (choice >> (done % 4 * 2)) & 3;
            both32(image, at + 2, 0);
            both32(image, at + 10, whole > less * 2048 ? whole - less * 2048 : whole);
            ++done;
        }
        at += len;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::scratch_dir();
    std::uint8_t mode = size ? data[size - 1] : 0;
    std::uint8_t choice = size > 1 ? data[size - 2] : 0;
    std::vector<std::uint8_t> image(16 * 2048, 0);
    image.insert(image.end(), data, data + size);
    point_back(image, choice);
    std::vector<std::string> words{"zorp", "-i"};
    if (mode & 1) words.push_back("-l");
    if (mode & 2) words.push_back("-w");
    words.push_back("c:");
    fuzz::make_dir("host");
    bool on_host = mode & 4;
    fuzz::remove_file(on_host ? "img" : "host/SELF.ISO");
    fuzz::run_zorp_reading(on_host ? "host/SELF.ISO" : "img", image, on_host ? "C=host" : "C=img", words);
    return 0;
}
