// Test tool: decodes one packed member with the unpack library.
//   unpack_tool METHOD SIZE CRC FILE OFFSET LENGTH OUT
// METHOD is zip:N:FLAGS, arj:N, lzh:-lh5-, arc:N or zoo:N; SIZE the declared plain size;
// CRC the stored check value in hex; the packed bytes are LENGTH bytes of
// FILE from OFFSET. The plain bytes go to OUT. Prints the status text and
// exits 0 only when the stream is done.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zorp/unpack/stream.h"

namespace {

struct Packed {
    std::FILE* file;
    unsigned long long left;
};

std::size_t read_packed(void* context, std::uint8_t* buffer, std::size_t capacity) {
    Packed* p = static_cast<Packed*>(context);
    std::size_t want = capacity < p->left ? capacity : static_cast<std::size_t>(p->left);
    std::size_t got = std::fread(buffer, 1, want, p->file);
    p->left -= got;
    return got;
}

bool write_plain(void* context, const std::uint8_t* bytes, std::size_t count) {
    return std::fwrite(bytes, 1, count, static_cast<std::FILE*>(context)) == count;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: unpack_tool METHOD SIZE CRC FILE OFFSET LENGTH OUT\n");
        return 2;
    }
    std::string method = argv[1];
    unpack::Params params;
    bool known = false;
    if (method.rfind("zip:", 0) == 0) {
        unsigned n = 0, flags = 0;
        std::sscanf(method.c_str() + 4, "%u:%u", &n, &flags);
        known = unpack::zip_params(static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(flags), params);
    } else if (method.rfind("arj:", 0) == 0) {
        known = unpack::arj_params(static_cast<std::uint8_t>(std::atoi(method.c_str() + 4)), params);
    } else if (method.rfind("lzh:", 0) == 0 && method.size() == 9) {
        known = unpack::lzh_params(method.c_str() + 4, params);
    } else if (method.rfind("arc:", 0) == 0) {
        known = unpack::arc_params(static_cast<std::uint8_t>(std::atoi(method.c_str() + 4)), params);
    } else if (method.rfind("zoo:", 0) == 0) {
        known = unpack::zoo_params(static_cast<std::uint8_t>(std::atoi(method.c_str() + 4)), params);
    }
    if (!known) {
        std::printf("unknown method %s\n", argv[1]);
        return 1;
    }
    params.size = std::strtoull(argv[2], nullptr, 10);
    params.expected = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 16));
    std::FILE* in = std::fopen(argv[4], "rb");
    std::FILE* out = std::fopen(argv[7], "wb");
    if (!in || !out) {
        std::printf("cannot open files\n");
        return 2;
    }
    std::fseek(in, std::strtol(argv[5], nullptr, 10), SEEK_SET);
    Packed packed{in, std::strtoull(argv[6], nullptr, 10)};
    unpack::Stream stream;
    unpack::Status status = unpack::open_stream(stream, params);
    if (status == unpack::Status::done)
        status = unpack::run_stream(stream, unpack::Source{read_packed, &packed}, unpack::Sink{write_plain, out});
    std::fclose(out);
    std::fclose(in);
    std::printf("%s\n", unpack::status_text(status));
    return status == unpack::Status::done ? 0 : 1;
}
