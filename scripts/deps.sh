#!/usr/bin/env bash
# Installs the Debian packages that are missing, as root or through sudo; nothing is asked for when
# all are there. Supported: Debian 12 or newer (CMake >= 3.25).
#   scripts/deps.sh          what building and running a MainUnit needs (scripts/run-mainunit.sh)
#   scripts/deps.sh --test   that and what the tests, benchmarks and fuzz targets need (scripts/test.sh)
# A user who is not root and has no sudo gets the missing packages and the one apt-get line to ask
# an administrator for, and exit status 3; a wrong argument exits with 2.
set -euo pipefail
# clang builds both: the compiler whose warnings CI keeps at zero, and with it the precompiled
# header serves every layer. The tests also compile each source with the compiler a build by hand
# gets, Debian's default c++ (scripts/compile-alone.sh).
build_packages=(cmake ninja-build clang pkg-config libssl-dev uuid-dev libcpp-httplib-dev)
test_packages=(g++ libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev chromium)
case "${1:-}" in
  "") packages=("${build_packages[@]}") ;;
  --test) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [--test]" >&2; exit 2 ;;
esac

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# The sanitizer and libFuzzer runtimes of the clang that is (or will be) installed:
# libclang-rt-<major>-dev. Without clang, the major version of the one "clang" would bring.
clang_runtime() {
  local major=""
  if command -v clang >/dev/null 2>&1; then
    major="$(clang -dumpversion | cut -d. -f1)"
  else
    major="$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)"
  fi
  [ -n "$major" ] && echo "libclang-rt-${major}-dev"
}

missing_of() {
  local p
  for p in "$@"; do installed "$p" || echo "$p"; done
}

mapfile -t missing < <(missing_of "${packages[@]}")
if [ "${1:-}" = --test ]; then
  runtime="$(clang_runtime || true)"
  [ -n "$runtime" ] && mapfile -t -O "${#missing[@]}" missing < <(missing_of "$runtime")
fi
((${#missing[@]})) || exit 0

if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1; then
  SUDO=(sudo)
else
  {
    echo "$0: missing packages: ${missing[*]}"
    echo "This user is not root and has no sudo; ask an administrator to run:"
    echo "  apt-get install ${missing[*]}"
  } >&2
  exit 3
fi
"${SUDO[@]}" apt-get update
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
if [ "${1:-}" = --test ] && [ -z "${runtime:-}" ]; then
  # clang came only now: its runtimes follow.
  runtime="$(clang_runtime || true)"
  if [ -n "$runtime" ] && ! installed "$runtime"; then
    "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "$runtime"
  fi
fi
