#!/usr/bin/env bash
# CI's run: installs what the tests need (with apt-get when run as root;
# otherwise it names the missing packages and stops), builds, and runs
# every test; builds again with the address and undefined-behaviour
# sanitizers and runs every test once more; then builds, without running
# the suite again, every other build type with GCC and every build type
# with Clang; and builds the fuzz targets and runs each a few seconds on
# its seeds. Every build treats warnings as errors (ZQ_WERROR).
# ZQ_FUZZ_SECONDS sets the fuzzing time (5); 0 leaves the fuzz run out.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test

jobs=$(nproc)
step() { printf '\n==== %s (%s)\n' "$1" "$(date -u +%H:%M:%S)"; }

step "GCC RelWithDebInfo: build and test"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")

step "GCC Debug with the sanitizers: build and test"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZQ_SANITIZE=ON -DZQ_WERROR=ON >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j"$jobs")

# The other builds are built only: the tests compile in each, and the two
# runs above are the ones that run them.
for compiler in g++ clang++; do
  for type in Debug Release RelWithDebInfo MinSizeRel; do
    [[ $compiler == g++ && $type == RelWithDebInfo ]] && continue  # the first build
    step "$compiler $type: build"
    dir=build-matrix/$compiler-$type
    # Release builds link the format libraries as shared ones, as a
    # distribution's package does; each must still start.
    static=ON
    [[ $type == Release ]] && static=OFF
    cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE="$type" -DZQ_WERROR=ON \
      -DZQ_STATIC_CODECS=$static >/dev/null
    cmake --build "$dir" -j"$jobs" >"$dir/build.log" 2>&1 || { cat "$dir/build.log"; exit 1; }
    if [[ $static == OFF ]]; then
      ldd "$dir/zorp" | grep -q 'libarchive\.so' || { echo "$dir/zorp: libarchive not linked as shared" >&2; exit 1; }
      mkdir -p "$dir/smoke" && printf 'x\n' >"$dir/X.TXT" && tar -C "$dir" -cf "$dir/smoke/X.TAR" X.TXT &&
        [[ $(DOSDRIVES="C=$dir/smoke" "$dir/zorp" -l -pp 'C:X.TXT') == $'C:\\X.TAR X.TXT\r' ]] ||
        { echo "$dir/zorp: does not list a tar through libarchive" >&2; exit 1; }
    fi
  done
done

seconds=${ZQ_FUZZ_SECONDS:-5}
if [[ $seconds != 0 ]]; then
  step "Clang fuzz build, every target ${seconds}s on its seeds"
  ZQ_WERROR=ON ZQ_BUILD_JOBS=$jobs bash fuzz/run.sh "$seconds"
fi
step "done"
