#!/bin/bash
# Builds the fuzz targets with clang (build-fuzz/), makes their seeds and
# runs every target for SECONDS seconds, all at once (one fuzzing job per
# target, two for the image target; ZQ_FUZZ_JOBS=N gives every target N).
# Findings land in build-fuzz/fuzz/findings/<target>/, the grown corpora in
# build-fuzz/fuzz/corpus/<target>/, each run's log beside them. The exit
# code is 1 when this run made a finding or a target did not run at all
# (CI runs every target a few seconds so that none can rot unseen).
# ZQ_WERROR=ON builds with warnings as errors; ZQ_BUILD_JOBS (6) sets the
# build's parallel jobs.
set -e
seconds=${1:?usage: fuzz/run.sh SECONDS [TARGET...]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
unpack_targets="unpack_stored unpack_shrink unpack_reduce unpack_implode unpack_deflate unpack_deflate64 unpack_lzh_static
  unpack_lzh_dynamic unpack_arj_fastest unpack_lzs unpack_lz5 unpack_packed unpack_squeezed unpack_crunched
  unpack_crunched_hashed unpack_crunched_hashed_runs unpack_crunched_fast_hash unpack_squashed unpack_zoo_lzw unpack_distilled unpack_crushed unpack_bzip2 unpack_lzma"
targets=${*:-image cd entered chains long_walk self_image archive archive_arc archive_zoo archive_rar archive_sevenzip archive_cab archive_gzip archive_tar archive_compress descriptions dupinfo pattern command_line $unpack_targets}
if ! command -v clang++ >/dev/null; then echo "clang++ is needed" >&2; exit 1; fi
werror=-DZQ_WERROR=${ZQ_WERROR:-OFF}
jobs=${ZQ_BUILD_JOBS:-6}
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DZQ_FUZZ=ON "$werror" >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null
cmake -S "$root" -B "$build/plain" -DCMAKE_CXX_COMPILER=clang++ -DZQ_FUZZ=OFF "$werror" >/dev/null
cmake --build "$build/plain" -j"$jobs" --target zorp >/dev/null
out=$build/fuzz
# Every fuzzing process makes a scratch folder of its own; they are kept in
# one folder of this run's, cleared when the run ends.
scratch=$out/scratch.$$
mkdir -p "$scratch"
"$root/fuzz/make_seeds.sh" "$out/seeds" "$build/plain/zorp"
for t in $targets; do
    max_len=262144
    case $t in image | cd | entered | chains | long_walk | self_image) max_len=1048576 ;; esac
    [ "$t" = command_line ] || [ "$t" = pattern ] && max_len=4096
    mkdir -p "$out/corpus/$t" "$out/findings/$t"
    declare "before_${t}=$(ls "$out/findings/$t" | wc -l)"
    # One fuzzing job per target that goes on after a finding, so that a
    # run collects them all; each finding is kept in findings/<target>/.
    jobs=1
    [ "$t" = image ] && jobs=2
    jobs=${ZQ_FUZZ_JOBS:-$jobs}
    TMPDIR=$scratch "$out/fuzz_$t" -fork=$jobs -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
        -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -max_len=$max_len \
        -artifact_prefix="$out/findings/$t/" \
        "$out/corpus/$t" "$out/seeds/$t" > "$out/$t.log" 2>&1 &
done
wait || true
rm -rf "$scratch"
status=0
for t in $targets; do
    executions=$(grep -oE '^#[0-9]+' "$out/$t.log" | tail -1 | tr -d '#')
    before=before_$t
    new=$(( $(ls "$out/findings/$t" | wc -l) - ${!before} ))
    echo "== $t: executions ${executions:-none}, new findings $new"
    if [ -z "$executions" ] || [ "$new" -gt 0 ]; then
        status=1
        echo "   see $out/$t.log and $out/findings/$t/" >&2
    fi
done
exit $status
