// Fuzz target: the settings and the command line. The input's first line is
// the DOSDRIVES value, the second the ZORP value, the third the command line
// (split at blanks). The drives are kept inside the scratch directory, which
// holds a small tree ("t") and a FAT image ("i.img"); inputs that would
// delete are skipped and commands run /bin/true, so that nothing outside the
// input can be changed. The image must stay as it was.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "platform/dos.h"
#include "zorp/run.h"

namespace {

std::vector<std::string> fields;
std::vector<std::uint8_t> image;

std::vector<std::string> split_lines(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < size; ++i) {
        char c = static_cast<char>(data[i]);
        if (c == '\n' && lines.size() < 3) lines.emplace_back();
        else if (c != 0) lines.back() += c;
    }
    lines.resize(3);
    return lines;
}

// Drives outside the scratch directory, or a delete, are not for a fuzzer.
bool safe(const std::vector<std::string>& lines) {
    if (lines[0].find('/') != std::string::npos || lines[0].find("..") != std::string::npos) return false;
    for (const std::string& l : lines) {
        std::string upper = l;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (upper.find("DEL") != std::string::npos) return false;
    }
    return true;
}

void body(void*) {
    std::vector<std::string> words{"zorp"};
    std::string w;
    for (char c : fields[2] + " ") {
        if (c == ' ' || c == '\t') {
            if (!w.empty()) words.push_back(w);
            w.clear();
        } else {
            w += c;
        }
    }
    setenv("DOSDRIVES", fields[0].c_str(), 1);
    setenv("ZORP", fields[1].c_str(), 1);
    setenv("COMSPEC", "/bin/true", 1);
    unsetenv("ZORP_GOHERE_FILE");
    platform::dos_startup();
    platform::dos_exit(fuzz::run_main(zorp::zorp_main, words));
}

void make_fixtures() {
    std::string script = "cd '" + fuzz::scratch_dir() + "' && rm -rf t i.img && mkdir -p t/SUB/DEEP && echo one > t/ONE.TXT && echo two > t/SUB/TWO.DOC"
                " && printf 'one.txt first file\\r\\n' > t/DESCRIPT.ION"
                " && (cd t && zip -q ARC.ZIP ONE.TXT SUB/TWO.DOC)"
                " && mkfs.fat -C i.img 128 >/dev/null && mmd -i i.img ::DIR"
                " && mcopy -i i.img t/ONE.TXT ::DIR/ONE.TXT && mcopy -i i.img t/ARC.ZIP ::ARC.ZIP";
    if (std::system(script.c_str()) != 0) fuzz::finding("the fixtures could not be made");
    image = fuzz::read_file("i.img");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::scratch_dir();
    if (image.empty()) make_fixtures();
    fields = split_lines(data, size);
    if (!safe(fields)) return -1;  // not added to the corpus
    fuzz::run_isolated(body, nullptr);
    if (fuzz::read_file("i.img") != image) fuzz::finding("the image was changed by a run that only read it");
    return 0;
}
