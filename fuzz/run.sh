#!/bin/bash
# Builds the fuzz targets with clang (build-fuzz/), makes their seeds and
# runs every target for SECONDS seconds, all at once (at most 8 jobs).
# Findings land in build-fuzz/fuzz/findings/<target>/, the grown corpora in
# build-fuzz/fuzz/corpus/<target>/, each run's log beside them.
set -e
seconds=${1:?usage: fuzz/run.sh SECONDS [TARGET...]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
targets=${*:-image cd archive descriptions dupinfo pattern command_line}
if ! command -v clang++ >/dev/null; then echo "clang++ is needed" >&2; exit 1; fi
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DZQ_FUZZ=ON >/dev/null
cmake --build "$build" -j8 >/dev/null
cmake -S "$root" -B "$build/plain" -DCMAKE_CXX_COMPILER=clang++ -DZQ_FUZZ=OFF >/dev/null
cmake --build "$build/plain" -j8 --target zorp >/dev/null
out=$build/fuzz
"$root/fuzz/make_seeds.sh" "$out/seeds" "$build/plain/zorp"
for t in $targets; do
    max_len=262144
    [ "$t" = image ] || [ "$t" = cd ] && max_len=1048576
    [ "$t" = command_line ] || [ "$t" = pattern ] && max_len=4096
    mkdir -p "$out/corpus/$t" "$out/findings/$t"
    # One fuzzing job per target that goes on after a finding, so that a
    # run collects them all; each finding is kept in findings/<target>/.
    jobs=1
    [ "$t" = image ] && jobs=2
    "$out/fuzz_$t" -fork=$jobs -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
        -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -max_len=$max_len \
        -artifact_prefix="$out/findings/$t/" \
        "$out/corpus/$t" "$out/seeds/$t" > "$out/$t.log" 2>&1 &
done
wait || true
for t in $targets; do
    echo "== $t: executions $(grep -oE '^#[0-9]+' "$out/$t.log" | tail -1 | tr -d '#')," \
         "findings $(ls "$out/findings/$t" | wc -l)"
done
