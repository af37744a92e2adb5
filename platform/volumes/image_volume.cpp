// The volume of an image drive: a FAT file system over a byte source, a
// local drive that DOS reads directly (device word 0, a drive parameter
// block built from the geometry, absolute reads bounded by the partition),
// served by the layer's own FAT reader. Its files are only read; the delete
// is the one write (fat_delete.cpp). volume_image is the one place where a
// disk image is tried against each reader of file systems (the CD reader
// first, then the FAT reader).
#include <cstring>

#include "platform/volumes/cdrom/iso_volume.h"
#include "platform/volumes/image_drive.h"
#include "platform/volumes/volume.h"
#include "shared/bytes.h"

namespace platform {
namespace {

ImageFs& fs_of(Volume& v) { return *static_cast<ImageFs*>(v.state); }

// DOS 4 drive parameter block offsets.
constexpr std::size_t dpb_drive = 0x00;
constexpr std::size_t dpb_unit = 0x01;
constexpr std::size_t dpb_bytes_per_sector = 0x02;
constexpr std::size_t dpb_cluster_mask = 0x04;
constexpr std::size_t dpb_cluster_shift = 0x05;
constexpr std::size_t dpb_reserved = 0x06;
constexpr std::size_t dpb_fats = 0x08;
constexpr std::size_t dpb_root_entries = 0x09;
constexpr std::size_t dpb_first_data = 0x0B;
constexpr std::size_t dpb_highest_cluster = 0x0D;
constexpr std::size_t dpb_fat_sectors = 0x0F;
constexpr std::size_t dpb_root_sector = 0x11;
constexpr std::size_t dpb_driver = 0x13;
constexpr std::size_t dpb_media = 0x17;
constexpr std::size_t dpb_accessed = 0x18;
constexpr std::size_t dpb_next = 0x19;
constexpr std::size_t dpb_free_search = 0x1D;
constexpr std::size_t dpb_free_count = 0x1F;

// The block exists only when every value fits its field.
DosError image_dpb(Volume& v, std::uint8_t drive, std::uint8_t* b) {
    const ImageFs& fs = fs_of(v);
    if (fs.fat_bits == 32 || fs.first_data_sector > 0xFFFF || fs.cluster_count + 1 > 0xFFFF ||
        fs.fat_sectors > 0xFFFF || fs.root_first_sector > 0xFFFF)
        return err_invalid_function;
    std::memset(b, 0, dpb_size);
    b[dpb_drive] = drive;
    b[dpb_unit] = drive;
    shared::st16(b + dpb_bytes_per_sector, fs.bytes_per_sector);
    b[dpb_cluster_mask] = static_cast<std::uint8_t>(fs.sectors_per_cluster - 1);
    b[dpb_cluster_shift] = fs.cluster_shift;
    shared::st16(b + dpb_reserved, fs.reserved_sectors);
    b[dpb_fats] = fs.fat_count;
    shared::st16(b + dpb_root_entries, fs.root_entries);
    shared::st16(b + dpb_first_data, static_cast<std::uint16_t>(fs.first_data_sector));
    shared::st16(b + dpb_highest_cluster, static_cast<std::uint16_t>(fs.cluster_count + 1));
    shared::st16(b + dpb_fat_sectors, static_cast<std::uint16_t>(fs.fat_sectors));
    shared::st16(b + dpb_root_sector, static_cast<std::uint16_t>(fs.root_first_sector));
    shared::st32(b + dpb_driver, 0);
    b[dpb_media] = fs.media;
    b[dpb_accessed] = 0;
    shared::st32(b + dpb_next, 0xFFFFFFFF);
    shared::st16(b + dpb_free_search, 2);
    shared::st16(b + dpb_free_count, 0xFFFF);
    return err_none;
}

DosError image_absolute_read(Volume& v, Sector first, std::uint16_t count, void* buffer, bool extended) {
    ImageFs& fs = fs_of(v);
    if (!extended) {
        if (fs.total_sectors > 0xFFFF) return err_read_fault;
        first &= 0xFFFF;
    }
    return image_read_sectors(fs, first, count, buffer) ? err_none : err_read_fault;
}

DosError image_absolute_verify(Volume& v, Sector first, std::uint16_t count, bool extended) {
    ImageFs& fs = fs_of(v);
    if (!extended) {
        if (fs.total_sectors > 0xFFFF) return err_read_fault;
        first &= 0xFFFF;
    }
    return image_check_sectors(fs, first, count) ? err_none : err_read_fault;
}

DosError image_list(Volume& v, const std::vector<std::string>& dir, std::vector<FoundEntry>& out) {
    return image_find(fs_of(v), dir, out);
}

DosError image_lookup_entry(Volume& v, const std::vector<std::string>& parts, FoundEntry* entry) {
    ImageEntry ie;
    DosError e = image_lookup(fs_of(v), parts, &ie);
    if (e != err_none) return e;
    *entry = FoundEntry{};
    entry->attribute = ie.is_root ? attr_directory : ie.raw[dirent_attr];
    if (!ie.is_root) {
        std::string name = dirent_name(ie.raw);
        std::memcpy(entry->name, name.c_str(), name.size() < 12 ? name.size() + 1 : 12);
        entry->time = shared::ld16(ie.raw + dirent_time);
        entry->date = shared::ld16(ie.raw + dirent_date);
        entry->size = (entry->attribute & attr_directory) ? 0 : shared::ld32(ie.raw + dirent_size);
        entry->long_name = ie.long_name;
    }
    return err_none;
}

// ---- Open files of an image ------------------------------------------------

ImageFile& file_of(VolumeFile& f) { return *static_cast<ImageFile*>(f.state); }

DosError file_read(VolumeFile& f, void* buffer, std::uint16_t count, std::uint16_t* got) {
    return image_file_read(file_of(f), buffer, count, got);
}

DosError file_seek(VolumeFile& f, std::uint8_t whence, std::int32_t offset, std::uint32_t* position) {
    return image_file_seek(file_of(f), whence, offset, position);
}

DosError file_close(VolumeFile& f) {
    delete static_cast<ImageFile*>(f.state);
    return err_none;
}

constexpr FileMethods image_file_methods{file_read, nullptr, file_seek, nullptr, file_close};

DosError image_open_file(Volume& v, const std::vector<std::string>& parts, std::uint8_t mode, VolumeFile* file) {
    if (mode != open_read) return err_access_denied;  // images are only read
    ImageFile opened;
    DosError e = image_file_open(fs_of(v), parts, &opened);
    if (e != err_none) return e;
    file->methods = &image_file_methods;
    file->state = new ImageFile(std::move(opened));
    return err_none;
}

DosError image_remove(Volume& v, const std::vector<std::string>& parts) { return image_delete(fs_of(v), parts); }

DosError image_device(Volume&, std::uint16_t* dx) {
    *dx = 0;  // local, direct I/O allowed
    return err_none;
}

void image_volume_close(Volume& v) { delete static_cast<ImageFs*>(v.state); }

constexpr VolumeMethods image_volume_methods{image_list,          image_lookup_entry, image_open_file,
                                             image_remove,        image_device,       image_dpb,
                                             image_absolute_read, nullptr,            image_volume_close,
                                             image_absolute_verify};

}  // namespace

ImageTrouble volume_image(Volume& out, ByteSource&& image, std::uint32_t partition, bool has_offset,
                          std::uint64_t offset, CdMount* cd_trouble) {
    volume_close(out);
    // A CD image: a volume descriptor at sector 16, where no FAT file system
    // has one; an image with a partition table besides (a hybrid CD) is a
    // CD unless a partition is asked for. One that only looks like a CD is
    // left to the FAT reader.
    CdMount why = CdMount::not_cd;
    if (partition == 0 && volume_cd(out, image, has_offset ? offset : 0, &why)) {
        if (out.methods) return ImageTrouble::none;
        if (cd_trouble) *cd_trouble = why;
        return ImageTrouble::damaged_cd;
    }
    auto* fs = new ImageFs;
    ImageTrouble trouble = image_open_source(image, partition, has_offset, offset, *fs);
    if (trouble != ImageTrouble::none) {
        delete fs;
        // A volume descriptor without a readable volume and no FAT file
        // system either: a damaged CD image, named as such.
        if (trouble == ImageTrouble::no_file_system && why != CdMount::not_cd) {
            if (cd_trouble) *cd_trouble = why;
            return ImageTrouble::damaged_cd;
        }
        return trouble;
    }
    out.methods = &image_volume_methods;
    out.state = fs;
    return ImageTrouble::none;
}

}  // namespace platform
