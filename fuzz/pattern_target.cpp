// Fuzz target: a name pattern. The first line of the input, upper-cased as
// zorp prepares a search's pattern, is compiled and matched against every
// further line as a name, once with the dot rule and once without.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "platform/dos.h"
#include "zorp/patterns.h"

namespace {

struct Input {
    const std::uint8_t* data;
    std::size_t size;
};

std::vector<std::string> lines_of(const Input& in) {
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < in.size; ++i) {
        char c = static_cast<char>(in.data[i]);
        if (c == '\n') lines.emplace_back();
        else if (c != 0) lines.back() += c;
    }
    return lines;
}

void body(void* context) {
    std::vector<std::string> lines = lines_of(*static_cast<Input*>(context));
    std::string pattern = lines[0];
    for (char& c : pattern)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    platform::dos_startup();
    zorp::pattern_has_no_dot = std::strchr(pattern.c_str(), '.') == nullptr;
    zorp::compile_pattern(pattern.c_str());
    for (int rule = 0; rule < 2; ++rule) {
        for (std::size_t k = 1; k < lines.size(); ++k) zorp::match_name(lines[k].c_str());
        zorp::pattern_has_no_dot = !zorp::pattern_has_no_dot;
    }
    platform::dos_exit(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    fuzz::run_isolated(body, &in);
    return 0;
}
