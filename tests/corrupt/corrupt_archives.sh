#!/bin/bash
# Corrupt archives walked by zorp -l and -ll: ZIP, ARJ and LZH archives made
# by zip, arj and lha, then cut short or given header and packed sizes that
# point backwards, past the end or back at the header itself, and an inner
# stored archive whose sizes point back before its start. Each case gives
# the members still listed and the internal-error line where the walk stops
# on a header it cannot read; every walk ends and the scan goes on. A ZIP
# walk that lands between headers goes on at the next local header its
# central directory names (a header whose name length was cut to 1 leaves
# its data read as the rest of its name: the member after it is found).
source "$ZQ_TESTS/lib.sh"
source "$ZQ_TESTS/corrupt/corrupt_lib.sh"
ARC="python3 $ZQ_TESTS/corrupt/arc_edit.py"
cd "$SCRATCH" || exit 1
mkdir -p src drive
for i in 1 2 3; do seq 1 $((i * 50)) > src/M$i.TXT; done
touch -d '2021-03-04 05:06:00' src/*
(cd src && zip -q -X ../good.zip M1.TXT M2.TXT M3.TXT &&
  arj a ../good.arj M1.TXT M2.TXT M3.TXT >/dev/null && lha a1q ../good.lzh M1.TXT M2.TXT M3.TXT)
echo after > drive/ZZ.TXT  # listed after the archive: the scan goes on

members() { printf '%s' "$out" | tr -d '\r' | grep -c '^M[1-3]\.TXT .*C:\\A\.'; }
internal='<- Internal error in archive!'

# kind | edit (arc_edit.py member field value, or "cut N") | members listed | message
cases=(
  "zip|cut 10|0|$internal" "zip|cut 40|1|" "arj|cut 10|0|$internal" "arj|cut 40|0|$internal"
  "lzh|cut 10|0|$internal" "lzh|cut 40|1|"
  "zip|0 csize self|1|" "zip|0 csize back|1|" "zip|1 csize 1000000|2|" "zip|0 csize 0xFFFFFFFF|3|"
  "arj|0 csize self|1|" "arj|0 csize back|1|" "arj|1 csize 1000000|2|" "arj|0 csize 0xFFFFFFFF|1|"
  "lzh|0 csize self|1|" "lzh|0 csize back|1|" "lzh|1 csize 1000000|2|" "lzh|0 csize 0xFFFFFFFF|1|"
  "zip|0 hsize 0xFFFF|0|$internal" "zip|1 hsize 1|2|"
  "arj|0 hsize 0|0|" "arj|0 hsize 1|0|$internal" "arj|1 hsize 0xFFFF|1|$internal"
  "lzh|0 hsize 0|0|" "lzh|0 hsize 1|0|$internal" "lzh|1 hsize 0xFF|1|$internal"
)
for row in "${cases[@]}"; do
  IFS='|' read -r kind edit want message <<<"$row"
  name="$kind $edit"
  rm -f drive/A.*
  up=${kind^^}
  if [[ $edit == cut* ]]; then head -c "${edit#cut }" "good.$kind" > "drive/A.$up"
  else cp "good.$kind" "drive/A.$up"; $ARC "drive/A.$up" "$kind" $edit; fi
  zorp_on "C=$SCRATCH/drive" -lb c:
  expect_eq "$name: exit code" 0 "$rc"
  expect_eq "$name: members listed" "$want" "$(members)"
  expect_contains "$name: the scan goes on" "ZZ.TXT" "$out"
  if [[ -n $message ]]; then expect_contains "$name: message" "C:\\A.$up $message" "$err"
  else expect_eq "$name: no message" "" "$err"; fi
done

# Inner archives stored in an outer one (-ll): the inner ones' sizes point
# back before their start, past the outer archive's end, or at themselves.
for kind in zip arj lzh; do
  for edit in "0 csize back" "0 csize self" "1 csize 0x7FFFFFFF"; do
    up=${kind^^}
    cp "good.$kind" "IN.$up"
    $ARC "IN.$up" "$kind" $edit
    rm -f drive/A.* drive/OUTER.ZIP
    zip -q -0 -X drive/OUTER.ZIP "IN.$up"
    zorp_on "C=$SCRATCH/drive" -ll c:
    expect_eq "inner $kind $edit: exit code" 0 "$rc"
    expect_contains "inner $kind $edit: inner member listed" "M1.TXT" "$out"
    expect_contains "inner $kind $edit: the scan goes on" "Scanned" "$out"
  done
done

finish
