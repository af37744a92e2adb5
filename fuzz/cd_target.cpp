// Fuzz target: a CD image. The input is the volume from sector 16 on (the
// volume descriptors, then directories and files); 16 empty sectors go in
// front of it, as on every CD, and the last byte picks whether it is laid
// out in 2048-byte sectors or raw 2352-byte ones of mode 1 or mode 2, and a
// few options. zorp lists every entry of drive C:, the CD-ROM drive, with
// archive members (-l) and the description search (-4) on; quorl's -ii
// path is reached through -u, which reads every matched file. The image
// must be byte for byte the same afterwards: it was only read.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "fuzz/zorp_child.h"

namespace {

// zorp's words for an input: the last byte picks a few options.
std::vector<std::string> words_for(std::uint8_t mode) {
    std::vector<std::string> words{"zorp", "-l", "-4"};
    if (mode & 4) words.push_back("-e");
    if (mode & 8) words.push_back("-u");
    if (mode & 16) words.push_back("-ll");
    words.push_back(mode & 32 ? "c:*.*" : "c:");
    return words;
}

// The image the input stands for: 2048-byte sectors, or raw sectors with
// sync, header and (mode 2) subheader around each 2048 bytes.
std::vector<std::uint8_t> make_image(const std::uint8_t* data, std::size_t size) {
    std::uint8_t mode = size ? data[size - 1] : 0;
    std::vector<std::uint8_t> cooked(16 * 2048, 0);
    cooked.insert(cooked.end(), data, data + size);
    std::vector<std::uint8_t> image;
    if (mode & 64) image.assign(4096, 0xAA);  // behind an @@OFFSET
    unsigned raw = mode & 3;  // 0 and 3 cooked, 1 mode 1, 2 mode 2
    if (raw == 0 || raw == 3) {
        image.insert(image.end(), cooked.begin(), cooked.end());
        return image;
    }
    for (std::size_t at = 0; at < cooked.size(); at += 2048) {
        std::uint8_t sector[2352] = {};
        std::memset(sector + 1, 0xFF, 10);
        sector[15] = static_cast<std::uint8_t>(raw);
        std::size_t data_at = raw == 1 ? 16 : 24;
        std::size_t n = cooked.size() - at < 2048 ? cooked.size() - at : 2048;
        std::memcpy(sector + data_at, cooked.data() + at, n);
        image.insert(image.end(), sector, sector + (n == 2048 ? 2352 : data_at + n));
    }
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::scratch_dir();
    std::uint8_t mode = size ? data[size - 1] : 0;
    fuzz::run_zorp_reading("img", make_image(data, size), (mode & 64) ? "C=img@@4096" : "C=img", words_for(mode));
    return 0;
}
