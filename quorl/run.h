// quorl's run: the command line, running zorp in duplicate-info mode,
// reading the records back, the statistics and the clean-up.
#pragma once

namespace quorl {

int quorl_main(int argc, char* argv[]);

}  // namespace quorl
