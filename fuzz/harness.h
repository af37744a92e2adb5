// What every fuzz target shares: each input runs in a child process of its
// own, so that the programs' exits, process-wide state and hangs end with
// the child; the child's coverage counters are handed back to the fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// The target's scratch directory, made at the first call. The fuzzer itself
// stays in its own directory (it reads its corpus by relative paths); each
// child runs in the scratch directory.
const std::string& scratch_dir();
// A name inside the scratch directory.
std::string in_scratch(const char* name);

// Writes bytes to a file of the scratch directory (made anew).
void write_file(const char* name, const std::uint8_t* data, std::size_t size);
// The bytes of a file of the scratch directory; empty when it cannot be read.
std::vector<std::uint8_t> read_file(const char* name);
// Makes a directory, removes a file, of the scratch directory.
void make_dir(const char* name);
void remove_file(const char* name);

// Runs body in a child: standard input reads as empty, standard output and
// error go nowhere (sanitizer reports still reach the fuzzer's standard
// error), a hang ends after a few seconds. A child that dies of a signal
// (sanitizer report, crash, hang) is a finding: the fuzzer is stopped with
// the input that did it. Returns the child's exit code.
int run_isolated(void (*body)(void* context), void* context);

// Runs a program's main in the current (child) process with the words given.
int run_main(int (*main_fn)(int, char**), const std::vector<std::string>& words);

// Aborts the fuzzer with a message: a finding that is not a crash.
[[noreturn]] void finding(const char* what);

}  // namespace fuzz
