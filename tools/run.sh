#!/usr/bin/env bash
# Installs what the program needs (if missing), builds it and starts the visualiser
# from the source tree, which holds texture/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DMURMURGLOW_TESTS=OFF \
  -DMURMURGLOW_BENCHMARKS=OFF >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target murmurglow >/dev/null
cd "$root"
exec "$root/build/murmurglow" "$@"
