// The table of image kinds known by their signature, the one place where an
// image file is tried against each (the drive table and images entered
// inside drives both come here), and the finding of files an image names
// beside it.
#include "platform/volumes/image_kinds.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <strings.h>

#include "platform/dos.h"

namespace platform {
namespace {

// In the order they are tried, up to the null that ends the table; a
// signature claims few files, so the order only matters where two could
// claim the same bytes.
const ImageKind* const kinds[] = {&imd_kind, &td0_kind, &cqm_kind, &cue_kind, &vhd_kind, &vmdk_kind, &qcow2_kind,
                                 &vdi_kind, nullptr};

// The name in host folder `dir` that equals `base` without regard to case;
// empty when none does.
std::string host_name_any_case(const std::string& dir, const std::string& base) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return std::string();
    std::string found;
    while (dirent* e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, base.c_str()) == 0) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

}  // namespace

std::string last_component(const std::string& name) {
    std::size_t cut = name.find_last_of("/\\");
    std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
    if (base == "." || base == ".." || base.find('\0') != std::string::npos) return std::string();
    return base;
}

ImageBeside beside_host_file(const std::string& path) {
    ImageBeside b;
    std::size_t cut = path.rfind('/');
    b.host_dir = cut == std::string::npos ? std::string(".") : cut == 0 ? std::string("/") : path.substr(0, cut);
    return b;
}

ImageBeside beside_dos_file(const char* dos_path) {
    ImageBeside b;
    const char* cut = std::strrchr(dos_path, '\\');
    if (cut) b.dos_dir.assign(dos_path, static_cast<std::size_t>(cut - dos_path));
    return b;
}

bool image_open_beside(const ImageBeside& beside, const std::string& name, ByteSource& out) {
    std::string base = last_component(name);
    if (base.empty()) return false;
    int error = 0;
    if (!beside.host_dir.empty()) {
        std::string dir = beside.host_dir == "/" ? std::string() : beside.host_dir;
        if (source_open_host_file(out, dir + "/" + base, &error)) return true;
        if (error != ENOENT) return false;
        std::string other = host_name_any_case(beside.host_dir, base);
        return !other.empty() && source_open_host_file(out, dir + "/" + other, &error);
    }
    if (!beside.dos_dir.empty()) {
        std::string path = beside.dos_dir + "\\" + base;
        return source_open_drive_file(out, path.c_str()) == err_none;
    }
    return false;
}

bool image_open_parent(const ImageBeside& beside, const std::string& name, ByteSource& out, std::string* why) {
    std::string base = last_component(name);
    if (beside.depth + 1 > image_most_parents) {
        *why = "its chain of parent disks runs deeper than " + std::to_string(image_most_parents) +
               " (it comes back on itself?)";
        return false;
    }
    if (base.empty() || !image_open_beside(beside, name, out)) {
        *why = "its parent disk " + (base.empty() ? name : base) + " is not beside it";
        return false;
    }
    ImageBeside up = beside;
    up.depth = beside.depth + 1;
    std::string trouble;
    if (!image_unwrap(out, up, &trouble)) {
        *why = "its parent disk " + base + " cannot be read (" + trouble + ")";
        return false;
    }
    return true;
}

const ImageKind* image_kind_of(ByteSource& image) {
    std::uint8_t head[image_signature_bytes], tail[image_signature_bytes];
    std::uint64_t size = source_size(image);
    std::size_t n = size < sizeof head ? static_cast<std::size_t>(size) : sizeof head;
    if (n == 0 || !source_read(image, 0, head, n)) return nullptr;
    bool tail_read = false;
    for (const ImageKind* const* kind = kinds; *kind; ++kind) {
        if ((*kind)->signature(head, n, size)) return *kind;
        if (!(*kind)->footer) continue;
        if (!tail_read && !source_read(image, size - n, tail, n)) continue;
        tail_read = true;
        if ((*kind)->footer(tail, n, size)) return *kind;
    }
    return nullptr;
}

bool image_unwrap(ByteSource& image, const ImageBeside& beside, std::string* why) {
    const ImageKind* kind = image_kind_of(image);
    if (!kind) return true;
    ByteSource laid_out;
    std::string trouble = kind->open(laid_out, static_cast<ByteSource&&>(image), beside);
    source_close(image);
    if (!trouble.empty()) {
        source_close(laid_out);
        *why = std::string(kind->name) + ": " + trouble;
        return false;
    }
    image = static_cast<ByteSource&&>(laid_out);
    return true;
}

}  // namespace platform
