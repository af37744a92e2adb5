// The volume of a CD-ROM drive: a CD image in DOSDRIVES (whole or at
// @@OFFSET), presented as DOS presented a CD through its CD-ROM
// extensions, a redirector drive: device word with the remote bit, no drive
// parameter block, no absolute reads, so the programs walk it with
// find-first. Files are opened for reading only; nothing is ever written,
// and a delete is refused (access denied).
#include "platform/volumes/cdrom/cd_source.h"
#include "platform/volumes/cdrom/iso_volume.h"
#include "platform/volumes/volume.h"

namespace platform {
namespace {

CdVolume& cd_of(Volume& v) { return *static_cast<CdVolume*>(v.state); }
CdFile& file_of(VolumeFile& f) { return *static_cast<CdFile*>(f.state); }

DosError cd_volume_list(Volume& v, const std::vector<std::string>& dir, std::vector<FoundEntry>& out) {
    return cd_find(cd_of(v), dir, out);
}

DosError cd_volume_lookup(Volume& v, const std::vector<std::string>& parts, FoundEntry* entry) {
    CdLookup found;
    DosError e = cd_lookup(cd_of(v), parts, &found);
    if (e == err_none) *entry = found.item.found;
    return e;
}

DosError cd_file_read_method(VolumeFile& f, void* buffer, std::uint16_t count, std::uint16_t* got) {
    return cd_file_read(file_of(f), buffer, count, got);
}

DosError cd_file_seek_method(VolumeFile& f, std::uint8_t whence, std::int32_t offset, std::uint32_t* position) {
    CdFile& file = file_of(f);
    return file_seek_position(file.size, &file.position, whence, offset, position);
}

DosError cd_file_close(VolumeFile& f) {
    delete static_cast<CdFile*>(f.state);
    return err_none;
}

constexpr FileMethods cd_file_methods{cd_file_read_method, nullptr, cd_file_seek_method, nullptr, cd_file_close};

DosError cd_volume_open(Volume& v, const std::vector<std::string>& parts, std::uint8_t mode, VolumeFile* file) {
    if (mode != open_read) return err_access_denied;  // a CD is never written
    CdFile opened;
    DosError e = cd_file_open(cd_of(v), parts, &opened);
    if (e != err_none) return e;
    file->methods = &cd_file_methods;
    file->state = new CdFile(std::move(opened));
    return err_none;
}

DosError cd_volume_remove(Volume& v, const std::vector<std::string>& parts) {
    CdLookup found;
    DosError e = cd_lookup(cd_of(v), parts, &found);
    return e != err_none ? e : err_access_denied;
}

DosError cd_volume_device(Volume&, std::uint16_t* dx) {
    *dx = device_remote;
    return err_none;
}

void cd_volume_close(Volume& v) { delete static_cast<CdVolume*>(v.state); }

constexpr VolumeMethods cd_volume_methods{cd_volume_list,   cd_volume_lookup, cd_volume_open,
                                          cd_volume_remove, cd_volume_device, nullptr,
                                          nullptr,          nullptr,          cd_volume_close};

}  // namespace

bool volume_cd(Volume& out, ByteSource& image, std::uint64_t start, CdMount* why) {
    *why = CdMount::not_cd;
    CdLayout layout = cd_detect_layout(image, start);
    if (layout == CdLayout::none) return false;
    // Mounted first through a borrowed view, so that the image is taken
    // over only by a volume that can be read.
    {
        ByteSource view, logical;
        cd_borrowed_source(view, image);
        cd_logical_source(logical, static_cast<ByteSource&&>(view), start, layout);
        CdVolume trial;
        *why = cd_mount(static_cast<ByteSource&&>(logical), trial);
        if (*why != CdMount::ok) return false;
    }
    ByteSource logical;
    cd_logical_source(logical, static_cast<ByteSource&&>(image), start, layout);
    auto* cd = new CdVolume;
    *why = cd_mount(static_cast<ByteSource&&>(logical), *cd);
    if (*why != CdMount::ok) {  // the image changed between the two mounts
        delete cd;
        return true;
    }
    volume_close(out);
    out.methods = &cd_volume_methods;
    out.state = cd;
    return true;
}

}  // namespace platform
