// The status line of a long run: one line on standard error, kept only when
// standard error is a terminal and the run's output goes elsewhere, naming
// the drive being walked and counting the directories and files so far.
// It is redrawn at most ten times a second and erased before anything else
// reaches the terminal and at exit, so no output keeps a trace of it; with
// no terminal on standard error nothing of it is ever written.
#pragma once

#include <cstdint>

namespace platform {

// Decides once whether the line is kept: standard error is a terminal, and
// standard output is not one or the run lists nothing on it.
void progress_begin(bool listing_on_stdout);

// The drive now walked (0 = A); the counts go on from the drives before.
void progress_drive(std::uint8_t drive);
// One more directory, one more file met by the walk (nothing when the line
// is not kept).
void progress_directory();
void progress_file();
// Bytes of file contents searched (zorp -t), counted on the line once any are.
void progress_searched(std::uint64_t bytes);

// Takes the line off the terminal if it shows; safe at any time.
void progress_erase();

}  // namespace platform
