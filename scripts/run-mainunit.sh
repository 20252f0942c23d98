#!/usr/bin/env bash
# Builds what a MainUnit needs, and only that (the library, the MainUnit program and the type
# definitions: a Release build with clang in batches of sources, through ccache when it is
# installed), and runs a MainUnit on the data folder data/MainUnit inside the checkout until Ctrl+C
# (SIGINT), SIGTERM or SIGHUP. Further arguments go to the program (--debug, for one).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/deps.sh"
build="$root/build/release"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVA_BUILD_TESTS=OFF \
  -DKVA_BUILD_BENCH=OFF -DKVA_UNITY=ON "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target KessVaroMainUnit KessVaroMetadata
data="$root/data/MainUnit"
mkdir -p "$data"
# A first start stays on this computer: the MainUnit link on a loopback address (127.0.0.1 is the
# local services' own), heartbeats to loopback's broadcast address, the status site on loopback,
# INFO lines and up into the log file. The MainUnit completes the file at its start and writes it
# again when it stops: edit it while it is stopped.
if [ ! -f "$data/mu.ini" ]; then
  cat >"$data/mu.ini" <<'INI'
[ExternalCommunication]
Listen=127.0.0.2:49150
BroadcastIP=127.255.255.255
[WebServer]
Listen=127.0.0.1:49147
[Logging]
Enabled=true
Level=20
LevelFile=20
INI
fi
export KVA_MU_DATA_DIR="$data"
exec "$build/bin/KessVaroMainUnit" -cfg "$data" -dp "$data/" "$@"
