#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it with the given arguments.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/tools/install-deps.sh"
build="${BUILD_DIR:-$here/build/release}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVENMARK_TESTS=OFF \
      -DTOLVENMARK_WERROR=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target tolvenmark-mobile
exec "$build/tolvenmark-mobile" "$@"
