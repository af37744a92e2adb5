// Unit tests of the archive readers' own rules: member names and extension
// fields, the archive kinds, the nested path steps, and header walks over
// hand-made archives that the real tools never write (wrapping lengths,
// offsets pointing back, headers cut short).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "shared/bytes.h"
#include "zorp/disk/archive.h"
#include "zorp/disk/walk.h"
#include "zorp/entry.h"

namespace {

struct Seen {
    std::string path, name, ext;
    std::uint32_t size, offset;
    std::uint16_t cluster;
};
std::vector<Seen> seen;

void collect(std::uint8_t* record) {
    char ext[4] = {};
    std::memcpy(ext, record + zorp::de_ext, 3);
    seen.push_back({zorp::cur_path, zorp::cur_name, ext, shared::ld32(record + zorp::de_size),
                    shared::ld32(record + zorp::de_reserved), shared::ld16(record + zorp::de_cluster)});
}

struct NameCase {
    const char* stored;
    const char* name;
    const char* ext;
};

TEST(MemberEntry, NamesAndExtensions) {
    const NameCase cases[] = {
        {"src/util/Zip.h", "Zip.h", "H"},
        {"README", "README.", ""},
        {"TOOLS\\TAR.EXE", "TAR.EXE", "EXE"},
        {"A.B/FILE", "FILE.", ""},
        {"DIR/", "DIR.", ""},                        // a directory: its own name
        {"A/B.D\\", "B.D", "D"},
        {"DIR/SUB/NOTES", "NOTES.", ""},
        {"a.tar.gz", "a.tar.gz", "GZ"},
        {"index.html", "index.html", ""},             // extension longer than three: none
        {"verylongfilename.txt", "verylongf.txt", "TXT"},  // base cut, extension kept
        {"averyverylongname", "averyverylon.", ""},
        {"long.name.without.ext", "long.name.ext", "EXT"},
        {"long.name.without_ext", "long.name.wit", ""},
        {"abcdefghijklm", "abcdefghijkl.", ""},
        {"abcdefghijkl", "abcdefghijkl.", ""},
        {"bad\x1b[2Jname", "bad_[2Jname.", ""},        // control bytes never shown
        {"", ".", ""},
    };
    zorp::member_sink = collect;
    for (const NameCase& c : cases) {
        seen.clear();
        std::uint8_t record[zorp::dir_entry_size] = {};
        std::memcpy(record + zorp::de_ext, "XYZ", 3);  // an earlier member's extension
        zorp::member_entry(c.stored, std::strlen(c.stored), record);
        ASSERT_EQ(seen.size(), 1u) << c.stored;
        EXPECT_EQ(seen[0].name, c.name) << c.stored;
        EXPECT_EQ(seen[0].ext, c.ext) << c.stored;
        EXPECT_EQ(zorp::cur_name_len, std::strlen(c.name)) << c.stored;
        EXPECT_LE(zorp::cur_name_len, 13u);
    }
}

TEST(MemberEntry, DirectoriesCarryTheDirectoryAttribute) {
    zorp::member_sink = [](std::uint8_t* record) { seen.push_back({zorp::cur_path, zorp::cur_name, "", record[zorp::de_attr], 0, 0}); };
    const struct { const char* stored; const char* name; std::uint32_t attr; } cases[] = {
        {"DOCS/", "DOCS.", 0x10}, {"a/b/Sub\\", "Sub.", 0x10}, {"a/b/Sub", "Sub.", 0}, {"x.y/", "x.y", 0x10},
    };
    for (const auto& c : cases) {
        seen.clear();
        std::uint8_t record[zorp::dir_entry_size] = {};
        zorp::member_entry(c.stored, std::strlen(c.stored), record);
        ASSERT_EQ(seen.size(), 1u) << c.stored;
        EXPECT_EQ(seen[0].name, c.name) << c.stored;
        EXPECT_EQ(seen[0].size, c.attr) << c.stored;  // the attribute byte, in this collector
    }
    for (const char* top : {"./", "/", "a/../", "..\\"}) {  // the archive's own top: passed over
        seen.clear();
        std::uint8_t record[zorp::dir_entry_size] = {};
        zorp::member_entry(top, std::strlen(top), record);
        EXPECT_TRUE(seen.empty()) << top;
    }
}

TEST(ArchiveKind, ExactUpperCaseKeys) {
    struct { const char key[4]; int kind; } cases[] = {
        {{'Z', 'I', 'P', 0}, zorp::archive_zip}, {{'A', 'R', 'J', 0}, zorp::archive_arj},
        {{'L', 'Z', 'H', 0}, zorp::archive_lzh}, {{'z', 'i', 'p', 0}, zorp::archive_none},
        {{'A', 'R', 'C', 0}, zorp::archive_arc}, {{'P', 'A', 'K', 0}, zorp::archive_arc},
        {{'Z', 'O', 'O', 0}, zorp::archive_zoo}, {{'L', 'Z', 'S', 0}, zorp::archive_lzh},
        {{'a', 'r', 'c', 0}, zorp::archive_none}, {{'Z', 'I', 'P', 1}, zorp::archive_none},
        {{'Z', 'I', 0, 0}, zorp::archive_none},
    };
    for (const auto& c : cases) {
        std::uint8_t entry[zorp::dir_entry_size] = {};
        std::memcpy(entry + zorp::de_ext, c.key, 4);
        EXPECT_EQ(zorp::archive_kind(entry), c.kind);
    }
}

// The library kinds by their keys, blank and 0 padding alike, COMPRESS.EXE's
// files by the underscore that ends their extension; the extension test of
// a listing says the same as the entry test.
TEST(ArchiveKind, LibraryKindsPaddingAndCompress) {
    struct { const char key[4]; int kind; } cases[] = {
        {{'R', 'A', 'R', 0}, zorp::archive_rar},   {{'7', 'Z', ' ', 0}, zorp::archive_7z},
        {{'7', 'Z', 0, 0}, zorp::archive_7z},      {{'C', 'A', 'B', 0}, zorp::archive_cab},
        {{'G', 'Z', ' ', 0}, zorp::archive_gzip},  {{'T', 'A', 'R', 0}, zorp::archive_tar},
        {{'T', 'G', 'Z', 0}, zorp::archive_tar},   {{'E', 'X', '_', 0}, zorp::archive_compress},
        {{'_', ' ', ' ', 0}, zorp::archive_compress}, {{'T', 'X', '_', 0}, zorp::archive_compress},
        {{' ', ' ', ' ', 0}, zorp::archive_none},  {{'T', 'X', 'T', 0}, zorp::archive_none},
        {{'7', 'Z', ' ', 1}, zorp::archive_none},  {{'E', 'X', '_', 0x10}, zorp::archive_none},
        {{'Z', ' ', 'I', 0}, zorp::archive_none},  {{'7', 'z', ' ', 0}, zorp::archive_none},
        {{'G', 'Z', 'Z', 0}, zorp::archive_none},  {{'R', 'A', 0, 0}, zorp::archive_none},
    };
    for (const auto& c : cases) {
        std::uint8_t entry[zorp::dir_entry_size] = {};
        std::memcpy(entry + zorp::de_ext, c.key, 4);
        EXPECT_EQ(zorp::archive_kind(entry), c.kind) << std::string(c.key, 3);
        if (c.key[3] == 0) {
            EXPECT_EQ(zorp::archive_kind_of_ext(entry + zorp::de_ext), c.kind) << std::string(c.key, 3);
        }
    }
}

void set_path(const std::string& text) {
    std::strcpy(zorp::cur_path, text.c_str());
    zorp::cur_path_end = zorp::cur_path + text.size();
}

TEST(NestedPath, AtSignPlusSignAndRestore) {
    // The inner archive is named by its whole stored name.
    std::strcpy(zorp::cur_name, "INNER.ZIP");
    zorp::cur_name_len = 9;
    std::strcpy(zorp::cur_long_name, "INNER.ZIP");
    zorp::cur_long_len = 9;
    zorp::cur_member_folder_len = 0;
    set_path("C:\\DATA\\OUTER.ZIP ");
    std::size_t saved = zorp::nested_path_enter(true);
    EXPECT_STREQ(zorp::cur_path, "C:\\DATA\\OUTER.ZIP@INNER.ZIP");
    zorp::nested_path_restore(saved);
    EXPECT_STREQ(zorp::cur_path, "C:\\DATA\\OUTER.ZIP ");
    saved = zorp::nested_path_enter(false);
    EXPECT_STREQ(zorp::cur_path, "C:\\DATA\\OUTER.ZIP@");
    zorp::nested_path_restore(saved);

    std::string long_path = "C:\\" + std::string(75, 'D') + "\\A.ZIP ";  // 85 characters
    set_path(long_path);
    saved = zorp::nested_path_enter(true);
    EXPECT_EQ(std::string(zorp::cur_path), long_path.substr(0, long_path.size() - 1) + "+");
    zorp::nested_path_restore(saved);
    EXPECT_EQ(std::string(zorp::cur_path), long_path);

    std::string p79 = "C:\\" + std::string(69, 'D') + "\\A.ZIP ";  // 79 characters
    set_path(p79);
    saved = zorp::nested_path_enter(true);
    std::string now = zorp::cur_path;
    EXPECT_EQ(now.substr(0, 79), p79.substr(0, 78) + "@");
    EXPECT_LE(now.size(), zorp::cur_path_size - 2);  // room for the inner walk's blank
    zorp::nested_path_restore(saved);
    EXPECT_EQ(std::string(zorp::cur_path), p79);
}

// ---- Walks over hand-made files ---------------------------------------------

class Walks : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zq-archive.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        zorp::member_sink = collect;
        seen.clear();
    }
    void TearDown() override {
        std::remove("T.ZIP");
        std::remove("T.ARJ");
        std::remove("T.LZH");
        ASSERT_EQ(chdir("/"), 0);
        rmdir(dir_.c_str());
    }
    static void write(const char* name, const std::vector<std::uint8_t>& bytes) {
        FILE* f = std::fopen(name, "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    // Walks the file, returning what went to standard error.
    static std::string walk(const char* name, int kind) {
        testing::internal::CaptureStderr();
        zorp::read_archive(name, nullptr, kind, 0, shared::DosStamp{0, 0});
        return testing::internal::GetCapturedStderr();
    }
    std::string dir_;
};

void put16(std::vector<std::uint8_t>& v, std::size_t at, std::uint16_t x) { shared::st16(&v[at], x); }
void put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) { shared::st32(&v[at], x); }

std::vector<std::uint8_t> zip_local(const char* name, std::uint32_t csize, std::uint16_t extra_len) {
    std::size_t n = std::strlen(name);
    std::vector<std::uint8_t> h(30 + n);
    put32(h, 0, 0x04034B50);
    put32(h, 18, csize);
    put32(h, 22, csize);
    put16(h, 26, static_cast<std::uint16_t>(n));
    put16(h, 28, extra_len);
    std::memcpy(&h[30], name, n);
    return h;
}

TEST_F(Walks, ZipLengthsThatWouldWrapIn16BitsEndTheWalk) {
    // n + e + 30 wraps to 0 in 16 bits: the next header would be the same one.
    auto h = zip_local("A.TXT", 0, static_cast<std::uint16_t>(65536 - 30 - 5));
    write("T.ZIP", h);
    std::string err = walk("T.ZIP", zorp::archive_zip);
    EXPECT_EQ(seen.size(), 1u);  // handed on once, never again
    EXPECT_EQ(err, "");          // the walk ran out of file
}

TEST_F(Walks, CutShortHeadersAreDamaged) {
    auto h = zip_local("A.TXT", 0, 0);
    h.resize(20);
    write("T.ZIP", h);
    EXPECT_EQ(walk("T.ZIP", zorp::archive_zip), "T.ZIP <- Internal error in archive!\r\n");
    EXPECT_TRUE(seen.empty());

    auto n = zip_local("LONGNAME.TXT", 0, 0);
    n.resize(35);  // the name runs past the end of the file
    write("T.ZIP", n);
    EXPECT_EQ(walk("T.ZIP", zorp::archive_zip), "T.ZIP <- Internal error in archive!\r\n");
    EXPECT_TRUE(seen.empty());
}

TEST_F(Walks, ZipNamesBeyondTheHeaderBufferAreRead) {
    std::string name = std::string(150, 'd') + "/deep/File.c";
    auto h = zip_local(name.c_str(), 3, 0);
    h.insert(h.end(), {'a', 'b', 'c', 'P', 'K', 5, 6});
    h.resize(h.size() + 18);
    write("T.ZIP", h);
    EXPECT_EQ(walk("T.ZIP", zorp::archive_zip), "");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, "File.c");
    EXPECT_EQ(seen[0].ext, "C");
    EXPECT_EQ(seen[0].offset, 30 + name.size());
    EXPECT_EQ(seen[0].path, "T.ZIP ");
}

TEST_F(Walks, ZipDescriptorWithoutDirectoryIsDamaged) {
    auto h = zip_local("A.TXT", 0, 0);
    put16(h, 6, 0x0008);
    h.insert(h.end(), {'x', 'y'});
    write("T.ZIP", h);
    EXPECT_EQ(walk("T.ZIP", zorp::archive_zip), "T.ZIP <- Internal error in archive!\r\n");
    EXPECT_TRUE(seen.empty());
}

void put64(std::vector<std::uint8_t>& v, std::size_t at, std::uint64_t x) {
    put32(v, at, static_cast<std::uint32_t>(x));
    put32(v, at + 4, static_cast<std::uint32_t>(x >> 32));
}

// A streamed member (descriptor flag, sizes 0 in its header) whose sizes
// only the central directory has, with a Zip64 end record and locator
// between the directory and the end record. The directory's offset and
// size as the Zip64 end record gives them, and the end record's own offset.
std::vector<std::uint8_t> streamed_zip64(std::uint64_t z64_offset, std::uint64_t z64_size, std::uint32_t end_offset) {
    auto v = zip_local("A.TXT", 0, 0);
    put16(v, 6, 0x0008);
    put32(v, 18, 0);
    put32(v, 22, 0);
    v.insert(v.end(), {'h', 'e', 'l', 'l', 'o'});
    std::size_t d = v.size();
    v.resize(d + 16);
    put32(v, d, 0x08074B50);
    put32(v, d + 8, 5);
    put32(v, d + 12, 5);
    std::size_t cd = v.size();
    v.resize(cd + 46 + 5);
    put32(v, cd, 0x02014B50);
    put16(v, cd + 8, 0x0008);
    put32(v, cd + 20, 5);
    put32(v, cd + 24, 5);
    put16(v, cd + 28, 5);
    std::memcpy(&v[cd + 46], "A.TXT", 5);
    std::size_t cd_size = v.size() - cd;
    std::size_t z = v.size();
    v.resize(z + 56);
    put32(v, z, 0x06064B50);
    put64(v, z + 4, 44);
    put64(v, z + 40, z64_size == 0 ? cd_size : z64_size);
    put64(v, z + 48, z64_offset == 0 ? cd : z64_offset);
    std::size_t loc = v.size();
    v.resize(loc + 20);
    put32(v, loc, 0x07064B50);
    put64(v, loc + 8, z);
    std::size_t e = v.size();
    v.resize(e + 22);
    put32(v, e, 0x06054B50);
    put32(v, e + 12, static_cast<std::uint32_t>(cd_size));
    put32(v, e + 16, end_offset == 0 ? static_cast<std::uint32_t>(cd) : end_offset);
    return v;
}

TEST_F(Walks, StreamedMembersTakeTheirSizesFromAZip64Directory) {
    struct {
        const char* what;
        std::uint64_t z64_offset, z64_size;
        std::uint32_t end_offset;
    } cases[] = {
        {"offsets as recorded", 0, 0, 0},
        {"end record's offset all ones", 0, 0, 0xFFFFFFFF},
        {"Zip64 offset 2^63", 0x8000000000000000u, 0, 0xFFFFFFFF},
        {"Zip64 offset all ones", 0xFFFFFFFFFFFFFFFFu, 0, 0xFFFFFFFF},
        {"Zip64 offset past the file", 0x10000, 0, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        seen.clear();
        write("T.ZIP", streamed_zip64(c.z64_offset, c.z64_size, c.end_offset));
        EXPECT_EQ(walk("T.ZIP", zorp::archive_zip), "") << c.what;
        ASSERT_EQ(seen.size(), 1u) << c.what;
        EXPECT_EQ(seen[0].name, "A.TXT") << c.what;
        EXPECT_EQ(seen[0].size, 5u) << c.what;
    }
    // A directory size no file can hold: refused, the member has no sizes.
    seen.clear();
    write("T.ZIP", streamed_zip64(0, 0xFFFFFFFFFFFFFFF0u, 0xFFFFFFFF));
    EXPECT_EQ(walk("T.ZIP", zorp::archive_zip), "T.ZIP <- Internal error in archive!\r\n");
    EXPECT_TRUE(seen.empty());
}

std::vector<std::uint8_t> arj_header(const char* name, std::uint8_t type, std::uint32_t csize,
                                     const std::vector<std::uint16_t>& ext_sizes) {
    std::size_t n = std::strlen(name);
    std::size_t first = 30, basic = first + n + 2;
    std::vector<std::uint8_t> h(4 + basic + 4);
    put16(h, 0, 0xEA60);
    put16(h, 2, static_cast<std::uint16_t>(basic));
    h[4] = static_cast<std::uint8_t>(first);
    h[10] = type;
    put32(h, 16, csize);
    put32(h, 20, csize);
    std::memcpy(&h[4 + first], name, n);
    for (std::uint16_t s : ext_sizes) {
        std::size_t at = h.size();
        h.resize(at + 2 + s + 4);
        put16(h, at, s);
    }
    h.resize(h.size() + 2);  // the chain's end
    return h;
}

TEST_F(Walks, ArjExtendedHeadersAreSkipped) {
    auto v = arj_header("MAIN.ARJ", 2, 0, {5});
    auto m = arj_header("DIR/A.TXT", 0, 4, {7, 3});
    std::size_t member_at = v.size();
    v.insert(v.end(), m.begin(), m.end());
    std::size_t data_at = v.size();
    v.insert(v.end(), {'d', 'a', 't', 'a', 0x60, 0xEA, 0, 0});
    write("T.ARJ", v);
    EXPECT_EQ(walk("T.ARJ", zorp::archive_arj), "");
    ASSERT_EQ(seen.size(), 1u);  // the main header is never handed on
    EXPECT_EQ(seen[0].name, "A.TXT");
    EXPECT_EQ(seen[0].offset, data_at);
    EXPECT_EQ(seen[0].cluster, 1u);
    EXPECT_GT(data_at, member_at);
}

TEST_F(Walks, ArjNameWithoutEndIsDamaged) {
    auto v = arj_header("A.TXT", 0, 0, {});
    std::memset(&v[34], 'x', v.size() - 34);  // no 0 byte before the basic header ends
    write("T.ARJ", v);
    EXPECT_EQ(walk("T.ARJ", zorp::archive_arj), "T.ARJ <- Internal error in archive!\r\n");
    EXPECT_TRUE(seen.empty());
}

TEST_F(Walks, LzhLevel2SizeWithLowByteZeroIsAHeader) {
    // A level-2 header of 256 bytes: its first byte is 0, yet it is no end mark.
    std::vector<std::uint8_t> v(256);
    put16(v, 0, 256);
    std::memcpy(&v[2], "-lh0-", 5);
    v[20] = 2;
    put16(v, 24, 11);   // the file-name header, then one that fills the header up
    v[26] = 0x01;
    std::memcpy(&v[27], "NAME.BIN", 8);
    put16(v, 35, 219);
    v[37] = 0x50;
    write("T.LZH", v);
    walk("T.LZH", zorp::archive_lzh);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, "NAME.BIN");
    EXPECT_EQ(seen[0].cluster, 1u);
    EXPECT_EQ(seen[0].offset, 256u);
}

TEST_F(Walks, LzhLevel3IsDamaged) {
    std::vector<std::uint8_t> v(40);
    put16(v, 0, 4);
    std::memcpy(&v[2], "-lh0-", 5);
    v[20] = 3;
    write("T.LZH", v);
    EXPECT_EQ(walk("T.LZH", zorp::archive_lzh), "T.LZH <- Internal error in archive!\r\n");
}

TEST_F(Walks, CannotOpen) {
    EXPECT_EQ(walk("NONE.ZIP", zorp::archive_zip), "Can't open file: NONE.ZIP\r\n");
    EXPECT_TRUE(seen.empty());
}

TEST_F(Walks, PathTooLongForCurPathIsCutWithAPlusSign) {
    std::string name = std::string(140, 'A') + ".ZIP";
    auto h = zip_local("A.TXT", 0, 0);
    h.insert(h.end(), {'P', 'K', 5, 6});
    h.resize(h.size() + 18);
    write(name.c_str(), h);
    EXPECT_EQ(walk(name.c_str(), zorp::archive_zip), "");
    std::remove(name.c_str());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path.size(), zorp::cur_path_size - 1);
    EXPECT_EQ(seen[0].path, std::string(zorp::cur_path_size - 3, 'A') + "+ ");
}

TEST_F(Walks, ArchiveNameIsPutBackAfterTheWalk) {
    auto h = zip_local("MEMBER.TXT", 0, 0);
    write("T.ZIP", h);
    std::strcpy(zorp::cur_name, "T.ZIP");
    zorp::cur_name_len = 5;
    walk("T.ZIP", zorp::archive_zip);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, "MEMBER.TXT");
    EXPECT_STREQ(zorp::cur_name, "T.ZIP");
    EXPECT_EQ(zorp::cur_name_len, 5u);
}

}  // namespace
