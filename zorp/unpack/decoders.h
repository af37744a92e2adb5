// The decoders behind run_stream, one method family per file. Each reads
// from its Input and writes through its Output until the declared size is
// reached; the run around them (stream.cpp) checks the bound, the overrun and
// the check value, so a decoder only says what went wrong in its own terms.
#pragma once

#include <new>

#include "zorp/unpack/input.h"
#include "zorp/unpack/output.h"
#include "zorp/unpack/stream.h"

namespace unpack {

// The fill of the window before the first byte: what a distance reaching
// before the start reads.
std::uint8_t window_fill(const Params& p);

Status decode_stored(const Params& p, Input& in, Output& out);
Status decode_deflate(const Params& p, Input& in, Output& out);
Status decode_deflate64(const Params& p, Input& in, Output& out);
Status decode_shrink(const Params& p, Input& in, Output& out);
Status decode_reduce(const Params& p, Input& in, Output& out);
Status decode_implode(const Params& p, Input& in, Output& out);
Status decode_lzh_static(const Params& p, Input& in, Output& out);
Status decode_lzh_dynamic(const Params& p, Input& in, Output& out);
Status decode_arj_fastest(const Params& p, Input& in, Output& out);
Status decode_lzs(const Params& p, Input& in, Output& out);
Status decode_lz5(const Params& p, Input& in, Output& out);
Status decode_bzip2(const Params& p, Input& in, Output& out);
Status decode_lzma(const Params& p, Input& in, Output& out);
Status decode_packed(const Params& p, Input& in, Output& out);
Status decode_squeeze(const Params& p, Input& in, Output& out);
Status decode_crunch(const Params& p, Input& in, Output& out);
Status decode_crunch_hashed(const Params& p, Input& in, Output& out);
Status decode_squash(const Params& p, Input& in, Output& out);
Status decode_zoo_lzw(const Params& p, Input& in, Output& out);
Status decode_distill(const Params& p, Input& in, Output& out);
Status decode_crush(const Params& p, Input& in, Output& out);

}  // namespace unpack
