// The drive targets' common run: zorp over a drive table of the scratch
// directory in a child of its own, with the image it reads checked byte for
// byte afterwards, since a run that only reads must never change an image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// Writes `image` to the scratch file `name`, runs zorp with `words` in a
// child (DOSDRIVES set to `drives`, a small DOS memory so that its limits
// are reached too) and reports a finding when the file is not the same
// afterwards.
void run_zorp_reading(const char* name, const std::vector<std::uint8_t>& image, const char* drives,
                      const std::vector<std::string>& words);

}  // namespace fuzz
