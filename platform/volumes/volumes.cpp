// The table of volumes: one volume per drive letter, the one owner of every
// volume the programs reach, emptied by one reset when the drive table is
// loaded anew. The DOSDRIVES entries are put in at load; a walk may attach
// a volume of its own at a free letter and detach it when it leaves. Also
// the kind of volume that stands for a drive that cannot be read.
#include "platform/volumes/volume.h"

namespace platform {

Volume& Volume::operator=(Volume&& other) noexcept {
    if (this != &other) {
        volume_close(*this);
        methods = other.methods;
        state = other.state;
        temporary = other.temporary;
        other.methods = nullptr;
        other.state = nullptr;
        other.temporary = false;
    }
    return *this;
}

Volume::~Volume() { volume_close(*this); }

DosError file_seek_position(std::uint32_t size, std::uint32_t* position, std::uint8_t whence,
                            std::int32_t offset, std::uint32_t* result) {
    if (whence > seek_from_end) return err_invalid_function;
    std::int64_t from = whence == seek_from_start ? 0 : whence == seek_from_current ? *position : size;
    std::int64_t at = whence == seek_from_start ? static_cast<std::int64_t>(static_cast<std::uint32_t>(offset))
                                                : from + offset;
    if (at < 0 || at > 0xFFFFFFFFLL) return err_seek;
    *position = static_cast<std::uint32_t>(at);
    if (result) *result = *position;
    return err_none;
}

void volume_close(Volume& v) {
    if (v.methods && v.methods->close) v.methods->close(v);
    v.methods = nullptr;
    v.state = nullptr;
    v.temporary = false;
}

namespace {

constexpr std::uint8_t volume_count = 26;  // one per letter
Volume volumes[volume_count];

// ---- A drive that cannot be read -------------------------------------------

DosError not_ready_list(Volume&, const std::vector<std::string>&, std::vector<FoundEntry>&) {
    return err_not_ready;
}
DosError not_ready_lookup(Volume&, const std::vector<std::string>&, FoundEntry*) { return err_not_ready; }
DosError not_ready_open(Volume&, const std::vector<std::string>&, std::uint8_t, VolumeFile*) {
    return err_not_ready;
}
DosError not_ready_remove(Volume&, const std::vector<std::string>&) { return err_not_ready; }
DosError not_ready_device(Volume&, std::uint16_t*) { return err_not_ready; }
DosError not_ready_dpb(Volume&, std::uint8_t, std::uint8_t*) { return err_not_ready; }
DosError not_ready_read(Volume&, Sector, std::uint16_t, void*, bool) { return err_not_ready; }

constexpr VolumeMethods unreadable_methods{not_ready_list,   not_ready_lookup, not_ready_open,
                                           not_ready_remove, not_ready_device, not_ready_dpb,
                                           not_ready_read,   nullptr,          nullptr};

}  // namespace

void volume_unreadable(Volume& out) {
    volume_close(out);
    out.methods = &unreadable_methods;
}

Volume* volume_of(std::uint8_t drive) {
    if (drive >= volume_count || !volumes[drive].methods) return nullptr;
    return &volumes[drive];
}

void volume_set(std::uint8_t drive, Volume&& v) {
    if (drive < volume_count) volumes[drive] = static_cast<Volume&&>(v);
}

bool volume_attach(Volume&& v, std::uint8_t* drive) {
    for (int d = volume_count - 1; d >= 0; --d) {
        if (volumes[d].methods || drive_table[d].present) continue;
        volumes[d] = static_cast<Volume&&>(v);
        volumes[d].temporary = true;
        *drive = static_cast<std::uint8_t>(d);
        return true;
    }
    return false;
}

void volume_detach(std::uint8_t drive) {
    if (drive >= volume_count || !volumes[drive].temporary) return;
    volume_close(volumes[drive]);
    forget_current_dir(drive);
}

void volumes_reset() {
    for (std::uint8_t d = 0; d < volume_count; ++d) {
        volume_close(volumes[d]);
        forget_current_dir(d);
    }
}

}  // namespace platform
