// put_digits: decimal digits right-aligned at a column of a line.
#include "shared/dostime.h"

namespace shared {

int put_digits(char* line, std::uint32_t value, int last) {
    int at = last;
    do {
        line[at--] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return at + 1;
}

}  // namespace shared
