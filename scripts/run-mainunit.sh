#!/usr/bin/env bash
# Builds the library and the MainUnit host and starts a MainUnit on a data folder inside the checkout.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/deps.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVA_BUILD_TESTS=OFF -DKVA_BUILD_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target KessVaroMainUnit
export KVA_MU_DATA_DIR="${KVA_MU_DATA_DIR:-$root/data/MainUnit}"
mkdir -p "$KVA_MU_DATA_DIR"
exec "$build/bin/KessVaroMainUnit" "$@"
