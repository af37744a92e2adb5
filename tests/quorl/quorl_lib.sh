# Shared helpers of the quorl test scripts: a copy of quorl beside a
# stand-in zorp that writes a prepared duplicate-info file, the fixture
# builder tree.py, and a work directory for the temporary files.
source "$ZQ_TESTS/lib.sh"
export TZ=UTC
TREE_PY="$ZQ_TESTS/quorl/tree.py"
WORK="$SCRATCH/work"
mkdir -p "$WORK"
cd "$WORK" || exit 1

# The stand-in zorp: records its arguments (one a line) in $ZQ_ARGS, copies
# $ZQ_LIST to zorplist.tmp (with $ZQ_PIECE set, as zorp writes it: in
# pieces of 1 to $ZQ_PIECE bytes, cut anywhere in a record, a moment apart),
# sleeps $ZQ_SLEEP seconds, exits with $ZQ_RC; its process id goes to
# $ZQ_PID.
mkdir -p "$SCRATCH/standin"
cp "$QUORL" "$SCRATCH/standin/quorl"
cat >"$SCRATCH/standin/zorp" <<'SH'
#!/bin/bash
printf '%s\n' "$@" >"${ZQ_ARGS:-/dev/null}"
if [[ -n "${ZQ_PID:-}" ]]; then echo $$ >"$ZQ_PID"; fi
if [[ -n "${ZQ_LIST:-}" && -n "${ZQ_PIECE:-}" ]]; then
  python3 - "$ZQ_LIST" "$ZQ_PIECE" <<'PY'
import sys, time
data, most = open(sys.argv[1], "rb").read(), int(sys.argv[2])
with open("zorplist.tmp", "wb") as out:
    at = k = 0
    while at < len(data):
        n = 1 + (k * 7919) % most
        out.write(data[at:at + n])
        out.flush()
        at, k = at + n, k + 1
        time.sleep(0.002)
PY
elif [[ -n "${ZQ_LIST:-}" ]]; then
  cp "$ZQ_LIST" zorplist.tmp
fi
if [[ -n "${ZQ_SLEEP:-}" ]]; then sleep "$ZQ_SLEEP"; fi
exit "${ZQ_RC:-0}"
SH
chmod +x "$SCRATCH/standin/zorp"
SQUORL="$SCRATCH/standin/quorl"

# Standard error without the banner line.
errors() { printf '%s' "$err" | sed '1{/^QUORL v1\.5/d}'; }

# no_temp_files NAME: neither temporary file is left in the work directory.
no_temp_files() {
  if [[ -e "$WORK/zorplist.tmp" || -e "$WORK/pagefile.tmp" ]]; then
    fail "$1: temporary file left: $(ls "$WORK")"
    rm -f "$WORK/zorplist.tmp" "$WORK/pagefile.tmp"
  else
    pass
  fi
}
