#!/usr/bin/env bash
# Builds the library and the MainUnit host and runs a MainUnit on the data folder data/MainUnit
# inside the checkout until Ctrl+C (SIGINT), SIGTERM or SIGHUP. Further arguments go to the host.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/deps.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVA_BUILD_TESTS=OFF -DKVA_BUILD_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target KessVaroMainUnit KessVaroMetadata
data="$root/data/MainUnit"
mkdir -p "$data"
# A first start keeps its heartbeats on this computer and its status site on loopback; the
# MainUnit completes the file.
if [ ! -f "$data/mu.ini" ]; then
  printf '[ExternalCommunication]\nBroadcastIP=127.255.255.255\n[WebServer]\nListen=127.0.0.1:49147\n' > "$data/mu.ini"
fi
# The status site's address: the [WebServer] Listen of mu.ini.
listen="$(awk -F= '/^\[/ { web = ($0 == "[WebServer]") } web && $1 == "Listen" { print $2 }' "$data/mu.ini")"
export KVA_MU_DATA_DIR="$data"
echo "Starting a MainUnit on $data (stop it with Ctrl+C); status pages at http://${listen:-127.0.0.1:49147}/"
exec "$build/bin/KessVaroMainUnit" -cfg "$data" -dp "$data/" -rp "$build/bin/" "$@"
