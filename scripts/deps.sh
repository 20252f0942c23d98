#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing. Runs as root or
# through sudo. Supported: Debian 12 or newer (CMake >= 3.25).
set -euo pipefail
packages=(cmake ninja-build g++ clang libgtest-dev libgmock-dev libbenchmark-dev libssl-dev uuid-dev pkg-config zlib1g-dev libcpp-httplib-dev chromium)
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
# The sanitizer and libFuzzer runtimes of the installed clang (libclang-rt-<major>-dev).
clang_major="$(clang -dumpversion | cut -d. -f1)"
install_missing "libclang-rt-${clang_major}-dev"
