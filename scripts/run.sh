#!/usr/bin/env bash
# Builds zorp and runs it with the given arguments on the default drive
# (C: is the current directory): scripts/run.sh '*.TXT'
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/install-deps.sh" build >&2
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target zorp quorl >/dev/null
exec "$top/build/zorp" "$@"
