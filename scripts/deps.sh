#!/usr/bin/env bash
# Installs the Debian packages that are missing, as root or through sudo; nothing is asked for when
# all are there. Supported: Debian 12 or newer (CMake >= 3.25).
#   scripts/deps.sh          what building and running a MainUnit needs (scripts/run-mainunit.sh)
#   scripts/deps.sh --test   that and what the tests, benchmarks and fuzz targets need (scripts/test.sh)
set -euo pipefail
# clang builds both: the compiler whose warnings CI keeps at zero, and with it the precompiled
# header serves every layer.
build_packages=(cmake ninja-build clang pkg-config libssl-dev uuid-dev libcpp-httplib-dev)
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev chromium)
case "${1:-}" in
  "") packages=("${build_packages[@]}") ;;
  --test) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [--test]" >&2; exit 2 ;;
esac
SUDO=()
[ "$(id -u)" -ne 0 ] && SUDO=(sudo)
updated=0
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  if [ "$updated" -eq 0 ]; then
    "${SUDO[@]}" apt-get update
    updated=1
  fi
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
}
install_missing "${packages[@]}"
if [ "${1:-}" = --test ]; then
  # The sanitizer and libFuzzer runtimes of the installed clang (libclang-rt-<major>-dev).
  clang_major="$(clang -dumpversion | cut -d. -f1)"
  install_missing "libclang-rt-${clang_major}-dev"
fi
