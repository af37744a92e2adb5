// The decompressors' own rules, on streams made in memory: the canonical
// codes, tables that cannot be (over-full code lengths), codes no table
// names, the bound on output, and random bytes for every method, which must
// end without passing the declared size.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "zorp/unpack/huffman.h"
#include "zorp/unpack/stream.h"

namespace {

using unpack::Method;
using unpack::Status;

struct Outcome {
    Status status;
    std::vector<std::uint8_t> out;
};

struct Packed {
    const std::vector<std::uint8_t>* bytes;
    std::size_t at;
};

std::size_t read_packed(void* context, std::uint8_t* buffer, std::size_t capacity) {
    Packed* p = static_cast<Packed*>(context);
    std::size_t n = std::min(capacity, p->bytes->size() - p->at);
    std::copy(p->bytes->begin() + static_cast<long>(p->at), p->bytes->begin() + static_cast<long>(p->at + n), buffer);
    p->at += n;
    return n;
}

bool keep_plain(void* context, const std::uint8_t* bytes, std::size_t count) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    out->insert(out->end(), bytes, bytes + count);
    return true;
}

Outcome run(const unpack::Params& p, const std::vector<std::uint8_t>& packed) {
    Outcome r;
    unpack::Stream s;
    r.status = unpack::open_stream(s, p);
    if (r.status != Status::done) return r;
    Packed in{&packed, 0};
    r.status = unpack::run_stream(s, unpack::Source{read_packed, &in}, unpack::Sink{keep_plain, &r.out});
    EXPECT_EQ(s.written, r.out.size());
    return r;
}

unpack::Params params(Method m, std::uint64_t size) {
    unpack::Params p;
    p.method = m;
    p.size = size;
    p.window = 8192;
    p.level = 1;
    return p;
}

// Bits written most significant first (LZH, ARJ) or least significant first (ZIP).
struct BitWriter {
    std::vector<std::uint8_t> bytes;
    int used = 8;
    bool lsb = false;
    void put(std::uint32_t value, int n) {
        for (int k = n - 1; k >= 0; --k) bit((value >> k) & 1);
    }
    void put_lsb(std::uint32_t value, int n) {
        for (int k = 0; k < n; ++k) bit((value >> k) & 1);
    }
    void bit(std::uint32_t b) {
        if (used == 8) {
            bytes.push_back(0);
            used = 0;
        }
        if (lsb) {
            bytes.back() = static_cast<std::uint8_t>(bytes.back() | b << used);
        } else {
            bytes.back() = static_cast<std::uint8_t>(bytes.back() | b << (7 - used));
        }
        ++used;
    }
};

TEST(Huffman, CanonicalCodesByLengthThenSymbol) {
    // Lengths 2, 1, 3, 3: B = 0, A = 10, C = 110, D = 111.
    const std::uint8_t len[] = {2, 1, 3, 3};
    unpack::Huffman h;
    ASSERT_TRUE(h.build(len, 4, false));
    BitWriter w;
    w.put(0b0, 1);
    w.put(0b10, 2);
    w.put(0b110, 3);
    w.put(0b111, 3);
    std::vector<std::uint8_t> packed = w.bytes;
    unpack::Source src{read_packed, nullptr};
    Packed p{&packed, 0};
    src.context = &p;
    unpack::Input in(src);
    unpack::MsbBits bits(in);
    EXPECT_EQ(h.decode(bits), 1);
    EXPECT_EQ(h.decode(bits), 0);
    EXPECT_EQ(h.decode(bits), 2);
    EXPECT_EQ(h.decode(bits), 3);
}

TEST(Huffman, OverFullLengthsAreRefusedIncompleteOnesNameNothingBeyond) {
    const std::uint8_t over[] = {1, 1, 1};
    unpack::Huffman h;
    EXPECT_FALSE(h.build(over, 3, false));
    const std::uint8_t too_long[] = {17, 1};
    EXPECT_FALSE(h.build(too_long, 2, false));
    // One code of length 1 ("0"): "1..." names nothing, even past 16 bits.
    const std::uint8_t one[] = {1};
    ASSERT_TRUE(h.build(one, 1, false));
    std::vector<std::uint8_t> packed(4, 0xFF);
    Packed p{&packed, 0};
    unpack::Input in(unpack::Source{read_packed, &p});
    unpack::MsbBits bits(in);
    EXPECT_EQ(h.decode(bits), -1);
}

TEST(LzhStatic, OverFullCodeLengthCodeIsCorrupt) {
    BitWriter w;
    w.put(1, 16);   // one code in the block
    w.put(19, 5);   // 19 lengths of the code-length code...
    for (int i = 0; i < 19; ++i) {
        w.put(1, 3);  // ...each 1 bit long: over-full
        if (i == 2) w.put(0, 2);
    }
    EXPECT_EQ(run(params(Method::lzh_static, 10), w.bytes).status, Status::corrupt);
}

TEST(LzhStatic, CountsBeyondTheTablesAreCorrupt) {
    BitWriter w;
    w.put(1, 16);
    w.put(0, 5);
    w.put(25, 5);  // the single code-length symbol 25 of 19
    EXPECT_EQ(run(params(Method::lzh_static, 10), w.bytes).status, Status::corrupt);
    BitWriter v;
    v.put(1, 16);
    v.put(0, 5);
    v.put(3, 5);
    v.put(0, 9);
    v.put(511, 9);  // the single literal symbol 511 of 510
    EXPECT_EQ(run(params(Method::lzh_static, 10), v.bytes).status, Status::corrupt);
}

TEST(LzhStatic, ABlockOfOneRepeatedByteAndItsBound) {
    // Single-symbol tables take no bits: symbol 'A' forever.
    BitWriter w;
    w.put(20, 16);
    w.put(0, 5);
    w.put(0, 5);
    w.put(0, 9);
    w.put('A', 9);
    w.put(0, 4);
    w.put(0, 4);
    Outcome r = run(params(Method::lzh_static, 20), w.bytes);
    EXPECT_EQ(r.status, Status::done);
    EXPECT_EQ(r.out, std::vector<std::uint8_t>(20, 'A'));
    // The block ends after 20 codes; the next block count reads as zeros.
    r = run(params(Method::lzh_static, 21), w.bytes);
    EXPECT_NE(r.status, Status::done);
    EXPECT_LE(r.out.size(), 21u);
}

TEST(LzhStatic, ADistanceBeyondTheWindowIsCorrupt) {
    // Literal code: only symbol 256 + 0 (copy 3); distance code: only
    // symbol 16, i.e. 2^15 + 15 raw bits + 1 = 65536: the whole of a 64 KB
    // window (its blank fill), beyond a 32 KB one.
    BitWriter w;
    w.put(2, 16);
    w.put(0, 5);
    w.put(0, 5);
    w.put(0, 9);
    w.put(256, 9);
    w.put(0, 5);
    w.put(16, 5);
    w.put(0x7FFF, 15);
    unpack::Params p = params(Method::lzh_static, 3);
    p.window = 65536;
    Outcome r = run(p, w.bytes);
    EXPECT_EQ(r.status, Status::done);
    EXPECT_EQ(std::string(r.out.begin(), r.out.end()), "   ");
    p.window = 32768;
    EXPECT_EQ(run(p, w.bytes).status, Status::corrupt);
}

TEST(Implode, OverFullTreeIsCorrupt) {
    // Two trees: the length tree claims 64 codes of 1 bit.
    BitWriter w;
    w.lsb = true;
    w.put_lsb(0, 8);            // one byte follows
    w.put_lsb(0xF0 | 0, 8);     // 16 codes of length 1 ...
    unpack::Params p = params(Method::implode, 10);
    EXPECT_EQ(run(p, w.bytes).status, Status::corrupt);  // ... and 16 of 64 is not the whole tree
    BitWriter v;
    v.lsb = true;
    v.put_lsb(3, 8);
    for (int k = 0; k < 4; ++k) v.put_lsb(0xF0, 8);  // 64 codes of length 1: over-full
    EXPECT_EQ(run(p, v.bytes).status, Status::corrupt);
}

TEST(Shrink, AFirstCodeThatIsNoByteIsCorrupt) {
    BitWriter w;
    w.lsb = true;
    w.put_lsb(300, 9);
    EXPECT_EQ(run(params(Method::shrink, 5), w.bytes).status, Status::corrupt);
    BitWriter v;
    v.lsb = true;
    v.put_lsb('a', 9);
    v.put_lsb(256, 9);
    v.put_lsb(7, 9);  // an escape followed by no known sub-code
    EXPECT_EQ(run(params(Method::shrink, 5), v.bytes).status, Status::corrupt);
}

TEST(Shrink, TheCodeAboutToBeMadeRepeatsThePreviousString) {
    // a, then 257 (= "a" + "a"): "aaa".
    BitWriter w;
    w.lsb = true;
    w.put_lsb('a', 9);
    w.put_lsb(257, 9);
    Outcome r = run(params(Method::shrink, 3), w.bytes);
    EXPECT_EQ(r.status, Status::done);
    EXPECT_EQ(std::string(r.out.begin(), r.out.end()), "aaa");
}

std::vector<std::uint8_t> raw_deflate(const std::vector<std::uint8_t>& plain) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<std::uint8_t> out(plain.size() + 1024);
    z.next_in = const_cast<std::uint8_t*>(plain.data());
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(Deflate, TheStreamMustEndAtTheDeclaredSize) {
    std::vector<std::uint8_t> plain(100000, 'z');
    std::vector<std::uint8_t> packed = raw_deflate(plain);
    unpack::Params p = params(Method::deflate, plain.size());
    p.check = unpack::Check::crc32;
    p.expected = static_cast<std::uint32_t>(crc32(0, plain.data(), static_cast<uInt>(plain.size())));
    Outcome r = run(p, packed);
    EXPECT_EQ(r.status, Status::done);
    EXPECT_EQ(r.out, plain);
    p.size = 99999;
    r = run(p, packed);
    EXPECT_EQ(r.status, Status::too_long);
    EXPECT_LE(r.out.size(), 99999u);
    p.size = 100001;
    EXPECT_EQ(run(p, packed).status, Status::truncated);
    packed.resize(packed.size() / 2);
    p.size = plain.size();
    EXPECT_EQ(run(p, packed).status, Status::truncated);
}

TEST(Deflate, AStreamAfterADamagedOneDecodes) {
    std::vector<std::uint8_t> plain(50000);
    for (std::size_t k = 0; k < plain.size(); ++k) plain[k] = static_cast<std::uint8_t>(k * 7 / 3);
    std::vector<std::uint8_t> good = raw_deflate(plain);
    std::vector<std::uint8_t> bad = good;
    for (std::size_t k = bad.size() / 3; k < bad.size() / 3 + 40; ++k) bad[k] ^= 0x5A;
    unpack::Params p = params(Method::deflate, plain.size());
    EXPECT_NE(run(p, bad).status, Status::done);
    Outcome r = run(p, good);
    EXPECT_EQ(r.status, Status::done);
    EXPECT_EQ(r.out, plain);
}

TEST(Params, UnknownMethodsAndParametersAreRefused) {
    unpack::Params p;
    EXPECT_FALSE(unpack::zip_params(7, 0, p));
    EXPECT_TRUE(unpack::zip_params(9, 0, p));
    EXPECT_EQ(p.method, Method::deflate64);
    EXPECT_TRUE(unpack::zip_params(12, 0, p));
    EXPECT_EQ(p.method, Method::bzip2);
    EXPECT_TRUE(unpack::zip_params(14, 2, p));
    EXPECT_EQ(p.method, Method::lzma);
    EXPECT_FALSE(unpack::zip_params(98, 0, p));
    EXPECT_FALSE(unpack::arj_params(5, p));
    EXPECT_FALSE(unpack::lzh_params("-lh2-", p));
    EXPECT_FALSE(unpack::lzh_params("-pm2-", p));
    EXPECT_TRUE(unpack::lzh_params("-lh6-", p));
    EXPECT_EQ(p.window, 32768u);
    EXPECT_EQ(p.check, unpack::Check::crc16);
    EXPECT_TRUE(unpack::arj_params(2, p));
    EXPECT_EQ(p.window, 26624u);
    EXPECT_TRUE(unpack::zip_params(5, 0, p));
    EXPECT_EQ(p.level, 4);
    unpack::Stream s;
    p = params(Method::reduce, 1);
    p.level = 5;
    EXPECT_EQ(unpack::open_stream(s, p), Status::unsupported);
    p = params(Method::lzh_static, 1);
    p.window = 131072;
    EXPECT_EQ(unpack::open_stream(s, p), Status::unsupported);
}

// The runs of ARC's packed method: 90h and a count repeats the byte
// before, 90h 00h is the marker byte itself; a run after it repeats the
// byte before the marker, as arc and nomarch unpack it.
TEST(Packed, RunsAndTheMarkerItself) {
    Outcome r = run(params(Method::packed, 8), {'a', 0x90, 4, 0x90, 0, 0x90, 3, 'b'});
    EXPECT_EQ(r.status, Status::done);
    EXPECT_EQ(r.out, (std::vector<std::uint8_t>{'a', 'a', 'a', 'a', 0x90, 'a', 'a', 'b'}));
    EXPECT_EQ(run(params(Method::packed, 5), {'a', 0x90, 200}).status, Status::too_long);
}

// A crunched stream whose first byte asks for 9-bit codes at most: the
// codes never grow past it (a width beyond the table once read far out of it).
TEST(Crunched, TheLargestWidthIsTheFirstBytes) {
    std::vector<std::uint8_t> packed{9};
    for (int k = 0; k < 2000; ++k) packed.push_back(static_cast<std::uint8_t>(k * 37));
    Outcome r = run(params(Method::crunched, 100000), packed);
    EXPECT_NE(r.status, Status::done);
    EXPECT_EQ(run(params(Method::crunched, 10), {14, 0, 0}).status, Status::corrupt);
}

// A squeezed tree whose node points past the count of nodes is bad data.
TEST(Squeezed, ATreeNodeBeyondTheCountIsCorrupt) {
    EXPECT_EQ(run(params(Method::squeezed, 10), {1, 0, 5, 0, 0xFE, 0xFF, 0}).status, Status::corrupt);
    EXPECT_EQ(run(params(Method::squeezed, 10), {1, 1, 0, 0}).status, Status::corrupt);
}

TEST(EveryMethod, RandomBytesEndWithinTheDeclaredSize) {
    const Method methods[] = {Method::stored, Method::shrink, Method::reduce, Method::implode,
                              Method::deflate, Method::deflate64, Method::lzh_static, Method::lzh_dynamic,
                              Method::arj_fastest, Method::lzs, Method::lz5, Method::packed,
                              Method::squeezed, Method::crunched, Method::squashed, Method::zoo_lzw,
                              Method::crunched_hashed, Method::crunched_hashed_runs, Method::crunched_fast_hash,
                              Method::distilled, Method::crushed};
    std::mt19937 random(12345);
    for (Method m : methods) {
        for (int round = 0; round < 150; ++round) {
            std::vector<std::uint8_t> packed(random() % 3000);
            for (auto& b : packed) b = static_cast<std::uint8_t>(random());
            unpack::Params p = params(m, random() % 200000);
            p.level = static_cast<std::uint8_t>(1 + round % 4);
            p.zip_flags = static_cast<std::uint16_t>(round & 6);
            p.window = round % 2 ? 65536 : 4096;
            p.check = unpack::Check::crc32;
            Outcome r = run(p, packed);
            EXPECT_LE(r.out.size(), p.size) << static_cast<int>(m);
            if (r.status == Status::done) {
                EXPECT_EQ(r.out.size(), p.size);
            }
        }
    }
}

}  // namespace
