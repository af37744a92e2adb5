#!/usr/bin/env bash
# Installs the packages of scripts/packages.txt that this machine lacks:
# `install-deps.sh build` those the build needs, `install-deps.sh package`
# those and what `cpack -G DEB` needs, `install-deps.sh test` all.
# As root it runs apt-get; otherwise it names what is missing and stops.
set -euo pipefail
want=${1:-test}
list="$(dirname "$0")/packages.txt"
missing=()
while read -r kind name _; do
  [[ -z "$kind" || "$kind" == \#* ]] && continue
  case $want/$kind in
    build/build | package/build | package/package | test/*) ;;
    build/* | package/*) continue ;;
    *) echo "install-deps.sh: build, package or test, not \`$want'" >&2; exit 2 ;;
  esac
  dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed" || missing+=("$name")
done <"$list"
if [[ ${#missing[@]} -gt 0 ]]; then
  if [[ $(id -u) -eq 0 ]]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

# The tests and benchmarks make LZH archives with `lha`, which must be the
# one of jlha-utils: lhasa's, installed beside it, only reads them, and
# with both installed the lha alternative may point at either.
jlha=/usr/bin/jlha
if [[ $want == test && -x $jlha && $(readlink -f "$(command -v lha)") != "$jlha" ]]; then
  if [[ $(id -u) -eq 0 ]]; then
    update-alternatives --set lha "$jlha" >/dev/null
  else
    echo "lha is not jlha-utils' lha; set it with: sudo update-alternatives --set lha $jlha" >&2
    exit 1
  fi
fi
