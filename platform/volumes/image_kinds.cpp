// The table of image kinds known by their signature, the files found beside
// an image, and the one step that turns an image file into the raw disk
// its kind lays out (image_kinds.h).
#include "platform/volumes/image_kinds.h"

#include <cstring>
#include <dirent.h>
#include <strings.h>

#include "platform/dos.h"

namespace platform {
namespace {

const ImageKind* const kinds[] = {&vhd_kind, &vmdk_kind, &qcow2_kind, &vdi_kind};

// The last component of a name as an image gives it.
std::string last_component(const std::string& name) {
    std::size_t cut = name.find_last_of("/\\");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

// A name with nothing in it that could reach past its folder.
bool plain_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '\0' || c == ':') return false;
    return true;
}

}  // namespace

ImageBeside beside_host_file(const std::string& path) {
    ImageBeside b;
    std::size_t cut = path.rfind('/');
    b.host_dir = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
    return b;
}

ImageBeside beside_dos_file(const char* dos_path) {
    ImageBeside b;
    std::string dir(dos_path);
    std::size_t cut = dir.rfind('\\');
    if (cut == std::string::npos) return b;
    dir.resize(cut);
    if (dir.size() == 2) dir += '\\';  // C: -> C:\, the root
    // A folder of a host drive is read on the host, as its files are.
    char host[4096];
    if (dos_host_path(dir.c_str(), host, sizeof host)) b.host_dir = host;
    else b.dos_dir = dir;
    return b;
}

bool image_open_beside(const ImageBeside& beside, const std::string& name, ByteSource& out) {
    std::string leaf = last_component(name);
    if (!plain_name(leaf)) return false;
    if (!beside.host_dir.empty()) {
        int error = 0;
        std::string dir = beside.host_dir == "/" ? "" : beside.host_dir;
        if (source_open_host_file(out, dir + "/" + leaf, &error)) return true;
        // A disk copied between systems keeps its parent's name in another case.
        DIR* d = ::opendir(beside.host_dir.c_str());
        if (!d) return false;
        std::string found;
        while (dirent* e = ::readdir(d))
            if (::strcasecmp(e->d_name, leaf.c_str()) == 0) {
                found = e->d_name;
                break;
            }
        ::closedir(d);
        return !found.empty() && source_open_host_file(out, dir + "/" + found, &error);
    }
    if (!beside.dos_dir.empty()) {
        std::string path = beside.dos_dir;
        if (path.back() != '\\') path += '\\';
        return source_open_drive_file(out, (path + leaf).c_str()) == err_none;
    }
    return false;
}

bool image_open_parent(const ImageBeside& beside, const std::string& name, ByteSource& out, std::string* why) {
    std::string leaf = last_component(name);
    if (beside.depth + 1 > image_most_parents) {
        *why = "its chain of parent disks runs deeper than " + std::to_string(image_most_parents) +
               " (it comes back on itself?)";
        return false;
    }
    if (!image_open_beside(beside, name, out)) {
        *why = "its parent disk " + leaf + " is not beside it";
        return false;
    }
    ImageBeside up = beside;
    up.depth = beside.depth + 1;
    std::string trouble;
    if (!image_unwrap(out, up, &trouble)) {
        *why = "its parent disk " + leaf + " cannot be read (" + trouble + ")";
        return false;
    }
    return true;
}

const ImageKind* image_kind_of(ByteSource& image) {
    std::uint8_t head[image_signature_bytes];
    std::size_t n = source_size(image) < sizeof head ? static_cast<std::size_t>(source_size(image)) : sizeof head;
    if (!source_read(image, 0, head, n)) return nullptr;
    for (const ImageKind* k : kinds)
        if (k->signature(image, head, n)) return k;
    return nullptr;
}

bool image_unwrap(ByteSource& image, const ImageBeside& beside, std::string* why) {
    const ImageKind* kind = image_kind_of(image);
    if (!kind) return true;
    ByteSource laid_out;
    std::string trouble = kind->open(laid_out, static_cast<ByteSource&&>(image), beside);
    source_close(image);
    if (!trouble.empty()) {
        *why = std::string(kind->name) + ": " + trouble;
        return false;
    }
    image = static_cast<ByteSource&&>(laid_out);
    return true;
}

}  // namespace platform
