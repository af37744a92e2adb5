#!/usr/bin/env bash
# Every example of the README runs as shown: each block after an
# "<!-- example -->" mark is run in a fresh shell, in a folder holding the
# files that tests/docs/readme_fixture.sh builds, with the go-here shell
# function of the README defined, and its output must be the block's.
source "$ZQ_TESTS/lib.sh"
readme="$ZQ_TESTS/../README.md"
cd "$SCRATCH"
bash "$ZQ_TESTS/docs/readme_fixture.sh"

# Splits the README into blocks/N.sh (the commands) and blocks/N.out (what
# they print), and takes the shell function behind "<!-- gohere -->".
python3 - "$readme" <<'PY'
import os, sys
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
os.makedirs("blocks", exist_ok=True)
n = 0
i = 0
while i < len(lines):
    if lines[i].strip() == "<!-- gohere -->":
        j = lines.index("```sh", i) + 1
        k = lines.index("```", j)
        open("gohere.sh", "w").write("\n".join(lines[j:k]) + "\n")
        i = k
    elif lines[i].strip() == "<!-- example -->":
        i += 1
        while i < len(lines) and lines[i] == "":
            i += 1
        cmds, out = [], []
        while i < len(lines) and lines[i].startswith("    "):
            text = lines[i][4:]
            if text.startswith("$ "):
                cmds.append(text[2:])
            else:
                out.append(text)
            i += 1
        n += 1
        open(f"blocks/{n:02d}.sh", "w").write("\n".join(cmds) + "\n")
        open(f"blocks/{n:02d}.out", "w").write("\n".join(out) + "\n")
    i += 1
PY
[[ -s gohere.sh ]] && pass || fail "the README gives the go-here function"
count=$(ls blocks/*.sh 2>/dev/null | wc -l)
[[ $count -ge 6 ]] && pass || fail "the README has its examples ($count found)"

for script in blocks/*.sh; do
  want="${script%.sh}.out"
  got=$(cd "$SCRATCH" && env -u DOSDRIVES PATH="$ZQ_BIN:$PATH" LC_ALL=C.UTF-8 TZ=UTC \
        bash -c "source '$SCRATCH/gohere.sh'; $(cat "$script")" 2>&1 | tr -d '\r'; printf x)
  got=${got%x}
  expect_eq "README example: $(head -1 "$script")" "$(cat "$want")" "${got%$'\n'}"
done
finish
