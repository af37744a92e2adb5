# Shared helpers of the end-to-end test scripts: a scratch folder, the built
# programs, and checks that count what passed and failed. A script sources
# this file, runs its checks and ends with `finish`.
set -u

ZQ_BIN=${ZQ_BIN:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build}
ZQ_TESTS=${ZQ_TESTS:-$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)}
# Other projects' test files are read where they lie, beside the clone
# (../shared/corpora) or where ZQ_CORPORA points; they are never part of
# the repository.
ZQ_CORPORA=${ZQ_CORPORA:-$(cd "$ZQ_TESTS/../.." && pwd)/shared/corpora}
# Tests see the C locale and no settings of the user's. ZORP is then the
# path of the binary, a shell variable that is not exported: a test hands
# zorp its variable ZORP only as a prefix (ZORP="C-E" run_capture "$ZORP" ...).
export LC_ALL=C
unset ZORP DOSDRIVES DOSMEM XMSMEM ZORP_GOHERE_FILE DOSCODEPAGE DOSNEWLINE
ZORP="$ZQ_BIN/zorp"
QUORL="$ZQ_BIN/quorl"

SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/zq-test.XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT
zq_passed=0
zq_failed=0

# need_corpora SUBDIR...: a test of other projects' files stops here,
# reported as skipped (77), when any of those folders is missing.
need_corpora() {
  local d
  for d in "$@"; do
    if [[ ! -d "$ZQ_CORPORA/$d" ]]; then
      printf 'SKIP: needs the corpora folder %s (put shared/corpora beside the clone or set ZQ_CORPORA)\n' "$ZQ_CORPORA/$d"
      exit 77
    fi
  done
}

pass() { zq_passed=$((zq_passed + 1)); }
fail() {
  zq_failed=$((zq_failed + 1))
  printf 'FAIL: %s\n' "$1" >&2
}

# expect_eq NAME EXPECTED ACTUAL: the two texts are equal.
expect_eq() {
  if [[ "$2" == "$3" ]]; then pass; else
    fail "$1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | head -40 >&2
  fi
}

# expect_contains NAME NEEDLE HAYSTACK
expect_contains() {
  if [[ "$3" == *"$2"* ]]; then pass; else
    fail "$1: missing [$2]"
    printf '%s\n' "$3" | head -20 >&2
  fi
}

# run_capture CMD...: runs CMD, leaving its standard output in $out, its
# standard error in $err and its exit code in $rc. Both streams keep their
# bytes (CR LF included).
run_capture() {
  "$@" >"$SCRATCH/.out" 2>"$SCRATCH/.err" </dev/null
  rc=$?
  out=$(cat "$SCRATCH/.out"; printf x); out=${out%x}
  err=$(cat "$SCRATCH/.err"; printf x); err=${err%x}
}

# crlf TEXT: the lines of TEXT each ended with CR LF.
# blocked_on_output PID FILE: waits (up to 30 s) until FILE exists and PID
# sleeps writing to a pipe nobody reads; prints yes or no. Where the kernel
# hides wait channels, twenty looks with FILE present stand in.
blocked_on_output() {
  local seen=0 wchan
  for _ in $(seq 300); do
    if [[ -e "$2" ]]; then
      wchan=$(cat "/proc/$1/wchan" 2>/dev/null)
      seen=$((seen + 1))
      if [[ $wchan == *pipe* ]] || [[ ( -z $wchan || $wchan == 0 ) && $seen -ge 20 ]]; then
        echo yes
        return
      fi
    fi
    sleep 0.1
  done
  echo no
}

crlf() { printf '%s' "$1" | sed 's/$/\r/'; printf '\n'; }

# flip_middle_byte FILE: one bit of the byte halfway through FILE changed
# (a part of an archive damaged where its data lie).
flip_middle_byte() {
  python3 - "$1" <<'PY'
import sys
a = bytearray(open(sys.argv[1], 'rb').read()); a[len(a) // 2] ^= 0x40
open(sys.argv[1], 'wb').write(a)
PY
}

finish() {
  printf '%d passed, %d failed\n' "$zq_passed" "$zq_failed"
  [[ $zq_failed -eq 0 ]]
}
