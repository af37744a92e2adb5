// Fuzz target: an archive file. zorp walks a host drive holding the input
// as ARCHIVE.ZIP, .ARJ or .LZH (by its signature, else by its first byte)
// with members of stored inner archives listed too (-ll), and with bit 3
// of the last byte copies every member out (-o), decompressed. Built with
// ZQ_ARCHIVE_READER (arc, zoo, and the library kinds rar, sevenzip, cab,
// gzip, tar, compress) it is the target of that one reader: the input is
// always named for it (fuzz_archive_arc as .ARC or .PAK by its first byte,
// fuzz_archive_zoo as .ZOO, fuzz_archive_compress as .EX_ ...).
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/harness.h"
#include "platform/dos.h"
#include "zorp/run.h"

namespace {

const char* const all_names[] = {"t/ARCHIVE.ZIP", "t/ARCHIVE.ARJ", "t/ARCHIVE.LZH", "t/ARCHIVE.ARC",
                                 "t/ARCHIVE.PAK", "t/ARCHIVE.ZOO", "t/ARCHIVE.RAR", "t/ARCHIVE.7Z",
                                 "t/ARCHIVE.CAB", "t/ARCHIVE.GZ",  "t/ARCHIVE.TAR", "t/ARCHIVE.TGZ",
                                 "t/ARCHIVE.EX_"};

#define ZQ_STRINGS(x) #x
#define ZQ_STRING(x) ZQ_STRINGS(x)

const char* archive_name(const std::uint8_t* data, std::size_t size) {
#ifdef ZQ_ARCHIVE_READER
    const char* reader = ZQ_STRING(ZQ_ARCHIVE_READER);
    if (std::strcmp(reader, "zoo") == 0) return "t/ARCHIVE.ZOO";
    // The library kinds: one name each (tar as .TAR or .TGZ by the first byte).
    if (std::strcmp(reader, "rar") == 0) return "t/ARCHIVE.RAR";
    if (std::strcmp(reader, "sevenzip") == 0) return "t/ARCHIVE.7Z";
    if (std::strcmp(reader, "cab") == 0) return "t/ARCHIVE.CAB";
    if (std::strcmp(reader, "gzip") == 0) return "t/ARCHIVE.GZ";
    if (std::strcmp(reader, "tar") == 0) return size && (data[0] & 1) ? "t/ARCHIVE.TGZ" : "t/ARCHIVE.TAR";
    if (std::strcmp(reader, "compress") == 0) return "t/ARCHIVE.EX_";
    return size && (data[0] & 1) ? "t/ARCHIVE.PAK" : "t/ARCHIVE.ARC";
#endif
    if (size >= 2 && data[0] == 'P' && data[1] == 'K') return "t/ARCHIVE.ZIP";
    if (size >= 2 && data[0] == 0x60 && data[1] == 0xEA) return "t/ARCHIVE.ARJ";
    if (size >= 5 && data[2] == '-' && data[3] == 'l') return "t/ARCHIVE.LZH";
    const char* names[] = {"t/ARCHIVE.ZIP", "t/ARCHIVE.ARJ", "t/ARCHIVE.LZH"};
    return names[size ? data[0] % 3 : 0];
}

void body(void* context) {
    auto mode = *static_cast<std::uint8_t*>(context);
    std::vector<std::string> words{"zorp", "-ll"};
    if (mode & 1) words.push_back("-b");
    if (mode & 2) words.push_back("-u");
    if (mode & 8) words.push_back("-o" + fuzz::in_scratch("OUT"));
    words.push_back(mode & 4 ? "c:*.*" : "c:");
    setenv("DOSDRIVES", "C=t", 1);
    platform::dos_startup();
    platform::dos_exit(fuzz::run_main(zorp::zorp_main, words));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::scratch_dir();
    fuzz::make_dir("t");
    for (const char* old : all_names) fuzz::remove_file(old);
    fuzz::remove_file("zorplist.tmp");
    std::error_code ignored;
    std::filesystem::remove_all(fuzz::in_scratch("OUT"), ignored);
    fuzz::write_file(archive_name(data, size), data, size);
    std::uint8_t mode = size ? data[size - 1] : 0;
    fuzz::run_isolated(body, &mode);
    return 0;
}
